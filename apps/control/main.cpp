// The charge-box control process.

#include "framework/config/ConfigReadOnly.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/process/ProcessRuntime.hpp"
#include "framework/taskmanagement/TaskManager.hpp"

int main(int argc, char** argv) {
    auto options = framework::parseProcessArguments(
        argc, argv,
        {.processName = "CONTROL",
         .taskManagerName = "Control",
         .managedLogs = {{framework::WARNING_LOGGER_NAME, framework::WARNING_LOGGER_NAME},
                         {framework::CHARGE_LOGGER_NAME, framework::CHARGE_LOGGER_NAME}},
         .logName = "control"});
    framework::ProcessRuntime runtime(options);
    auto logger = framework::getLogger("Control");
    framework::ConfigReadOnly config(framework::Role::CHARGEBOX);
    runtime.followConfig(config);
    runtime.taskManager().registerShutdownTask(
        "Control-ShutdownTask",
        [logger](const framework::ShutdownExecutionNotificationMsg*) -> boost::asio::awaitable<void> {
            logger->info("Control process shutdown task done");
            co_return;
        });
    logger->info("Control process started");
    framework::logToCharge("Control process started");
    return runtime.run();
}
