#pragma once
// What the launcher does before and around the charger processes: the runtime directories,
// the configuration migration and the device's mail broker.

#include <cstddef>
#include <filesystem>
#include <memory>

namespace framework {
class Loop;
class MailBroker;
}  // namespace framework

namespace charger {

class LauncherServices {
public:
    explicit LauncherServices(bool dev);
    ~LauncherServices();

    // Creates the runtime directories and brings the configuration up to date. False when the
    // charger cannot start.
    bool prepare();
    // Listens for the processes' mail; runs on `loop` from now on.
    bool startMailOffice(framework::Loop& loop, std::size_t expectedProcesses);
    void stopMailOffice();
    const std::filesystem::path& mailSocket() const { return mailSocket_; }

private:
    void migrateConfiguration();
    bool dev_;
    std::filesystem::path runDir_;
    std::filesystem::path mailSocket_;
    std::unique_ptr<framework::MailBroker> broker_;
};

}  // namespace charger
