// The meter-control process. Its root is a stand-in until the meter-control unit's own root
// lands: it builds the process's services on its meter store and reports its start.

#include "framework/async/Loop.hpp"
#include "framework/config/Config.hpp"
#include "framework/config/ConfigReadOnly.hpp"
#include "framework/logging/CentralLogUnit.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/ProcessRoot.hpp"
#include "framework/process/ProcessRuntime.hpp"
#include "framework/process/ZarvelDefinitions.hpp"
#include "framework/process/ZarvelFileWriter.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "hal/watchdog/HardwareWatchdog.hpp"
#include "processes/RootServices.hpp"

namespace {

class MeterControlRoot final : public framework::ProcessRoot {
public:
    MeterControlRoot(framework::Loop& reactor, hal::HardwareWatchdog* wd, framework::MailOffice& mailOffice)
        : reactor_(reactor), wd_(wd), mailOffice_(mailOffice) {}

    // Assembles in one go, without giving the loop a turn.
    boost::asio::awaitable<void> create() override {
        assemble();
        return framework::completed();
    }

    framework::Router* router() override { return router_.get(); }
    framework::TaskManager* taskManager() override { return taskManager_.get(); }
    framework::CentralLogUnit* centralLogUnit() override { return centralLogUnit_.get(); }

private:
    void assemble() {
        const std::string process(framework::OstmireProcesses::CONTROL);
        router_ = std::make_unique<framework::Router>(reactor_);
        router_->registerMailOffice(mailOffice_, process);
        auto logger = framework::getLogger("MeterControl");
        taskManager_ = std::make_unique<framework::TaskManager>(reactor_, logger);
        processes::registerMailProcessing(*taskManager_, *router_);
        config_ = std::make_unique<framework::Config>(reactor_, framework::Role::METER);
        chargeboxConfig_ = std::make_unique<framework::ConfigReadOnly>(framework::Role::CHARGEBOX);
        centralLogUnit_ = std::make_unique<framework::CentralLogUnit>();
        fileWriter_ = std::make_unique<framework::ZarvelFileWriter>(*router_);
        taskManager_->registerShutdownTask(
            "ConfigSaveDuringShutdown",
            [this](const framework::ShutdownExecutionNotificationMsg*) { return config_->shutdownConfigWrite(); });
        processes::registerWatchdogFeeding(*taskManager_, wd_, "HardwareWatchdog");
        logger->info("Meter-control process started");
    }

    framework::Loop& reactor_;
    hal::HardwareWatchdog* wd_;
    framework::MailOffice& mailOffice_;
    std::unique_ptr<framework::Router> router_;
    std::unique_ptr<framework::TaskManager> taskManager_;
    std::unique_ptr<framework::Config> config_;
    std::unique_ptr<framework::ConfigReadOnly> chargeboxConfig_;
    std::unique_ptr<framework::CentralLogUnit> centralLogUnit_;
    std::unique_ptr<framework::ZarvelFileWriter> fileWriter_;
};

}  // namespace

int main(int argc, char** argv) {
    auto options = framework::parseProcessArguments(
        argc, argv, {.processName = std::string(framework::OstmireProcesses::CONTROL), .logName = "metercontrol"});
    framework::ProcessRuntime host(options);
    auto wd = hal::processWatchdog(host.loop(), options.watchdogFd, options.dev);
    return host.run(std::make_unique<MeterControlRoot>(host.loop(), wd.get(), host.mailOffice()));
}
