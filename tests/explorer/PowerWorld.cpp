// The records of the power path first: their enumerations have a member named like a test macro.
#include "tests/power_path/PowerPathBench.hpp"

#include "tests/explorer/PowerWorld.hpp"

#include "tests/cpc/CpcHarness.hpp"
#include "tests/support/WallClockStep.hpp"
#include "tests/vehiclelink/HostFixture.hpp"

#include "domain/PlugAction.hpp"
#include "domain/PlugStateChangedMessage.hpp"
#include "domain/PlugValues.hpp"
#include "domain/Sessions.hpp"
#include "domain/WebCommandMessages.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "sim/ev/SimEv.hpp"
#include "sim/plugcontroller/SimCcsChargeController.hpp"
#include "sim/powerunit/SimPowerUnit.hpp"
#include "vehiclelink/transport/HalvekTCPServer.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <optional>

namespace explorer::power {

namespace {

using domain::PlugValues;
using domain::Sessions;

// The one plug in this world. Session lookups, pilot messages and stops address it by this name,
// so it must match the "Plug1" in the configuration paths that World's constructor sets.
constexpr const char* kPlug = "Plug1";
// The hub link down for this long, then back (s).
const double kBlips[] = {0.5, 3.0, 20.0};
// The relay feedback lost for this long (s).
const double kGlitches[] = {0.05, 0.3, 3.0};
// The grid meter's readings arrive this late (s).
const double kLateBy[] = {3.0, 30.0, 200.0};
// The load at the site beside the charger (W).
const double kOtherLoads[] = {0.0, 10000.0, 30000.0, 60000.0};
// The site's grid connection (A per phase; 0: none).
const double kSiteCurrents[] = {0.0, 63.0, 100.0, 125.0};
// The plug's power limit (W; < 0: none).
const double kPlugLimits[] = {-1.0, 0.0, 7000.0, 22000.0};
// An hour and three years of 365 days, forward and back. Only the loops' wall clocks are stepped
// with these; the bounds in check() are measured on the monotonic clocks.
const double kClockSteps[] = {3600.0, -3600.0, 3.0 * 365 * 86400, -3.0 * 365 * 86400};
// EVErrorCode values other than NO_ERROR.
const std::uint8_t kEvErrors[] = {1, 3, 6};
// The waits that may follow an event (s), paired by position with kWaitWeights, so both arrays
// need the same length. The weights add up to 84, of which the 300 s wait has 4.
const double kWaits[] = {0.5, 2.0, 5.0, 15.0, 40.0, 90.0, 300.0};
const int kWaitWeights[] = {10, 14, 16, 16, 14, 10, 4};

// Virtual seconds per step of both loops.
constexpr double kStep = 0.05;
// The grid meter reports this often (s).
constexpr double kMeterInterval = 5.0;
// After a stop, a fault or a limit, what the plug's output may take to follow (s).
constexpr double kStopBound = 3.0;
// P3 is not judged until this long after a limit or the known other load changed (s), which leaves
// the power path time to follow.
constexpr double kSettle = 5.0;
// How long the closing phase waits for a new session to charge before it reports P6 (s).
constexpr double kLockoutBound = 120.0;
// Watts per ampere of phase current over three equally loaded phases: meter() divides power by it
// to get amps, check() multiplies the site's amps by it to get watts.
constexpr double kPhases = 3.0 * domain::PowerLimiter::PHASE_VOLTAGE;

// One FNV-1a pass over the text, starting from the hash so far, so that calls can be chained into
// one digest. The xor comes before the multiplication; swapping them would give different digests.
std::uint64_t mix(std::uint64_t h, std::string_view text) {
    for (unsigned char c : text) {
        h ^= c;
        h *= 0x100000001B3ull;
    }
    return h;
}

// The promise a run broke and the evidence for it. fail() keeps the first one only, and once it is
// set the loops in run(), pass() and closingPhase() end.
struct Broken {
    std::string promise;
    std::string detail;
};

// One simulated charger with its vehicle, power path and site, built fresh for a single schedule.
// The control side runs on bench_.loop and the power side on power_.loop; pass() advances both by
// the same steps, bridge() carries the vehicle's demand and the measured power between them, and
// check() judges the result after each step.
class World {
  public:
    // The configuration is set first because the charge controller and the charge point controller
    // are built from it. The state handler is registered before the controller exists, so state
    // changes sent while it is being set up can be noted too.
    explicit World(const RunOptions& options) : options_(options) {
        bench_.set("Dispenser/Plugs/Plug1/CcsImplementation", "ISO15118_Ed1");
        bench_.set("Dispenser/UI/Plugs/Plug1/ButtonPos", 0);
        bench_.set("Dispenser/Plugs/Plug1/Enable", true);
        bench_.router.registerHandler<domain::PlugStateChangedMessage>(
            [this](const domain::PlugStateChangedMessage& m) { note("state " + m.newGenericState); });
        controller_ = std::make_unique<sim::SimCcsChargeController>(bench_.environment, bench_.config, *plug_.plug,
                                                                    qca_, unit_, sim::SimCcsOptions{});
        cpc::HmiControllers displays{std::make_shared<cpctest::RecordingDisplay>(cpcEvents_, "HMI-Front")};
        cpc_ = std::make_unique<cpctest::TestAmbrel>(
            cpcEvents_, bench_.environment, bench_.router, bench_.config, displays, ocpp_,
            cpc::AmbrelComponents{.terminals = cpc::TerminalSides{{}, {}}, .midMap = cpc::MidMap{},
                                  .basicModules = cpc::BasicModules{}});
        // An accepted authorization starts the transaction at once. P1 depends on this: check()
        // demands a running transaction as soon as output is commanded.
        cpc_->onAuthorizationSuccessful = [this](const domain::SessionPtr& s) {
            s->bAuthorizedAccess = true;
            cpc_->_startTransaction(s);
        };
        // The pipe needs its way back to the world before connect() hands it to a vehicle, since
        // write() goes through self.
        pipe_.self = this;
        // A charge the power path ends stops the plug's energy transfer, as the control process
        // wires its consumers.
        power_.consumer->setEndHandler([this](const std::string& cause) {
            note("power path ended the charge: " + cause);
            controller_->sendEvent(PlugValues::E_STOP_CHARGING_NOW);
        });
        // Gives the power path up to 60 s on its own loop to get ready, before the first event.
        // The two monotonic clocks therefore need not agree afterwards, which is why times from
        // one loop are never compared with times from the other.
        power_.run([&] { return power_.ready(); }, 60.0);
        bench_.loop.advance(0.01);
    }

    // The end handler goes first because it captures this and uses controller_, which is about to
    // be destroyed. The vehicle goes before the controller it talks to, and the last short advance
    // lets work still queued on the bench loop run while the remaining members exist.
    ~World() {
        power_.consumer->setEndHandler({});
        if (switchBoot_) switchBoot_->cancel();
        ev_.reset();
        cpc_.reset();
        controller_.reset();
        bench_.loop.advance(0.2);
    }

    // Applies each event and then lets its wait pass, with the checks running, until the schedule
    // ends or a promise breaks. A power path that is not ready breaks P6 before any event is
    // applied.
    Outcome run(const Schedule& schedule) {
        Outcome outcome;
        if (!power_.ready()) fail("P6 no lockout", "the power path never became ready");
        for (std::size_t i = 0; i < schedule.size() && !broken_; ++i) {
            // Remembered so that a violation can name the event after which it happened. The
            // closing phase uses schedule.size(), one past the last event.
            event_ = i;
            const Event& e = schedule[i];
            ++outcome.eventsPerKind[e.kind];
            apply(e);
            // Noted after apply(), so lines that apply() logs directly stand above the line of
            // their event.
            note(fmt::format("event {} {} {}", e.kind, e.plug, e.arg));
            pass(e.wait);
        }
        if (!broken_ && options_.closingPhase) {
            event_ = schedule.size();
            closingPhase();
        }
        outcome.virtualSeconds = bench_.loop.monotonic();
        outcome.messages = cpcEvents_.events.size();
        // The digest starts from the FNV offset basis and takes in the charge point controller's
        // events, the charging time to two decimals and any violation. Runs can thus be compared
        // by one number; the trace lines are not part of it.
        std::uint64_t h = 0xCBF29CE484222325ull;
        for (const auto& line : cpcEvents_.events) h = mix(h, line);
        h = mix(h, fmt::format("{:.2f}", chargingSeconds_));
        note(fmt::format("{:.0f} s of current at the plug", chargingSeconds_));
        if (broken_) {
            outcome.violation = Violation{broken_->promise, broken_->detail, event_, bench_.loop.monotonic()};
            h = mix(h, broken_->promise + broken_->detail);
        }
        // The two records are appended one after the other, not merged by time: first the world's
        // timestamped trace, then the charge point controller's events, then the state of the
        // power path.
        if (options_.keepLog) {
            for (const auto& line : trace_) outcome.log += line + "\n";
            for (const auto& line : cpcEvents_.events) outcome.log += "cpc: " + line + "\n";
            outcome.log += power_.describe() + "\n";
        }
        outcome.digest = h;
        return outcome;
    }

  private:
    // ---- the world's events
    void apply(const Event& e) {
        // Events are drawn without regard to the world's state, so a branch that needs a
        // plugged-in or active vehicle checks for it and otherwise does nothing. Arguments are
        // reduced modulo the size of their table, which keeps any index in range.
        const std::string& k = e.kind;
        if (k == "plugIn") {
            if (!pluggedIn_) {
                pluggedIn_ = true;
                controller_->plugIn();
                connect(0);
            }
        } else if (k == "plugOut") {
            if (pluggedIn_) unplug();
        } else if (k == "evStop") {
            if (ev_ && !ev_->done()) ev_->stopCharging();
        } else if (k == "pause") {
            // The vehicle's SessionID is kept so that a later "resume" can ask for the same
            // session. It stays valid for further resumes until the plug is pulled.
            if (ev_ && !ev_->done()) {
                ev_->pauseCharging();
                pausedId_ = ev_->result().sessionId;
            }
        } else if (k == "resume") {
            // A resume needs a paused session and a vehicle whose last session is over; while one
            // is still active the event is ignored.
            if (pluggedIn_ && pausedId_ && (!ev_ || ev_->done())) connect(pausedId_);
        } else if (k == "newSession") {
            // Unlike "resume", this replaces a vehicle session even if it is still active:
            // connect() drops the old vehicle without a stop and starts one with no session to
            // resume.
            if (pluggedIn_) connect(0);
        } else if (k == "pilot") {
            if (pluggedIn_) {
                static const domain::CPStates pilots[] = {domain::CPStates::STATE_B, domain::CPStates::STATE_E,
                                                          domain::CPStates::STATE_F};
                bench_.router.send(domain::CpStateMessage{.cpState = pilots[e.arg % 3], .plugName = kPlug});
            }
        } else if (k == "evNotReady") {
            if (ev_ && !ev_->done()) ev_->reportStatus(false, 0);
        } else if (k == "evError") {
            if (ev_ && !ev_->done()) ev_->reportStatus(true, kEvErrors[e.arg % 3]);
        } else if (k == "evSilent") {
            if (ev_ && !ev_->done()) ev_->goSilent();
        } else if (k == "card") {
            // A card presented by hand authorizes a waiting session at once, even while authHold_
            // keeps the scripted authorization back.
            authorizeWaiting();
        } else if (k == "authHold") {
            authHold_ = e.arg == 0;
        } else if (k == "stop") {
            // stoppedAt_ starts the P1 bound: output still commanded more than 3 s later breaks
            // the promise. The next authorization clears it, so a new charge is not measured
            // against an old stop.
            cpc_->actionOnPlug(domain::PLUG_ACTION::STOP_ACTION, std::string(kPlug));
            stoppedAt_ = bench_.loop.monotonic();
        } else if (k == "hubBlip") {
            dropPlugsLink();
            reconnectCall_ = power_.loop.callLater(kBlips[e.arg % 3], [this] { hubBack(); });
        } else if (k == "hubRestart") {
            // Every client loses the hub; the plugs' link comes back after the hub's boot.
            dropPlugsLink();
            if (power_.hubPtr) {
                power_.hubPtr->dropClient("1234-PS0");
                power_.hubPtr->dropClient("1234-SC0");
            }
            reconnectCall_ = power_.loop.callLater(5.0, [this] { hubBack(); });
        } else if (k == "relayGlitch") {
            // Maps the drawn plug to a relay slot: plug 1 gives slot 2, plug 2 gives slot 1. The
            // slot is captured by value, so the delayed call restores the same relay.
            const int slot = 1 + e.plug % 2;
            power_.cabinet->board(power_.boardId)->setFeedbackLost(slot, true);
            glitchCalls_.push_back(power_.loop.callLater(kGlitches[e.arg % 3], [this, slot] {
                power_.cabinet->board(power_.boardId)->setFeedbackLost(slot, false);
            }));
        } else if (k == "unitSilent") {
            // Silences one half of the cabinet, modules 1 and 2 or modules 3 and 4. Two such
            // events can silence all four; "unitBack" brings all of them back.
            for (int address : e.arg % 2 == 0 ? std::vector<int>{1, 2} : std::vector<int>{3, 4})
                power_.cabinet->module(address)->setSilent(true);
        } else if (k == "unitBack") {
            for (int address : {1, 2, 3, 4}) power_.cabinet->module(address)->setSilent(false);
        } else if (k == "gridSilent") {
            // Only new readings stop. Those already delayed in readings_ still arrive at their
            // time.
            meterSilent_ = true;
        } else if (k == "gridLate") {
            // A late meter is one that reports again, so this also ends a silence. The delay
            // applies to readings measured from now on.
            meterSilent_ = false;
            meterDelay_ = kLateBy[e.arg % 3];
        } else if (k == "gridNormal") {
            meterSilent_ = false;
            meterDelay_ = 0.0;
        } else if (k == "otherLoad") {
            otherLoad_ = kOtherLoads[e.arg % 4];
        } else if (k == "siteLimit") {
            // 0 A means no site limit and is passed on as an empty optional, not as a limit of
            // zero. The change time opens the settling window in which P3 is not judged.
            const double amps = kSiteCurrents[e.arg % 4];
            siteCurrent_ = amps > 0 ? std::optional<double>(amps) : std::nullopt;
            power_.limiter.setGridConnectionCurrent(siteCurrent_);
            boundChangedAt_ = power_.loop.monotonic();
        } else if (k == "plugLimit") {
            // Here 0 W is a real limit and only a negative value means none, so the test is >= 0,
            // unlike the site's current above.
            const double w = kPlugLimits[e.arg % 4];
            plugLimit_ = w >= 0 ? std::optional<double>(w) : std::nullopt;
            power_.consumer->setPowerLimit(plugLimit_);
            boundChangedAt_ = power_.loop.monotonic();
        } else if (k == "clockStep") {
            // Both wall clocks take the same step, because meter() compares a reading's wall time
            // with the power loop's clock and the two sides should not drift apart by an event.
            testsupport::stepWallClock(bench_.loop, kClockSteps[e.arg % 4]);
            testsupport::stepWallClock(power_.loop, kClockSteps[e.arg % 4]);
        }
    }

    // Puts a new simulated vehicle on the plug's byte stream; resumeId 0 asks for a fresh session.
    // The old vehicle is destroyed first, and the stream handler looks at ev_ on each call, so
    // bytes that come while there is no vehicle are dropped.
    void connect(std::uint64_t resumeId) {
        ev_.reset();
        controller_->host().tcpServer().attachStream([this](std::span<const std::uint8_t> d) {
            if (ev_) ev_->onBytes(d.data(), d.size());
        });
        // The cycle count is so high that charging does not end by itself within a schedule; it
        // ends through an event, a fault or a limit.
        ev_ = std::make_unique<sim::SimEv>(
            bench_.loop, pipe_,
            sim::SimEvConfig{.protocol = sim::SimEvConfig::Protocol::Iso, .currentDemandCycles = 100000000,
                             .maxCurrent = 100, .rampPerCycle = 20, .thinkTime = 0.2,
                             .resumeSessionId = resumeId, .historyLimit = 64});
        // Reports the vehicle's switch as the control pilot would show it: state C when closed,
        // state B when open.
        ev_->onSwitch([this](bool closed) {
            bench_.router.send(domain::CpStateMessage{
                .cpState = closed ? domain::CPStates::STATE_C : domain::CPStates::STATE_B, .plugName = kPlug});
        });
        ev_->start();
    }

    // The vehicle goes first, then its stream, and only then does the controller learn of the
    // empty plug. Clearing pausedId_ keeps a session from being resumed after the cable was out.
    void unplug() {
        pluggedIn_ = false;
        pausedId_ = 0;
        ev_.reset();
        controller_->host().tcpServer().detachStream();
        controller_->plugOut();
    }

    // Authorizes the session waiting at the plug, if there is one, and records which vehicle
    // session that was for. check() later compares this record with the vehicle that draws
    // current.
    void authorizeWaiting() {
        auto session = cpc_->getSessions({.plug = kPlug, .sessionState = Sessions::AUTHORIZATION_STATES});
        if (!session) return;
        // Bound to the vehicle's session now at the plug, or to the next one it sets up.
        authorizedFor_[session->sessionId] = ev_ && !ev_->done() ? ev_->result().sessionId : 0;
        cpc_->_authorizationSuccessful(session);
        stoppedAt_.reset();
    }

    // The scripted authorization: a session waiting for it is authorized 2 s on, unless it is
    // held.
    void autoAuthorize() {
        // The 2 s count runs only while a session waits and no hold is on. Seen waiting at 10 s, a
        // session is authorized at 12 s; with a hold from 11 s to 13 s the count starts again and
        // it is authorized at 15 s.
        const bool waiting =
            cpc_->getSessions({.plug = kPlug, .sessionState = Sessions::AUTHORIZATION_STATES}) != nullptr;
        const double now = bench_.loop.monotonic();
        if (!waiting || authHold_) {
            waitingSince_.reset();
            return;
        }
        if (!waitingSince_) waitingSince_ = now;
        if (now - *waitingSince_ >= 2.0) {
            waitingSince_.reset();
            authorizeWaiting();
        }
    }

    // Notes the loss time on the power loop's clock, which arms the P1 check for current that goes
    // on without the hub. hubBack() disarms it.
    void dropPlugsLink() {
        if (power_.hubPtr && power_.plugClient->isConnected()) power_.hubPtr->dropClient("1234");
        hubLostAt_ = power_.loop.monotonic();
    }
    void hubBack() {
        if (!power_.plugClient->isConnected()) power_.reconnectPlugs();
        // The switch matrix boots again on its own link, as the device does (the stack
        // reconnects by itself).
        if (!power_.switchClient->isConnected())
            switchBoot_ = framework::Task::create(
                power_.loop,
                [](powerpath::PowerPathBench* b) -> boost::asio::awaitable<void> {
                    // The lambda takes the bench as a parameter because a coroutine keeps its
                    // parameters in its own frame, while captures would be lost with the temporary
                    // lambda before the task is done.
                    auto sw = b->switchClient->startConnection(b->matrix->bootNotification());
                    co_await std::move(sw);
                }(&power_),
                "World-SwitchBoot");
        hubLostAt_.reset();
    }

    // ---- virtual time, both loops in step, the bridge and the checks at every step
    void pass(double seconds) {
        // Advances in steps of at most 0.05 s, the last one shortened to end on time: a wait of
        // 0.5 s takes ten steps. The 1e-9 keeps rounding from adding a tiny extra step.
        const double until = bench_.loop.monotonic() + seconds;
        while (!broken_ && bench_.loop.monotonic() < until - 1e-9) {
            const double dt = std::min(kStep, until - bench_.loop.monotonic());
            bench_.loop.advance(dt);
            power_.loop.advance(dt);
            // The order matters: bridge() refreshes commandedAt_ and meter() the known other load
            // before check() judges them, so the checks see this step's command and limits and not
            // those of the step before.
            autoAuthorize();
            bridge();
            meter();
            check(dt);
        }
    }

    // The charge controller's output command is the consumer's request.
    void bridge() {
        using Phase = sim::SimPowerConsumer::Phase;
        // Turns the controller's output command into calls on the power consumer. A request made
        // while the consumer is not ready is not lost, since the condition is tested again at each
        // step until the consumer is ready or the demand ends.
        auto& consumer = *power_.consumer;
        const bool wanted = unit_.outputEnable && unit_.fComCurrent > 0.5 &&
                            controller_->getGenericState() == PlugValues::S_CURRENT_DEMAND;
        const double now = power_.loop.monotonic();
        // Holds the last moment at which output was wanted. check() measures from here how long
        // current goes on at the plug.
        if (wanted) commandedAt_ = now;
        if (wanted && consumer.phase() == Phase::Idle && consumer.serviceStatus() == tarn::ServiceState::READY) {
            consumer.startCharging(kVoltage, unit_.fComCurrent);
            requested_ = unit_.fComCurrent;
        } else if (wanted && consumer.phase() != Phase::Idle && std::abs(unit_.fComCurrent - requested_) > 1.0) {
            // Sent only when the demand has moved more than 1 A from the last value sent: after 40
            // A, 40.8 A is held back and 41.5 A is sent. Comparing with requested_ and not with
            // the previous step lets a slow ramp through as well.
            consumer.setRequest(kVoltage, unit_.fComCurrent);
            requested_ = unit_.fComCurrent;
        } else if (!wanted && consumer.phase() != Phase::Idle) {
            consumer.stopCharging("the vehicle's current demand ended");
        }
        // As the control hub hears the plug's values: its measured power each second.
        if (now - reportedAt_ >= 1.0) {
            reportedAt_ = now;
            power_.limiter.updateConsumerPower(powerpath::PLUG0, dcPower(), now);
        }
    }

    // The site's grid meter: the other load and the charger's draw, per phase.
    void meter() {
        // Takes a reading every 5 s, delivers those whose time has come and lets the limiter watch
        // for silence. Measuring and arriving are separate so that a reading can be late.
        const double now = power_.loop.monotonic();
        if (now - measuredAt_ >= kMeterInterval) {
            measuredAt_ = now;
            if (!meterSilent_) {
                // What a meter at the grid connection would show per phase: 10000 W of other load
                // and 20000 W at the plug give 30000 W divided by kPhases. Negative plug power
                // counts as zero.
                const double amps = (otherLoad_ + std::max(0.0, dcPower())) / kPhases;
                const Reading r{now + meterDelay_, now, power_.loop.wallSeconds(), amps, otherLoad_};
                // The queue stays sorted by arrival, because a change of delay can let readings
                // overtake each other: one taken at 100 s with 30 s of delay arrives at 130 s,
                // after one taken at 105 s without delay. Equal arrivals keep the order in which
                // they were measured.
                readings_.insert(std::upper_bound(readings_.begin(), readings_.end(), r,
                                                  [](const Reading& x, const Reading& y) { return x.arrives < y.arrives; }),
                                 r);
            }
        }
        while (!readings_.empty() && readings_.front().arrives <= now) {
            const Reading r = readings_.front();
            readings_.erase(readings_.begin());
            // A reading older than the limiter's age bound cannot be placed in time: the charger
            // cannot know the other load it tells.
            const bool placeable = now - r.measuredAt <= power_.limiter.readingMaxAge();
            // The limiter gets each reading with the wall time of its measurement and must judge
            // its age itself; placeable only decides what the world expects the charger to know.
            power_.limiter.updateGridCurrent(r.amps, r.amps, r.amps, r.measuredAtWall,
                                             {.wall = power_.loop.wallSeconds(), .monotonic = now});
            // Only a reading measured no earlier than the last accepted one changes the expected
            // other load, so an overtaken reading cannot bring back an old value. The settling
            // window restarts only if the value differs.
            if (placeable && (!knownOther_ || r.measuredAt >= knownOtherAt_)) {
                if (!knownOther_ || *knownOther_ != r.other) boundChangedAt_ = now;
                knownOther_ = r.other;
                knownOtherAt_ = r.measuredAt;
            }
        }
        if (const auto silence = power_.limiter.superviseGridReading(now)) note(*silence);
    }

    // What the hub's limiter and its answer to the consumer hold, for a P3 failure.
    std::string grants() {
        // Empty unless the log is kept. In the text, -1 W stands for a limit or load that the
        // limiter does not have.
        if (!options_.keepLog) return {};
        const auto& limiter = power_.limiter;
        std::string out = fmt::format("; limiter: site {:.0f} W, other {:.0f} W, granted {:.0f} W",
                                      limiter.siteLimit().value_or(-1.0), limiter.otherLoad().value_or(-1.0),
                                      limiter.grantedGridPower());
        if (const auto& r = power_.consumer->lastResponse())
            out += fmt::format("; assigned {:.1f}-{:.1f} A, {:.0f}-{:.0f} W", r->assignedCurrentRange.first,
                               r->assignedCurrentRange.second, r->assignedPowerRange.first, r->assignedPowerRange.second);
        return out;
    }

    double dcPower() { return power_.batteryVoltage() * power_.batteryCurrent(); }
    double batteryCurrent() { return power_.batteryCurrent(); }

    void check(double dt) {
        // Each time is compared on the loop that recorded it: stoppedAt_ with the bench clock;
        // commandedAt_, hubLostAt_ and boundChangedAt_ with the power clock.
        const double now = bench_.loop.monotonic();
        const double pnow = power_.loop.monotonic();
        // P1: the charge controller's command and the current at the plug within a transaction
        // authorized for the vehicle's session.
        const bool commanded = unit_.outputEnable && unit_.fComCurrent > 0.5;
        if (commanded) {
            const auto running = cpc_->getSessions({.plug = kPlug, .sessionState = Sessions::TRANSACTION_RUNNING_STATES});
            const std::uint64_t sessionId = ev_ ? ev_->result().sessionId : 0;
            if (!running) return fail("P1 no current without a transaction", fmt::format("{:.1f} A commanded with no transaction", unit_.fComCurrent));
            auto it = authorizedFor_.find(running->sessionId);
            if (it == authorizedFor_.end())
                return fail("P1 no current without a transaction", "current in a transaction the card never authorized");
            // An authorization given before the vehicle had a session is bound to the first one
            // that draws current. If 0 was stored and session 1a is seen here, a later session 2b
            // in the same transaction breaks P1.
            if (it->second == 0 && sessionId != 0) it->second = sessionId;
            if (it->second != sessionId)
                return fail("P1 no current without a transaction",
                            fmt::format("current for vehicle session {:x} in the transaction authorized for {:x}", sessionId,
                                        it->second));
            if (stoppedAt_ && now - *stoppedAt_ > kStopBound)
                return fail("P1 no output after a stop", fmt::format("{:.1f} A commanded {:.0f} s after the charger's stop",
                                                                     unit_.fComCurrent, now - *stoppedAt_));
        }
        // From here on the measured current at the plug counts, not the command, so output that
        // persists after the controller has given it up is found too.
        const double amps = batteryCurrent();
        if (amps > 0.5) chargingSeconds_ += dt;
        if (amps > 0.5 && pnow - commandedAt_ > kStopBound)
            return fail("P1 no output after a stop",
                        fmt::format("{:.1f} A at the plug {:.1f} s after the charge controller's command ended", amps,
                                    pnow - commandedAt_));
        // The consumer may go on for its own link loss bound; one more second is allowed for the
        // current to fall.
        if (amps > 0.5 && hubLostAt_ &&
            pnow - *hubLostAt_ > sim::SimPowerConsumerOptions{}.linkLossBound + 1.0)
            return fail("P1 no output after a fault",
                        fmt::format("{:.1f} A at the plug {:.1f} s after the hub link was lost", amps, pnow - *hubLostAt_));

        // P3, on each virtual second's mean power (a unit joining the charge may overshoot for
        // a moment while its limit ramps): the plug's power within its limit and within the
        // site's connection less the other load the meter last told (silence never raises it).
        energy_ += dcPower() * dt;
        // Energy and time are summed until a full second is reached, normally twenty steps of 0.05
        // s. Half a second at 20 kW and half at 10 kW thus count as 15 kW.
        secondSpan_ += dt;
        if (secondSpan_ < 1.0 - 1e-9) return;
        const double p = energy_ / secondSpan_;
        energy_ = 0.0;
        secondSpan_ = 0.0;
        // The sums are already reset here, so a second that ends within the settling window is
        // dropped and does not weigh on the next one.
        if (pnow - boundChangedAt_ < kSettle) return;
        // 2 % and 200 W of tolerance: a 7000 W limit is broken above 7340 W, and a 0 W limit above
        // 200 W.
        if (plugLimit_ && p > *plugLimit_ * 1.02 + 200.0)
            return fail("P3 within the limits", fmt::format("{:.0f} W at the plug over its {:.0f} W limit{}", p,
                                                            *plugLimit_, grants()));
        if (siteCurrent_) {
            // With no reading accepted yet the other load counts as zero. If it is larger than the
            // connection, the difference is negative and the test below takes it as 0 W, which
            // leaves just the 200 W of tolerance.
            const double site = *siteCurrent_ * kPhases - knownOther_.value_or(0.0);
            if (p > std::max(0.0, site) * 1.02 + 200.0)
                return fail("P3 within the limits",
                            fmt::format("{:.0f} W at the plug over the site's {:.0f} W left beside {:.0f} W{}", p, site,
                                        knownOther_.value_or(0.0), grants()));
        }
    }

    // P6: every fault lifted, every peer behaving, no limit: a new session on the plug charges
    // within 120 s.
    void closingPhase() {
        // Pending calls are cancelled and their effects made good directly, so no timer from the
        // schedule fires in the middle of this phase. Stepped wall clocks are left as they are:
        // the charger has to charge with them too.
        reconnectCall_.cancel();
        for (auto& call : glitchCalls_) call.cancel();
        for (int slot : {1, 2}) power_.cabinet->board(power_.boardId)->setFeedbackLost(slot, false);
        for (int address : {1, 2, 3, 4}) power_.cabinet->module(address)->setSilent(false);
        hubBack();
        meterSilent_ = false;
        meterDelay_ = 0.0;
        otherLoad_ = 0.0;
        siteCurrent_.reset();
        power_.limiter.setGridConnectionCurrent(std::nullopt);
        plugLimit_.reset();
        power_.consumer->setPowerLimit(std::nullopt);
        stoppedAt_.reset();
        authHold_ = false;
        note("closing phase");
        // The old vehicle leaves and 15 s pass before the new one arrives, so the last session can
        // wind down. The checks go on meanwhile and can still end the run.
        if (pluggedIn_) unplug();
        pass(15.0);
        if (broken_) return;
        pluggedIn_ = true;
        controller_->plugIn();
        connect(0);
        const double start = bench_.loop.monotonic();
        while (!broken_ && bench_.loop.monotonic() - start < kLockoutBound) {
            pass(0.5);
            // Both the measured and the commanded current must exceed 5 A, so leftover current or
            // a command that the power path does not follow is no success.
            if (batteryCurrent() > 5.0 && unit_.fComCurrent > 5.0) return;
        }
        if (!broken_)
            fail("P6 no lockout", fmt::format("no charge {:.0f} s after every fault was lifted: plug {}, vehicle {}; {}",
                                              kLockoutBound, controller_->getGenericState(),
                                              ev_ ? ev_->result().step : std::string("none"), power_.describe()));
    }

    // The first failure wins; later ones are often only its consequences and would hide where the
    // trouble began.
    void fail(std::string promise, std::string detail) {
        if (!broken_) broken_ = Broken{std::move(promise), std::move(detail)};
    }
    // Stamped with the bench loop's clock, also for notes that come from the power side.
    void note(std::string line) {
        if (!options_.keepLog) return;
        trace_.push_back(fmt::format("{:9.2f} {}", bench_.loop.monotonic(), line));
    }

    // The voltage asked of the power path with each request (V). Only the current follows the
    // vehicle's demand.
    static constexpr double kVoltage = 420.0;

    // Carries the vehicle's bytes to the charger. The other direction is the stream handler that
    // connect() attaches.
    struct ToCharger : sim::BytePipe {
        World* self = nullptr;
        void write(const uint8_t* data, size_t length) override {
            self->controller_->host().tcpServer().receiveFromStream({data, length});
        }
    };
    // A meter reading on its way. The load beside the charger travels with it so that, on arrival,
    // the world knows what the limiter could have learned from it.
    struct Reading {
        double arrives;     // monotonic
        double measuredAt;  // monotonic
        double measuredAtWall;
        double amps;
        double other;
    };

    RunOptions options_;
    // Members are destroyed in reverse order, so the two benches, with the loops that later
    // members use, must stay declared ahead of them.
    powerpath::PowerPathBench power_;
    vltest::HostBench bench_;
    vltest::RecordingQca qca_;
    vltest::LoopbackPlug plug_{kPlug};
    // Holds the feature flag on for as long as the world lives; it stands before controller_ and
    // cpc_ so that it is in force when the constructor creates them.
    framework::FeatureFlags::ScopedOverride externalPayment_{"ENABLE_CCS_EXTERNAL_PAYMENT", true};
    cpctest::EventLog cpcEvents_;
    std::shared_ptr<cpctest::RecordingOcppController> ocpp_ =
        std::make_shared<cpctest::RecordingOcppController>(cpcEvents_);
    sim::SimPowerUnit unit_{bench_.loop,
                            sim::SimPowerUnitOptions{.readyDelay = 0.3, .ratedPower = 50000, .ratedCurrent = 125}};
    std::unique_ptr<sim::SimCcsChargeController> controller_;
    std::unique_ptr<cpctest::TestAmbrel> cpc_;
    ToCharger pipe_;
    std::unique_ptr<sim::SimEv> ev_;

    std::optional<Broken> broken_;
    std::size_t event_ = 0;
    std::vector<std::string> trace_;
    bool pluggedIn_ = false;
    std::uint64_t pausedId_ = 0;
    // Charge point controller session -> the vehicle's SessionID its card authorized (0: the
    // next one set up).
    std::map<std::string, std::uint64_t> authorizedFor_;
    std::optional<double> stoppedAt_;
    bool authHold_ = false;
    std::optional<double> waitingSince_;
    std::optional<double> hubLostAt_;
    framework::DelayedCall reconnectCall_;
    framework::TaskPtr switchBoot_;
    std::vector<framework::DelayedCall> glitchCalls_;
    double requested_ = 0.0;
    // Far in the past, so that current without any earlier command breaks P1 at once, and the
    // first power report and meter reading are due at the first step.
    double commandedAt_ = -1e9;
    double reportedAt_ = -1e9;
    double measuredAt_ = -1e9;
    bool meterSilent_ = false;
    double meterDelay_ = 0.0;
    double otherLoad_ = 0.0;
    std::vector<Reading> readings_;
    std::optional<double> knownOther_;
    double knownOtherAt_ = 0.0;
    std::optional<double> siteCurrent_;
    std::optional<double> plugLimit_;
    double boundChangedAt_ = 0.0;
    double chargingSeconds_ = 0.0;
    double energy_ = 0.0;  // W s at the plug in the present second
    double secondSpan_ = 0.0;
};

}  // namespace

// The names must match those tested in apply(), where an unknown one does nothing, and the third
// value matches the number of choices that apply() makes from the argument. Only "relayGlitch"
// uses the plug, hence its true. The list is static because draw() passes on its address.
const std::vector<EventKind>& eventKinds() {
    static const std::vector<EventKind> kinds = {
        // vehicle
        {"plugIn", 14, 1, false},
        {"plugOut", 4, 1, false},
        {"evStop", 3, 1, false},
        {"pause", 3, 1, false},
        {"resume", 5, 1, false},
        {"newSession", 6, 1, false},
        {"pilot", 2, 3, false},  // B, E, F
        {"evNotReady", 1, 1, false},
        {"evError", 1, 3, false},
        {"evSilent", 1, 1, false},
        // the authorization and the charger's stop
        {"card", 3, 1, false},
        {"authHold", 4, 3, false},  // 0: the authorization answers nothing; else it answers again
        {"stop", 2, 1, false},
        // hub and power stack
        {"hubBlip", 3, 3, false},
        {"hubRestart", 1, 1, false},
        {"relayGlitch", 3, 3, true},  // plug: the relay slot
        {"unitSilent", 2, 2, false},
        {"unitBack", 3, 1, false},
        // grid and site
        {"gridSilent", 2, 1, false},
        {"gridLate", 2, 3, false},
        {"gridNormal", 2, 1, false},
        {"otherLoad", 4, 4, false},
        {"siteLimit", 3, 4, false},
        {"plugLimit", 3, 4, false},
        // time
        {"clockStep", 2, 4, false},
    };
    return kinds;
}

// Draws a schedule from this world's kinds and waits. The plug comes out as 1 or 2, which only
// selects a relay slot, as the world has a single plug.
Schedule draw(std::uint64_t seed, int events, double hours) {
    const DrawRules rules{.kinds = &eventKinds(),
                          .waits = {std::begin(kWaits), std::end(kWaits)},
                          .waitWeights = {std::begin(kWaitWeights), std::end(kWaitWeights)},
                          .plugOf = [](const std::string&, std::uint64_t drawn) { return 1 + static_cast<int>(drawn % 2); }};
    return explorer::draw(rules, seed, events, hours);
}

Schedule parseRows(const std::string& text) { return explorer::parseRows(text, eventKinds()); }

// Each run gets its own World, so nothing carries over from one schedule to the next.
Outcome run(const Schedule& schedule, const RunOptions& options) {
    World world(options);
    return world.run(schedule);
}

// Candidates are replayed with default options and not with those of the run that failed. The full
// name picks this namespace's run().
Schedule shorten(const Schedule& schedule, const std::string& wanted, int maxRuns) {
    return explorer::shorten(schedule, wanted, [](const Schedule& s) { return explorer::power::run(s, RunOptions{}); }, maxRuns);
}

}  // namespace explorer::power
