#include "tests/explorer/Explorer.hpp"
#include "tests/explorer/PaymentTerminal.hpp"
#include "tests/explorer/SigningMeter.hpp"
#include "tests/lemdcbm/LemDcbmFakes.hpp"

#include "tests/ocpp16_controller/ChargerHarness.hpp"
#include "tests/support/WallClockStep.hpp"

#include "domain/EndedSessions.hpp"
#include "domain/ErrorCodes.hpp"
#include "domain/IdHelpers.hpp"
#include "domain/PlugAction.hpp"
#include "domain/PlugStatistics.hpp"
#include "domain/Session.hpp"
#include "domain/Sessions.hpp"
#include "framework/logging/Logging.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/process/ProcessRuntime.hpp"
#include "framework/process/ZarvelFileWriter.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/TimeText.hpp"
#include "ocpp/ocpp16/client/OcppTimestamp.hpp"
#include "ocpp/ocpp16/controller/AuthorizationList.hpp"
#include "ocpp/ocpp16/client/OCPPRequestHandler.hpp"
#include "ocpp/ocpp16/client/OcppJson.hpp"
#include "ocpp/ocpp16/client/OcppJsonProtocol.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cmath>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <set>
#include <sstream>
#include <stdexcept>

namespace explorer {

namespace {

using domain::PlugValues;
using domain::Sessions;
using Json = nlohmann::json;

// splitmix64: the same numbers on every platform and standard library.
class Random {
  public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next() {
        std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }

  private:
    std::uint64_t state_;
};

constexpr int kPlugs = 2;
const char* const kPlugNames[kPlugs + 1] = {"", "Plug1", "Plug2"};

// Id tags and what the central system answers for them.
const char* const kTags[] = {"TAG-OK", "TAG-BLOCKED", "TAG-INVALID", "TAG-EXPIRED", "TAG-NEW"};
const char* const kTagStatus[] = {"Accepted", "Blocked", "Invalid", "Expired", "Accepted"};
constexpr int kTagCount = 5;
// The kinds of call the central system misbehaves on.
const char* const kMethods[] = {"StatusNotification", "StartTransaction", "StopTransaction",
                                "MeterValues",        "Heartbeat",        "Authorize"};
constexpr int kMethodCount = 6;
const int kErrorCodes[] = {domain::ErrorCodes::ERROR_TILT, domain::ErrorCodes::ERROR_MEASUREMENT_UNIT,
                           domain::ErrorCodes::ERROR_CONNECTOR_LOCK};
constexpr int kErrorCount = 3;
const double kLimits[] = {0.0, 3000.0, 11000.0, 22000.0};
constexpr int kLimitCount = 4;
// The configuration keys the central system changes, with the values it sets.
struct ConfigChange {
    const char* key;
    const char* value;
};
const ConfigChange kConfigs[] = {
    {"MaxEnergyOnInvalidId", "0"},           {"MaxEnergyOnInvalidId", "500"},
    {"MaxEnergyOnInvalidId", "20000"},       {"LocalAuthorizeOffline", "true"},
    {"LocalAuthorizeOffline", "false"},      {"LocalPreAuthorize", "true"},
    {"LocalPreAuthorize", "false"},          {"AllowOfflineTxForUnknownId", "true"},
    {"AllowOfflineTxForUnknownId", "false"}, {"TransactionMessageAttempts", "1"},
    {"TransactionMessageAttempts", "5"},     {"TransactionMessageRetryInterval", "5"},
    {"TransactionMessageRetryInterval", "120"},
};
constexpr int kConfigCount = sizeof(kConfigs) / sizeof(kConfigs[0]);
// Virtual seconds a late answer waits: within the charger's call time-out (30 s), beyond it.
const double kLateDelays[] = {10.0, 45.0};
constexpr double kCallTimeout = 30.0;
// Wh a meter's register jumps forward.
const double kJumps[] = {1000.0, 100000.0};
const double kClockSteps[] = {3600.0, -3600.0, 3.0 * 365 * 86400, -3.0 * 365 * 86400};
const double kWaits[] = {0.5, 2.0, 5.0, 15.0, 40.0, 90.0, 300.0, 900.0};
const int kWaitWeights[] = {10, 14, 16, 16, 14, 12, 8, 3};
// What a payment card's issuer authorizes, and the tariff per kWh.
const double kAuthorizations[] = {0.5, 2.0, 5.0, 30.0};
constexpr int kAuthorizationCount = 4;
constexpr double kEnergyPrice = 0.5;
// The display's keys, as the display controller hands them on.
constexpr int kDisplayKeyCount = 4;
const std::string& displayKey(int arg) {
    using domain::HMI_BUTTON;
    static const std::string* const keys[kDisplayKeyCount] = {
        &HMI_BUTTON::START_BUTTON, &HMI_BUTTON::STOP_BUTTON, &HMI_BUTTON::UNLOCK_BUTTON,
        &HMI_BUTTON::OVERRULE_BUTTON};
    return *keys[arg];
}
// The plug the signing billing meter bills.
constexpr int kMeteredPlug = 2;

}  // namespace

const std::vector<EventKind>& eventKinds() {
    static const std::vector<EventKind> kinds = {
        // vehicle
        {"plugIn", 14, 1, true},
        {"plugOut", 10, 1, true},
        {"evStop", 4, 1, true},
        // people and operator
        {"card", 14, kTagCount, true},
        {"remoteStart", 6, kTagCount, true},  // plug 0: no connector
        {"remoteStop", 4, 1, true},
        {"unlock", 3, 1, true},
        {"availability", 5, 2, true},  // arg 0: Inoperative, 1: Operative; plug 0 too
        {"profile", 5, kLimitCount * 2, true},  // plug 0: ChargePointMax; arg odd: Relative
        {"clearProfiles", 2, 1, false},
        {"stopOnInvalid", 2, 2, false},  // StopTransactionOnInvalidId false / true
        {"reserve", 3, kTagCount, true},
        {"cancelReservation", 2, 1, false},
        // central system
        {"linkDrop", 4, 1, false},
        {"csSilent", 3, kMethodCount, false},
        {"csError", 2, kMethodCount, false},
        {"csDropNext", 2, kMethodCount, false},
        {"csOutage", 2, 1, false},
        {"csNormal", 6, 1, false},
        // meters
        {"misreadLow", 2, 1, true},
        {"misreadHigh", 2, 1, true},
        // plug faults
        {"plugError", 3, kErrorCount, true},
        {"plugClear", 3, kErrorCount, true},
        // time
        {"clockStep", 2, 4, false},
        // the payment terminal
        {"paymentCard", 8, kAuthorizationCount, true},
        {"terminalDecline", 2, 1, false},
        {"terminalFailCapture", 2, 1, false},
        {"terminalSilent", 1, 1, false},
        // process: a restart of the kill -9 kind (nothing kept but what is on disk), the central
        // system's Reset (arg 0: Soft, 1: Hard), the next boots answered Pending (0) or
        // Rejected (1) twice
        {"restart", 2, 1, false},
        {"reset", 2, 2, false},
        {"bootAnswer", 2, 2, false},
        // central system: a kind answered late (arg / 2; arg % 2: beyond the call time-out), or
        // answered twice
        {"csLate", 3, kMethodCount * 2, false},
        {"csTwice", 2, kMethodCount, false},
        // configuration keys that change behaviour
        {"config", 4, kConfigCount, false},
        // meters: a jump forward, a register that stops counting (arg 0) or counts again (1), a
        // register back at 0 for good
        {"meterJump", 2, 2, true},
        {"meterStall", 2, 2, true},
        {"meterZero", 1, 1, true},
        // a Tx profile (arg / 2 its limit; arg % 2: with a RemoteStart, else on the running
        // transaction), a recurring daily profile (plug 0: ChargePointMax, else TxDefault)
        {"txProfile", 3, kLimitCount * 2, true},
        {"recurringProfile", 2, kLimitCount, true},
        // the display's keys at a plug: start, stop, unlock, the user key
        {"displayKey", 4, kDisplayKeyCount, true},
        // the signing billing meter on the DC plug: it refuses the next start (arg 0) or the
        // next stop (1), stops answering (2), answers again (3)
        {"billingMeter", 4, 4, false},
    };
    return kinds;
}

Schedule draw(std::uint64_t seed, int events, double hours) {
    const DrawRules rules{
        .kinds = &eventKinds(),
        .waits = {std::begin(kWaits), std::end(kWaits)},
        .waitWeights = {std::begin(kWaitWeights), std::end(kWaitWeights)},
        .plugOf = [](const std::string& kind, std::uint64_t drawn) {
            const bool charger = kind == "availability" || kind == "profile" ||
                                 kind == "remoteStart" || kind == "reserve" ||
                                 kind == "recurringProfile";
            return charger ? static_cast<int>(drawn % (kPlugs + 1)) : 1 + static_cast<int>(drawn % kPlugs);
        }};
    return draw(rules, seed, events, hours);
}

Schedule draw(const DrawRules& rules, std::uint64_t seed, int events, double hours) {
    Random random(seed);
    const auto& kinds = *rules.kinds;
    int total = 0;
    for (const auto& k : kinds) total += k.weight;
    int waitTotal = 0;
    for (int w : rules.waitWeights) waitTotal += w;
    Schedule schedule;
    double elapsed = 0.0;
    while (static_cast<int>(schedule.size()) < events &&
           (hours <= 0.0 || elapsed < hours * 3600.0)) {
        int pick = random.below(total);
        std::size_t k = 0;
        while (pick >= kinds[k].weight) pick -= kinds[k++].weight;
        Event e;
        e.kind = kinds[k].name;
        if (kinds[k].perPlug) e.plug = rules.plugOf(e.kind, random.next());
        e.arg = random.below(kinds[k].args);
        int w = random.below(waitTotal);
        std::size_t i = 0;
        while (w >= rules.waitWeights[i]) w -= rules.waitWeights[i++];
        e.wait = rules.waits[i];
        elapsed += e.wait;
        schedule.push_back(std::move(e));
    }
    return schedule;
}

std::string toRows(const Schedule& schedule) {
    std::string out;
    for (const auto& e : schedule)
        out += fmt::format("{{\"{}\", {}, {}, {}}},\n", e.kind, e.plug, e.arg, e.wait);
    return out;
}

Schedule parseRows(const std::string& text) { return parseRows(text, eventKinds()); }

Schedule parseRows(const std::string& text, const std::vector<EventKind>& kinds) {
    Schedule out;
    std::size_t at = 0;
    while ((at = text.find('{', at)) != std::string::npos) {
        const std::size_t end = text.find('}', at);
        if (end == std::string::npos) throw std::invalid_argument("a row without its end");
        std::string row = text.substr(at + 1, end - at - 1);
        at = end + 1;
        std::replace(row.begin(), row.end(), ',', ' ');
        std::istringstream in(row);
        std::string kind;
        Event e;
        if (!(in >> std::quoted(kind) >> e.plug >> e.arg >> e.wait))
            throw std::invalid_argument("not a row: {" + row + "}");
        e.kind = kind;
        if (std::none_of(kinds.begin(), kinds.end(),
                         [&](const EventKind& k) { return e.kind == k.name; }))
            throw std::invalid_argument("unknown event " + e.kind);
        out.push_back(std::move(e));
    }
    return out;
}

namespace {

// FNV-1a over the text.
void mix(std::uint64_t& h, std::string_view text) {
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
}

struct Broken {
    std::string promise;
    std::string detail;
};

// One explorer run: the world, the model of what the charger promised, the checks.
class World {
  public:
    World(const RunOptions& options) : options_(options), h_("explorer-" + std::to_string(++runs_)) {
        h_.publishInterval = 1.0;
        h_.set("OCPP/ConfigurationParameters/MeterValueSampleInterval", 60);
        h_.set("OCPP/ConfigurationParameters/MeterValuesSampledData", "Energy.Active.Import.Register");
        h_.set("OCPP/ConfigurationParameters/StopTxnSampledData", "Energy.Active.Import.Register");
        h_.set("OCPP/ConfigurationParameters/ReserveConnectorZeroSupported", true);
        // The plugs' registers and vehicles outlive a restart of the charger's processes.
        for (auto& plug : h_.simPlugs) {
            plug.reportsRating = true;
            plug.energyFile = h_.dir / "data" / ("energy-" + plug.name);
            plug.vehicleFile = h_.dir / "data" / ("vehicle-" + plug.name);
        }
        // The process's tasks: a restart ends them all.
        h_.env.taskManager = tasks_.get();
        // A shutdown the charger asks for (a Reset) is carried out between two steps.
        h_.router.registerHandler<framework::ShutdownRequestMsg>(
            [asked = shutdownAsked_](const framework::ShutdownRequestMsg& m) {
                *asked = m.reason.value_or(framework::ShutdownReasons{});
            });
        Json idTags = Json::object();
        for (int i = 0; i < kTagCount; ++i) idTags[kTags[i]] = kTagStatus[i];
        h_.startCentralSystem({{"firstTransactionId", 100}, {"reportAnswers", true}, {"idTags", idTags}});
        start_ = h_.loop.monotonic();
        setUpPayments();
        setUpBounds();
        framework::getLogger(framework::WARNING_LOGGER_NAME)->addHandler(warnings_);
        framework::getLogger(framework::CHARGE_LOGGER_NAME)->addHandler(chargeLog_);
        // A link the charger closes (a call timed out) is closed at both ends before the clock
        // moves on.
        h_.clock.busy = [this] {
            const ocpp::Rindael* link = h_.controller ? h_.controller->ocppCSConnection.get() : nullptr;
            // A boot answered Pending or Rejected leaves the link open, unavailable, until the
            // retry.
            const auto& protocol = h_.controller->ocpProtocol;
            const bool bootWaits = protocol && (protocol->bBootPending || protocol->bBootRejected);
            if (link == nullptr || !link->factory) return false;
            // A second answer on its way reaches the charger before the clock moves on.
            scanPeer();
            if (peer_.twiceOwed > 0) return true;
            // A connection the charger ends (its shutdown's closing handshake) is open until the
            // central system's close arrives.
            const auto& client = link->networkProtocol ? link->networkProtocol->client : nullptr;
            if (client && client->isOpen() && !link->factory->isConnected()) return true;
            return link->factory->isConnected() && !link->centralSystemAvailable &&
                   !link->msgRequestRunning && !bootWaits;
        };
        // The clock may move on while the call on the wire is one the peer got and keeps.
        // The held call must be the one call the charger still awaits: a call it sent since (its
        // answer on the way) is not held.
        h_.clock.heldByPeer = [this] {
            const ocpp::Rindael* link = h_.controller ? h_.controller->ocppCSConnection.get() : nullptr;
            const auto& client =
                link != nullptr && link->networkProtocol ? link->networkProtocol->client : nullptr;
            if (!client || client->pendingCalls() != 1) return false;
            scanPeer();
            // A late call released is held no more: its answer is on the way.
            return peer_.held && !released_.count(peer_.heldLateId) && client->awaits(*peer_.held);
        };
    }

    ~World() {
        endWorld();
        framework::shutdownLogging();
        framework::getLogger(framework::WARNING_LOGGER_NAME)->removeHandler(warnings_);
        framework::getLogger(framework::CHARGE_LOGGER_NAME)->removeHandler(chargeLog_);
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    Outcome run(const Schedule& schedule) {
        Outcome out;
        try {
            // The DC plug is billed through the signing meter where the schedule names it.
            if (std::any_of(schedule.begin(), schedule.end(),
                            [](const Event& e) { return e.kind == "billingMeter"; }))
                meter_ = std::make_shared<SigningMeter>(
                    h_.loop, plugName(kMeteredPlug), [this] { return meterReading(); });
            installMeter();
            h_.boot();
            if (h_.controller->ocppControllerState() != ocpp::OcppController::CS_RUNNING)
                throw Broken{"harness", "the charger did not boot"};
            terminal_->attach(h_.ambrel);
            csNormalSince_ = now();
            check(true);
            for (std::size_t i = 0; i < schedule.size(); ++i) {
                eventIndex_ = i;
                ++out.eventsPerKind[schedule[i].kind];
                const auto began = std::chrono::steady_clock::now();
                apply(schedule[i]);
                const auto applied = std::chrono::steady_clock::now();
                check(true);
                pass(schedule[i].wait);
                if (std::getenv("EXPLORER_TRACE"))
                    fmt::print(stderr, "{:4} {:>18} {} {} {:6.1f} s: apply {:5.0f} ms, pass {:5.0f} ms\n", i,
                               schedule[i].kind, schedule[i].plug, schedule[i].arg, schedule[i].wait,
                               std::chrono::duration<double, std::milli>(applied - began).count(),
                               std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - applied).count());
            }
            eventIndex_ = schedule.size();
            if (options_.closingPhase) closingPhase();
        } catch (const Broken& b) {
            out.violation = Violation{b.promise, b.detail, eventIndex_, now()};
        }
        out.virtualSeconds = now();
        out.messages = calls_;
        out.flashBytesPerMessage = maxBytesPerMessage_;
        out.captures = terminal_->captures().size();
        out.digest = digest_;
        if (out.violation) {
            mix(out.digest, out.violation->promise);
        }
        if (options_.keepLog) out.log = h_.output();
        if (std::getenv("EXPLORER_TRACE")) {
            scanPeer();
            for (const auto& [k, n] : peer_.counts) fmt::print(stderr, "peer {} {}\n", k, n);
            fmt::print(stderr, "digest {:016x}\n", out.digest);
        }
        return out;
    }

  private:
    double now() const { return h_.loop.monotonic() - start_; }
    static std::string plugName(int plug) { return kPlugNames[plug]; }

    // --- the central system -----------------------------------------------------------------

    // What the central system reported, each event read once: its count per kind, the last
    // answer to a call of ours, the call it holds unanswered (its last "held" since the last call,
    // connection or disconnection).
    struct PeerLog {
        std::size_t scanned = 0;
        std::map<std::string, std::size_t, std::less<>> counts;
        std::size_t answers = 0;
        std::optional<std::size_t> lastAnswer;  // index of the event
        std::optional<std::string> held;
        int heldLateId = 0;
        int twiceOwed = 0;  // second answers announced, not sent yet
    };
    void scanPeer() {
        const auto& events = h_.cs->poll();
        for (; peer_.scanned < events.size(); ++peer_.scanned) {
            const Json& e = events[peer_.scanned];
            const auto kind = e.find("event");
            if (kind == e.end() || !kind->is_string()) continue;
            const std::string& name = kind->get_ref<const std::string&>();
            ++peer_.counts[name];
            if (name == "answer" && e.value("twice", false)) ++peer_.twiceOwed;
            if (name == "twice" && peer_.twiceOwed > 0) --peer_.twiceOwed;
            if (name == "callResult" || name == "callError" || name == "noClient") {
                ++peer_.answers;
                peer_.lastAnswer = peer_.scanned;
            } else if (name == "held" && e.value("released", false)) {
                // A late call released into another option that holds it: held for good where
                // it is the call held; an older call the charger gave up says nothing of the
                // call held now.
                if (peer_.held && peer_.heldLateId == e.value("lateId", 0)) peer_.heldLateId = 0;
            } else if (name == "held") {
                peer_.held = e.value("method", "");
                peer_.heldLateId = e.value("lateId", 0);
            } else if (name == "call" || name == "client" || name == "disconnect") {
                peer_.held.reset();
            }
        }
    }
    std::size_t countOf(std::string_view name) {
        scanPeer();
        const auto it = peer_.counts.find(name);
        return it == peer_.counts.end() ? 0 : it->second;
    }
    // The peer's options changed before the clock moves on; an open link it closes is closed
    // at both ends.
    void setCs(Json options) {
        readCentralSystem();
        const bool closes = options.value("refuse", false) && connectedSince_;
        const std::size_t sets = countOf("set");
        const std::size_t disconnects = countOf("disconnect");
        h_.cs->command({{"cmd", "set"}, {"options", std::move(options)}});
        if (!h_.waitReal([&] { return countOf("set") > sets; }, 10.0))
            throw Broken{"harness", "the central system did not take its options"};
        if (closes) linkClosed(disconnects);
    }
    void linkClosed(std::size_t disconnects) {
        if (!h_.waitReal([&] { return countOf("disconnect") > disconnects; }, 10.0))
            throw Broken{"harness", "the central system did not close the link"};
        h_.waitReal([&] {
            return !h_.link().centralSystemAvailable ||
                   (h_.link().factory && h_.link().factory->isOpening());
        }, 10.0);
        readCentralSystem();
    }

    // A call of the central system; its answer, or none when no charger was connected. Virtual
    // time passes only while the charger works on it and nothing of its own is in flight.
    std::optional<Json> csCall(const std::string& method, Json params) {
        const std::size_t before = answersSeen();
        h_.cs->command({{"cmd", "call"}, {"method", method}, {"params", std::move(params)}});
        const auto ongoing = [&] { return h_.controller->isCentralSystemRequestOngoing(); };
        const auto answered = [&] { return answersSeen() > before; };
        // The call reaches the charger (or the peer has nobody to call).
        if (!h_.waitReal([&] { return answered() || ongoing(); }, 10.0))
            throw Broken{"harness", method + " never reached the charger"};
        // The charger works on it, on virtual time where it waits for some.
        if (ongoing() && !h_.waitReal([&] { return !ongoing(); }, 0.05) &&
            !h_.advanceUntil([&] { return !ongoing(); }, 60.0))
            throw Broken{"P6 answer", method + " unanswered for 60 s"};
        if (!h_.waitReal(answered, 10.0))
            throw Broken{"harness", method + " answered, the answer never reported"};
        const Json& last = h_.cs->poll()[*peer_.lastAnswer];
        const std::string kind = last.value("event", "");
        if (kind == "callResult") return last["result"];
        if (kind == "callError") return Json{{"callError", last.value("code", "")}};
        return std::nullopt;
    }
    std::size_t answersSeen() {
        scanPeer();
        return peer_.answers;
    }
    std::string isoIn(double seconds) const {
        return ocpp::getOcppTimestamp(h_.loop.wallSeconds() + seconds);
    }

    // --- the events --------------------------------------------------------------------------

    void apply(const Event& e) {
        const std::string& plug = plugName(e.plug);
        if (e.kind == "plugIn") {
            if (!h_.sim->vehicleConnected(plug)) h_.sim->plugIn(plug);
        } else if (e.kind == "plugOut") {
            if (h_.sim->vehicleConnected(plug)) h_.sim->plugOut(plug);
        } else if (e.kind == "evStop") {
            h_.sim->stopCharging(plug);
        } else if (e.kind == "card") {
            h_.swipe(kTags[e.arg], plug);
        } else if (e.kind == "remoteStart") {
            Json params = {{"idTag", kTags[e.arg]}};
            if (e.plug != 0) params["connectorId"] = e.plug;
            const auto answer = csCall("RemoteStartTransaction", params);
            if (answer && answer->value("status", "") == "Accepted" &&
                std::string_view(kTagStatus[e.arg]) == "Accepted")
                remoteStarts_.push_back({kTags[e.arg], now()});
        } else if (e.kind == "remoteStop") {
            const auto session = h_.sessionOf(plug);
            const std::int64_t id = session && session->transactionId ? *session->transactionId : 99;
            csCall("RemoteStopTransaction", {{"transactionId", id}});
        } else if (e.kind == "unlock") {
            csCall("UnlockConnector", {{"connectorId", e.plug}});
        } else if (e.kind == "availability") {
            const auto answer = csCall("ChangeAvailability",
                                       {{"connectorId", e.plug},
                                        {"type", e.arg == 0 ? "Inoperative" : "Operative"}});
            if (answer && answer->value("status", "") == "Accepted" && e.arg == 0) {
                for (int p = 1; p <= kPlugs; ++p)
                    if (e.plug == 0 || e.plug == p) inoperativeAccepted_[p] = now();
            } else if (e.arg == 1) {
                for (int p = 1; p <= kPlugs; ++p)
                    if (e.plug == 0 || e.plug == p) inoperativeAccepted_.erase(p);
            }
        } else if (e.kind == "profile") {
            setProfile(e);
        } else if (e.kind == "clearProfiles") {
            const auto answer = csCall("ClearChargingProfile", Json::object());
            // Every profile goes: Tx profiles too.
            if (answer && answer->value("status", "") == "Accepted") {
                limits_.clear();
                txLimits_.clear();
                pendingTx_.clear();
                limitChanged_ = now();
            }
        } else if (e.kind == "stopOnInvalid") {
            const auto answer = csCall("ChangeConfiguration",
                                       {{"key", "StopTransactionOnInvalidId"},
                                        {"value", e.arg == 1 ? "true" : "false"}});
            if (answer && answer->value("status", "") == "Accepted") stopOnInvalid_ = e.arg == 1;
        } else if (e.kind == "reserve") {
            const auto answer = csCall("ReserveNow", {{"connectorId", e.plug},
                                                      {"expiryDate", isoIn(600)},
                                                      {"idTag", kTags[e.arg]},
                                                      {"reservationId", ++reservationId_}});
            if (answer && answer->value("status", "") == "Accepted")
                reservations_.insert(reservationId_);
        } else if (e.kind == "cancelReservation") {
            csCall("CancelReservation", {{"reservationId", reservationId_}});
        } else if (e.kind == "linkDrop") {
            readCentralSystem();
            if (connectedSince_) {
                const std::size_t disconnects = countOf("disconnect");
                h_.cs->command({{"cmd", "close"}});
                linkClosed(disconnects);
            }
        } else if (e.kind == "csSilent") {
            silent_.insert(kMethods[e.arg]);
            setCs({{"silent", Json(std::vector<std::string>(silent_.begin(), silent_.end()))}});
            csNormalSince_.reset();
        } else if (e.kind == "csError") {
            errors_[kMethods[e.arg]] = "InternalError";
            setCs({{"errors", Json(errors_)}});
            csNormalSince_.reset();
        } else if (e.kind == "csDropNext") {
            const std::string method = kMethods[e.arg];
            drops_[method] = callsOf(method) + 1;
            setCs({{"dropCounts", Json(drops_)}});
            csNormalSince_.reset();
        } else if (e.kind == "csOutage") {
            outage_ = true;
            setCs({{"refuse", true}});
            csNormalSince_.reset();
        } else if (e.kind == "csNormal") {
            csNormal();
        } else if (e.kind == "misreadLow") {
            h_.sim->misreadRegister(plug, 0.0);
        } else if (e.kind == "misreadHigh") {
            h_.sim->misreadRegister(plug, 4e9);
        } else if (e.kind == "plugError") {
            h_.sim->handleAction({.plug = plug, .action = domain::PLUG_ACTION::SET_ERROR_ACTION,
                                  .errorCode = kErrorCodes[e.arg]});
            errorsSet_[e.plug].insert(kErrorCodes[e.arg]);
        } else if (e.kind == "plugClear") {
            h_.sim->handleAction({.plug = plug, .action = domain::PLUG_ACTION::CLEAR_ERROR_ACTION,
                                  .errorCode = kErrorCodes[e.arg]});
            errorsSet_[e.plug].erase(kErrorCodes[e.arg]);
        } else if (e.kind == "clockStep") {
            testsupport::stepWallClock(h_.loop, kClockSteps[e.arg]);
        } else if (e.kind == "paymentCard") {
            h_.display->focusedPlug = plug;
            h_.display->focusedMethod = domain::ProtectionModeEnum::EMV;
            terminal_->present(kAuthorizations[e.arg]);
        } else if (e.kind == "terminalDecline") {
            terminal_->declineNext();
        } else if (e.kind == "terminalFailCapture") {
            terminal_->failNextCapture();
        } else if (e.kind == "terminalSilent") {
            terminal_->silentNext();
        } else {
            applyMore(e);
        }
    }

    void applyMore(const Event& e) {
        const std::string& plug = plugName(e.plug);
        if (e.kind == "restart") {
            restart(false);
        } else if (e.kind == "reset") {
            reset(e.arg == 1);
        } else if (e.kind == "bootAnswer") {
            const char* status = e.arg == 0 ? "Pending" : "Rejected";
            setCs({{"bootStatuses", {status, status, "Accepted"}}, {"bootInterval", 20}});
        } else if (e.kind == "csLate") {
            const std::string method = kMethods[e.arg / 2];
            late_[method] = kLateDelays[e.arg % 2];
            setCs({{"late", lateMethods()}});
            csNormalSince_.reset();
        } else if (e.kind == "csTwice") {
            twice_.insert(kMethods[e.arg]);
            setCs({{"twice", Json(std::vector<std::string>(twice_.begin(), twice_.end()))}});
            csNormalSince_.reset();
        } else if (e.kind == "config") {
            const ConfigChange& c = kConfigs[e.arg];
            const auto answer = csCall("ChangeConfiguration", {{"key", c.key}, {"value", c.value}});
            if (answer && answer->value("status", "") == "Accepted" &&
                std::string_view(c.key) == "MaxEnergyOnInvalidId")
                maxEnergyOnInvalid_ = std::stod(c.value);
        } else if (e.kind == "meterJump") {
            followEnergy(e.plug);
            const double jump = kJumps[e.arg];
            register_[e.plug] += jump;
            h_.sim->setRegister(plug, register_[e.plug]);
            const std::string& session = lastSession_[e.plug];
            if (!session.empty()) {
                sessionBreaks_[session].push_back(
                    {energyBefore(session, 2.0), sessionEnergy_[session], sessionJump_[session]});
                sessionJump_[session] += jump;
                sessionBeforeZero_.try_emplace(session, energyBefore(session, 2.0));
            }
        } else if (e.kind == "meterStall") {
            followEnergy(e.plug);
            h_.sim->stallRegister(plug, e.arg == 0);
        } else if (e.kind == "meterZero") {
            followEnergy(e.plug);
            const std::string& session = lastSession_[e.plug];
            if (!session.empty()) {
                sessionBreaks_[session].push_back(
                    {energyBefore(session, 2.0), sessionEnergy_[session], sessionJump_[session]});
                sessionBeforeZero_.try_emplace(session, energyBefore(session, 2.0));
            }
            register_[e.plug] = 0.0;
            h_.sim->setRegister(plug, 0.0);
        } else if (e.kind == "txProfile") {
            txProfile(e);
        } else if (e.kind == "recurringProfile") {
            recurringProfile(e);
        } else if (e.kind == "displayKey") {
            pressKey(e);
        } else if (e.kind == "billingMeter") {
            if (!meter_) return;
            if (e.arg == 0) meter_->refuseNextStart();
            else if (e.arg == 1) meter_->refuseNextStop();
            else meterSilent(e.arg == 2);
        }
    }

    // A key of the display at the plug, handed to the charge point controller as the display
    // controller does. A stop it sends at once ends the current.
    void pressKey(const Event& e) {
        const std::string& plug = plugName(e.plug);
        const bool drawing = h_.sim->values(plug).MeasuredPower > 0.0;
        const auto sent = h_.ambrel->hmiButtonPushed(displayKey(e.arg), plug);
        if (displayKey(e.arg) == domain::HMI_BUTTON::STOP_BUTTON && !sent && drawing)
            keyStops_[e.plug] = now();
    }
    void checkKeyStops(int p) {
        const auto it = keyStops_.find(p);
        if (it == keyStops_.end()) return;
        const auto& pv = h_.sim->values(plugName(p));
        if (pv.MeasuredPower <= 0.0) {
            keyStops_.erase(it);
        } else if (now() - it->second > 10.0) {
            throw Broken{"P6 answer", fmt::format("{} draws {:.0f} W {:.0f} s after its stop key was "
                                                  "sent to the plug",
                                                  plugName(p), pv.MeasuredPower, now() - it->second)};
        }
    }

    // --- the signing billing meter -----------------------------------------------------------

    // The meter's controller of the process, built with it on the meter (which outlives it).
    void installMeter() {
        if (!meter_) return;
        sorvik_ = std::make_shared<mid::Sorvik>(
            h_.loop, lemtest::testOptions("signing-meter", plugName(kMeteredPlug), meter_, meterClock_));
        h_.components.midMap = cpc::MidMap{{plugName(kMeteredPlug), sorvik_}};
    }
    // A silent meter gives no reading: what the plug draws after its last one cannot be billed
    // (the session is billed to it), and the plug stops drawing (P1).
    void meterSilent(bool silent) {
        if (silent && !meter_->silent()) {
            meterSilentAt_ = now();
            followEnergy(kMeteredPlug);
            const std::string& session = lastSession_[kMeteredPlug];
            if (!session.empty()) sessionBeforeZero_.try_emplace(session, energyBefore(session, 2.0));
        } else if (!silent) {
            meterSilentAt_.reset();
        }
        meter_->setSilent(silent);
    }
    void checkMeterSilence() {
        if (!meterSilentAt_ || now() - *meterSilentAt_ <= kMeterSilenceBound) return;
        const auto& pv = h_.sim->values(plugName(kMeteredPlug));
        if (pv.MeasuredPower > 0.0)
            throw Broken{"P1 no current outside a transaction",
                         fmt::format("{} draws {:.0f} W {:.0f} s after its billing meter stopped "
                                     "answering",
                                     plugName(kMeteredPlug), pv.MeasuredPower, now() - *meterSilentAt_)};
    }
    std::pair<double, double> meterReading() {
        if (h_.sim) {
            const auto& pv = h_.sim->values(plugName(kMeteredPlug));
            const auto it = pv.statistics.find(domain::PlugStatistics::ENERGY_TOTAL);
            meterLast_ = {it == pv.statistics.end() ? meterLast_.first : it->second, pv.MeasuredPower};
        }
        return meterLast_;
    }

    Json lateMethods() const {
        std::vector<std::string> methods;
        for (const auto& [method, delay] : late_) methods.push_back(method);
        return Json(methods);
    }

    // --- the process -------------------------------------------------------------------------

    // The charger's components go as they stand: no shutdown runs, every task of the process
    // ends, what they wrote stays.
    void endProcess() {
        h_.ambrel.reset();
        h_.components.midMap.reset();
        sorvik_.reset();
        h_.sim.reset();
        h_.controller.reset();
        tasks_.reset();
        h_.loop.runReady();
    }
    void endWorld() {
        endProcess();
        cut_.clear();
        h_.loop.runReady();
    }

    // The charger's process ends (after its orderly shutdown, or as a kill -9 would end it) and
    // starts again on its folder; the vehicles plugged in stay.
    void restart(bool orderly) {
        ++restarts_;
        if (orderly) {
            // The process's shutdown tasks, within the bound its runtime gives them.
            auto message = std::make_shared<framework::ShutdownExecutionNotificationMsg>();
            message->bHardReset = true;
            auto done = std::make_shared<bool>(false);
            boost::asio::co_spawn(
                h_.loop.executor(),
                [tasks = tasks_.get(), done, message]() -> boost::asio::awaitable<void> {
                    co_await tasks->shutdown(message.get());
                    *done = true;
                },
                boost::asio::detached);
            orderly = h_.advanceUntil([&] { return *done; }, framework::PROCESS_SHUTDOWN_LIMIT_S);
            if (!orderly) {
                // The runtime stops the process: its tasks end where they are; the shutdown's
                // own frame still refers to its task manager, which therefore stays.
                for (const auto& name : tasks_->activeTaskNames()) tasks_->requestCancel(name);
                cut_.push_back(std::move(tasks_));
            }
        }
        if (!orderly)
            for (const auto& [id, reason] : resetReasons_) resetKilled_.insert(id);
        readCentralSystem();
        const bool connected = connectedSince_.has_value();
        const std::size_t disconnects = countOf("disconnect");
        const std::size_t none = countOf("noClient");
        // What the old process accounted for, before the new one says anything.
        for (int p = 1; p <= kPlugs; ++p) {
            followEnergy(p);
            for (const auto& s : h_.ambrel->getSessionList({.plug = plugName(p)}))
                if (!domain::isIn(s->state, Sessions::SHUTDOWN_STATES)) crashed(s->sessionId, orderly);
        }
        if (std::getenv("EXPLORER_FILES")) fmt::print(stderr, "queued {}\n", h_.controller->requestHandler->size());
        if (std::getenv("EXPLORER_FILES"))
            for (const auto& f : std::filesystem::directory_iterator(h_.dir / "data")) {
                std::ifstream in(f.path());
                std::stringstream text;
                text << in.rdbuf();
                fmt::print(stderr, "--- {}\n{}\n", f.path().filename().string(), text.str().substr(0, 3000));
            }
        endProcess();
        // The old process's socket is gone with it: the central system drops the connection.
        if (connected) {
            h_.cs->command({{"cmd", "close"}, {"force", true}});
            if (!h_.waitReal([&] {
                    return countOf("disconnect") > disconnects || countOf("noClient") > none;
                }, 10.0))
                throw Broken{"harness", "the central system never saw the old process's link close"};
        }
        readCentralSystem();
        tasks_ = std::make_unique<framework::TaskManager>(h_.loop, "AUXILIARY");
        h_.env.taskManager = tasks_.get();
        *shutdownAsked_ = std::nullopt;
        // A stored profile past its validTo on the new process's clock is not applied until
        // the clock is confirmed (a clock stepped ahead makes it look expired); one whose
        // schedule starts after the new clock (a clock stepped back) waits for its start.
        for (const auto& [key, validTo] : limitValidTo_)
            if (h_.loop.wallSeconds() > validTo && limits_.erase(key)) limitChanged_ = now();
        for (const auto& [key, start] : limitStart_)
            if (h_.loop.wallSeconds() < start && limits_.erase(key)) limitChanged_ = now();
        resetAccepted_.reset();
        demandSince_.clear();
        unauthorizedSince_.clear();
        remoteStarts_.clear();
        pendingTx_.clear();
        errorsSet_.clear();
        inoperativeAccepted_.clear();
        // Nothing but a BootNotification until the central system accepts one.
        bootOpen_ = true;
        bootAnsweredAt_.reset();
        keyStops_.clear();
        installMeter();
        h_.build();
        terminal_->attach(h_.ambrel);
        h_.loop.advance(0.001);
        if (!h_.controller->ocppCSConnection) throw Broken{"harness", "the charger did not boot again"};
        h_.router.send(domain::InternetConnectionStatusMsg{});
    }

    // The session's energy `seconds` ago (the last good reading the charger may hold).
    double energyBefore(const std::string& session, double seconds) {
        double before = 0.0;
        for (const auto& [t, energy] : energyHistory_[session])
            if (t <= now() - seconds) before = energy;
        return before;
    }

    // A session open when its process ended: an orderly end loses nothing; a kill -9 may lose
    // what its store had not written yet (at most its last write interval of energy).
    void crashed(const std::string& session, bool orderly) {
        if (orderly) return;
        crashShortfall_[session] +=
            sessionEnergy_[session] - energyBefore(session, Sessions::PERSIST_INTERVAL + 2.0);
    }

    void reset(bool hard) {
        std::map<std::int64_t, std::string> running;
        for (int p = 1; p <= kPlugs; ++p)
            for (const auto& s : h_.ambrel->getSessionList({.plug = plugName(p)}))
                if (s->state == Sessions::TRANSACTION_RUNNING && s->transactionId && s->stopReason.empty())
                    running[*s->transactionId] = hard ? "HardReset" : "SoftReset";
        const auto answer = csCall("Reset", {{"type", hard ? "Hard" : "Soft"}});
        if (!answer || answer->value("status", "") != "Accepted") return;
        if (!resetAccepted_) resetAccepted_ = now();
        resetReasons_.insert(running.begin(), running.end());
    }

    // --- profiles ----------------------------------------------------------------------------

    Json schedule(double limit) const {
        return {{"chargingRateUnit", "W"},
                {"chargingSchedulePeriod", Json::array({{{"startPeriod", 0}, {"limit", limit}}})}};
    }

    void txProfile(const Event& e) {
        const std::string& plug = plugName(e.plug);
        const double limit = kLimits[e.arg / 2];
        Json profile = {{"chargingProfileId", 20 + e.plug},
                        {"stackLevel", 0},
                        {"chargingProfilePurpose", "TxProfile"},
                        {"chargingProfileKind", "Relative"},
                        {"chargingSchedule", schedule(limit)}};
        if (e.arg % 2 == 1) {
            PendingTx pending{limit, now(), {}};
            // The session it authorizes may be there already (a vehicle waiting); a session of
            // its id tag that waits (reserved for it, awaiting its authorization or the vehicle)
            // is one the start may take, and its profile with it.
            for (const auto& s : h_.ambrel->getSessionList({.plug = plug}))
                if (s->user && s->user->idTag == kTags[0] && !waiting(*s)) pending.before.insert(s->sessionId);
            const auto answer = csCall("RemoteStartTransaction", {{"idTag", kTags[0]},
                                                                  {"connectorId", e.plug},
                                                                  {"chargingProfile", profile}});
            if (answer && answer->value("status", "") == "Accepted") {
                pendingTx_[e.plug] = std::move(pending);
                remoteStarts_.push_back({kTags[0], now()});
            }
            return;
        }
        domain::SessionPtr running;
        for (const auto& s : h_.ambrel->getSessionList({.plug = plug}))
            if (s->state == Sessions::TRANSACTION_RUNNING) running = s;
        profile["transactionId"] = running && running->transactionId ? *running->transactionId : 99;
        const auto answer =
            csCall("SetChargingProfile", {{"connectorId", e.plug}, {"csChargingProfiles", profile}});
        if (answer && answer->value("status", "") == "Accepted" && running) {
            txLimits_[running->sessionId] = limit;
            limitChanged_ = now();
        }
    }

    void recurringProfile(const Event& e) {
        const double limit = kLimits[e.arg];
        const bool chargerMax = e.plug == 0;
        Json daily = schedule(limit);
        daily["duration"] = 86400;
        daily["startSchedule"] = isoIn(-3600.0);
        const Json profile = {
            {"chargingProfileId", chargerMax ? 1 : 10 + e.plug},
            {"stackLevel", 0},
            {"chargingProfilePurpose", chargerMax ? "ChargePointMaxProfile" : "TxDefaultProfile"},
            {"chargingProfileKind", "Recurring"},
            {"recurrencyKind", "Daily"},
            {"validTo", isoIn(30.0 * 86400)},
            {"chargingSchedule", daily}};
        const auto answer =
            csCall("SetChargingProfile", {{"connectorId", e.plug}, {"csChargingProfiles", profile}});
        if (answer && answer->value("status", "") == "Accepted") {
            limits_[e.plug] = limit;
            limitValidTo_[e.plug] = h_.loop.wallSeconds() + 30.0 * 86400;
            limitStart_[e.plug] = h_.loop.wallSeconds() - 3600.0;
            limitChanged_ = now();
        }
    }

    static bool waiting(const domain::Session& s) {
        const auto& authorizing = Sessions::AUTHORIZATION_STATES;
        return s.state == Sessions::RESERVED ||
               std::find(authorizing.begin(), authorizing.end(), s.state) != authorizing.end();
    }

    // The remote start with a profile gives its limit to the session it started.
    void bindTxProfiles(int p) {
        const auto it = pendingTx_.find(p);
        if (it == pendingTx_.end()) return;
        for (const auto& s : h_.ambrel->getSessionList({.plug = plugName(p)}))
            if (!it->second.before.count(s->sessionId) && s->user && s->user->idTag == kTags[0]) {
                txLimits_[s->sessionId] = it->second.limit;
                limitChanged_ = now();
                pendingTx_.erase(it);
                return;
            }
        if (now() - it->second.at > 60.0) pendingTx_.erase(it);
    }

    // --- late answers ------------------------------------------------------------------------

    // The late calls held long enough are answered; the clock moves on once the charger has
    // their answers (or has given them up).
    void releaseLate() {
        if (lateHeld_.empty()) return;
        bool due = false;
        for (const auto& [id, held] : lateHeld_) {
            const auto delay = late_.find(held.first);
            due = due || delay == late_.end() || now() - held.second >= delay->second;
        }
        if (!due) return;
        releaseAll();
    }
    void releaseAll() {
        if (lateHeld_.empty()) return;
        const std::size_t released = countOf("releaseSent");
        for (const auto& [id, held] : lateHeld_) {
            lateReleased_[id] = held.second;
            released_.insert(id);
        }
        lateHeld_.clear();
        h_.cs->command({{"cmd", "release"}});
        // Their answers reach the charger before the clock moves on, awaited or not.
        if (!h_.waitReal([&] { return countOf("releaseSent") > released; }, 10.0))
            throw Broken{"harness", "the central system did not release its late calls"};
        readCentralSystem();
    }

    void csNormal() {
        outage_ = false;
        silent_.clear();
        errors_.clear();
        drops_.clear();
        late_.clear();
        twice_.clear();
        setCs({{"silent", Json::array()}, {"errors", Json::object()}, {"dropCounts", Json::object()},
               {"refuse", false}, {"late", Json::array()}, {"twice", Json::array()},
               {"bootStatuses", {"Accepted"}}});
        releaseAll();
        if (!csNormalSince_) csNormalSince_ = now();
    }

    void setProfile(const Event& e) {
        const double limit = kLimits[e.arg / 2];
        const bool relative = e.arg % 2 == 1;
        const bool chargerMax = e.plug == 0;
        Json profile = {
            {"chargingProfileId", chargerMax ? 1 : 10 + e.plug},
            {"stackLevel", 0},
            {"chargingProfilePurpose", chargerMax ? "ChargePointMaxProfile" : "TxDefaultProfile"},
            {"chargingProfileKind", relative ? "Relative" : "Absolute"},
            {"validTo", isoIn(30.0 * 86400)},
            {"chargingSchedule",
             {{"chargingRateUnit", "W"},
              {"chargingSchedulePeriod", Json::array({{{"startPeriod", 0}, {"limit", limit}}})}}}};
        if (!relative) profile["chargingSchedule"]["startSchedule"] = isoIn(-3600.0);
        const auto answer =
            csCall("SetChargingProfile", {{"connectorId", e.plug}, {"csChargingProfiles", profile}});
        if (answer && answer->value("status", "") == "Accepted") {
            limits_[e.plug] = limit;
            limitValidTo_[e.plug] = h_.loop.wallSeconds() + 30.0 * 86400;
            if (relative) limitStart_.erase(e.plug);
            else limitStart_[e.plug] = h_.loop.wallSeconds() - 3600.0;
            limitChanged_ = now();
        }
    }

    // --- time and the checks -----------------------------------------------------------------

    // Virtual time in steps of at most one second, every promise checked after each.
    void pass(double seconds) {
        const double end = now() + seconds;
        while (now() < end - 1e-9) {
            const double before = now();
            h_.advance(std::min(1.0, end - now()));
            if (now() <= before) throw Broken{"harness", "the link never went quiet: " + linkState()};
            terminal_->tick();
            check(false);
            releaseLate();
            if (*shutdownAsked_) restart(true);
        }
    }

    // What holds the clock: the link's state as the clock sees it.
    std::string linkState() {
        const ocpp::Rindael* link = h_.controller ? h_.controller->ocppCSConnection.get() : nullptr;
        if (link == nullptr) return "no link";
        const auto& client = link->networkProtocol ? link->networkProtocol->client : nullptr;
        scanPeer();
        return fmt::format("opening {}, connected {}, probing {}, available {}, call running {}, "
                           "calls pending {}, held by the peer {}, busy {}",
                           link->factory && link->factory->isOpening(),
                           link->factory && link->factory->isConnected(), link->probing(),
                           link->centralSystemAvailable, link->msgRequestRunning,
                           client ? client->pendingCalls() : 0, peer_.held.value_or("none"),
                           h_.clock.busy && h_.clock.busy());
    }

    void check(bool afterEvent) {
        readCentralSystem();
        for (int p = 1; p <= kPlugs; ++p) {
            followEnergy(p);
            bindTxProfiles(p);
            checkCurrent(p);
            checkLimits(p);
            checkStatus(p, afterEvent);
            checkAnswers(p);
            checkKeyStops(p);
        }
        checkChargerLimit();
        checkMeterSilence();
        checkBounds();
        checkHeld();
        checkPayments(false);
        checkFlashAndMemory(false);
        checkProcess();
    }

    // Each plug's state and its sessions' states, for a detail.
    std::string plugStates() const {
        std::string out;
        for (int p = 1; p <= kPlugs; ++p) {
            out += fmt::format("{}{} {}", p > 1 ? ", " : "", plugName(p), h_.sim->values(plugName(p)).genericControllerState);
            for (const auto& s : h_.ambrel->getSessionList({.plug = plugName(p)}))
                if (!domain::isIn(s->state, Sessions::SHUTDOWN_STATES)) out += " " + s->state;
        }
        return out;
    }

    // A Reset answered Accepted ends in a restart; a boot not accepted is tried again.
    void checkProcess() {
        if (resetAccepted_ && now() - *resetAccepted_ > 300.0)
            throw Broken{"P6 answer", fmt::format("Reset answered Accepted, no restart {:.0f} s later ({})",
                                                  now() - *resetAccepted_, plugStates())};
        if (bootOpen_ && bootAnsweredAt_ && connectedSince_ &&
            now() - std::max(bootAnsweredAt_->first, *connectedSince_) > bootAnsweredAt_->second + 60.0)
            throw Broken{"P6 boot", fmt::format("a boot answered with an interval of {:.0f} s not "
                                                "tried again {:.0f} s later",
                                                bootAnsweredAt_->second, now() - bootAnsweredAt_->first)};
    }

    // P2: a transaction message waits for nothing but its own kind: once the central system
    // has taken StartTransaction (StopTransaction) for 300 s, a running session's Start (an
    // ended transaction's Stop) has reached it.
    void checkHeld() {
        for (const std::string method : {"StartTransaction", "StopTransaction"}) {
            const auto late = late_.find(method);
            const bool takes = !outage_ && !silent_.count(method) && !errors_.count(method) &&
                               !(drops_.count(method) && drops_[method] > callsOf(method)) &&
                               !bootOpen_ && (late == late_.end() || late->second < kCallTimeout);
            if (!takes)
                takesSince_.erase(method);
            else if (!takesSince_.count(method))
                takesSince_[method] = now();
        }
        const double bound = 300.0;
        std::set<std::int64_t> open;
        std::set<std::string> waiting;
        for (int p = 1; p <= kPlugs; ++p)
            for (const auto& s : h_.ambrel->getSessionList({.plug = plugName(p)})) {
                if (domain::isIn(s->state, Sessions::SHUTDOWN_STATES)) continue;
                if (s->transactionId) open.insert(*s->transactionId);
                if (s->state == Sessions::TRANSACTION_RUNNING && !s->transactionId &&
                    !startGivenUp(s->sessionId, p))
                    waiting.insert(s->sessionId);
            }
        seenOpen_.insert(open.begin(), open.end());
        for (const auto& [id, tx] : transactions_) {
            // Ended: seen running with its id, now gone (what the central system says first
            // may reach the charger a moment later).
            if (tx.stopCalled || open.count(id) || !seenOpen_.count(id)) continue;
            const double ended = endedAt_.try_emplace(id, now()).first->second;
            const auto takes = takesSince_.find("StopTransaction");
            if (takes != takesSince_.end() && now() - std::max(ended, takes->second) > bound)
                throw Broken{"P2 held",
                             fmt::format("transaction {} ended {:.0f} s ago, the central system "
                                         "takes StopTransaction, none arrived ({} queued, {} "
                                         "calls since)",
                                         id, now() - ended, h_.controller->requestHandler->size(),
                                         calls_)};
        }
        for (auto it = unansweredStart_.begin(); it != unansweredStart_.end();)
            it = waiting.count(it->first) ? std::next(it) : unansweredStart_.erase(it);
        for (const auto& id : waiting) {
            // Given up by the rules (a warning names it): its transaction is not reported.
            if (warnings_->contains("StartTransaction of session " + id + " not taken")) continue;
            const double since = unansweredStart_.try_emplace(id, now()).first->second;
            const auto takes = takesSince_.find("StartTransaction");
            if (takes != takesSince_.end() && now() - std::max(since, takes->second) > bound)
                throw Broken{"P2 held",
                             fmt::format("session {} runs {:.0f} s without a StartTransaction "
                                         "taken while the central system takes them ({} queued)",
                                         id, now() - since, h_.controller->requestHandler->size())};
        }
    }

    // A StartTransaction the rules gave up (its attempts spent): the session runs on unreported,
    // with a warning naming it now and a charge-log line naming its energy once it ends.
    bool startGivenUp(const std::string& sessionId, int p) {
        if (startsGivenUp_.count(sessionId)) return true;
        if (!warnings_->contains("StartTransaction of session " + sessionId + " not taken"))
            return false;
        startsGivenUp_[sessionId] = p;
        return true;
    }

    // Every new event of the central system, in order: the transactions' messages.
    void readCentralSystem() {
        const auto& events = h_.cs->poll();
        for (; seen_ < events.size(); ++seen_) {
            const Json& e = events[seen_];
            const std::string kind = e.value("event", "");
            if (const char* dump = std::getenv("EXPLORER_PEER_DUMP"))
                std::ofstream(dump, std::ios::app)
                    << fmt::format("{:.3f} {} {} {}\n", now(), eventIndex_, kind, e.value("method", ""));
            // Links counted: an old one may close after the new one opened.
            if (kind == "client" && clients_++ == 0) connectedSince_ = now();
            if (kind == "disconnect" && clients_ > 0 && --clients_ == 0) connectedSince_.reset();
            // A message the central system cannot take (its schema refuses it) is never taken.
            if (kind == "invalid")
                throw Broken{"P2 malformed", "the central system refused a message of the charger: " +
                                                 e.value("error", "")};
            if (kind == "call") onCall(e.value("method", ""), e["params"]);
            if (kind == "held" && e.value("late", false))
                lateHeld_[e.value("lateId", 0)] = {e.value("method", ""), now()};
            if (kind == "answer" && e.value("late", false)) {
                // Taken only where the charger still awaited it. A call the central system held
                // after the explorer last read it went with the release: held since this read.
                const int lateId = e.value("lateId", 0);
                const auto held = lateReleased_.find(lateId);
                const auto unseen = lateHeld_.find(lateId);
                double age = kCallTimeout;
                if (held != lateReleased_.end()) {
                    age = now() - held->second;
                    lateReleased_.erase(held);
                } else if (unseen != lateHeld_.end()) {
                    age = now() - unseen->second.second;
                    lateHeld_.erase(unseen);
                }
                if (!e.value("open", false) || age >= kCallTimeout - 1.0) continue;
            }
            if (kind == "answer") onAnswer(e.value("method", ""), e["params"], e["result"]);
        }
    }
    int callsOf(const std::string& method) const {
        const auto it = callCounts_.find(method);
        return it == callCounts_.end() ? 0 : it->second;
    }

    void onCall(const std::string& method, const Json& params) {
        ++calls_;
        ++callCounts_[method];
        mix(digest_, method);
        mix(digest_, params.dump());
        if (const char* dump = std::getenv("EXPLORER_DUMP")) {
            std::ofstream(dump, std::ios::app)
                << fmt::format("{:.3f} {} {} {}\n", now(), eventIndex_, method, params.dump());
        }
        if (bootOpen_ && method != "BootNotification")
            throw Broken{"P6 boot", method + " sent before the central system accepted the boot"};
        if (method == "StatusNotification") {
            lastStatus_[params.value("connectorId", 0)] = params;
        } else if (method == "StartTransaction") {
            const int connector = params.value("connectorId", 0);
            // A connector's messages in the order they happened: every earlier transaction of
            // the connector has its Stop at the central system before the next Start.
            for (const auto& [id, tx] : transactions_)
                if (tx.connector == connector && !tx.stopCalled)
                    throw Broken{"P2 order",
                                 fmt::format("StartTransaction on connector {} while transaction "
                                             "{} has no StopTransaction at the central system",
                                             connector, id)};
            stamp(std::nullopt, params.value("timestamp", ""));
        } else if (method == "StopTransaction") {
            const std::int64_t id = params.value("transactionId", std::int64_t{-1});
            auto it = transactions_.find(id);
            if (it != transactions_.end()) {
                it->second.stopCalled = true;
                stamp(id, params.value("timestamp", ""));
            }
            // A Reset accepted stops the transactions it found running with its reason; a
            // process killed before the session store kept it stops them for the lost power.
            const auto reset = resetReasons_.find(id);
            const std::string reason = params.value("reason", "");
            if (reset != resetReasons_.end() && reason != reset->second &&
                !(reason == "PowerLoss" && resetKilled_.count(id)))
                throw Broken{"P6 answer", fmt::format("transaction {} stopped with reason {} after a "
                                                      "Reset accepted ({} expected)",
                                                      id, params.value("reason", ""), reset->second)};
        } else if (method == "MeterValues" && params.contains("transactionId")) {
            const std::int64_t id = params["transactionId"].get<std::int64_t>();
            if (transactions_.count(id))
                for (const auto& mv : params["meterValue"]) stamp(id, mv.value("timestamp", ""));
        }
    }

    // A transaction's timestamps never go back.
    void stamp(std::optional<std::int64_t> id, const std::string& text) {
        if (!id) return;
        const auto t = framework::stringToSeconds(text);
        if (!t) return;
        auto& tx = transactions_.at(*id);
        if (*t + 1e-3 < tx.lastStamp)
            throw Broken{"P2 timestamps",
                         fmt::format("transaction {}: a message dated {} after one dated {}", *id, text,
                                     ocpp::getOcppTimestamp(tx.lastStamp))};
        tx.lastStamp = std::max(tx.lastStamp, *t);
    }

    void onAnswer(const std::string& method, const Json& params, const Json& result) {
        if (method == "DataTransfer") onDataTransfer(params);
        if (method == "BootNotification") {
            if (result.value("status", "") == "Accepted") {
                if (bootOpen_) bootAcceptedAt_ = now();
                bootOpen_ = false;
                bootAnsweredAt_.reset();
            } else {
                bootAnsweredAt_ = std::make_pair(now(), result.value("interval", 0.0));
            }
        } else if (method == "StartTransaction") {
            const std::int64_t id = result.value("transactionId", std::int64_t{-1});
            const std::string key = fmt::format("{}|{}|{}", params.value("connectorId", 0),
                                                params.value("idTag", ""),
                                                params.value("timestamp", ""));
            if (!startKeys_.insert(key).second)
                throw Broken{"P2 one Start", "a second StartTransaction taken for " + key};
            Transaction tx;
            tx.connector = params.value("connectorId", 0);
            tx.meterStart = params.value("meterStart", 0.0);
            tx.idTag = params.value("idTag", "");
            tx.refused = result["idTagInfo"].value("status", "") != "Accepted";
            tx.stopOnInvalid = stopOnInvalid_;
            tx.answeredAt = now();
            tx.lastStamp = framework::stringToSeconds(params.value("timestamp", "")).value_or(0.0);
            transactions_[id] = tx;
        } else if (method == "StopTransaction") {
            const std::int64_t id = params.value("transactionId", std::int64_t{-1});
            auto it = transactions_.find(id);
            if (it == transactions_.end()) return;
            if (it->second.meterStop)
                throw Broken{"P2 one Stop", fmt::format("a second StopTransaction taken for "
                                                        "transaction {}",
                                                        id)};
            it->second.meterStop = params.value("meterStop", 0.0);
            it->second.stopReason = params.value("reason", "");
        }
    }

    // The energy each plug's register counted, to the session at the plug (the last one seen
    // there while none is).
    void followEnergy(int p) {
        const auto& pv = h_.sim->values(plugName(p));
        const auto it = pv.statistics.find(domain::PlugStatistics::ENERGY_TOTAL);
        const double reg = it == pv.statistics.end() ? 0.0 : it->second;
        const double delta = reg - register_[p];
        register_[p] = reg;
        // The energy is the session's whose transaction holds the plug, where another waits
        // beside it (a card authorized ahead of its plug-in).
        bool underTransaction = false;
        for (const auto& s : h_.ambrel->getSessionList({.plug = plugName(p)})) {
            if (s->state == Sessions::FINISHED) continue;
            const bool holds = s->state == Sessions::INITIALIZATION ||
                               domain::isIn(s->state, Sessions::PARKING_STATES);
            if (holds || !underTransaction) lastSession_[p] = s->sessionId;
            underTransaction = underTransaction || holds;
            if (s->transactionId) sessionOfTx_[*s->transactionId] = s->sessionId;
        }
        if (delta > 0 && !lastSession_[p].empty()) sessionEnergy_[lastSession_[p]] += delta;
        if (!lastSession_[p].empty()) {
            auto& history = energyHistory_[lastSession_[p]];
            if (history.empty() || now() - history.back().first >= 1.0)
                history.emplace_back(now(), sessionEnergy_[lastSession_[p]]);
            while (history.size() > 2 && history[1].first < now() - 2.0 * Sessions::PERSIST_INTERVAL)
                history.pop_front();
        }
    }

    // P1: no current at a plug unless a transaction runs there, authorized by the rules.
    void checkCurrent(int p) {
        const auto& pv = h_.sim->values(plugName(p));
        const bool current = pv.MeasuredPower > 0.0;
        domain::SessionPtr running;
        for (const auto& s : h_.ambrel->getSessionList({.plug = plugName(p)}))
            if (s->state == Sessions::TRANSACTION_RUNNING) running = s;
        if (!current || running) {
            unauthorizedSince_.erase(p);
        } else if (!unauthorizedSince_.count(p)) {
            unauthorizedSince_[p] = now();
        } else if (now() - unauthorizedSince_[p] > 2.0) {
            throw Broken{"P1 no current outside a transaction",
                         fmt::format("{} draws {:.0f} W in {} with no transaction running",
                                     plugName(p), pv.MeasuredPower, pv.genericControllerState)};
        }
        if (current && running && running->transactionId) {
            const auto tx = transactions_.find(*running->transactionId);
            // With StopTransactionOnInvalidId false, a refused transaction ends at its energy
            // bound.
            if (tx != transactions_.end() && tx->second.refused && !tx->second.stopOnInvalid &&
                maxEnergyOnInvalid_ && now() - tx->second.answeredAt > 10.0 &&
                sessionEnergy_[running->sessionId] > *maxEnergyOnInvalid_ + 200.0)
                throw Broken{"P1 no current outside a transaction",
                             fmt::format("{} draws {:.0f} W after {:.0f} Wh of refused transaction {} "
                                         "(MaxEnergyOnInvalidId {:.0f})",
                                         plugName(p), pv.MeasuredPower, sessionEnergy_[running->sessionId],
                                         tx->first, *maxEnergyOnInvalid_)};
            if (tx != transactions_.end() && tx->second.refused && tx->second.stopOnInvalid &&
                now() - tx->second.answeredAt > 10.0)
                throw Broken{"P1 no current outside a transaction",
                             fmt::format("{} draws {:.0f} W {:.0f} s after the central system "
                                         "refused {} for transaction {}",
                                         plugName(p), pv.MeasuredPower,
                                         now() - tx->second.answeredAt, tx->second.idTag,
                                         tx->first)};
        }
    }

    // The charger's limit, and the connector's: a Tx profile of the running transaction in
    // place of TxDefault.
    double limitOf(int p) const {
        double limit = std::numeric_limits<double>::infinity();
        for (int key : {0, p}) {
            const auto it = limits_.find(key);
            if (it != limits_.end() && key != 0 && txLimitAt(p)) continue;
            if (it != limits_.end()) limit = std::min(limit, it->second);
        }
        if (const auto tx = txLimitAt(p)) limit = std::min(limit, *tx);
        return limit;
    }

    std::optional<double> txLimitAt(int p) const {
        for (const auto& s : h_.ambrel->getSessionList({.plug = plugName(p)}))
            if (s->state == Sessions::TRANSACTION_RUNNING) {
                const auto it = txLimits_.find(s->sessionId);
                if (it != txLimits_.end()) return it->second;
            }
        return std::nullopt;
    }

    // P3: each plug's power within the limits in force (after the second it takes to apply).
    void checkLimits(int p) {
        const auto& pv = h_.sim->values(plugName(p));
        if (pv.genericControllerState != PlugValues::S_CURRENT_DEMAND) {
            demandSince_.erase(p);
            return;
        }
        if (!demandSince_.count(p)) demandSince_[p] = now();
        if (now() - limitChanged_ < 3.0 || now() - demandSince_[p] < 3.0) return;
        const double limit = limitOf(p);
        if (pv.MeasuredPower > limit + 1.0)
            throw Broken{"P3 limits", fmt::format("{} draws {:.0f} W under a limit of {:.0f} W",
                                                  plugName(p), pv.MeasuredPower, limit)};
    }
    void checkChargerLimit() {
        const auto it = limits_.find(0);
        if (it == limits_.end() || now() - limitChanged_ < 3.0) return;
        double sum = 0.0;
        for (int p = 1; p <= kPlugs; ++p) {
            if (demandSince_.count(p) && now() - demandSince_[p] < 3.0) return;
            sum += h_.sim->values(plugName(p)).MeasuredPower;
        }
        if (sum > it->second + 1.0)
            throw Broken{"P3 limits", fmt::format("the plugs draw {:.0f} W together under the "
                                                  "charger's limit of {:.0f} W",
                                                  sum, it->second)};
    }

    // P4: once the link is up and answered for 60 s, each connector's last status and error at
    // the central system are the plug's.
    void checkStatus(int p, bool afterEvent) {
        const auto values = h_.controller->getPlugValues(plugName(p));
        if (!values) return;
        const auto expected =
            h_.controller->determineNewPlugStatus(*values, h_.controller->getPlugSession(plugName(p)));
        const std::string word = fmt::format("{:010X}", static_cast<std::uint64_t>(values->LastErrorCode));
        // Preparing to Finishing is left unreported (both say: occupied, no energy), so the
        // two count as one.
        const auto occupied = [](std::string status) {
            return status == "Finishing" ? std::string("Preparing") : status;
        };
        const std::string key = expected.value_or("-") + "/" + (expected == "Faulted" ? word : "");
        if (key != plugKey_[p]) {
            plugKey_[p] = key;
            plugKeySince_[p] = now();
        }
        if (afterEvent || !expected) return;
        const double stable = 60.0;
        if (!csNormalSince_ || now() - *csNormalSince_ < stable || !connectedSince_ ||
            now() - *connectedSince_ < stable || now() - plugKeySince_[p] < stable || bootOpen_ ||
            (bootAcceptedAt_ && now() - *bootAcceptedAt_ < stable))
            return;
        const auto last = lastStatus_.find(p);
        const std::string status = last == lastStatus_.end() ? "none" : last->second.value("status", "");
        bool same = occupied(status) == occupied(*expected);
        if (same && *expected == "Faulted")
            same = last->second.value("vendorErrorCode", "") == word;
        if (!same)
            throw Broken{"P4 status",
                         fmt::format("connector {}: the central system's last status is {} ({}, "
                                     "{}) for {:.0f} s while the plug is {} ({}, word {})",
                                     p, status,
                                     last == lastStatus_.end() ? "" : last->second.value("errorCode", ""),
                                     last == lastStatus_.end() ? "" : last->second.value("vendorErrorCode", ""),
                                     now() - plugKeySince_[p], *expected,
                                     values->genericControllerState, word)};
    }

    // P6 (the answers): an accepted Inoperative makes the plug unavailable; an accepted remote
    // start gives a session for its id tag.
    void checkAnswers(int p) {
        const auto it = inoperativeAccepted_.find(p);
        if (it != inoperativeAccepted_.end() && now() - it->second > 5.0) {
            const auto values = h_.controller->getPlugValues(plugName(p));
            const auto status = values ? h_.controller->determineNewPlugStatus(
                                             *values, h_.controller->getPlugSession(plugName(p)))
                                       : std::nullopt;
            if (status && *status != "Unavailable" && *status != "Faulted")
                throw Broken{"P6 answer", fmt::format("ChangeAvailability Inoperative answered "
                                                      "Accepted, connector {} {} {:.0f} s later",
                                                      p, *status, now() - it->second)};
        }
        if (p != 1) return;
        for (auto r = remoteStarts_.begin(); r != remoteStarts_.end();) {
            bool found = false;
            for (int q = 1; q <= kPlugs && !found; ++q)
                for (const auto& s : h_.ambrel->getSessionList({.plug = plugName(q)}))
                    found = found || s->user->idTag == r->idTag;
            if (found) {
                r = remoteStarts_.erase(r);
            } else if (now() - r->at > 5.0) {
                throw Broken{"P6 answer", "RemoteStartTransaction for " + r->idTag +
                                              " answered Accepted, no session for it 5 s later"};
            } else {
                ++r;
            }
        }
    }

    // P5: the queue and its file within their bounds.
    void checkBounds() {
        const std::size_t queued = h_.controller->requestHandler->size();
        if (queued > 1000)
            throw Broken{"P5 bounds", fmt::format("{} requests queued (bound 1000)", queued)};
        std::error_code ec;
        const auto size = std::filesystem::file_size(h_.dir / "data" / "openRequests.json", ec);
        if (!ec && size > 2u * 1024 * 1024)
            throw Broken{"P5 bounds", fmt::format("the request file holds {} bytes", size)};
    }

    // --- flash, logs and memory --------------------------------------------------------------

    // What the charger hands its file writer, per file: the bytes written and what the file
    // holds (an override replaces it, an append adds, a truncate empties), and the request ids
    // the request file and its journal took in.
    struct Writes {
        std::map<std::string, std::uint64_t> bytes;
        std::map<std::string, std::uint64_t> size;
        std::set<std::string> requestIds;
    };

    void setUpBounds() {
        h_.router.registerLocalHandler<framework::WriteToFile>(
            [writes = writes_](const framework::WriteToFile& w) {
                const std::string name = std::filesystem::path(w.path).filename().string();
                writes->bytes[name] += w.data.size();
                if (w.mode == framework::FileWritingMode::WRITE_TEXT_OVERRIDE ||
                    w.mode == framework::FileWritingMode::WRITE_TEXT_TRUNCATE_BUFFERED)
                    writes->size[name] = w.data.size();
                else
                    writes->size[name] += w.data.size();
                if (name == kRequestFile) {
                    const Json file = Json::parse(w.data, nullptr, false);
                    if (file.is_object())
                        for (const auto& [id, request] : file.items()) writes->requestIds.insert(id);
                } else if (name == kRequestJournal) {
                    // One change a line: [id, stored form] puts a request in, an id alone takes
                    // one out.
                    std::size_t at = 0;
                    while (at < w.data.size()) {
                        const std::size_t end = std::min(w.data.find('\n', at), w.data.size());
                        if (w.data[at] == '[' && at + 1 < end && w.data[at + 1] == '"') {
                            const std::size_t close = w.data.find('"', at + 2);
                            if (close < end) writes->requestIds.insert(w.data.substr(at + 2, close - at - 2));
                        }
                        at = end + 1;
                    }
                }
            });
        // The charger's log files where the device keeps them, with the bounds it configures.
        logDir_ = h_.dir / "log";
        framework::initLogging({.dir = logDir_,
                                .processName = "AUXILIARY",
                                .console = std::getenv("EXPLORER_CONSOLE") != nullptr,
                                .clock = {.wall = [loop = &h_.loop] { return loop->wallNow(); },
                                          .monotonic = [loop = &h_.loop] { return loop->monotonic(); }}});
    }

    // P5: the flash written per queued message, every log file within its bound, the charger's
    // containers within theirs. Checked every virtual minute and at the end.
    void checkFlashAndMemory(bool atEnd) {
        if (!atEnd && now() - boundsCheckedAt_ < 60.0) return;
        boundsCheckedAt_ = now();
        const std::uint64_t queueBytes = writes_->bytes[kRequestFile] + writes_->bytes[kRequestJournal];
        const std::size_t messages = writes_->requestIds.size();
        maxBytesPerMessage_ = messages == 0 ? 0.0 : std::max(maxBytesPerMessage_, static_cast<double>(queueBytes) / messages);
        if (queueBytes > kFlashPerMessage * messages + kFlashAllowance)
            throw Broken{"P5 flash per message",
                         fmt::format("{} bytes written to the request file and its journal for "
                                     "{} queued messages (bound {} a message)",
                                     queueBytes, messages, kFlashPerMessage)};
        if (writes_->size[kRequestFile] > kRequestFileBound)
            throw Broken{"P5 bounds", fmt::format("the request file holds {} bytes",
                                                  writes_->size[kRequestFile])};
        const std::uint64_t journal = writes_->size[kRequestJournal];
        if (journal > kJournalBound)
            throw Broken{"P5 bounds",
                         fmt::format("the request journal holds {} bytes (the file {})", journal,
                                     writes_->size[kRequestFile])};
        // Log files: each rotated at its size (a line over at most), no more backups than
        // configured.
        const framework::LogSettings logs;
        std::error_code ec;
        std::map<std::string, int> files;
        for (const auto& entry : std::filesystem::directory_iterator(logDir_, ec)) {
            const auto size = entry.file_size(ec);
            if (ec) continue;
            const std::string name = entry.path().filename().string();
            const std::uint64_t bound = name.ends_with(".csv") ? logs.data.maxFileBytes : logs.maxFileBytes;
            if (size > bound + kLogLineAllowance)
                throw Broken{"P5 logs", fmt::format("the log file {} holds {} bytes (bound {})",
                                                    name, size, bound)};
            ++files[name.substr(0, name.find('.'))];
        }
        for (const auto& [base, count] : files)
            if (static_cast<std::size_t>(count) > logs.backupFiles + 1)
                throw Broken{"P5 logs", fmt::format("{} files of the log {} (bound {})", count,
                                                    base, logs.backupFiles + 1)};
        // The charger's containers: the sessions it holds (per plug, at most one of each kind:
        // the plug's own, a reservation of it and one of the charger, a card waiting), the ended
        // ones it keeps.
        const std::size_t sessions = h_.ambrel->getAllSessions().size();
        if (sessions > kSessionBound)
            throw Broken{"P5 memory", fmt::format("{} sessions held for {} plugs (bound {})",
                                                  sessions, kPlugs, kSessionBound)};
        auto& ocpp = *h_.controller;
        const std::size_t stopped = ocpp.getStoppedTransactionList().size();
        if (stopped > kSessionBound)
            throw Broken{"P5 memory", fmt::format("{} stopped transactions held (bound {})", stopped,
                                                  kSessionBound)};
        const std::size_t idTags = static_cast<std::size_t>(kTagCount + terminal_->cardsPresented());
        if (ocpp.authCache && ocpp.authCache->size() > idTags)
            throw Broken{"P5 memory", fmt::format("{} entries in the authorization cache for {} id "
                                                  "tags seen",
                                                  ocpp.authCache->size(), idTags)};
        if (!ocpp._pendingRouterMsgs.empty() && ocpp.ocpProtocol && ocpp.ocpProtocol->bFirstBootDone())
            throw Broken{"P5 memory", fmt::format("{} plug events still held back after the boot",
                                                  ocpp._pendingRouterMsgs.size())};
        if (ocpp._pendingVidRequests.size() > kPlugs || ocpp._delayedPlugStatusTasks.size() > kPlugs + 1)
            throw Broken{"P5 memory", fmt::format("{} vehicle id requests and {} delayed statuses "
                                                  "held for {} plugs",
                                                  ocpp._pendingVidRequests.size(),
                                                  ocpp._delayedPlugStatusTasks.size(), kPlugs)};
        const std::size_t ended = h_.ambrel->getEndedTransactionInfo().size();
        if (ended > domain::EndedSessions::MAX_ENTRIES)
            throw Broken{"P5 memory", fmt::format("{} ended sessions kept (bound {})", ended,
                                                  domain::EndedSessions::MAX_ENTRIES)};
    }

    // --- card payments -----------------------------------------------------------------------

    void setUpPayments() {
        // A payment terminal on the charger's card payment path; cards priced at a flat tariff,
        // settled toward the central system, with a QR receipt.
        h_.set("Dispenser/Auth/AllowedAuthMethods/EMV", true);
        h_.set("Dispenser/Pricing/EnergyPrice", kEnergyPrice);
        h_.set("OCPP/DTMs/SendLocalEMVSettlement", true);
        h_.set("Dispenser/PaymentTerminal/ReceiptMode", domain::ReceiptModes::SUMMARY_AND_QR_CODE);
        h_.set("Dispenser/PaymentTerminal/QrEncodedReceiptEndpoint", "https://receipts.example/r?d=");
        h_.components.terminals = cpc::TerminalSides{{terminal_}};
    }

    // A settlement the central system took: what it says the card paid.
    void onDataTransfer(const Json& params) {
        if (params.value("messageId", "") != domain::PaymentDataTransferRequest::LOCAL_EMV_SETTLEMENT_REQUEST)
            return;
        Json data = params.contains("data") ? params["data"] : Json();
        if (data.is_string()) data = Json::parse(data.get<std::string>(), nullptr, false);
        if (data.contains("paymentData")) data = data["paymentData"];
        if (!data.is_object())
            throw Broken{"P7 settlement", "a settlement without its data: " + params.dump()};
        Settled settled;
        settled.sessionId = data.value("sessionId", "");
        settled.total = data.value("TotalPrice", -1.0);
        if (data.contains("Components") && data["Components"].is_array())
            for (const auto& c : data["Components"])
                if (c.value("name", "") == "TotalPrice" && c.contains("value") && c["value"].is_number())
                    settled.componentTotal = c["value"].get<double>();
        settlements_.push_back(settled);
    }

    // The capture a session was given, by the charger's ask to the terminal.
    const PaymentTerminal::Capture* captureOf(const std::string& sessionId) const {
        const PaymentTerminal::Capture* found = nullptr;
        for (const auto& c : terminal_->captures())
            if (c.sessionId == sessionId && (!found || c.amount > 0.0)) found = &c;
        return found;
    }

    // P7: a card is never captured above its authorization nor below 0, once per session, for
    // the energy the plug measured at the tariff; its receipt and its settlement say what was
    // captured. `atEnd`: every authorized card has had its capture and every capture its
    // settlement at the central system.
    void checkPayments(bool atEnd) {
        const auto& captures = terminal_->captures();
        const auto& authorized = terminal_->authorizations();
        for (std::size_t i = checkedCaptures_; i < captures.size(); ++i) {
            const auto& c = captures[i];
            const auto auth = authorized.find(c.card);
            const double limit = auth == authorized.end() ? 0.0 : auth->second.amount;
            if (c.amount < 0.0 || c.amount > limit + 1e-9)
                throw Broken{"P7 capture within its authorization",
                             fmt::format("session {}: {:.2f} captured on a card authorized for "
                                         "{:.2f}",
                                         c.sessionId, c.amount, limit)};
            // A card is captured or released once; a session pays once (cards it released
            // before, refused on the way, cost nothing).
            for (std::size_t j = 0; j < i; ++j)
                if ((captures[j].card == c.card && !captures[j].beforeAuthorization) ||
                    (captures[j].sessionId == c.sessionId && captures[j].amount > 0.0 && c.amount > 0.0))
                    throw Broken{"P7 once per session",
                                 fmt::format("session {}: a second capture ({:.2f} after {:.2f}, "
                                             "{:.0f} s later)",
                                             c.sessionId, c.amount, captures[j].amount,
                                             c.at - captures[j].at)};
        }
        checkedCaptures_ = captures.size();
        // The amount against the energy once the session is over (its energy no longer moves),
        // for the card the session ended with; a card it had before and refused or released
        // pays nothing.
        for (const auto& c : captures) {
            if (c.sessionId.empty() || pricedCaptures_.count(c.card) || (!atEnd && now() - c.at < 5.0))
                continue;
            pricedCaptures_.insert(c.card);
            domain::EndedSessionInfo ended;
            for (const auto& info : h_.ambrel->getEndedTransactionInfo())
                if (info && info->value("sessionId", "") == c.sessionId) ended = info;
            const bool payer = ended ? ended->value("idTag", "") == domain::maskCardIdentifier(c.card)
                                     : c.amount > 0.0;
            const auto auth = authorized.find(c.card);
            const double limit = auth == authorized.end() ? 0.0 : auth->second.amount;
            const auto measured = sessionEnergy_.find(c.sessionId);
            const double energy = !payer || measured == sessionEnergy_.end() ? 0.0 : measured->second;
            const auto price = [&](double wh) {
                return std::min(limit, std::round(std::max(0.0, wh) / 1000.0 * kEnergyPrice * 100.0) / 100.0);
            };
            const double due = price(energy);
            // The capture follows the energy billed, which may rightly differ from the measured.
            bool rightful = std::fabs(c.amount - due) <= 0.02;
            if (payer && measured != sessionEnergy_.end())
                for (const auto& [low, high] : rightfulEnergies(c.sessionId))
                    rightful = rightful || (c.amount >= price(low) - 0.02 && c.amount <= price(high) + 0.02);
            if (!rightful)
                throw Broken{"P7 capture for the energy",
                             fmt::format("session {}: {:.2f} captured for {:.1f} Wh at {:.2f} per "
                                         "kWh on a card authorized for {:.2f} ({:.2f} due{})",
                                         c.sessionId, c.amount, energy, kEnergyPrice, limit, due,
                                         payer ? "" : ", the session ended with another user")};
            if (!payer || !ended || !ended->contains("receipt")) continue;
            const auto& receipt = (*ended)["receipt"];
            if (!receipt.is_object() || !receipt.contains("TotalPrice")) {
                if (c.amount > 0.0)
                    throw Broken{"P7 receipt", fmt::format("session {}: {:.2f} captured, its "
                                                           "receipt names no total: {}",
                                                           c.sessionId, c.amount, receipt.dump())};
                continue;
            }
            const double total = receipt.value("TotalPrice", -1.0);
            if (std::fabs(total - c.amount) > 0.005)
                throw Broken{"P7 receipt", fmt::format("session {}: {:.2f} captured, its receipt "
                                                       "says {:.2f}",
                                                       c.sessionId, c.amount, total)};
        }
        for (std::size_t i = checkedSettlements_; i < settlements_.size(); ++i) {
            const auto& s = settlements_[i];
            const auto* c = captureOf(s.sessionId);
            if (!c || c->failed || std::fabs(s.total - c->amount) > 0.005 ||
                (s.componentTotal && std::fabs(*s.componentTotal - c->amount) > 0.005))
                throw Broken{"P7 settlement",
                             fmt::format("session {}: the settlement says {:.2f} (its receipt "
                                         "part {:.2f}), the capture {}",
                                         s.sessionId, s.total, s.componentTotal.value_or(-1.0),
                                         c ? fmt::format("{:.2f}{}", c->amount, c->failed ? " failed" : "")
                                           : std::string("none"))};
        }
        checkedSettlements_ = settlements_.size();
        if (!atEnd) return;
        // Every card authorized was captured (or released) once its session was over: no funds
        // left held.
        for (const auto& [card, auth] : authorized) {
            bool captured = false;
            for (const auto& c : captures)
                captured = captured || (c.card == card && !c.beforeAuthorization);
            if (!captured)
                throw Broken{"P7 once per session",
                             fmt::format("a card authorized for {:.2f} was never captured nor "
                                         "released",
                                         auth.amount)};
        }
        for (const auto& c : captures) {
            if (c.failed || c.amount <= 0.0) continue;
            int settled = 0;
            for (const auto& s : settlements_) settled += s.sessionId == c.sessionId;
            if (settled != 1)
                throw Broken{"P7 settlement",
                             fmt::format("session {}: {:.2f} captured, {} settlements at the "
                                         "central system",
                                         c.sessionId, c.amount, settled)};
        }
    }

    // --- the closing phase -------------------------------------------------------------------

    void closingPhase() {
        // Every fault lifted, every peer behaving.
        csNormal();
        terminal_->behave();
        if (meter_) {
            meter_->behave();
            meterSilentAt_.reset();
        }
        for (int p = 1; p <= kPlugs; ++p) {
            h_.sim->stallRegister(plugName(p), false);
            for (int code : kErrorCodes)
                h_.sim->handleAction({.plug = plugName(p),
                                      .action = domain::PLUG_ACTION::CLEAR_ERROR_ACTION,
                                      .errorCode = code});
            errorsSet_[p].clear();
            if (h_.sim->vehicleConnected(plugName(p))) h_.sim->plugOut(plugName(p));
        }
        pass(5);
        if (csCall("ClearChargingProfile", Json::object())) {
            limits_.clear();
            txLimits_.clear();
            pendingTx_.clear();
        }
        limitChanged_ = now();
        inoperativeAccepted_.clear();
        for (int c = 0; c <= kPlugs; ++c)
            csCall("ChangeAvailability", {{"connectorId", c}, {"type", "Operative"}});
        for (int id : reservations_) csCall("CancelReservation", {{"reservationId", id}});
        pass(120);
        // P6: a new rightful session on every plug charges within 120 s.
        for (int p = 1; p <= kPlugs; ++p) {
            const std::string& plug = plugName(p);
            h_.sim->plugIn(plug);
            pass(2);
            h_.swipe("TAG-OK", plug);
            const double asked = now();
            while (h_.sim->values(plug).MeasuredPower <= 0.0) {
                if (now() - asked > 120.0) {
                    const auto s = h_.sessionOf(plug);
                    throw Broken{"P6 lockout",
                                 fmt::format("{} does not charge 120 s after a rightful card: plug "
                                             "{} (word {}), session {}",
                                             plug, h_.sim->values(plug).genericControllerState,
                                             h_.sim->values(plug).LastErrorCode,
                                             s ? s->state : std::string("none"))};
                }
                pass(1);
            }
        }
        pass(30);
        for (int p = 1; p <= kPlugs; ++p) h_.sim->plugOut(plugName(p));
        pass(300);
        // P2: a session whose start was given up names the energy it measured in the charge
        // log (rounded down at each end: within 2 Wh).
        for (const auto& [sessionId, p] : startsGivenUp_) {
            const double measured = sessionEnergy_[sessionId];
            const std::string prefix = "Transaction not reported to the central system: ";
            bool named = false;
            for (const auto& line : chargeLog_->lines) {
                const auto at = line.find(prefix);
                if (at == std::string::npos || (line.find(plugName(p)) == std::string::npos &&
                                                line.find(fmt::format("Connector {}", p)) ==
                                                    std::string::npos))
                    continue;
                const double wh = std::atof(line.c_str() + at + prefix.size());
                named = named || std::fabs(wh - measured) <= 2.0;
                // Or what a meter's fault leaves the session rightly billed.
                for (const auto& [low, high] : givenUpEnergies(sessionId))
                    named = named || (wh >= low - 2.0 && wh <= high + 2.0);
            }
            if (!named)
                throw Broken{"P2 given up silently",
                             fmt::format("session {} on {}: its StartTransaction was given up, no "
                                         "charge-log line names the {:.1f} Wh it measured",
                                         sessionId, plugName(p), measured)};
        }
        // P2: every transaction taken has its one Stop, with the energy the plug measured.
        for (const auto& [id, tx] : transactions_) {
            if (!tx.meterStop && !tx.stopCalled)
                throw Broken{"P2 one Start and one Stop",
                             fmt::format("transaction {} on connector {} never had its "
                                         "StopTransaction sent ({} queued)",
                                         id, tx.connector, h_.controller->requestHandler->size())};
            // Given up by the rules: a warning and a charge-log line name what is lost.
            // Both name the transaction by the id the central system knows it by.
            const std::string named = fmt::format("transaction {} ", id);
            const bool warned = std::any_of(
                warnings_->lines.begin(), warnings_->lines.end(), [&](const std::string& line) {
                    return line.find("StopTransaction") != std::string::npos &&
                           line.find(named) != std::string::npos;
                });
            const bool logged = chargeLog_->contains(fmt::format("Transaction {} ", id));
            if (!tx.meterStop && (!warned || !logged))
                throw Broken{"P2 given up silently",
                             fmt::format("transaction {} on connector {}: its StopTransaction was "
                                         "given up ({} queued) with {} naming it",
                                         id, tx.connector, h_.controller->requestHandler->size(),
                                         !warned && !logged ? "no warning and no charge-log line"
                                         : !warned          ? "no warning"
                                                            : "no charge-log line")};
            if (!tx.meterStop) continue;
            const auto session = sessionOfTx_.find(id);
            if (session == sessionOfTx_.end()) continue;
            const std::string& sid = session->second;
            const double measured = sessionEnergy_[sid];
            const double billed = *tx.meterStop - tx.meterStart;
            bool rightful = false;
            for (const auto& [low, high] : rightfulEnergies(sid))
                rightful = rightful || (billed >= low - 1.5 && billed <= high + 1.5);
            if (!rightful)
                throw Broken{"P2 energy",
                             fmt::format("transaction {}: meterStop - meterStart = {} - {} = {:.1f} "
                                         "Wh, the plug measured {:.1f} Wh (reason {})",
                                         id, *tx.meterStop, tx.meterStart, billed, measured,
                                         tx.stopReason)};
        }
        checkPayments(true);
        checkFlashAndMemory(true);
    }

    // The energies a session may rightly be billed, as ranges: what the plug measured, less what
    // a kill -9 may lose (what its store had not written) or a register back at 0 or jumped
    // forward may leave unbilled (readings that cannot follow the last good one); with a jump
    // forward, the same plus the jump.
    std::vector<std::pair<double, double>> rightfulEnergies(const std::string& sid) {
        const double measured = sessionEnergy_[sid];
        double low = measured - crashShortfall_[sid];
        if (const auto zero = sessionBeforeZero_.find(sid); zero != sessionBeforeZero_.end())
            low = std::min(low, zero->second - crashShortfall_[sid]);
        std::vector<std::pair<double, double>> out{{low, measured}};
        if (const double jump = sessionJump_[sid]; jump > 0.0) out.emplace_back(low + jump, measured + jump);
        return out;
    }
    // For a session whose Start was given up (its charge-log line, no meterStart to hold the
    // jumps before the transaction): the jumps before a later one billed, and that one not,
    // billed to the last good reading before it.
    std::vector<std::pair<double, double>> givenUpEnergies(const std::string& sid) {
        auto out = rightfulEnergies(sid);
        for (const auto& b : sessionBreaks_[sid])
            if (b.jumps > 0.0)
                out.emplace_back(b.before - crashShortfall_[sid] + b.jumps, b.at + b.jumps);
        return out;
    }

    struct Transaction {
        int connector = 0;
        double meterStart = 0.0;
        std::optional<double> meterStop;
        std::string stopReason;
        std::string idTag;
        bool refused = false;
        bool stopOnInvalid = true;  // StopTransactionOnInvalidId when the answer came
        bool stopCalled = false;
        double answeredAt = 0.0;
        double lastStamp = 0.0;
    };
    struct RemoteStart {
        std::string idTag;
        double at;
    };
    struct PendingTx {
        double limit = 0.0;
        double at = 0.0;
        std::set<std::string> before;  // the plug's sessions of its id tag before the remote start
    };

    static inline int runs_ = 0;
    RunOptions options_;
    ocpp::testing::ChargerHarness h_;
    std::shared_ptr<PaymentTerminal> terminal_ =
        std::make_shared<PaymentTerminal>([this] { return now(); });
    // The process's file writer, as its root installs it: the request file reaches the disk.
    framework::ZarvelFileWriter fileWriter_{h_.router};
    std::unique_ptr<framework::TaskManager> tasks_ =
        std::make_unique<framework::TaskManager>(h_.loop, "AUXILIARY");
    std::shared_ptr<std::optional<framework::ShutdownReasons>> shutdownAsked_ =
        std::make_shared<std::optional<framework::ShutdownReasons>>();
    std::vector<std::unique_ptr<framework::TaskManager>> cut_;  // of shutdowns cut short
    // The signing billing meter and its controller (none: the DC plug is billed by its own
    // register).
    std::shared_ptr<SigningMeter> meter_;
    std::shared_ptr<lemtest::FakeTimeStatus> meterClock_ = std::make_shared<lemtest::FakeTimeStatus>(h_.loop);
    std::shared_ptr<mid::Sorvik> sorvik_;
    std::pair<double, double> meterLast_;
    std::optional<double> meterSilentAt_;
    // The meter's error poll (5 s) and a request's deadline (10 s), and the stop.
    static constexpr double kMeterSilenceBound = 20.0;
    std::map<int, double> keyStops_;  // a stop key sent at once to a plug drawing current
    int restarts_ = 0;
    std::shared_ptr<ocpp::testing::Lines> warnings_ = std::make_shared<ocpp::testing::Lines>();
    std::shared_ptr<ocpp::testing::Lines> chargeLog_ = std::make_shared<ocpp::testing::Lines>();
    double start_ = 0.0;
    std::size_t eventIndex_ = 0;
    std::uint64_t digest_ = 0xCBF29CE484222325ull;
    std::size_t calls_ = 0;
    std::size_t seen_ = 0;
    PeerLog peer_;
    std::map<std::string, int> callCounts_;

    // The central system's behaviour.
    std::set<std::string> silent_;
    std::map<std::string, std::string> errors_;
    std::map<std::string, int> drops_;
    std::optional<double> csNormalSince_;
    bool outage_ = false;
    std::map<std::string, double> takesSince_;  // the kinds the central system takes, since
    std::map<std::int64_t, double> endedAt_;    // transactions the charger ended, since
    std::set<std::int64_t> seenOpen_;
    std::map<std::string, double> unansweredStart_;  // sessions running without a Start taken
    std::map<std::string, int> startsGivenUp_;        // sessions whose Start was given up: plug
    std::optional<double> connectedSince_;
    int clients_ = 0;
    std::map<std::string, double> late_;  // the kinds answered late, with their delay
    std::set<std::string> twice_;
    std::map<int, std::pair<std::string, double>> lateHeld_;  // late calls held: kind, since
    std::map<int, double> lateReleased_;                       // late calls released: held since
    std::set<int> released_;
    bool bootOpen_ = false;        // a boot not accepted yet since the restart
    std::optional<std::pair<double, double>> bootAnsweredAt_;  // a boot not accepted: at, interval
    std::optional<double> bootAcceptedAt_;

    // What the charger was told and promised.
    std::map<int, double> limits_;  // 0: the charger's, else the connector's
    std::map<int, double> limitValidTo_;  // their validTo on the wall clock
    std::map<int, double> limitStart_;    // their schedule's start on the wall clock
    double limitChanged_ = -100.0;
    bool stopOnInvalid_ = true;
    int reservationId_ = 0;
    std::set<int> reservations_;
    std::map<int, double> inoperativeAccepted_;
    std::vector<RemoteStart> remoteStarts_;
    std::map<int, std::set<int>> errorsSet_;
    std::optional<double> maxEnergyOnInvalid_;
    std::optional<double> resetAccepted_;
    std::map<std::int64_t, std::string> resetReasons_;  // the stop reason a Reset gives
    std::set<std::int64_t> resetKilled_;  // of those, the ones a kill -9 came upon
    std::map<int, PendingTx> pendingTx_;
    std::map<std::string, double> txLimits_;  // Tx profiles by session

    // What happened.
    std::map<std::int64_t, Transaction> transactions_;
    std::set<std::string> startKeys_;
    std::map<int, Json> lastStatus_;
    std::map<int, std::string> plugKey_;
    std::map<int, double> plugKeySince_;
    std::map<int, double> register_;
    std::map<int, std::string> lastSession_;
    std::map<std::string, double> sessionEnergy_;
    std::map<std::string, std::deque<std::pair<double, double>>> energyHistory_;
    std::map<std::string, double> crashShortfall_;
    std::map<std::string, double> sessionJump_;
    std::map<std::string, double> sessionBeforeZero_;  // before its register went back or jumped
    // Each jump or zero of a session's register: the energy 2 s before it and at it, the jumps
    // before it.
    struct Break {
        double before = 0.0;
        double at = 0.0;
        double jumps = 0.0;
    };
    std::map<std::string, std::vector<Break>> sessionBreaks_;
    std::map<std::int64_t, std::string> sessionOfTx_;
    std::map<int, double> unauthorizedSince_;
    std::map<int, double> demandSince_;

    // Card payments: the settlements the central system received, what was checked.
    struct Settled {
        std::string sessionId;
        double total = 0.0;
        std::optional<double> componentTotal;
    };
    std::vector<Settled> settlements_;

    // Flash, logs and memory.
    static constexpr const char* kRequestFile = "openRequests.json";
    static constexpr const char* kRequestJournal = "openRequests.json.journal";
    static constexpr std::uint64_t kFlashPerMessage = 3072;
    static constexpr std::uint64_t kFlashAllowance = 64 * 1024;
    static constexpr std::uint64_t kRequestFileBound = 2u * 1024 * 1024;
    // Folded into the file past 256 KiB and twice the file (2 MiB at most), by one batch over.
    static constexpr std::uint64_t kJournalBound = 2u * kRequestFileBound + 256 * 1024;
    static constexpr std::uint64_t kLogLineAllowance = 64 * 1024;
    static constexpr std::size_t kSessionBound = 4 * kPlugs;
    std::shared_ptr<Writes> writes_ = std::make_shared<Writes>();
    std::filesystem::path logDir_;
    double boundsCheckedAt_ = -100.0;
    double maxBytesPerMessage_ = 0.0;
    std::size_t checkedCaptures_ = 0;
    std::size_t checkedSettlements_ = 0;
    std::set<std::string> pricedCaptures_;
};

}  // namespace

Outcome run(const Schedule& schedule, const RunOptions& options) {
    World world(options);
    return world.run(schedule);
}

std::string signature(const Violation& v) {
    std::string out = v.promise + ": ";
    for (char c : v.detail)
        if (!std::isdigit(static_cast<unsigned char>(c))) out += c;
    return out;
}

Schedule shorten(const Schedule& schedule, const std::string& wanted, int maxRuns) {
    return shorten(schedule, wanted, [](const Schedule& candidate) { return run(candidate); }, maxRuns);
}

Schedule shorten(const Schedule& schedule, const std::string& wanted,
                 const std::function<Outcome(const Schedule&)>& runOne, int maxRuns) {
    Schedule best = schedule;
    int runs = 0;
    const auto stillFails = [&](const Schedule& candidate) {
        ++runs;
        const Outcome o = runOne(candidate);
        return o.violation && signature(*o.violation) == wanted;
    };
    // Chunks, halving: drop each chunk while the promise still breaks.
    for (std::size_t chunk = std::max<std::size_t>(1, best.size() / 2); chunk >= 1 && runs < maxRuns;
         chunk /= 2) {
        for (std::size_t start = 0; start < best.size() && runs < maxRuns;) {
            Schedule candidate = best;
            const std::size_t end = std::min(best.size(), start + chunk);
            candidate.erase(candidate.begin() + static_cast<std::ptrdiff_t>(start),
                            candidate.begin() + static_cast<std::ptrdiff_t>(end));
            if (!candidate.empty() && stillFails(candidate))
                best = std::move(candidate);
            else
                start += chunk;
        }
        if (chunk == 1) break;
    }
    // Shorter waits where they do not matter.
    for (auto& e : best) {
        if (runs >= maxRuns) break;
        if (e.wait <= 2.0) continue;
        const double old = e.wait;
        e.wait = 2.0;
        Schedule candidate = best;
        e.wait = old;
        if (stillFails(candidate)) e.wait = 2.0;
    }
    return best;
}

}  // namespace explorer
