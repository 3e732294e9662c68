/*
 * Runs a voltage check over the power stacks as one task on the loop and reports the outcome.
 * runCheck() starts voltageCheck(), which sends each usable stack a test profile and then sleeps
 * on changed_. receivedClientResponse() writes the answers into stacks_ and sets changed_ to wake
 * it. finish() turns the end state into results and log lines. stacks_ decides which answers still
 * count, while profiles_ lists the test profiles and outlives the check for a while.
 */
#include "tarn/dravon/SystemChecker.hpp"

#include "domain/WebCommandMessages.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/util/ValueText.hpp"
#include "net/DravonWebsocketServerInterface.hpp"
#include "tarn/data/PowerProfileSourceRequest.hpp"
#include "tarn/dravon/ControlHubLogger.hpp"
#include "tarn/dravon/Horbel.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tarn {

using framework::LogLevel;

namespace {

std::string joined(const std::vector<std::string>& ids) {
    std::string out;
    for (const auto& id : ids) {
        if (!out.empty()) out += ", ";
        out += id;
    }
    return out;
}

bool contains(const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

}  // namespace

SystemChecker::SystemChecker(framework::Loop& loop, net::DravonWebsocketServerInterface& wsServer,
                             Horbel& horbel)
    : loop_(loop),
      wsServer_(wsServer),
      horbel_(horbel),
      logger_(framework::getLogger(CONTROL_HUB_LOGGER_NAME)->child("SystemChecker")),
      changed_(loop) {}

SystemChecker::~SystemChecker() {
    if (task_) task_->cancel();
    forgetProfiles_.cancel();
}

void SystemChecker::log(LogLevel level, std::string_view text) const {
    // The name is right-aligned in a column of 20, so its 13 characters get seven leading spaces.
    logger_->log(level, fmt::format("[{}];{:>20};{}", framework::logLevelName(level), "SystemChecker", text));
}

bool SystemChecker::runCheck(const std::string& checkType) {
    if (running_) {
        log(LogLevel::Warning, "A system check is running already: " + checkType + " not started");
        return false;
    }
    if (checkType != domain::SystemCheckType::VELKAR_VOLTAGE_CHECK) {
        log(LogLevel::Error, "Unknown system check " + checkType);
        return false;
    }
    // A check that starts while the last one's profiles are still releasing takes them over.
    forgetProfiles_.cancel();
    // Without the cancel above, the pending call could empty profiles_ in the middle of this
    // check, and voltageCheck() would then skip the TERMINATE requests.
    profiles_.clear();
    stacks_.clear();
    results_.clear();
    running_ = true;
    // Only checks that were accepted are recorded, and the list is kept from one check to the
    // next, unlike results_.
    checks_.push_back(checkType);
    changed_.clear();
    task_ = framework::Task::create(loop_, voltageCheck(), "SystemCheck-Voltage");
    task_->addDoneCallback([this, alive = std::weak_ptr<bool>(alive_)](framework::Task& task) {
        // The weak pointer expires with the checker, so a late callback returns before it touches
        // a member. The second test covers a check started after finish() cleared running_ but
        // before this callback ran: the old task must not clear running_ for the new one.
        if (!alive.lock() || task_.get() != &task) return;
        if (task.exception()) {
            std::string what = "unknown error";
            try {
                std::rethrow_exception(task.exception());
            } catch (const std::exception& e) {
                what = e.what();
            } catch (...) {
            }
            log(LogLevel::Error, "Voltage check failed: " + what);
        }
        // Whatever happened, the check no longer holds new profiles back.
        running_ = false;
    });
    return true;
}

boost::asio::awaitable<void> SystemChecker::sendRequest(const StackCheck& stack, std::string action) {
    // TEST and TERMINATE use the same request and differ only in the action. The check voltage
    // travels as the upper end of the voltage range, 0 to 400 V; set points and grid power stay
    // empty. `stack` is held by reference across the await, so the caller must keep it in place
    // until then.
    PowerProfileSourceRequest request{
        .profileId = stack.profileId,
        .profileAction = EnumText<PowerProfileAction>(std::move(action)),
        .assignedUnits = stack.units,
        .assignedSetPoint = {},
        .assignedGridPowerRange = {0.0, 0.0},
        .assignedVoltageRange = {0.0, VOLTAGE_CHECK_VOLTAGE},
        .presentUnits = {}};
    auto op = wsServer_.sendMessage(stack.clientId,
                                    std::string(framework::recordTypeName<PowerProfileSourceRequest>()),
                                    framework::toFieldMap(request));
    co_await std::move(op);
}

boost::asio::awaitable<void> SystemChecker::voltageCheck() {
    // The power stacks (the clients that host power units) with their units in service.
    std::vector<StackCheck> stacks;
    // This scan has no co_await, so the coroutine does not suspend while it iterates over the
    // hub's map.
    for (const auto& [clientId, services] : horbel_.clientToServiceMap()) {
        StackCheck stack{.clientId = clientId,
                         .profileId = std::string(VOLTAGE_CHECK_PROFILE_PREFIX) + clientId};
        // Kept apart from stack.units so that a stack whose units are all out of service is still
        // reported, as failed, instead of dropping out of the check.
        bool hostsUnits = false;
        for (const auto& serviceId : services) {
            if (!horbel_.getPowerUnitData(serviceId)) continue;
            hostsUnits = true;
            // A unit that is out of service is not asked to deliver; one still booting is.
            const auto state = horbel_.recordState(serviceId);
            if (state != ServiceState::FAULT && state != ServiceState::UNAVAILABLE)
                stack.units.push_back(serviceId);
        }
        if (hostsUnits) stacks.push_back(std::move(stack));
    }
    if (stacks.empty()) {
        log(LogLevel::Warning, "Voltage check: no power stack is known to the control hub");
        // With no stacks this still logs a summary, "0 of 0", clears running_ and starts no
        // release timer, since profiles_ is empty.
        finish({}, false);
        co_return;
    }
    log(LogLevel::Info, fmt::format("Voltage check of {} power stack(s) at {:.1f} V started",
                                    stacks.size(), VOLTAGE_CHECK_VOLTAGE));
    for (auto& stack : stacks) {
        if (stack.units.empty()) {
            // A failure set here keeps the stack out of profiles_, so it gets neither a TEST nor a
            // TERMINATE request.
            stack.failure = "no power unit is in service";
            continue;
        }
        profiles_.push_back(stack.profileId);
    }
    // Must happen before the first request goes out: receivedClientResponse() looks answers up in
    // stacks_ and drops those it cannot match.
    stacks_ = stacks;
    // Answers may arrive during these awaits. They change elements in place and never resize
    // stacks_, and running_ keeps a second check from clearing it, so the references stay valid.
    for (auto& stack : stacks_) {
        if (stack.failure) continue;
        try {
            co_await sendRequest(stack, "TEST");
        } catch (...) {
            // Cancellation has to end the task; swallowed here, it would count as a send failure
            // and the check would go on.
            if (framework::isCancellation(std::current_exception())) throw;
            stack.failure = "the test profile could not be sent";
        }
    }

    // Until every stack has passed or failed, within the time-out.
    const double deadline = loop_.monotonic() + VOLTAGE_CHECK_TIMEOUT;
    bool timedOut = false;
    for (;;) {
        const bool open = std::any_of(stacks_.begin(), stacks_.end(),
                                      [](const StackCheck& s) { return !s.passed && !s.failure; });
        if (!open) break;
        // Computed anew on each pass, so answers do not extend the time-out: a wake-up after 15 s
        // leaves 25 s of the 40.
        const double left = deadline - loop_.monotonic();
        if (left <= 0.0) {
            timedOut = true;
            break;
        }
        // The coroutine does not suspend between the any_of() test and this clear(), so no answer
        // handled on the loop can slip in between and lose its signal.
        changed_.clear();
        co_await changed_.wait(left);
    }

    // The test profiles end; their units release.
    std::vector<StackCheck> done = stacks_;
    for (const auto& stack : done) {
        // Stacks without a unit in service never got a profile. One whose TEST request failed to
        // send is in profiles_ and is terminated too.
        if (!contains(profiles_, stack.profileId)) continue;
        try {
            co_await sendRequest(stack, "TERMINATE");
        } catch (...) {
            if (framework::isCancellation(std::current_exception())) throw;
            log(LogLevel::Warning, "The test profile " + stack.profileId + " could not be terminated: " +
                                       stack.clientId + " is not reachable");
        }
    }
    finish(std::move(done), timedOut);
}

void SystemChecker::finish(std::vector<StackCheck> stacks, bool timedOut) {
    std::size_t passed = 0;
    results_.clear();
    for (const auto& stack : stacks) {
        StackResult result{.clientId = stack.clientId, .passed = stack.passed};
        if (stack.passed) {
            ++passed;
            result.text = fmt::format("Voltage check of power stack {}: passed, {} reached {:.1f} V",
                                      stack.clientId, joined(stack.units), VOLTAGE_CHECK_VOLTAGE);
        } else {
            // Units absent from the stack's last OK answer. With units A and B and only A
            // synchronized, a time-out reads "B did not reach 400.0 V within 40 s".
            std::vector<std::string> missing;
            for (const auto& unit : stack.units)
                if (!contains(stack.synchronized, unit)) missing.push_back(unit);
            // A stack's own failure takes precedence over the time-out, which is one flag for the
            // whole check.
            std::string why = stack.failure.value_or(
                timedOut ? fmt::format("{} did not reach {:.1f} V within {:.0f} s", joined(missing),
                                       VOLTAGE_CHECK_VOLTAGE, VOLTAGE_CHECK_TIMEOUT)
                         : "no result");
            result.text = "Voltage check of power stack " + stack.clientId + ": failed, " + why;
        }
        log(stack.passed ? LogLevel::Info : LogLevel::Warning, result.text);
        // The operator who asked reads the warning log (the Debug page).
        framework::logToWarnings(result.text);
        results_.push_back(std::move(result));
    }
    const std::string summary =
        fmt::format("Voltage check ended: {} of {} power stack(s) passed", passed, stacks.size());
    log(LogLevel::Warning, summary);
    framework::logToWarnings(summary);
    // With stacks_ empty, receivedClientResponse() finds no match and ignores later answers.
    // profiles_ stays filled until the timer below runs.
    stacks_.clear();
    running_ = false;
    // The stacks go on answering while their units release: taken silently, for a while.
    if (!profiles_.empty())
        forgetProfiles_ = loop_.callLater(RELEASE_LISTEN_TIME, [this] { profiles_.clear(); });
}

boost::asio::awaitable<void> SystemChecker::receivedClientResponse(
    std::string clientId, PowerProfileSourceResponse response) {
    auto it = std::find_if(stacks_.begin(), stacks_.end(), [&](const StackCheck& s) {
        // Both ids must match, so a client cannot answer for another stack's profile.
        return s.profileId == response.profileId && s.clientId == clientId;
    });
    // The first verdict is final: later answers neither revive a failed stack nor undo a pass.
    if (it == stacks_.end() || it->passed || it->failure) co_return;  // releasing, or a stranger
    if (response.profileState != PowerProfileResponseCode::OK) {
        it->failure = "the power stack answered " + std::string(response.profileState.text());
    } else {
        // Each answer replaces the list instead of adding to it, so a stack passes only when a
        // single answer names all its units. An empty unit list would pass at once, but
        // voltageCheck() has already marked such stacks as failed.
        it->synchronized = response.synchronizedUnits;
        it->passed = std::all_of(it->units.begin(), it->units.end(),
                                 [&](const std::string& u) { return contains(it->synchronized, u); });
    }
    // Set after partial progress too; the waiting coroutine tests all stacks again and goes back
    // to sleep if one is still open.
    changed_.set();
    co_return;
}

}  // namespace tarn
