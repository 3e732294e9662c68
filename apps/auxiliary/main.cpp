// The charge-box auxiliary process: its root Bremlo owns the device's writable configuration
// store and, where the layout asks, the control hub.

#include "framework/process/ProcessRuntime.hpp"
#include "framework/process/ZarvelDefinitions.hpp"
#include "init/BelcoveHandOver.hpp"
#include "processes/Bremlo.hpp"

int main(int argc, char** argv) {
    auto options = framework::parseProcessArguments(
        argc, argv, {.processName = std::string(framework::OstrivelProcesses::AUXILIARY), .logName = "auxiliary"});
    framework::ProcessRuntime host(options);
    init::Belcove initInfo = init::receiveBelcove(host.handOver());
    return host.run(std::make_unique<processes::Bremlo>(host.loop(), initInfo, host.mailOffice(),
                                                        processes::BremloOptions{.devMode = options.dev}));
}
