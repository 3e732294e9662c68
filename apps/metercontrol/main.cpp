// The meter-control process: its root Ostmire reads the consumers' energy meters over Modbus
// TCP, reports their consumption to the consumption-management server, sends the remote-log
// heartbeat and serves the service web interface. In dev mode the web interface stays on
// loopback.

#include "framework/process/ProcessRuntime.hpp"
#include "framework/process/ZarvelDefinitions.hpp"
#include "hal/watchdog/HardwareWatchdog.hpp"
#include "processes/Ostmire.hpp"

int main(int argc, char** argv) {
    auto options = framework::parseProcessArguments(
        argc, argv, {.processName = std::string(framework::OstmireProcesses::CONTROL), .logName = "metercontrol"});
    framework::ProcessRuntime host(options);
    auto wd = hal::processWatchdog(host.loop(), options.watchdogFd, options.dev);
    return host.run(std::make_unique<processes::Ostmire>(host.loop(), wd.get(), host.mailOffice(),
                                                         processes::OstmireOptions{.devMode = options.dev}));
}
