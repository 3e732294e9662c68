// The auxiliary process.

#include "framework/config/Config.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/process/ProcessRuntime.hpp"
#include "framework/taskmanagement/TaskManager.hpp"

int main(int argc, char** argv) {
    auto options = framework::parseProcessArguments(
        argc, argv, {.processName = "AUXILIARY", .taskManagerName = "AUXILIARY", .logName = "auxiliary"});
    framework::ProcessRuntime runtime(options);
    auto logger = framework::getLogger("Auxiliary");
    framework::Config config(runtime.loop(), framework::Role::CHARGEBOX);
    runtime.shareConfig(config);
    runtime.taskManager().registerShutdownTask(
        "Auxiliary-ShutdownTask",
        [logger](const framework::ShutdownExecutionNotificationMsg*) -> boost::asio::awaitable<void> {
            logger->info("Auxiliary process shutdown task done");
            co_return;
        });
    runtime.taskManager().registerShutdownTask(
        "Config-ShutdownTask",
        [&config](const framework::ShutdownExecutionNotificationMsg*) { return config.shutdownConfigWrite(); });
    logger->info("Auxiliary process started");
    framework::logToCharge("Auxiliary process started");
    framework::logToWarnings("Auxiliary process started");
    return runtime.run();
}
