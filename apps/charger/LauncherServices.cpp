#include "LauncherServices.hpp"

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
    return true;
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
