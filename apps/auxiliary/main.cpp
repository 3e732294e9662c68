// The auxiliary process.

#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/process/ProcessRuntime.hpp"
#include "framework/taskmanagement/TaskManager.hpp"

int main(int argc, char** argv) {
    auto options = framework::parseProcessArguments(
        argc, argv, {.processName = "AUXILIARY", .taskManagerName = "AUXILIARY", .logName = "auxiliary"});
    framework::ProcessRuntime runtime(options);
    auto logger = framework::getLogger("Auxiliary");
    runtime.taskManager().registerShutdownTask(
        "Auxiliary-ShutdownTask",
        [logger](const framework::ShutdownExecutionNotificationMsg*) -> boost::asio::awaitable<void> {
            logger->info("Auxiliary process shutdown task done");
            co_return;
        });
    logger->info("Auxiliary process started");
    framework::logToCharge("Auxiliary process started");
    framework::logToWarnings("Auxiliary process started");
    return runtime.run();
}
