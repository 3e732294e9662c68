// The auxiliary process.

#include "framework/process/ProcessRuntime.hpp"
#include "framework/taskmanagement/TaskManager.hpp"

#include <spdlog/spdlog.h>

int main(int argc, char** argv) {
    auto options = framework::parseProcessArguments(
        argc, argv, {.processName = "AUXILIARY", .taskManagerName = "AUXILIARY"});
    spdlog::set_pattern("%Y-%m-%d %H:%M:%S.%e [auxiliary] %l: %v");
    framework::ProcessRuntime runtime(options);
    runtime.taskManager().registerShutdownTask(
        "Auxiliary-ShutdownTask",
        [](const framework::ShutdownExecutionNotificationMsg*) -> boost::asio::awaitable<void> {
            spdlog::info("Auxiliary process shutdown task done");
            co_return;
        });
    spdlog::info("Auxiliary process started");
    return runtime.run();
}
