// The charge-box control process.

#include "framework/process/ProcessRuntime.hpp"
#include "framework/taskmanagement/TaskManager.hpp"

#include <spdlog/spdlog.h>

int main(int argc, char** argv) {
    auto options = framework::parseProcessArguments(
        argc, argv, {.processName = "CONTROL", .taskManagerName = "Control"});
    spdlog::set_pattern("%Y-%m-%d %H:%M:%S.%e [control] %l: %v");
    framework::ProcessRuntime runtime(options);
    runtime.taskManager().registerShutdownTask(
        "Control-ShutdownTask",
        [](const framework::ShutdownExecutionNotificationMsg*) -> boost::asio::awaitable<void> {
            spdlog::info("Control process shutdown task done");
            co_return;
        });
    spdlog::info("Control process started");
    return runtime.run();
}
