/*
 * Simulates a set of charging plugs that react to router messages, to plug actions and to direct
 * calls standing for the vehicle or for hardware faults. After construction, the methods here move
 * a plug's state through changeState, which first accounts for the energy drawn so far, then
 * switches the power source and sends the change. Errors take a second path: a setter or clearer
 * alters what the plug holds, and followErrors derives the error word and the state from it.
 * Energy is integrated lazily, so code that alters the power, the register or the state calls
 * advanceEnergy beforehand. Timers and router handlers share a weak reference to alive_, which
 * tells them whether the controller still exists.
 */
#include "sim/plugcontroller/SimPlugController.hpp"

#include "domain/ChargeEndCauses.hpp"
#include "domain/ControlMessages.hpp"
#include "domain/ErrorCodes.hpp"
#include "domain/GridLimitMessages.hpp"
#include "domain/PlugStateChangedMessage.hpp"
#include "domain/PlugStatistics.hpp"
#include "domain/PlugValuesMessage.hpp"
#include "domain/ReadyToReceivePlugValuesMsg.hpp"
#include "domain/WebCommandMessages.hpp"

#include "framework/messaging/Router.hpp"
#include "sim/plugcontroller/VehiclePresenceFile.hpp"

#include <algorithm>
#include <stdexcept>

namespace sim {

using domain::PLUG_ACTION;
using domain::PlugValues;

namespace {

// The states of a session's energy transfer, which a stop or an unplugging ends.
bool transferring(const std::string& state) {
    // Session stop and charging end are left out: the power is already off there, so neither a
    // stop nor an unplugging has a transfer left to end.
    return state == PlugValues::S_CURRENT_DEMAND || state == PlugValues::S_PRECHARGE ||
           state == PlugValues::S_CABLE_CHECK;
}

}  // namespace

SimPlugController::SimPlugController(framework::Loop& loop, framework::Router& router,
                                     std::vector<SimPlug> plugs, SimPlugControllerOptions options)
    : loop_(loop), router_(router), options_(options) {
    for (auto& setup : plugs) {
        Plug plug;
        plug.values.genericControllerState = setup.initialState;
        plug.values.ChrgControllerState = setup.initialState;
        plug.values.connectorId = setup.connectorId;
        plug.values.type = setup.type;
        // An AC rating becomes a current per phase, with three phases of 230 V: 22080 W / 690 V
        // gives 32 A. A DC plug gives its rating in W as it is.
        if (setup.reportsRating && setup.type == PlugValues::PLUG_TYPE_AC)
            plug.values.AvailableCurrent = setup.chargingPower / (3 * 230.0);
        else if (setup.reportsRating)
            plug.values.MaxPower = setup.chargingPower;
        plug.values.bIsLockMaster = setup.lockMaster;
        plug.energyRegister = EnergyRegisterFile(setup.energyFile);
        // The configured total is handed over as the value to start from when the register file
        // supplies none.
        plug.values.statistics[domain::PlugStatistics::ENERGY_TOTAL] =
            plug.energyRegister.total(setup.energyTotal);
        // A vehicle found at the start is set up directly instead of through plugIn, so no message
        // goes out. Only a plug that starts ready moves on to the authorization; one that starts
        // unavailable keeps its state, and the later set-available action sees vehicleConnected
        // and picks the authorization then.
        plug.vehicleConnected = vehicleKeptIn(setup.vehicleFile);
        if (plug.vehicleConnected) {
            plug.values.CPState = "B";
            plug.values.bIsLocked = true;
            if (setup.initialState == PlugValues::S_READY) {
                plug.values.genericControllerState = PlugValues::S_CONTRACT_AUTH;
                plug.values.ChrgControllerState = PlugValues::S_CONTRACT_AUTH;
            }
        }
        // Moved only after the lines above have read from setup, and before updateErrorWord, which
        // looks for the fixed error in plug.setup.
        plug.setup = std::move(setup);
        updateErrorWord(plug);
        // Without this the first advanceEnergy would count from 0.0 on the monotonic clock, and a
        // plug starting in current demand would be credited with all that time.
        plug.lastUpdate = loop_.monotonic();
        plugs_.push_back(std::move(plug));
    }
    // The callbacks capture this, and nothing here unregisters the handlers. They hold only a weak
    // pointer, so lock() yields null once the controller's own shared pointer is gone; capturing
    // the shared pointer itself would keep it alive for good.
    auto alive = std::weak_ptr<bool>(alive_);
    router_.registerHandler<domain::ReadyToReceivePlugValuesMsg>(
        [this, alive](const domain::ReadyToReceivePlugValuesMsg&) {
            if (!alive.lock()) return;
            // From now on changeState sends the values ahead of each change; before the first
            // request it only brings the energy up to date.
            asked_ = true;
            publishValues();
            // One chain of timers is enough: a second request is answered at once by the call
            // above but starts no further chain, which would double the publishing rate.
            if (!publishing_ && options_.publishInterval > 0) {
                publishing_ = true;
                schedulePublish();
            }
        });
    router_.registerHandler<domain::PlugAction>([this, alive](const domain::PlugAction& action) {
        // A lost action returns before onAction, so it does not show up in receivedActions()
        // either. handleAction goes to onAction directly and is not subject to this filter.
        if (!alive.lock() || (options_.losesAction && options_.losesAction(action))) return;
        onAction(action);
    });
    // A plug that charges at its fixed power holds the charging profiles' limit itself (one that
    // draws from a power source has it held there).
    router_.registerHandler<domain::PlugPowerLimitMsg>([this, alive](const domain::PlugPowerLimitMsg& m) {
        if (!alive.lock()) return;
        for (auto& plug : plugs_) {
            if (plug.setup.name != m.plugName) continue;
            advanceEnergy();  // the energy so far at the power drawn so far
            // A negative limit counts as zero, so -500 W stops the energy flow without a state
            // change; a message without a limit lifts the earlier one.
            plug.powerLimit = m.powerLimit ? std::optional(std::max(*m.powerLimit, 0.0)) : std::nullopt;
        }
    });
    // The residual-current devices reset, as the service interface asks it of every plug board.
    router_.registerHandler<domain::ResetRCDMsg>([this, alive](const domain::ResetRCDMsg&) {
        if (!alive.lock()) return;
        for (auto& plug : plugs_)
            if (plug.errors.resetResidualCurrent()) followErrors(plug);
    });
    router_.registerHandler<domain::CpStateMessage>([this, alive](const domain::CpStateMessage& m) {
        if (!alive.lock()) return;
        for (auto& plug : plugs_) {
            if (plug.setup.name != m.plugName) continue;
            // Only a change of presence acts. When the pilot goes from B to C, vehicleConnected is
            // already set and plugIn is not run again, which would reset the charge end cause in
            // the middle of the session.
            const auto connected = domain::vehicleConnectedAt(m.cpState);
            if (connected == true && !plug.vehicleConnected) plugIn(m.plugName);
            if (connected == false && plug.vehicleConnected) plugOut(m.plugName);
        }
    });
}

SimPlugController::~SimPlugController() {
    *alive_ = false;
    // The pending calls refer to this controller, so they are cancelled before its members go.
    publishTimer_.cancel();
    for (auto& plug : plugs_) plug.sessionStopCall.cancel();
}

// callLater runs its function once, so the callback arms the next call itself, after publishing.
// The interval is therefore counted from the end of one publication to the next.
void SimPlugController::schedulePublish() {
    publishTimer_ =
        loop_.callLater(options_.publishInterval, [this, alive = std::weak_ptr<bool>(alive_)] {
            if (!alive.lock()) return;
            publishValues();
            schedulePublish();
        });
}

// Names are matched by a linear search, and an unknown one throws. The reference stays valid
// because plugs_ grows only in the constructor. onAction does its own search, since an action for
// an unknown plug must be ignored instead.
SimPlugController::Plug& SimPlugController::find(const std::string& plug) {
    for (auto& p : plugs_)
        if (p.setup.name == plug) return p;
    throw std::out_of_range("no simulated plug " + plug);
}

const SimPlugController::Plug& SimPlugController::find(const std::string& plug) const {
    for (const auto& p : plugs_)
        if (p.setup.name == plug) return p;
    throw std::out_of_range("no simulated plug " + plug);
}

const domain::PlugValues& SimPlugController::values(const std::string& plug) const {
    return find(plug).values;
}

// Writing a state through this reference bypasses changeState: no message is sent and the power
// source is neither started nor stopped.
domain::PlugValues& SimPlugController::mutableValues(const std::string& plug) {
    return find(plug).values;
}

// Credits each plug with the time since its last update at the power that applies now. It must
// therefore run before a limit, state or register changes; run afterwards, it would count the past
// interval under the new conditions.
void SimPlugController::advanceEnergy() {
    // The energy a meter counts runs on the monotonic clock: a step of the wall clock adds none.
    const double now = loop_.monotonic();
    for (auto& plug : plugs_) {
        const double dt = now - plug.lastUpdate;
        // Moved on for idle plugs too, so that the idle time is not counted as charging once
        // current demand begins.
        plug.lastUpdate = now;
        if (plug.values.genericControllerState == PlugValues::S_CURRENT_DEMAND) {
            // With 50000 W of charging power and a limit of 11000 W the plug draws 11000 W; a
            // limit above the charging power changes nothing. A power source replaces this figure
            // with its own output, which is not limited here.
            double power = std::min(plug.setup.chargingPower, plug.powerLimit.value_or(plug.setup.chargingPower));
            if (plug.source.output) {
                const auto [voltage, current] = plug.source.output();
                power = voltage * current;
            }
            plug.values.MeasuredPower = power;
            // Watts times seconds, divided by 3600, gives Wh: 50000 W over 36 s adds 500 Wh.
            const double wh = power * dt / 3600.0;
            plug.values.Energy += wh;
            // A plug without a register (a test took it away) grows none.
            auto total = plug.values.statistics.find(domain::PlugStatistics::ENERGY_TOTAL);
            if (total != plug.values.statistics.end() && !plug.registerStalled) total->second += wh;
        } else {
            plug.values.MeasuredPower = 0.0;
        }
    }
}

void SimPlugController::saveEnergyTotals() {
    for (auto& plug : plugs_)
        if (auto total = plug.values.statistics.find(domain::PlugStatistics::ENERGY_TOTAL);
            total != plug.values.statistics.end())
            plug.energyRegister.save(total->second);
}

void SimPlugController::keepVehiclePresence(const Plug& plug) {
    keepVehicleIn(plug.setup.vehicleFile, plug.vehicleConnected, plug.setup.name);
}

// The order matters: the energy is brought up to now, the registers are written to their files,
// and only then does the message leave. A total that others have seen has thus been handed to the
// register file first.
void SimPlugController::publishValues() {
    advanceEnergy();
    saveEnergyTotals();
    domain::PlugValuesMessage message;
    for (auto& plug : plugs_) {
        // Each message gets its own copy, so a receiver that keeps the record does not see it
        // change as the plug goes on.
        auto values = std::make_shared<PlugValues>(plug.values);
        if (plug.misread) {
            // Only the copy carries the misreading, and it is dropped after one use. With the
            // register at 12000 Wh and a misreading of 0, this message says 0 and the next one
            // says 12000 plus what was charged since.
            values->statistics[domain::PlugStatistics::ENERGY_TOTAL] = *plug.misread;
            plug.misread.reset();
        }
        message.plugValues.insert_or_assign(plug.setup.name, std::move(values));
    }
    router_.send(std::move(message));
}

void SimPlugController::misreadRegister(const std::string& plug, double reading) {
    find(plug).misread = reading;
}

void SimPlugController::setRegister(const std::string& name, double total) {
    auto& plug = find(name);
    // Puts the energy drawn so far on the old total. Otherwise the next update would add it to the
    // new one: 36 s at 50000 W would show as 500 Wh too much.
    advanceEnergy();
    plug.values.statistics[domain::PlugStatistics::ENERGY_TOTAL] = total;
    plug.energyRegister.save(total);
}

void SimPlugController::stallRegister(const std::string& name, bool stalled) {
    // Settles the interval under the old setting. A register that is released resumes from its
    // held reading, and the energy of the stalled time is never added to it.
    advanceEnergy();
    find(name).registerStalled = stalled;
}

void SimPlugController::setState(const std::string& plug, const std::string& genericState,
                                 const std::optional<std::string>& chrgState) {
    changeState(find(plug), genericState, chrgState);
}

// The common path for a state move. Callers set the end cause, the lock and the error word
// beforehand, because the message built at the end copies the cause and the word from the plug's
// values. It does not check whether the state differs, so calling it with the present state sends
// a fresh message on purpose.
void SimPlugController::changeState(Plug& plug, const std::string& genericState,
                                    const std::optional<std::string>& chrgState) {
    // The values up to this moment go first (once they were asked for): what the state change
    // starts or ends reads them.
    if (asked_)
        publishValues();
    else
        advanceEnergy();
    plug.values.genericControllerState = genericState;
    plug.values.ChrgControllerState = chrgState.value_or(genericState);
    // The power ends with the current demand, not at the next values.
    if (genericState != PlugValues::S_CURRENT_DEMAND) plug.values.MeasuredPower = 0.0;
    // The power source follows the current demand (after the state moved: a source that ends
    // by itself may stop the charge again).
    const bool demand = genericState == PlugValues::S_CURRENT_DEMAND;
    // Compared with drawing so that start and stop alternate: moving between two states without
    // demand does not stop the source again. A plug without a source keeps drawing at false.
    if (demand != plug.drawing && plug.source.start) {
        // Set before the source is called, so a source that changes the state from within start
        // finds the plug drawing and gets its stop.
        plug.drawing = demand;
        if (demand) {
            // The current follows from the power and the voltage: 50000 W at 420 V asks for about
            // 119 A.
            plug.source.start(plug.setup.demandVoltage, plug.setup.chargingPower / plug.setup.demandVoltage);
        } else {
            plug.source.stop();
        }
    }
    domain::PlugStateChangedMessage message;
    message.plug = plug.setup.name;
    // Read from the values and not from the arguments, since the source may have moved the state
    // on in the meantime.
    message.newGenericState = plug.values.genericControllerState;
    message.newState = plug.values.ChrgControllerState;
    message.chargeEndCause = plug.values.ChargeEndCause;
    message.lastErrorCode = plug.values.LastErrorCode;
    router_.send(std::move(message));
}

void SimPlugController::setPowerSource(const std::string& plug, PowerSource source) {
    find(plug).source = std::move(source);
}

bool SimPlugController::vehicleConnected(const std::string& plug) const { return find(plug).vehicleConnected; }

// Only a ready plug moves on to the authorization. In other states the presence is merely
// recorded, and the later way out of a reservation, an error or unavailability reads
// vehicleConnected to choose the authorization over ready.
void SimPlugController::plugIn(const std::string& name) {
    auto& plug = find(name);
    plug.vehicleConnected = true;
    plug.values.CPState = "B";
    keepVehiclePresence(plug);
    // Clears the cause left by the previous session, which the state message below would otherwise
    // repeat.
    plug.values.ChargeEndCause = std::string(domain::ChargeEndCauses::NO_END_CAUSE);
    if (plug.values.genericControllerState == PlugValues::S_READY) {
        plug.values.bIsLocked = true;
        changeState(plug, PlugValues::S_CONTRACT_AUTH);
    } else if (plug.values.genericControllerState == PlugValues::S_RESERVED) {
        // The vehicle waits in the reservation until the plug is released for it.
        plug.values.bIsLocked = true;
    }
}

// The outcome depends on how far the session got. During a transfer the charge ends first; at
// session stop or charging end the plug keeps its state and waits; otherwise it becomes ready,
// unless an error or unavailability holds it.
void SimPlugController::plugOut(const std::string& name) {
    auto& plug = find(name);
    plug.vehicleConnected = false;
    plug.values.CPState = PlugValues::CP_STATE_A;
    keepVehiclePresence(plug);
    plug.values.bIsLocked = false;
    // A reference into the values, so it follows each state change; the branches below return
    // after they have made one.
    const std::string& state = plug.values.genericControllerState;
    if (transferring(state)) {
        plug.values.ChargeEndCause = std::string(domain::ChargeEndCauses::END_PLUGGED_OUT);
        // Remembered for the transaction-finished action, which then makes the plug ready instead
        // of leaving it awaiting an unlock that no vehicle needs.
        plug.unpluggedWhileCharging = true;
        changeState(plug, PlugValues::S_CHARGING_END);
        return;
    }
    // The transaction is still being finished: the plug waits for that, and says it waits
    // without its vehicle now (a transaction kept at the charging end ends on that).
    if (state == PlugValues::S_CHARGING_END || state == PlugValues::S_SESSION_STOP) {
        plug.unpluggedWhileCharging = true;
        // A copy, because changeState assigns to the very field that state refers to.
        const std::string waiting = state;
        changeState(plug, waiting, plug.values.ChrgControllerState);
        return;
    }
    // Reached only when no transaction is waiting to be finished. In the branches above the
    // session energy stays readable, and the transaction-finished action resets it.
    plug.values.Energy = 0.0;
    // An error set without persistence leaves with the vehicle.
    if (plug.errors.clearNonPersistent()) {
        followErrors(plug);
        return;
    }
    if (domain::isIn(state, PlugValues::ERROR_STATES) || state == PlugValues::S_UNAVAILABLE) return;
    becomeReady(plug);
}

void SimPlugController::stopCharging(const std::string& name) {
    auto& plug = find(name);
    // The vehicle's own stop goes straight to charging end, without the session stop and its delay
    // that a stop from the charger passes through.
    if (plug.values.genericControllerState != PlugValues::S_CURRENT_DEMAND) return;
    plug.values.ChargeEndCause = std::string(domain::ChargeEndCauses::END_EV_SESSION_STOP);
    changeState(plug, PlugValues::S_CHARGING_END);
}

// The common way back to ready after an unplugging, a finished transaction or a cleared error, so
// an unavailability that was put off takes effect whichever of them comes last.
void SimPlugController::becomeReady(Plug& plug) {
    if (plug.values.goToUnavailableAfterReadyState) {
        // Ready without the vehicle, then out of service as asked.
        plug.values.goToUnavailableAfterReadyState = false;
        plug.values.bAvailablePerSetting = false;
        changeState(plug, PlugValues::S_READY);
        changeState(plug, PlugValues::S_UNAVAILABLE);
    } else {
        changeState(plug, PlugValues::S_READY);
    }
}

domain::PlugSelfTest SimPlugController::selfTest(const std::string& name) {
    using Outcome = domain::PlugSelfTest::Outcome;
    auto& plug = find(name);
    if (plug.setup.type != PlugValues::PLUG_TYPE_CHADEMO) return {};
    // A copy, since it is returned as the detail of a skipped test.
    const std::string state = plug.values.genericControllerState;
    // A plug in an error state is tested only if an earlier test failed; one that is there solely
    // for another error is skipped.
    const bool idle = state == PlugValues::S_READY ||
                      (plug.selfTestFailed && domain::isIn(state, PlugValues::ERROR_STATES));
    if (!idle) return {.outcome = Outcome::SKIPPED, .detail = state};
    // The configured fault is named first, then the vehicle, then the power; only the first one
    // found is reported.
    std::string fault = plug.setup.selfTestFault;
    if (fault.empty() && plug.vehicleConnected) fault = "a vehicle is connected";
    if (fault.empty() && plug.drawing) fault = "power is drawn";
    if (fault.empty()) {
        if (plug.selfTestFailed) {
            // A pass takes back what the failed test set, and only that: a plug that holds
            // another error stays out of use.
            plug.selfTestFailed = false;
            followErrors(plug);
        }
        return {.outcome = Outcome::PASSED};
    }
    // Held apart from the errors set from outside: no clear lifts it while the fault lasts.
    if (!plug.selfTestFailed) {
        plug.selfTestFailed = true;
        followErrors(plug);
    }
    return {.outcome = Outcome::FAILED, .detail = fault};
}

void SimPlugController::setSelfTestFault(const std::string& name, std::string fault) {
    find(name).setup.selfTestFault = std::move(fault);
}

void SimPlugController::sendEvent(const std::string& name, const std::string& event) {
    if (event != PlugValues::E_STOP_CHARGING_NOW) return;
    auto& plug = find(name);
    if (plug.eventsLost) return;
    const std::string& state = plug.values.genericControllerState;
    if (transferring(state) || state == PlugValues::S_SESSION_STOP) {
        // Keeps the call of this session from firing into a later one that has reached session
        // stop again by then.
        plug.sessionStopCall.cancel();
        changeState(plug, PlugValues::S_CHARGING_END);
    }
}

void SimPlugController::setEventsLost(const std::string& name, bool lost) { find(name).eventsLost = lost; }

// Enters session stop, which ends the power at once, and schedules the vehicle's answer. Without a
// configured time no answer comes, and the plug stays there until something else moves it, such as
// the stop event or a finished transaction.
void SimPlugController::stopSession(Plug& plug) {
    changeState(plug, PlugValues::S_SESSION_STOP);
    if (!options_.sessionStopTime) return;
    plug.sessionStopCall.cancel();
    plug.sessionStopCall =
        loop_.callLater(*options_.sessionStopTime,
                        [this, name = plug.setup.name, alive = std::weak_ptr<bool>(alive_)] {
                            if (!alive.lock()) return;
                            auto& stopped = find(name);
                            // Within the delay the plug may have moved on, for instance into an
                            // error or to ready; then the late answer must not pull it back to
                            // charging end.
                            if (stopped.values.genericControllerState == PlugValues::S_SESSION_STOP)
                                changeState(stopped, PlugValues::S_CHARGING_END);
                        });
}

// Rebuilds the word from three sources: the errors set from outside, the failed self test and the
// fixed error. Because the bits are combined with OR, clearing the malfunction from outside leaves
// its bit in place while the self test still holds it.
bool SimPlugController::updateErrorWord(Plug& plug) {
    std::int64_t word = plug.errors.word();
    if (plug.selfTestFailed) word |= SimPlugErrors::bit(domain::ErrorCodes::ERROR_INTERNAL_MALFUNCTION);
    if (plug.setup.fixedError && SimPlugErrors::valid(*plug.setup.fixedError))
        word |= SimPlugErrors::bit(*plug.setup.fixedError);
    plug.values.LastErrorCode = word;
    plug.values.ErrorCode = word;
    return word != 0;
}

// Call this after changing what the plug holds. With an error left, the plug enters an error
// state, which also ends a running transfer; a persistent or fixed error takes precedence over a
// temporary one.
void SimPlugController::followErrors(Plug& plug) {
    if (updateErrorWord(plug)) {
        // Also within the error states: the change carries the new word.
        changeState(plug, plug.errors.anyPersistent() || plug.setup.fixedError
                              ? PlugValues::S_PERMANENT_ERROR
                              : PlugValues::S_ERROR);
        return;
    }
    // Nothing is held and the plug is in no error state, so there is nothing to leave and a
    // running session goes on undisturbed.
    if (!domain::isIn(plug.values.genericControllerState, PlugValues::ERROR_STATES)) return;
    // The availability setting decides first, then the vehicle. A plug whose vehicle stayed
    // through the error returns to the authorization, not to the charge that the error ended.
    if (!plug.values.bAvailablePerSetting)
        changeState(plug, PlugValues::S_UNAVAILABLE);
    else if (plug.vehicleConnected)
        changeState(plug, PlugValues::S_CONTRACT_AUTH);
    else
        becomeReady(plug);
}

void SimPlugController::setError(Plug& plug, const domain::PlugAction& action) {
    // A code the word has no bit for sets nothing: there would be no clear for it.
    if (!plug.errors.set(action.errorCode, action.persistentError)) return;
    followErrors(plug);
}

void SimPlugController::setFaultInput(const std::string& name, FaultInput input, bool active) {
    auto& plug = find(name);
    if (plug.errors.setInput(input, active)) followErrors(plug);
}

void SimPlugController::clearError(Plug& plug, int code) {
    if (plug.errors.clear(code)) followErrors(plug);
}

void SimPlugController::onAction(const domain::PlugAction& action) {
    // Recorded before the plug is looked up, so actions naming an unknown plug are kept as well.
    actions_.push_back(action);
    Plug* found = nullptr;
    for (auto& p : plugs_)
        if (p.setup.name == action.plug) found = &p;
    if (!found) return;
    Plug& plug = *found;
    auto& pv = plug.values;
    // Follows the plug's state as it changes; the branches test it before they call changeState.
    const std::string& state = pv.genericControllerState;
    const std::string& a = action.action;

    if (a == PLUG_ACTION::SET_AVAILABLE_ACTION) {
        // Read before the flag is cleared: it tells whether there was a postponed request to take
        // back.
        const bool wasPending = pv.goToUnavailableAfterReadyState;
        pv.bAvailablePerSetting = true;
        pv.goToUnavailableAfterReadyState = false;
        if (state == PlugValues::S_UNAVAILABLE || state == PlugValues::S_BOOT)
            changeState(plug,
                        plug.vehicleConnected ? PlugValues::S_CONTRACT_AUTH : PlugValues::S_READY);
        else if (wasPending && asked_)
            publishValues();  // the request taken back shows at once
    } else if (a == PLUG_ACTION::SET_UNAVAILABLE_ACTION) {
        // A plug with a vehicle (in a session, or waiting for its authorization) takes the
        // request for later and stays available until the vehicle has left.
        if (state == PlugValues::S_READY || state == PlugValues::S_RESERVED ||
            state == PlugValues::S_BOOT) {
            pv.bAvailablePerSetting = false;
            changeState(plug, PlugValues::S_UNAVAILABLE);
        } else if (state != PlugValues::S_UNAVAILABLE &&
                   !domain::isIn(state, PlugValues::ERROR_STATES)) {
            pv.goToUnavailableAfterReadyState = true;
            if (asked_) publishValues();  // the request taken for later shows at once
        } else {
            // In an error state only the setting is noted, and followErrors reads it once the last
            // error has gone: the plug then becomes unavailable instead of ready.
            pv.bAvailablePerSetting = false;
        }
    } else if (a == PLUG_ACTION::UNLOCK_ACTION) {
        // A plug is never unlocked under load: a charging session stops first.
        if (transferring(state)) stopSession(plug);
        pv.bIsLocked = false;
    } else if (a == PLUG_ACTION::STOP_ACTION) {
        // The charger's stop command, as its stop button gives it.
        if (transferring(state)) {
            // Set before stopSession, whose state message carries the cause.
            pv.ChargeEndCause = std::string(domain::ChargeEndCauses::END_CHARGE_STOP_BUTTON);
            stopSession(plug);
        }
    } else if (a == PLUG_ACTION::AUTHENTICATED_ACTION) {
        // The only action that starts the power, and only from the authorization; in any other
        // state it is ignored.
        if (state == PlugValues::S_CONTRACT_AUTH) changeState(plug, PlugValues::S_CURRENT_DEMAND);
    } else if (a == PLUG_ACTION::TRANSACTION_FINISHED_ACTION) {
        if (state == PlugValues::S_SESSION_STOP || state == PlugValues::S_CHARGING_END ||
            state == PlugValues::S_CURRENT_DEMAND) {
            // With the vehicle still plugged in, the plug awaits its unlocking, and plugOut makes
            // it ready later. If the vehicle left earlier, no unplugging will follow, so the
            // session is closed here.
            if (!plug.unpluggedWhileCharging) {
                changeState(plug, PlugValues::S_AWAITING_UNLOCK);
            } else {
                plug.unpluggedWhileCharging = false;
                plug.values.Energy = 0.0;
                becomeReady(plug);
            }
        }
    } else if (a == PLUG_ACTION::SET_RESERVED_ACTION) {
        if (state == PlugValues::S_READY) changeState(plug, PlugValues::S_RESERVED);
    } else if (a == PLUG_ACTION::SET_UNRESERVED_ACTION) {
        // A vehicle that was plugged in during the reservation goes on to its authorization;
        // without one the plug is simply ready again.
        if (state == PlugValues::S_RESERVED)
            changeState(plug,
                        plug.vehicleConnected ? PlugValues::S_CONTRACT_AUTH : PlugValues::S_READY);
    } else if (a == PLUG_ACTION::SET_ERROR_ACTION) {
        setError(plug, action);
    } else if (a == PLUG_ACTION::CLEAR_ERROR_ACTION) {
        clearError(plug, action.errorCode);
    } else if (a == PLUG_ACTION::DUMMY_PLUG_IN_ACTION) {
        plugIn(plug.setup.name);
    } else if (a == PLUG_ACTION::DUMMY_PLUG_OUT_ACTION) {
        plugOut(plug.setup.name);
    } else if (a == PLUG_ACTION::DUMMY_START_CHARGING_ACTION) {
        // The vehicle is ready to charge, which starts nothing: its energy comes only with the
        // authenticated action of the plug's transaction.
    } else if (a == PLUG_ACTION::DUMMY_STOP_CHARGING_ACTION) {
        stopCharging(plug.setup.name);
    }
}

}  // namespace sim
