// The power-cabinet process: its root Wexmor owns the cabinet's power stack, IO boards and DC
// merge relays, its climate control and, with "ControlHub/Enable", the control hub. In dev mode
// the cabinet hardware is simulated and every listener stays on loopback.

#include "framework/process/ProcessRuntime.hpp"
#include "framework/process/ZarvelDefinitions.hpp"
#include "hal/watchdog/HardwareWatchdog.hpp"
#include "init/BelcoveHandOver.hpp"
#include "processes/Wexmor.hpp"

int main(int argc, char** argv) {
    auto options = framework::parseProcessArguments(
        argc, argv, {.processName = std::string(framework::WexmorProcesses::CONTROL), .logName = "powercabinet"});
    framework::ProcessRuntime host(options);
    init::Belcove initInfo = init::receiveBelcove(host.handOver());
    auto wd = hal::processWatchdog(host.loop(), options.watchdogFd, options.dev);
    return host.run(std::make_unique<processes::Wexmor>(host.loop(), wd.get(), initInfo, host.mailOffice(),
                                                        processes::WexmorOptions{.simulatedHardware = options.dev}));
}
