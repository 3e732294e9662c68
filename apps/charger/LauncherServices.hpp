#pragma once
// What the launcher does before and around the charger processes: the runtime directories,
// the configuration migration and the device's mail broker.

#include "framework/config/Role.hpp"

#include <cstddef>
#include <functional>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class Loop;
class MailBroker;
}  // namespace framework
namespace hal {
class LinuxWatchdog;
}
namespace init {
struct Belcove;
}

namespace charger {

// What runs on one kind of device: its processes (program "charger-<name>" in the folder
// "<name>"), the configuration stores the launcher migrates, whether the hardware initializer
// runs, and which process feeds the hardware watchdog.
struct DeviceSetup {
    std::string device;
    std::vector<std::string> processes;
    std::vector<framework::Role> stores;
    bool initializesHardware = false;
    std::string watchdogProcess;
    // The process that takes over the pre-created vehicle-link sockets.
    std::string socketProcess;
};

// Dev mode only: what the launcher writes into the device's first store (charge box) before
// the processes start. The seed is a JSON object of configuration keys and values, stored
// only when the store does not exist yet (first run); the central system's address is stored
// at every start that names one.
struct DevConfiguration {
    std::optional<std::filesystem::path> seed = std::nullopt;
    std::optional<std::string> centralSystem = std::nullopt;
};

// "chargebox", "powercabinet", "metercontrol"; none for any other word.
std::optional<DeviceSetup> deviceSetup(std::string_view device);
// The identifier under which the process of program `program` ("control", ...) sends its mail.
std::optional<std::string_view> processIdentifier(std::string_view program);

class LauncherServices {
public:
    LauncherServices(bool dev, DeviceSetup setup, DevConfiguration devConfiguration = {});
    ~LauncherServices();

    // Creates the runtime directories, brings the configuration up to date, applies the dev
    // configuration, makes the hub secret of an all-in-one device (outside dev mode, at its
    // first start) and hands the stored feature flags to the processes. False when the charger
    // cannot start (also: a dev configuration that cannot be applied).
    bool prepare();
    // The board's watchdog device, opened for the feeding process; none in dev mode (that
    // process simulates one) or when the device cannot be opened (logged).
    std::unique_ptr<hal::LinuxWatchdog> openWatchdog();
    // Runs the hardware initializer on the device's hardware description ("/etc/charger/
    // hardware.json" when present; in dev mode else the built-in one), feeding the watchdog.
    // None on a device without it.
    std::unique_ptr<init::Belcove> initializeHardware(const std::function<void()>& feed);
    // Listens for the processes' mail; runs on `loop` from now on.
    bool startMailOffice(framework::Loop& loop, std::size_t expectedProcesses);
    void stopMailOffice();
    // Tells the other processes that the process of program `program` ended while no stop was
    // asked for (a ProcessEndedMsg from the launcher).
    void announceProcessEnded(std::string_view program);
    const std::filesystem::path& mailSocket() const { return mailSocket_; }

private:
    void migrateConfiguration();
    bool applyDevConfiguration(bool firstRun);
    // The processes read feature flag NAME from the variable FEATURE_<NAME>: a flag switched on
    // in the charge-box store ("System/FeatureFlags/<NAME>") sets it for them, unless the
    // launcher's own environment names it already.
    void exportFeatureFlags();
    // Outside dev mode an all-in-one device, whose hub clients are all its own processes, makes
    // its own control-hub secret at its first start instead of the built-in one.
    void makeHubSecret();
    bool dev_;
    DeviceSetup setup_;
    DevConfiguration devConfiguration_;
    std::filesystem::path runDir_;
    std::filesystem::path mailSocket_;
    std::unique_ptr<framework::MailBroker> broker_;
};

}  // namespace charger
