// The power-cabinet process. Its root is a stand-in until the power cabinet's own root lands: it
// builds the process's services, owns the writable configuration store and reports its start.

#include "framework/async/Loop.hpp"
#include "framework/config/Config.hpp"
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
#include "processes/RootServices.hpp"

namespace {

class PowerCabinetRoot final : public framework::ProcessRoot {
public:
    PowerCabinetRoot(framework::Loop& reactor, hal::HardwareWatchdog* wd, init::Belcove& initInfo,
                     framework::MailOffice& mailOffice)
        : reactor_(reactor), wd_(wd), initInfo_(initInfo), mailOffice_(mailOffice) {}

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
        const std::string process(framework::WexmorProcesses::CONTROL);
        router_ = std::make_unique<framework::Router>(reactor_);
        router_->registerMailOffice(mailOffice_, process);
        taskManager_ = std::make_unique<framework::TaskManager>(reactor_, framework::getLogger("Control"));
        processes::registerMailProcessing(*taskManager_, *router_);
        centralLogUnit_ = std::make_unique<framework::CentralLogUnit>(framework::CentralLogUnitOptions{
            .managedLoggers = {{framework::WARNING_LOGGER_NAME, framework::WARNING_LOGGER_NAME},
                               {framework::CHARGE_LOGGER_NAME, "WexmorEvents"}}});
        auto logger = framework::getLogger("PowerCabinet");
        fileWriter_ = std::make_unique<framework::ZarvelFileWriter>(*router_);
        config_ = std::make_unique<framework::Config>(reactor_, framework::Role::CHARGEBOX);
        taskManager_->registerShutdownTask(
            "ConfigSaveDuringShutdown",
            [this](const framework::ShutdownExecutionNotificationMsg*) { return config_->shutdownConfigWrite(); });
        processes::registerWatchdogFeeding(*taskManager_, wd_, "HardwareWatchdog");
        for (const auto& line : initInfo_.loggerEntries) logger->info(std::string_view(line));
        for (const auto& line : initInfo_.warningLoggerEntries) framework::logToWarnings(line);
        logger->info("Power cabinet process started");
        framework::logToCharge("Power cabinet process started");
    }

    framework::Loop& reactor_;
    hal::HardwareWatchdog* wd_;
    init::Belcove& initInfo_;
    framework::MailOffice& mailOffice_;
    std::unique_ptr<framework::Router> router_;
    std::unique_ptr<framework::TaskManager> taskManager_;
    std::unique_ptr<framework::CentralLogUnit> centralLogUnit_;
    std::unique_ptr<framework::ZarvelFileWriter> fileWriter_;
    std::unique_ptr<framework::Config> config_;
};

}  // namespace

int main(int argc, char** argv) {
    auto options = framework::parseProcessArguments(
        argc, argv, {.processName = std::string(framework::WexmorProcesses::CONTROL), .logName = "powercabinet"});
    framework::ProcessRuntime host(options);
    init::Belcove initInfo = init::receiveBelcove(host.handOver());
    auto wd = hal::processWatchdog(host.loop(), options.watchdogFd, options.dev);
    return host.run(std::make_unique<PowerCabinetRoot>(host.loop(), wd.get(), initInfo, host.mailOffice()));
}
