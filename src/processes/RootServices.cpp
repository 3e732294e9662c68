#include "processes/RootServices.hpp"

#include "framework/messaging/Router.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "hal/watchdog/HardwareWatchdog.hpp"

#include <stdexcept>

namespace processes {

void registerMailProcessing(framework::TaskManager& taskManager, framework::Router& router) {
    if (router.processName().empty())
        throw std::logic_error("registerMailProcessing: the router is not registered at a mail office");
    taskManager.registerTask("Mail-Processing-" + router.processName(),
                             framework::TaskManager::AsyncFunction([&router] { return router.getMailProcessorLoop(); }));
}

void registerWatchdogFeeding(framework::TaskManager& taskManager, hal::HardwareWatchdog* watchdog,
                             const std::string& taskName) {
    if (!watchdog) return;
    taskManager.registerTask(taskName, [watchdog] { watchdog->feed(); },
                             {.interval = hal::SYSTEM_HARDWARE_WATCHDOG_RESET_FREQ_S});
}

}  // namespace processes
