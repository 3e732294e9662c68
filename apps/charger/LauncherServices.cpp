#include "LauncherServices.hpp"

#include "config/migration/Pravolt.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/config/MigrationEngine.hpp"
#include "framework/messaging/MailBroker.hpp"
#include "framework/util/Paths.hpp"

#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"

namespace {
framework::Logger& frameworkLog() {
    static const auto logger = framework::getLogger("Launcher");
    return *logger;
}
}  // namespace

namespace charger {

LauncherServices::LauncherServices(bool dev) : dev_(dev) {}

LauncherServices::~LauncherServices() { stopMailOffice(); }

bool LauncherServices::prepare() {
    try {
        runDir_ = framework::Paths::resolve("/run/charger");
        std::filesystem::create_directories(runDir_);
        std::filesystem::create_directories(framework::Paths::resolve("/data"));
        std::filesystem::create_directories(framework::Paths::resolve("/var/log/charger"));
    } catch (const std::exception& e) {
        logError(frameworkLog(), "Cannot create the runtime directories: {}", e.what());
        return false;
    }
    mailSocket_ = framework::MailBroker::socketPathIn(runDir_);
    migrateConfiguration();
    return true;
}

void LauncherServices::migrateConfiguration() {
    // A failed migration does not stop the charger: the roots report the stored flag.
    const auto path = framework::ConfigBase::defaultPath(framework::Role::CHARGEBOX);
    try {
        auto result = framework::runConfigMigration(
            path, config::Pravolt::ruleSet(), framework::Paths::resolve("/var/log/charger/Migration.log"));
        if (!result.appliedRules.empty() || !result.fullyMigrated) {
            framework::logInfo(frameworkLog(), "Configuration migrated from '{}' to '{}' ({} rules, {} failed)",
                               result.fromVersion, result.toVersion, result.appliedRules.size(),
                               result.failedRules.size());
        }
    } catch (const std::exception& e) {
        framework::logError(frameworkLog(), "Configuration migration failed: {}", e.what());
    }
}

bool LauncherServices::startMailOffice(framework::Loop& loop, std::size_t expectedProcesses) {
    try {
        broker_ = std::make_unique<framework::MailBroker>(
            mailSocket_.string(), framework::MailBrokerOptions{.expectedProcesses = expectedProcesses});
        broker_->start(loop);
    } catch (const std::exception& e) {
        logError(frameworkLog(), "Cannot start the mail office at {}: {}", mailSocket_.string(), e.what());
        return false;
    }
    return true;
}

void LauncherServices::stopMailOffice() {
    if (broker_) {
        broker_->stop();
        broker_.reset();
    }
}

}  // namespace charger
