#pragma once
// The mobile-broadband modem as the device sees it. With "System/MobileBroadband/Enable" the
// modem's network interface (its state in the kernel: up, present, absent) is checked every
// CHECK_INTERVAL seconds and a ModemStatusMsg goes out at the first check and on every change:
// up is MODEM_STATE_CONNECTED (registered), present but not up MODEM_STATE_SEARCHING, absent
// MODEM_STATE_UNKNOWN. Without broadband (the modem serves the GPS position only) one
// MODEM_STATE_DISABLED goes out and nothing is checked. restart() takes the interface down and
// up again (the internet connection asks for it when the link to the central system is stuck).

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace framework {
class ConfigBase;
class Loop;
class Router;
class TaskManager;
}  // namespace framework
namespace hal {
class CommandRunner;
}

namespace processes {

// Where the modem's facts come from; dev mode and tests replace them.
struct ModemSources {
    // The interface's operational state ("up", "down", ...); none when it does not exist.
    std::function<std::optional<std::string>(const std::string& interface)> interfaceState =
        sysfsInterfaceState;
    // Runs the interface commands of restart(); none: the product's runner.
    std::shared_ptr<hal::CommandRunner> commands = nullptr;

    // /sys/class/net/<interface>/operstate.
    static std::optional<std::string> sysfsInterfaceState(const std::string& interface);
    // A modem that is always connected, whose restarts are only recorded.
    static ModemSources simulated();
};

class ModemController {
  public:
    static constexpr const char* MODEM_INTERFACE = "wwan0";
    static constexpr double CHECK_INTERVAL = 10.0;  // s
    static constexpr const char* CHECK_TASK_NAME = "ModemController-CheckTask";

    ModemController(const framework::ConfigBase& config, framework::Router& router,
                    framework::TaskManager& taskManager, ModemSources sources = {});
    ~ModemController();
    ModemController(const ModemController&) = delete;
    ModemController& operator=(const ModemController&) = delete;

    // Takes the interface down and up, then checks at once; a restart while one runs is dropped.
    void restart();
    // The state last sent ("MODEM_STATE_..."), empty before the first.
    const std::string& state() const { return state_; }
    bool broadband() const { return broadband_; }

  private:
    void check();
    void report(std::string state);

    framework::Router& router_;
    framework::TaskManager& taskManager_;
    ModemSources sources_;
    bool broadband_;
    bool restarting_ = false;
    std::string state_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace processes
