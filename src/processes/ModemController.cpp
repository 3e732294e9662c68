/*
 * Tracks the state of the modem's network interface and can restart it. With broadband enabled a
 * periodic task runs check(), which maps the interface state to a modem state; report() passes it
 * on only when it differs from the last one. restart() runs its commands in a coroutine on the
 * loop and ends with a check of its own. Without broadband the constructor sends one report, and
 * neither the task nor restart() does anything.
 */
#include "processes/ModemController.hpp"

#include "domain/DeviceStateMessages.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "hal/process/CommandRunner.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <array>
#include <fstream>

namespace processes {

std::optional<std::string> ModemSources::sysfsInterfaceState(const std::string& interface) {
    std::ifstream in("/sys/class/net/" + interface + "/operstate");
    std::string state;
    // A file that cannot be opened and one without a line both count as no interface.
    if (!in || !std::getline(in, state)) return std::nullopt;
    return state;
}

ModemSources ModemSources::simulated() {
    return ModemSources{
        .interfaceState = [](const std::string&) -> std::optional<std::string> { return "up"; },
        .commands = std::make_shared<hal::SimulatedCommandRunner>()};
}

ModemController::ModemController(const framework::ConfigBase& config, framework::Router& router,
                                 framework::TaskManager& taskManager, ModemSources sources)
    : router_(router),
      taskManager_(taskManager),
      sources_(std::move(sources)),
      broadband_(config.getBool("System/MobileBroadband/Enable")) {
    // Filled in once here, so restart() can use the runner without testing for null.
    if (!sources_.commands) sources_.commands = std::make_shared<hal::PosixCommandRunner>();
    if (!broadband_) {
        report("MODEM_STATE_DISABLED");
        return;
    }
    taskManager_.registerTask(CHECK_TASK_NAME,
                              [this, alive = std::weak_ptr<bool>(alive_)] {
                                  if (alive.lock()) check();
                              },
                              {.interval = CHECK_INTERVAL});
}

ModemController::~ModemController() {
    *alive_ = false;
    // Without broadband no task was registered, so there is none to cancel.
    if (broadband_) taskManager_.requestCancel(CHECK_TASK_NAME);
}

void ModemController::check() {
    const auto interfaceState = sources_.interfaceState(MODEM_INTERFACE);
    // Any state other than "up", for example "down" or "dormant", counts as searching, since the
    // interface is there.
    report(!interfaceState           ? "MODEM_STATE_UNKNOWN"
           : *interfaceState == "up" ? "MODEM_STATE_CONNECTED"
                                     : "MODEM_STATE_SEARCHING");
}

void ModemController::report(std::string state) {
    // state_ starts empty, so the first report always passes.
    if (state == state_) return;
    state_ = std::move(state);
    router_.send(
        domain::ModemStatusMsg{.state = state_, .isRegistered = state_ == "MODEM_STATE_CONNECTED"});
}

void ModemController::restart() {
    // The flag stays set until the completion handler below clears it, so two restarts cannot
    // interleave their down and up commands.
    if (!broadband_ || restarting_) return;
    restarting_ = true;
    // Captures nothing on purpose: the lambda object is gone once restart() returns, while the
    // coroutine is still running. The runner comes in as a parameter, which the coroutine keeps as
    // its own copy, so it stays alive even if the controller is destroyed meanwhile.
    auto restartInterface =
        [](std::shared_ptr<hal::CommandRunner> commands) -> boost::asio::awaitable<void> {
        // Named values: an initializer list in a coroutine trips GCC 12.
        const std::array<const char*, 2> directions = {"down", "up"};
        for (const char* direction : directions) {
            std::vector<std::string> command{"ip",  "link",          "set",
                                             "dev", MODEM_INTERFACE, direction};
            // Waits for each command before the next, so "up" is not issued until "down" has ended
            // with status 0. On another status the coroutine returns normally, and the completion
            // handler gets no exception.
            const int status = co_await commands->run(std::move(command));
            if (status != 0) {
                framework::getLogger("ModemController")
                    ->warning("Modem restart: 'ip link set dev %s %s' ended with %i",
                              MODEM_INTERFACE, direction, status);
                co_return;
            }
        }
    };
    boost::asio::co_spawn(taskManager_.loop().executor(), restartInterface(sources_.commands),
                          [this, alive = std::weak_ptr<bool>(alive_)](std::exception_ptr error) {
                              // Must come before any member is touched, since the controller may
                              // have been destroyed while the commands ran.
                              if (!alive.lock()) return;
                              restarting_ = false;
                              if (error) {
                                  try {
                                      std::rethrow_exception(error);
                                  } catch (const std::exception& e) {
                                      framework::getLogger("ModemController")
                                          ->warning("Modem restart failed: %s", e.what());
                                  }
                              }
                              // Runs after success and failure alike, so the new state is reported
                              // without waiting up to 10 s for the periodic check.
                              check();
                          });
}

}  // namespace processes
