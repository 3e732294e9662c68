// The auxiliary process. Its root is a stand-in until the auxiliary process's own root lands:
// it builds the process's services, owns the writable configuration store and reports its start.

#include "domain/ControlMessages.hpp"
#include "domain/DomainRecords.hpp"
#include "framework/messaging/RecordRegistry.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/Config.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/ProcessRoot.hpp"
#include "framework/process/ProcessRuntime.hpp"
#include "framework/process/ZarvelDefinitions.hpp"
#include "framework/process/ZarvelFileWriter.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "init/BelcoveHandOver.hpp"

namespace {

class AuxiliaryRoot final : public framework::ProcessRoot {
public:
    AuxiliaryRoot(framework::Loop& reactor, init::Belcove& initInfo, framework::MailOffice& mailOffice)
        : reactor_(reactor), initInfo_(initInfo), mailOffice_(mailOffice) {}

    // Assembles in one go, without giving the loop a turn.
    boost::asio::awaitable<void> create() override {
        assemble();
        return framework::completed();
    }

    void assemble() {
        const std::string process(framework::OstrivelProcesses::AUXILIARY);
        domain::registerDomainRecords(framework::RecordRegistry::global());
        router_ = std::make_unique<framework::Router>(reactor_);
        router_->registerMailOffice(mailOffice_, process);
        taskManager_ = std::make_unique<framework::TaskManager>(reactor_, "AUXILIARY");
        taskManager_->setLogger(framework::getLogger("TaskManager"));
        taskManager_->registerTask("Mail-Processing-" + process, framework::TaskManager::AsyncFunction(
                                                                     [this] { return router_->getMailProcessorLoop(); }));
        auto logger = framework::getLogger("Auxiliary");
        fileWriter_ = std::make_unique<framework::ZarvelFileWriter>(*router_);
        config_ = std::make_unique<framework::Config>(reactor_, framework::Role::CHARGEBOX);
        framework::shareConfig(*router_, *config_);
        // The other processes hold read-only views: they ask this store to write.
        router_->registerHandler<domain::ConfigSetValueRequestMsg>(
            [this, logger](const domain::ConfigSetValueRequestMsg& request) {
                try {
                    config_->setValue(request.key, request.value);
                    logger->info("Configuration: %s set to %s on request of %s", request.key,
                                 request.value.dump(), request.issuer);
                } catch (const std::exception& e) {
                    logger->error("Configuration: %s not set on request of %s: %s", request.key,
                                  request.issuer, e.what());
                }
            });
        taskManager_->registerShutdownTask(
            "Auxiliary-ShutdownTask",
            [logger](const framework::ShutdownExecutionNotificationMsg*) -> boost::asio::awaitable<void> {
                logger->info("Auxiliary process shutdown task done");
                co_return;
            });
        taskManager_->registerShutdownTask(
            "Config-ShutdownTask",
            [this](const framework::ShutdownExecutionNotificationMsg*) { return config_->shutdownConfigWrite(); });
        logger->info("Auxiliary process started");
        framework::logToCharge("Auxiliary process started");
        framework::logToWarnings("Auxiliary process started");
    }

    framework::Router* router() override { return router_.get(); }
    framework::TaskManager* taskManager() override { return taskManager_.get(); }

private:
    framework::Loop& reactor_;
    init::Belcove& initInfo_;
    framework::MailOffice& mailOffice_;
    std::unique_ptr<framework::Router> router_;
    std::unique_ptr<framework::TaskManager> taskManager_;
    std::unique_ptr<framework::ZarvelFileWriter> fileWriter_;
    std::unique_ptr<framework::Config> config_;
};

}  // namespace

int main(int argc, char** argv) {
    auto options = framework::parseProcessArguments(
        argc, argv, {.processName = std::string(framework::OstrivelProcesses::AUXILIARY), .logName = "auxiliary"});
    framework::ProcessRuntime host(options);
    init::Belcove initInfo = init::receiveBelcove(host.handOver());
    return host.run(std::make_unique<AuxiliaryRoot>(host.loop(), initInfo, host.mailOffice()));
}
