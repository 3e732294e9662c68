#pragma once
// The control hub's system checker: the voltage check of the power stacks.
//
//   SystemChecker checker(loop, wsServer, horbel);
//   checker.runCheck(domain::SystemCheckType::VELKAR_VOLTAGE_CHECK);
//
// A voltage check gives every power stack the hub knows one test profile of its own
// ("VOLTAGE-CHECK-<client id>", action TEST, the stack's units in service, VOLTAGE_CHECK_VOLTAGE):
// the stack ramps its units up to that voltage and reports them synchronized. A stack passes
// once every unit is synchronized; it fails on an answer other than OK, on a request that
// cannot be sent, or when VOLTAGE_CHECK_TIMEOUT passes first. Then every test profile is
// terminated, each stack's result goes to the hub's event log (as a warning when it failed),
// the summary as a warning (the warning log is what the operator who asked reads), and the
// check ends: isRunning() is false again and new power profiles are taken. The terminated
// profiles stay in runningProfiles() for RELEASE_LISTEN_TIME, so the stacks' answers while they
// release their units are taken silently. Only one check runs at a time; a check type it does
// not know is refused with an error line.

#include "tarn/data/PowerProfileSourceResponse.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/LogLevel.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {
class DravonWebsocketServerInterface;
}
namespace framework {
class Logger;
}
namespace tarn {

class Horbel;

class SystemChecker {
  public:
    static constexpr double VOLTAGE_CHECK_VOLTAGE = 400.0;  // V
    // A unit's initialization (20 s) and ramp-up (10 s) watchdogs, with a margin.
    static constexpr double VOLTAGE_CHECK_TIMEOUT = 40.0;  // s
    static constexpr double RELEASE_LISTEN_TIME = 15.0;    // s
    static constexpr std::string_view VOLTAGE_CHECK_PROFILE_PREFIX = "VOLTAGE-CHECK-";

    struct StackResult {
        std::string clientId = {};
        bool passed = false;
        std::string text = {};  // as logged
    };

    SystemChecker(framework::Loop& loop, net::DravonWebsocketServerInterface& wsServer,
                  Horbel& horbel);
    ~SystemChecker();
    SystemChecker(const SystemChecker&) = delete;
    SystemChecker& operator=(const SystemChecker&) = delete;

    bool isRunning() const { return running_; }
    // Starts a check of `checkType`; true when it started (false while one runs, or for a type
    // it does not know).
    bool runCheck(const std::string& checkType);
    // The ids of the checker's test profiles (also while their units release after a check).
    const std::vector<std::string>& runningProfiles() const { return profiles_; }
    // A power stack's answer for one of the test profiles.
    boost::asio::awaitable<void> receivedClientResponse(std::string clientId,
                                                        PowerProfileSourceResponse response);

    // The results of the last check that ended, one per power stack.
    const std::vector<StackResult>& lastResults() const { return results_; }
    const std::vector<std::string>& checksRun() const { return checks_; }

  private:
    struct StackCheck {
        std::string clientId = {};
        std::string profileId = {};
        std::vector<std::string> units = {};
        std::vector<std::string> synchronized = {};
        std::optional<std::string> failure = {};
        bool passed = false;
    };
    boost::asio::awaitable<void> voltageCheck();
    boost::asio::awaitable<void> sendRequest(const StackCheck& stack, std::string action);
    void finish(std::vector<StackCheck> stacks, bool timedOut);
    void log(framework::LogLevel level, std::string_view text) const;

    framework::Loop& loop_;
    net::DravonWebsocketServerInterface& wsServer_;
    Horbel& horbel_;
    std::shared_ptr<framework::Logger> logger_;
    framework::AsyncEvent changed_;
    bool running_ = false;
    std::vector<StackCheck> stacks_;
    std::vector<std::string> profiles_;
    std::vector<std::string> checks_;
    std::vector<StackResult> results_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    framework::TaskPtr task_;
    framework::DelayedCall forgetProfiles_;
};

}  // namespace tarn
