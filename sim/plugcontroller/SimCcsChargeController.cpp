#include "sim/plugcontroller/SimCcsChargeController.hpp"

#include "domain/CPCInterface.hpp"
#include "domain/ChargeEndCauses.hpp"
#include "domain/ControlMessages.hpp"
#include "domain/PelkPlugData.hpp"
#include "domain/PlugAction.hpp"
#include "domain/PlugStateChangedMessage.hpp"
#include "domain/PlugStatistics.hpp"
#include "domain/PlugValuesMessage.hpp"
#include "domain/ReadyToReceivePlugValuesMsg.hpp"
#include "domain/WebCommandMessages.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "sim/plugcontroller/VehiclePresenceFile.hpp"
#include "sim/powerunit/SimPowerUnit.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sim {

using domain::ChargeEndCauses;
using domain::PLUG_ACTION;
using domain::PlugValues;
using vehiclelink::ChargeControllerEvent;

namespace {

constexpr double CABLE_CHECK_STEP = 0.1;       // s between two looks at the test voltage
constexpr double CABLE_CHECK_TOLERANCE = 0.05;  // of the test voltage
constexpr double PRE_CHARGE_CURRENT = 2.0;      // A at most
constexpr double PRE_CHARGE_TOLERANCE = 20.0;   // V from the vehicle's target: reached
constexpr double DIN_MAX_PMAX = 32767.0;        // W
constexpr double LIMIT_RESOLUTION = 1e-4;       // of a current the power limit allows
constexpr const char* PAUSE = "Pause";            // the ChargingSession of an ISO 15118-2 pause

framework::Loop& loopOf(framework::Environment& environment) {
    if (!environment.reactor) throw std::invalid_argument("SimCcsChargeController: the environment has no loop");
    return *environment.reactor;
}
framework::Router& routerOf(framework::Environment& environment) {
    if (!environment.router) throw std::invalid_argument("SimCcsChargeController: the environment has no router");
    return *environment.router;
}

// The states in which energy flows or is about to: a stop from the charger's side ends them.
bool transferring(const std::string& state) {
    return state == PlugValues::S_CURRENT_DEMAND || state == PlugValues::S_PRECHARGE ||
           state == PlugValues::S_CABLE_CHECK;
}
// The states of a session on its way to its end, the vehicle still talking.
bool ending(const std::string& state) {
    return state == PlugValues::S_SESSION_STOP || state == PlugValues::S_WELDING_DETECTION;
}

}  // namespace

SimCcsChargeController::SimCcsChargeController(framework::Environment& environment, const framework::ConfigBase& config,
                                               domain::PelkPlugData& plug, vehiclelink::QCAControl& qcaControl,
                                               SimPowerUnit& unit, SimCcsOptions options,
                                               vehiclelink::TesmaroOptions hostOptions)
    : loop_(loopOf(environment)), router_(routerOf(environment)), unit_(unit), options_(std::move(options)),
      name_(plug.name), energyRegister_(options_.energyFile) {
    values_.genericControllerState = options_.initialState;
    values_.ChrgControllerState = options_.initialState;
    values_.connectorId = options_.connectorId;
    values_.type = PlugValues::PLUG_TYPE_CCS;
    values_.bIsLockMaster = true;
    values_.bAvailablePerSetting = options_.initialState != PlugValues::S_UNAVAILABLE;
    values_.statistics[domain::PlugStatistics::ENERGY_TOTAL] = energyRegister_.total(0.0);
    if (vehicleKeptIn(options_.vehicleFile)) {
        // The vehicle stayed plugged in while the process was down.
        vehicleConnected_ = true;
        cp_ = vehiclelink::CPStates::STATE_B;
        values_.bIsLocked = true;
        if (options_.initialState == PlugValues::S_READY) {
            values_.genericControllerState = PlugValues::S_CONTRACT_AUTH;
            values_.ChrgControllerState = PlugValues::S_CONTRACT_AUTH;
        }
    }
    unit_.setMaxACPower(unit_.MaxHardwareLimitedChargingPower, false);
    auto alive = std::weak_ptr<bool>(alive_);
    lastEnergyUpdate_ = loop_.monotonic();
    router_.registerHandler<domain::ReadyToReceivePlugValuesMsg>([this, alive](const domain::ReadyToReceivePlugValuesMsg&) {
        if (!alive.lock()) return;
        asked_ = true;
        publishValues();
        if (!publishing_ && options_.publishInterval > 0) {
            publishing_ = true;
            schedulePublish();
        }
    });
    router_.registerHandler<domain::CpStateMessage>([this, alive](const domain::CpStateMessage& m) {
        if (!alive.lock() || m.plugName != name_) return;
        const auto connected = domain::vehicleConnectedAt(m.cpState);
        if (connected == false && vehicleConnected_) plugOut();
        if (connected == true && !vehicleConnected_) plugIn();
        // E and F (errors of the pilot) say neither: they reach a connected vehicle's session.
        if (connected == true || (!connected && vehicleConnected_)) pilotChanged(m.cpState);
    });
    router_.registerHandler<domain::PlugAction>([this, alive](const domain::PlugAction& action) {
        if (alive.lock() && action.plug == name_) onAction(action.action);
    });
    router_.registerHandler<domain::PlugAction>([this, alive](const domain::PlugAction& action) {
        if (alive.lock() && action.plug == name_) errorAction(action);
    });
    // The residual-current device reset, as the service interface asks it of every plug board.
    router_.registerHandler<domain::ResetRCDMsg>([this, alive](const domain::ResetRCDMsg&) {
        if (alive.lock() && errors_.resetResidualCurrent()) followErrors();
    });
    host_ = std::make_unique<vehiclelink::Tesmaro>(environment, *this, config, plug, qcaControl, std::move(hostOptions));
    loop_.post([this, alive] {
        if (alive.lock()) publishValues();
    });
}

SimCcsChargeController::~SimCcsChargeController() {
    *alive_ = false;
    scheduleCall_.cancel();
    cableCheckCall_.cancel();
    cableCheckLimitCall_.cancel();
    preChargeLimitCall_.cancel();
    stopLimitCall_.cancel();
    publishCall_.cancel();
    host_.reset();
}

void SimCcsChargeController::schedulePublish() {
    publishCall_ = loop_.callLater(options_.publishInterval, [this] {
        publishValues();
        schedulePublish();
    });
}

void SimCcsChargeController::advanceEnergy() {
    const double now = loop_.monotonic();
    const double elapsed = now - lastEnergyUpdate_;
    lastEnergyUpdate_ = now;
    // What the vehicle draws in the loop and while the current falls off after a stop, up to the
    // session's end.
    const auto& state = values_.genericControllerState;
    if (state != PlugValues::S_CURRENT_DEMAND && !ending(state)) return;
    const double power = unit_.fMessuredVoltage * unit_.fMessuredCurrent;
    if (power <= 0 || elapsed <= 0) return;
    const double wh = power * elapsed / 3600.0;
    values_.Energy += wh;
    values_.statistics[domain::PlugStatistics::ENERGY_TOTAL] += wh;
}

domain::PlugValues& SimCcsChargeController::plugValues() {
    values_.MeasuredDCVoltageExtern = unit_.fMessuredVoltage;
    values_.MeasuredCurrent = unit_.fMessuredCurrent;
    values_.MeasuredPower = unit_.fMessuredVoltage * unit_.fMessuredCurrent;
    values_.MinDCVoltage = unit_.fMinVoltage;
    values_.MaxPower = unit_.iMaxPower;
    values_.AvailableDischargeCurrent = unit_.fActMaxDischargeCurrent;
    values_.MinCurrent = unit_.fMinCurrent;
    values_.PeakCurrentRipple = options_.peakCurrentRipple;
    static constexpr const char* PILOT_LETTERS[] = {"A", "B", "C", "D", "E", "F"};
    values_.CPState = PILOT_LETTERS[static_cast<int>(cp_)];
    return values_;
}

void SimCcsChargeController::publishValues() {
    advanceEnergy();
    energyRegister_.save(values_.statistics[domain::PlugStatistics::ENERGY_TOTAL]);
    domain::PlugValuesMessage message;
    message.plugValues.insert_or_assign(name_, std::make_shared<PlugValues>(plugValues()));
    router_.send(std::move(message));
}

void SimCcsChargeController::changeState(const std::string& state) {
    if (values_.genericControllerState == state) return;
    // A plug that holds an error leaves the error states only with their clear.
    if (errors_.any() && !domain::isIn(state, PlugValues::ERROR_STATES)) return;
    // The values up to this moment go first (once they were asked for): what the state change
    // starts or ends reads them.
    if (asked_)
        publishValues();
    else
        advanceEnergy();
    values_.genericControllerState = state;
    values_.ChrgControllerState = state;
    if (state != PlugValues::S_PRECHARGE) preChargeLimitCall_.cancel();
    if (state != PlugValues::S_SESSION_STOP) paused_ = false;
    // The plug's authorization ends with its session's energy transfer: what follows on the same
    // plug-in is authorized afresh.
    if (state != PlugValues::S_CONTRACT_AUTH && !transferring(state) && !ending(state)) {
        authorized_ = false;
        if (host_) host_->stCC.contractAuthDone = false;
    }
    announceState();
    // A transaction finished under a running transfer: the session's end goes on to the unlock.
    if (state == PlugValues::S_CHARGING_END && transactionFinished_) {
        transactionFinished_ = false;
        transactionEnded();
    }
}

void SimCcsChargeController::announceState() {
    domain::PlugStateChangedMessage message;
    message.plug = name_;
    message.newGenericState = values_.genericControllerState;
    message.newState = values_.genericControllerState;
    message.chargeEndCause = values_.ChargeEndCause;
    message.lastErrorCode = values_.LastErrorCode;
    router_.send(std::move(message));
}

void SimCcsChargeController::plugIn() {
    vehicleConnected_ = true;
    unpluggedInSession_ = false;
    keepVehicleIn(options_.vehicleFile, true, name_);
    cp_ = vehiclelink::CPStates::STATE_B;
    values_.ChargeEndCause = std::string(ChargeEndCauses::NO_END_CAUSE);
    if (values_.genericControllerState == PlugValues::S_READY) {
        values_.bIsLocked = true;
        values_.Energy = 0.0;
        changeState(PlugValues::S_CONTRACT_AUTH);
    } else if (values_.genericControllerState == PlugValues::S_RESERVED) {
        // The vehicle waits in the reservation until the plug is released for it.
        values_.bIsLocked = true;
        values_.Energy = 0.0;
    }
}

void SimCcsChargeController::plugOut() {
    const std::string state = values_.genericControllerState;
    vehicleConnected_ = false;
    keepVehicleIn(options_.vehicleFile, false, name_);
    cp_ = vehiclelink::CPStates::STATE_A;
    values_.bIsLocked = false;
    stopOutput();
    unit_.setInputRelay(false);
    scheduleCall_.cancel();
    stopLimitCall_.cancel();
    schedulesPending_ = false;
    host_->resetData();
    // The session ends here, with the transaction that authorized it (one that never energized
    // too); a stop begun before keeps its cause.
    if (transferring(state) || ending(state) || (state == PlugValues::S_CONTRACT_AUTH && authorized_)) {
        if (transferring(state) || paused_ || state == PlugValues::S_CONTRACT_AUTH ||
            values_.ChargeEndCause.empty() || values_.ChargeEndCause == ChargeEndCauses::NO_END_CAUSE)
            values_.ChargeEndCause = std::string(ChargeEndCauses::END_PLUGGED_OUT);
        unpluggedInSession_ = true;
        changeState(PlugValues::S_CHARGING_END);
        return;
    }
    // The transaction is still being finished: the plug waits for that. The charging end is told
    // again: a transaction kept open at the charging end (its energy limit reached) ends with
    // the vehicle's leaving.
    if (state == PlugValues::S_CHARGING_END) {
        unpluggedInSession_ = true;
        announceState();
        return;
    }
    values_.Energy = 0.0;
    // An error set without persistence leaves with the vehicle.
    if (errors_.clearNonPersistent()) {
        followErrors();
        return;
    }
    if (domain::isIn(state, PlugValues::ERROR_STATES) || state == PlugValues::S_UNAVAILABLE) return;
    becomeReady();
}

void SimCcsChargeController::becomeReady() {
    if (values_.goToUnavailableAfterReadyState) {
        // Ready without the vehicle, then out of service as asked.
        values_.goToUnavailableAfterReadyState = false;
        values_.bAvailablePerSetting = false;
        changeState(PlugValues::S_READY);
        changeState(PlugValues::S_UNAVAILABLE);
    } else {
        changeState(PlugValues::S_READY);
    }
}

std::vector<ChargeControllerEvent> SimCcsChargeController::events() const {
    std::vector<ChargeControllerEvent> out;
    out.reserve(events_.size());
    for (const auto& run : events_) out.push_back(run.event);
    return out;
}

int SimCcsChargeController::eventCount(ChargeControllerEvent event) const {
    int n = 0;
    for (const auto& run : events_)
        if (run.event == event) n += run.count;
    return n;
}

void SimCcsChargeController::send(ChargeControllerEvent event) {
    if (!events_.empty() && events_.back().event == event) {
        ++events_.back().count;
    } else {
        events_.push_back({event, 1});
    }
    auto& records = *host_;
    // A session the charger stopped, or a plug in error, takes up no energy transfer again.
    const bool stopped = (values_.genericControllerState == PlugValues::S_SESSION_STOP && !paused_) ||
                         domain::isIn(values_.genericControllerState, PlugValues::ERROR_STATES);
    switch (event) {
        case ChargeControllerEvent::E_SESSION_SETUP:
            // A new session: a stop asked of the one before is no longer in force.
            records.stEVSE.evseNotification = vehiclelink::EVSENotification::NONE;
            records.stEVSE.evseNotificationMaxDelay = 0;
            if (records.stEVSE.evseDCStatusCode == vehiclelink::EVSEDCStatus::EVSE_SHUTDOWN)
                records.stEVSE.evseDCStatusCode = vehiclelink::QRXevseDataStruct{}.evseDCStatusCode;
            beginSession();
            break;
        case ChargeControllerEvent::E_CHARGE_PARAMETER_DISCOVERY:
            if (records.stCC.chargeParameterDiscoveryDCProcess != 0 || schedulesPending_) break;
            schedulesPending_ = true;
            scheduleCall_ = loop_.callLater(options_.scheduleDelay, [this] {
                schedulesPending_ = false;
                auto& stEVSE = host_->stEVSE;
                stEVSE.evseSAScheduleList = options_.schedules;
                if (stEVSE.evseSAScheduleList.empty()) {
                    // DIN SPEC 70121 carries PMax as a 16-bit number of W.
                    const bool din = values_.negotiatedCommunicationProtocol == vehiclelink::ProtocolNamespace::DIN_MSG_DEF;
                    const double power = unit_.MaxHardwareLimitedChargingPower;
                    stEVSE.evseSAScheduleList.push_back({1, {{0, 86400, din ? std::min(power, DIN_MAX_PMAX) : power}}});
                }
                host_->exportSAScheduleList();
                host_->stCC.chargeParameterDiscoveryDCProcess = 1;
            });
            break;
        case ChargeControllerEvent::E_CABLE_CHECK:
            if (stopped) break;
            if (!sessionAuthorized()) {
                refuseEnergy();
                break;
            }
            changeState(PlugValues::S_CABLE_CHECK);
            if (records.stCC.cableCheckProcess != 0) break;
            // The check's time counts from the vehicle's first request; its test voltage waits
            // for the vehicle's closed switch (Ongoing until then).
            if (!cableCheckLimitCall_.active())
                cableCheckLimitCall_ = loop_.callLater(options_.cableCheckLimit, [this] { cableCheckTimedOut(); });
            if (energyAllowed() && !cableCheckRunning_) startCableCheck();
            break;
        case ChargeControllerEvent::E_PRE_CHARGE:
            if (stopped) break;
            if (!energyAllowed()) {
                refuseEnergy();
                break;
            }
            if (values_.genericControllerState != PlugValues::S_PRECHARGE)
                preChargeLimitCall_ = loop_.callLater(options_.preChargeLimit, [this] { preChargeTimedOut(); });
            changeState(PlugValues::S_PRECHARGE);
            unit_.fComMaxEvVoltage = records.stPEV.pevMaxVoltageLimit;
            unit_.fComVoltage = records.stPEV.pevTargetVoltage;
            unit_.fComCurrent = std::clamp(records.stPEV.pevTargetCurrent, 0.0, PRE_CHARGE_CURRENT);
            unit_.outputEnable = true;
            break;
        case ChargeControllerEvent::E_POWER_DELIVERY_START:
            // The host has just set EVSE_Ready: the stop is asked for again.
            if (stopped)
                askVehicleToStop();
            else if (!energyAllowed())
                refuseEnergy();
            else
                changeState(PlugValues::S_CURRENT_DEMAND);
            break;
        case ChargeControllerEvent::E_CURRENT_DEMAND: {
            if (values_.genericControllerState != PlugValues::S_CURRENT_DEMAND) break;
            if (!energyAllowed()) {
                refuseEnergy();
                break;
            }
            // The vehicle's own stop signals: not ready, or an error of its own.
            if (records.stPEV.pevReady == 0 || records.stPEV.pevErrorCodeInt != 0) {
                values_.ChargeEndCause = std::string(records.stPEV.pevErrorCodeInt != 0
                                                         ? ChargeEndCauses::END_ERROR_DETECTED
                                                         : ChargeEndCauses::END_EV_SIDE_TERMINATION);
                switchOffAndStop();
                break;
            }
            const double voltage = records.stPEV.pevTargetVoltage;
            const double current = records.stPEV.pevTargetCurrent;
            unit_.fComVoltage = voltage;
            // Within the limit the plug holds whatever the vehicle asks: the current at most the
            // limit over the highest voltage the output may reach (as the vehicle is told), to
            // the resolution of the measured values.
            double allowed = std::max(current, 0.0);
            if (const auto& limit = host_->powerLimit()) {
                const double highest = std::max(voltage, values_.MeasuredDCVoltageExtern);
                const double most = highest > 0 ? std::max(*limit, 0.0) / highest : 0.0;
                if (allowed > most * (1.0 + LIMIT_RESOLUTION)) allowed = most;
            }
            unit_.fComCurrent = allowed;
            // The vehicle's battery, at its voltage, draws what it asks for within that.
            unit_.setLoadResistance(allowed > 0.1 && voltage > 0 ? voltage / allowed : 0.0);
            break;
        }
        case ChargeControllerEvent::E_POWER_DELIVERY_STOP:
            // Asked for by the vehicle itself, not after a stop from the charger's side.
            if (values_.genericControllerState == PlugValues::S_CURRENT_DEMAND)
                values_.ChargeEndCause = std::string(ChargeEndCauses::END_EV_SESSION_STOP);
            stopOutput();
            changeState(PlugValues::S_SESSION_STOP);
            break;
        case ChargeControllerEvent::E_WELDING_DETECTION: changeState(PlugValues::S_WELDING_DETECTION); break;
        default: break;
    }
}

void SimCcsChargeController::startCableCheck() {
    auto& records = *host_;
    cableCheckRunning_ = true;
    insulationHeldFor_ = 0.0;
    records.stEVSE.evseIsolationStatus = "Invalid";
    const double evMax = records.stPEV.pevMaxVoltageLimit;
    unit_.setInputRelay(true);
    unit_.fComMaxEvVoltage = evMax;
    unit_.fComVoltage = evMax > 0 ? std::min(options_.cableCheckVoltage, evMax) : options_.cableCheckVoltage;
    unit_.fComCurrent = unit_.fCableCheckCurrent;
    unit_.outputEnable = true;
    cableCheckCall_ = loop_.callLater(CABLE_CHECK_STEP, [this] { cableCheckStep(); });
}

void SimCcsChargeController::cableCheckTimedOut() {
    if (values_.genericControllerState != PlugValues::S_CABLE_CHECK || host_->stCC.cableCheckProcess != 0) return;
    // The test voltage was never held, or the vehicle never closed its switch for it.
    host_->stEVSE.evseIsolationStatus = "Fault";
    failSession(cableCheckRunning_ ? ChargeEndCauses::END_ERROR_DETECTED
                                   : ChargeEndCauses::END_TIMEOUT_AWAITING_STATE_C);
}

void SimCcsChargeController::preChargeTimedOut() {
    if (values_.genericControllerState != PlugValues::S_PRECHARGE) return;
    // At the vehicle's voltage the vehicle goes on to its power delivery itself.
    if (std::fabs(unit_.fMessuredVoltage - host_->stPEV.pevTargetVoltage) <= PRE_CHARGE_TOLERANCE) return;
    failSession(ChargeEndCauses::END_ERROR_DETECTED);
}

void SimCcsChargeController::failSession(std::string_view cause) {
    stopOutput();
    host_->stCC.setResponseCodeFailed = 1;
    values_.ChargeEndCause = std::string(cause);
    host_->stopSession();
    changeState(PlugValues::S_CHARGING_END);
}

void SimCcsChargeController::cableCheckStep() {
    const double target = unit_.fComVoltage;
    const bool atVoltage = unit_.isReady && std::fabs(unit_.fMessuredVoltage - target) <= CABLE_CHECK_TOLERANCE * target;
    if (atVoltage) insulationHeldFor_ += CABLE_CHECK_STEP;
    if (insulationHeldFor_ + 1e-9 >= options_.insulationTestTime) {
        cableCheckRunning_ = false;
        cableCheckLimitCall_.cancel();
        host_->stEVSE.evseIsolationStatus = "Valid";
        host_->stCC.cableCheckProcess = 1;
        return;
    }
    cableCheckCall_ = loop_.callLater(CABLE_CHECK_STEP, [this] { cableCheckStep(); });
}

void SimCcsChargeController::stopOutput() {
    cableCheckCall_.cancel();
    cableCheckLimitCall_.cancel();
    preChargeLimitCall_.cancel();
    cableCheckRunning_ = false;
    unit_.fComCurrent = 0.0;
    unit_.fComVoltage = 0.0;
    unit_.outputEnable = false;
    unit_.setLoadResistance(0.0);
}

void SimCcsChargeController::stopByCharger() {
    // A transaction that authorized no energy yet, or a paused session's: nothing to wait for.
    if ((values_.genericControllerState == PlugValues::S_CONTRACT_AUTH && authorized_) || paused_) {
        endAuthorization();
        return;
    }
    if (transferring(values_.genericControllerState)) {
        askVehicleToStop();
        // The power stops now; the output stays on, at no current, until the vehicle's power
        // delivery stop (the values up to now go out with the state change).
        cableCheckCall_.cancel();
        cableCheckLimitCall_.cancel();
        cableCheckRunning_ = false;
        unit_.fComCurrent = 0.0;
        unit_.setLoadResistance(0.0);
        changeState(PlugValues::S_SESSION_STOP);
    }
    // A session on its way to its end (the vehicle's own stop too) gets the same bound.
    if (ending(values_.genericControllerState) && !stopLimitCall_.active())
        stopLimitCall_ =
            loop_.callLater(options_.vehicleStopLimit, [this] { endUnansweredStop(); });
}

void SimCcsChargeController::askVehicleToStop() {
    auto& status = host_->stEVSE;
    if (values_.negotiatedCommunicationProtocol == vehiclelink::ProtocolNamespace::DIN_MSG_DEF) {
        // DIN 70121 has no notifications: the status code tells the vehicle.
        status.evseDCStatusCode = vehiclelink::EVSEDCStatus::EVSE_SHUTDOWN;
    } else {
        status.evseNotification = vehiclelink::EVSENotification::STOP_CHARGING;
        status.evseNotificationMaxDelay = static_cast<int>(std::ceil(options_.vehicleStopLimit));
    }
}

bool SimCcsChargeController::sessionAuthorized() const {
    return authorized_ && values_.bIsLocked && vehicleConnected_ && cp_ != vehiclelink::CPStates::STATE_E &&
           cp_ != vehiclelink::CPStates::STATE_F;
}

bool SimCcsChargeController::energyAllowed() const {
    return sessionAuthorized() && (cp_ == vehiclelink::CPStates::STATE_C || cp_ == vehiclelink::CPStates::STATE_D);
}

void SimCcsChargeController::endAuthorization() {
    paused_ = false;
    authorized_ = false;
    host_->stCC.contractAuthDone = false;
    stopOutput();
    // The vehicle's session gets FAILED from its next request on.
    host_->stCC.setResponseCodeFailed = 1;
    askVehicleToStop();
    changeState(PlugValues::S_CHARGING_END);
}

void SimCcsChargeController::refuseEnergy() {
    if (transferring(values_.genericControllerState)) {
        switchOffAndStop();
        return;
    }
    // Before the transfer: the request is refused, the output stays off.
    stopOutput();
    askVehicleToStop();
    host_->stCC.setResponseCodeFailed = 1;
}

void SimCcsChargeController::switchOffAndStop() {
    stopOutput();
    stopByCharger();
}

void SimCcsChargeController::beginSession() {
    auto& cc = host_->stCC;
    cc.contractAuthenticationStopped = 0;
    const std::string state = values_.genericControllerState;
    // Before any energy flowed the plug's authorization (its transaction) carries over to the
    // vehicle's next session.
    if (state == PlugValues::S_CONTRACT_AUTH) {
        cc.contractAuthDone = authorized_;
        return;
    }
    // The paused session resumed (its SessionID joined): it goes on in its transaction, with
    // its own cable check and pre-charge.
    if (paused_ && pausedSessionId_ != 0 && host_->stPEV.pevSessionId == pausedSessionId_) {
        cc.contractAuthDone = authorized_;
        return;
    }
    authorized_ = false;
    cc.contractAuthDone = false;
    if (!vehicleConnected_) return;
    if (transferring(state) || ending(state)) {
        // The session before never ended on the link: it ends here, its transaction with it.
        stopLimitCall_.cancel();
        stopOutput();
        if (values_.ChargeEndCause.empty() || values_.ChargeEndCause == ChargeEndCauses::NO_END_CAUSE)
            values_.ChargeEndCause = std::string(ChargeEndCauses::END_EV_COMMUNICATION);
        newSessionPending_ = true;
        changeState(PlugValues::S_CHARGING_END);
        return;
    }
    if (state == PlugValues::S_CHARGING_END) {
        // The transaction is still being finished: the new session waits for that.
        newSessionPending_ = true;
    } else if (state == PlugValues::S_AWAITING_UNLOCK) {
        openNewSession();
    }
}

void SimCcsChargeController::openNewSession() {
    newSessionPending_ = false;
    values_.Energy = 0.0;
    values_.ChargeEndCause = std::string(ChargeEndCauses::NO_END_CAUSE);
    changeState(PlugValues::S_CONTRACT_AUTH);
}

void SimCcsChargeController::transactionEnded() {
    const std::string state = values_.genericControllerState;
    if ((state == PlugValues::S_CONTRACT_AUTH && authorized_) || paused_) {
        // Finished before its energy or in its pause: the session ends, the plug goes on to the
        // unlock.
        transactionFinished_ = true;
        endAuthorization();
        return;
    }
    if (transferring(state)) {
        // No energy outside the transaction: the transfer stops, the session's end finishes it.
        authorized_ = false;
        host_->stCC.contractAuthDone = false;
        transactionFinished_ = true;
        switchOffAndStop();
        return;
    }
    if (!ending(state) && state != PlugValues::S_CHARGING_END) return;
    if (ending(state)) {
        transactionFinished_ = true;
        return;
    }
    if (unpluggedInSession_) {
        unpluggedInSession_ = false;
        newSessionPending_ = false;
        values_.Energy = 0.0;
        becomeReady();
    } else if (newSessionPending_ && vehicleConnected_) {
        openNewSession();
    } else {
        changeState(PlugValues::S_AWAITING_UNLOCK);
    }
}

void SimCcsChargeController::endUnansweredStop() {
    if (!ending(values_.genericControllerState)) return;
    host_->stopSession();
    stopOutput();
    changeState(PlugValues::S_CHARGING_END);
}

void SimCcsChargeController::sessionStopRequest() {
    stopLimitCall_.cancel();
    stopOutput();
    // An ISO 15118-2 vehicle that pauses its own session keeps the transaction and the plug's
    // authorization for the session it resumes with the same SessionID; the charger asked for
    // no stop.
    const auto& status = host_->stEVSE;
    const bool stopAsked = status.evseNotification == vehiclelink::EVSENotification::STOP_CHARGING ||
                           status.evseDCStatusCode == vehiclelink::EVSEDCStatus::EVSE_SHUTDOWN;
    const bool iso = values_.negotiatedCommunicationProtocol != vehiclelink::ProtocolNamespace::DIN_MSG_DEF;
    if (iso && authorized_ && !stopAsked && !transactionFinished_ && vehicleConnected_ && !errors_.any() &&
        host_->getChargingSession() == PAUSE) {
        pausedSessionId_ = host_->stPEV.pevSessionId;
        changeState(PlugValues::S_SESSION_STOP);
        paused_ = true;
        return;
    }
    changeState(PlugValues::S_CHARGING_END);
}

void SimCcsChargeController::carComProtocolFinished() {
    stopLimitCall_.cancel();
    stopOutput();
    // Schedules asked for by the ended session go to none.
    scheduleCall_.cancel();
    schedulesPending_ = false;
    const auto& state = values_.genericControllerState;
    // A paused session waits for the vehicle's next connection.
    if (paused_) return;
    // The vehicle's link ended in the middle of the energy transfer.
    if (transferring(state) &&
        (values_.ChargeEndCause.empty() || values_.ChargeEndCause == ChargeEndCauses::NO_END_CAUSE))
        values_.ChargeEndCause = std::string(ChargeEndCauses::END_EV_COMMUNICATION);
    if (state == PlugValues::S_CABLE_CHECK || state == PlugValues::S_PRECHARGE || state == PlugValues::S_CURRENT_DEMAND ||
        state == PlugValues::S_SESSION_STOP || state == PlugValues::S_WELDING_DETECTION)
        changeState(PlugValues::S_CHARGING_END);
}

void SimCcsChargeController::sequenceError() { stopOutput(); }

void SimCcsChargeController::vehicleTimedOut() {
    // The vehicle fell silent: the power ends now, the session with the host's stop.
    stopOutput();
}

void SimCcsChargeController::pilotChanged(vehiclelink::CPStates state) {
    const bool opened = state == vehiclelink::CPStates::STATE_B &&
                        (cp_ == vehiclelink::CPStates::STATE_C || cp_ == vehiclelink::CPStates::STATE_D);
    const bool fault = state == vehiclelink::CPStates::STATE_E || state == vehiclelink::CPStates::STATE_F;
    cp_ = state;
    // The vehicle opened its switch (B) or the pilot failed (E, F): the output goes off at once
    // and the vehicle is asked to end its session.
    if (fault) stopOutput();
    if ((opened || fault) && transferring(values_.genericControllerState)) {
        values_.ChargeEndCause = std::string(fault ? ChargeEndCauses::END_ERROR_DETECTED
                                                   : ChargeEndCauses::END_EV_SIDE_TERMINATION);
        switchOffAndStop();
        return;
    }
    // The cable check the vehicle asked for waited for its switch.
    if (values_.genericControllerState == PlugValues::S_CABLE_CHECK && host_->stCC.cableCheckProcess == 0 &&
        !cableCheckRunning_ && energyAllowed())
        startCableCheck();
}

vehiclelink::ChargeParameterLimits SimCcsChargeController::checkChargeParamValidity(double evMaxVoltage, bool) {
    vehiclelink::ChargeParameterLimits limits;
    limits.valid = evMaxVoltage >= unit_.fMinVoltage;
    limits.minVoltage = unit_.fMinVoltage;
    limits.maxVoltage = evMaxVoltage > 0 ? std::min(unit_.fMaxVoltage, evMaxVoltage) : unit_.fMaxVoltage;
    limits.maxCurrent = unit_.MaxHardwareLimitedChargingCurrent;
    limits.maxPower = unit_.iMaxPower;
    return limits;
}

void SimCcsChargeController::updateMaxEvVoltage() {
    ++maxEvVoltageUpdates_;
    unit_.fComMaxEvVoltage = host_->stPEV.pevMaxVoltageLimit;
}

std::array<double, 2> SimCcsChargeController::presentPowerRange() const {
    return {unit_.iMaxDischargePower, unit_.iMaxPower};
}

void SimCcsChargeController::v2gConnectionClosed() {
    stopOutput();
    host_->stopSession();
}

void SimCcsChargeController::setAvailable(bool toAvailable) {
    onAction(toAvailable ? PLUG_ACTION::SET_AVAILABLE_ACTION : PLUG_ACTION::SET_UNAVAILABLE_ACTION);
}

void SimCcsChargeController::sendEvent(const std::string& event) {
    if (event == PlugValues::E_STOP_CHARGING_NOW) stopByCharger();
}

void SimCcsChargeController::onAction(const std::string& a) {
    const std::string state = values_.genericControllerState;
    if (a == PLUG_ACTION::SET_AVAILABLE_ACTION) {
        const bool wasPending = values_.goToUnavailableAfterReadyState;
        values_.bAvailablePerSetting = true;
        values_.goToUnavailableAfterReadyState = false;
        if (state == PlugValues::S_UNAVAILABLE || state == PlugValues::S_BOOT)
            changeState(vehicleConnected_ ? PlugValues::S_CONTRACT_AUTH : PlugValues::S_READY);
        else if (wasPending && asked_)
            publishValues();  // the request taken back shows at once
    } else if (a == PLUG_ACTION::SET_UNAVAILABLE_ACTION) {
        // A vehicle at the plug (in its session or waiting for its authorization) holds it up.
        if (state == PlugValues::S_READY || state == PlugValues::S_RESERVED || state == PlugValues::S_BOOT) {
            values_.bAvailablePerSetting = false;
            changeState(PlugValues::S_UNAVAILABLE);
        } else if (state != PlugValues::S_UNAVAILABLE && !domain::isIn(state, PlugValues::ERROR_STATES)) {
            // A plug with a session (a transaction that has not energized yet too) leaves service
            // after it.
            values_.goToUnavailableAfterReadyState = true;
            if (asked_) publishValues();  // the request taken for later shows at once
        } else {
            values_.bAvailablePerSetting = false;
        }
    } else if (a == PLUG_ACTION::AUTHENTICATED_ACTION) {
        // The transaction runs: the plug locks for the vehicle's energy transfer.
        if (state == PlugValues::S_CONTRACT_AUTH && vehicleConnected_) {
            authorized_ = true;
            values_.bIsLocked = true;
            host_->stCC.contractAuthDone = true;
        }
    } else if (a == PLUG_ACTION::STOP_ACTION) {
        // The charger's stop command, as its stop button gives it.
        if (transferring(state) || paused_ || (state == PlugValues::S_CONTRACT_AUTH && authorized_))
            values_.ChargeEndCause = std::string(ChargeEndCauses::END_CHARGE_STOP_BUTTON);
        stopByCharger();
    } else if (a == PLUG_ACTION::TRANSACTION_FINISHED_ACTION) {
        transactionEnded();
    } else if (a == PLUG_ACTION::UNLOCK_ACTION) {
        // A plug is never unlocked under load: a charging session stops first.
        stopByCharger();
        values_.bIsLocked = false;
    } else if (a == PLUG_ACTION::SET_RESERVED_ACTION) {
        if (state == PlugValues::S_READY) changeState(PlugValues::S_RESERVED);
    } else if (a == PLUG_ACTION::SET_UNRESERVED_ACTION) {
        if (state == PlugValues::S_RESERVED)
            changeState(vehicleConnected_ ? PlugValues::S_CONTRACT_AUTH : PlugValues::S_READY);
    } else if (a == PLUG_ACTION::DUMMY_PLUG_IN_ACTION) {
        plugIn();
    } else if (a == PLUG_ACTION::DUMMY_PLUG_OUT_ACTION) {
        plugOut();
    }
}

void SimCcsChargeController::errorAction(const domain::PlugAction& action) {
    if (action.action == PLUG_ACTION::SET_ERROR_ACTION) {
        // A code the word has no bit for sets nothing: there would be no clear for it.
        if (!errors_.set(action.errorCode, action.persistentError)) return;
    } else if (action.action != PLUG_ACTION::CLEAR_ERROR_ACTION || !errors_.clear(action.errorCode)) {
        return;
    }
    followErrors();
}

void SimCcsChargeController::setFaultInput(FaultInput input, bool active) {
    if (errors_.setInput(input, active)) followErrors();
}

void SimCcsChargeController::followErrors() {
    values_.LastErrorCode = errors_.word();
    values_.ErrorCode = errors_.word();
    const std::string state = values_.genericControllerState;
    if (errors_.any()) {
        // The fault ends the energy transfer at once: no current, the output off and its relay
        // open; a vehicle in its session is asked to end it.
        const bool inSession = transferring(state) || ending(state);
        stopOutput();
        unit_.setInputRelay(false);
        scheduleCall_.cancel();
        schedulesPending_ = false;
        stopLimitCall_.cancel();
        if (inSession) askVehicleToStop();
        if (state == errors_.state()) {
            // The same state: the values carry the new word.
            if (asked_) publishValues();
        } else {
            changeState(errors_.state());
        }
        return;
    }
    if (!domain::isIn(state, PlugValues::ERROR_STATES)) return;
    if (!values_.bAvailablePerSetting)
        changeState(PlugValues::S_UNAVAILABLE);
    else if (vehicleConnected_)
        changeState(PlugValues::S_CONTRACT_AUTH);
    else
        becomeReady();
}

}  // namespace sim
