// The charge-box control process: its root Ostrivel owns the plug hardware, the plug charge
// controllers and the process's link to the control hub. In dev mode the plug hardware is
// simulated.

#include "framework/process/ProcessRuntime.hpp"
#include "framework/process/ZarvelDefinitions.hpp"
#include "hal/watchdog/HardwareWatchdog.hpp"
#include "init/BelcoveHandOver.hpp"
#include "framework/util/Paths.hpp"
#include "processes/Ostrivel.hpp"

int main(int argc, char** argv) {
    auto options = framework::parseProcessArguments(
        argc, argv, {.processName = std::string(framework::OstrivelProcesses::CONTROL), .logName = "control"});
    framework::ProcessRuntime host(options);
    init::Belcove initInfo = init::receiveBelcove(host.handOver());
    auto wd = hal::processWatchdog(host.loop(), options.watchdogFd, options.dev);
    // Dev mode: the simulated plugs' energy registers continue across restarts (the dev Modbus
    // meters serve them too).
    const auto energyFolder = options.dev ? framework::Paths::resolve(processes::SIMULATED_ENERGY_FOLDER) : std::filesystem::path();
    return host.run(std::make_unique<processes::Ostrivel>(
        host.loop(), wd.get(), host.mailOffice(), initInfo,
        processes::OstrivelOptions{.simulatedHardware = options.dev, .simulatedEnergyFolder = energyFolder}));
}
