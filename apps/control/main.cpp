// The charge-box control process. Its root is a stand-in until the control process's own root
// lands: it builds the process's services and reports its start on the charge log.

#include "framework/async/Loop.hpp"
#include "framework/config/ConfigReadOnly.hpp"
#include "framework/logging/CentralLogUnit.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/ProcessRoot.hpp"
#include "framework/process/ProcessRuntime.hpp"
#include "framework/process/ZarvelDefinitions.hpp"
#include "framework/process/ZarvelFileWriter.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "hal/watchdog/HardwareWatchdog.hpp"
#include "init/BelcoveHandOver.hpp"

namespace {

class ControlRoot final : public framework::ProcessRoot {
public:
    ControlRoot(framework::Loop& reactor, hal::HardwareWatchdog* wd, framework::MailOffice& mailOffice,
                init::Belcove& initInfo)
        : reactor_(reactor), wd_(wd), mailOffice_(mailOffice), initInfo_(initInfo) {}

    // Assembles in one go, without giving the loop a turn.
    boost::asio::awaitable<void> create() override {
        assemble();
        return framework::completed();
    }

    void assemble() {
        const std::string process(framework::OstrivelProcesses::CONTROL);
        router_ = std::make_unique<framework::Router>(reactor_);
        router_->registerMailOffice(mailOffice_, process);
        taskManager_ = std::make_unique<framework::TaskManager>(reactor_, "Control");
        taskManager_->setLogger(framework::getLogger("TaskManager"));
        taskManager_->registerTask("Mail-Processing-" + process, framework::TaskManager::AsyncFunction(
                                                                     [this] { return router_->getMailProcessorLoop(); }));
        centralLogUnit_ = std::make_unique<framework::CentralLogUnit>(framework::CentralLogUnitOptions{
            .managedLoggers = {{framework::WARNING_LOGGER_NAME, framework::WARNING_LOGGER_NAME},
                               {framework::CHARGE_LOGGER_NAME, framework::CHARGE_LOGGER_NAME}}});
        auto logger = framework::getLogger("Control");
        fileWriter_ = std::make_unique<framework::ZarvelFileWriter>(*router_);
        config_ = std::make_unique<framework::ConfigReadOnly>(framework::Role::CHARGEBOX);
        framework::followConfig(*router_, *config_);
        taskManager_->registerShutdownTask(
            "Control-ShutdownTask",
            [logger](const framework::ShutdownExecutionNotificationMsg*) -> boost::asio::awaitable<void> {
                logger->info("Control process shutdown task done");
                co_return;
            });
        if (wd_) {
            taskManager_->registerTask("HardwareWatchdog", [this] { wd_->feed(); },
                                       {.interval = hal::SYSTEM_HARDWARE_WATCHDOG_RESET_FREQ_S});
        }
        for (const auto& line : initInfo_.loggerEntries) logger->info(std::string_view(line));
        for (const auto& line : initInfo_.warningLoggerEntries) framework::logToWarnings(line);
        logger->info("Control process started");
        framework::logToCharge("Control process started");
    }

    framework::Router* router() override { return router_.get(); }
    framework::TaskManager* taskManager() override { return taskManager_.get(); }
    framework::CentralLogUnit* centralLogUnit() override { return centralLogUnit_.get(); }

private:
    framework::Loop& reactor_;
    hal::HardwareWatchdog* wd_;
    framework::MailOffice& mailOffice_;
    init::Belcove& initInfo_;
    std::unique_ptr<framework::Router> router_;
    std::unique_ptr<framework::TaskManager> taskManager_;
    std::unique_ptr<framework::CentralLogUnit> centralLogUnit_;
    std::unique_ptr<framework::ZarvelFileWriter> fileWriter_;
    std::unique_ptr<framework::ConfigReadOnly> config_;
};

}  // namespace

int main(int argc, char** argv) {
    auto options = framework::parseProcessArguments(
        argc, argv, {.processName = std::string(framework::OstrivelProcesses::CONTROL), .logName = "control"});
    framework::ProcessRuntime host(options);
    init::Belcove initInfo = init::receiveBelcove(host.handOver());
    auto wd = hal::processWatchdog(host.loop(), options.watchdogFd, options.dev);
    return host.run(std::make_unique<ControlRoot>(host.loop(), wd.get(), host.mailOffice(), initInfo));
}
