#pragma once
// A simulated CCS charge controller of one DC plug for dev mode and tests: it builds the plug's
// vehicle link host (`vehiclelink::Tesmaro`) from the plug record and answers it as the plug's
// charge controller, with a `SimPowerUnit` as its power electronics.
//
// The generic states move as `SimPlugController`'s do and are published the same way
// (PlugStateChangedMessage on every change, PlugValuesMessage when asked): ready -> (vehicle
// plugged in) contract authorization -> (authenticated plug action) the DC session's states,
// cable check, pre-charge, current demand, session stop, welding detection -> charging end ->
// (transaction finished) awaiting unlock -> (vehicle leaves) ready. A ready plug can be reserved;
// a vehicle plugged into a reserved plug waits there until the plug is released for it.
//
// The session side: the authenticated plug action sets `contractAuthDone`; the first charge
// parameter request fills `evseSAScheduleList` and hands it over (`exportSAScheduleList`)
// `scheduleDelay` later; the cable check closes the unit's relay, drives the test voltage and
// holds it `insulationTestTime` before the insulation counts as valid; pre-charge and current
// demand command the vehicle's targets; measured values are the unit's. A cable check that has
// not held its test voltage `cableCheckLimit` after its start, or a pre-charge whose output is
// not at the vehicle's target voltage `preChargeLimit` after its start, ends the session with the
// output off. A closed V2G connection
// stops the session (`stopSession`), the vehicle leaving resets the host's records.
//
// A stop from the charger's side (a stop or unlock action, the stop event) while the energy
// flows ends the power at once (the output stays on at no current) and asks the vehicle to end
// its session, as the standards have it: the EVSE status of the following responses carries
// the notification StopCharging (ISO 15118-2) or the status code EVSE_Shutdown (DIN 70121); the
// vehicle answers with power delivery stop, welding detection and session stop. A vehicle that
// has not ended its session `vehicleStopLimit` later is stopped by the charger (`stopSession`,
// charging end) all the same. Before the energy (the transaction runs, no cable check yet) and in
// a pause the same stop, an unlock, the transaction's end or the vehicle leaving ends the plug's
// authorization at once (charging end, the transaction stopped): the vehicle's session gets
// FAILED from its next request on. A plug taken out of service while its transaction runs
// leaves service after it.
//
// An ISO 15118-2 vehicle that pauses (SessionStop with Pause, no stop asked by the charger)
// keeps its transaction and the plug's authorization: the plug waits at session stop, the output
// off; the session resumed with the same SessionID on the same plug-in goes on in that
// transaction with its own cable check and pre-charge. A session setup with another SessionID
// ends the paused one first and waits for its own authorization.
//
// The control pilot is simulated: plugIn()/plugOut(), or a CpStateMessage for the plug (B, C or
// D: a vehicle is connected; A: it left), as a vehicle on the plug's modem interface sends it.
// Energy flows only at C or D (the vehicle's switch closed): the cable check answers Ongoing
// with the output off until then, within `cableCheckLimit`; a pre-charge or power delivery at B
// is refused. A pilot back from C or D to B in the energy transfer stops the current as a stop
// from the charger's side does (END_EV_SIDE_TERMINATION); a vehicle that falls silent has the
// output switched off before the host ends its session (vehicleTimedOut).
// Once the charge point controller asked for plug values they are published every
// `publishInterval` and before every state change (what the change starts or ends reads them);
// the session's energy and the plug's energy total count the unit's measured power during
// current demand and the session's stop, up to its end. With an `energyFile` the total is read from
// it at construction and written to it before values carrying a new total go out, so a restarted
// process continues it.
//
// An error action latches its code (SimPlugErrors) as a fault of the plug: the output goes off
// and its relay opens at once, a vehicle in its session is asked to end it, and no session takes
// energy again until the clear of every code the plug holds; the plug's values carry the word of
// the held errors.
//
// The end cause tells who ended the energy transfer: the charger's stop action
// (END_CHARGE_STOP_BUTTON), the vehicle's power delivery stop (END_EV_SESSION_STOP) or its
// unplugging (END_PLUGGED_OUT). A vehicle unplugged during its session ends it at once (charging
// end); the plug is ready, its session energy back to 0, once the transaction is finished.

#include "domain/ChargeControllerI.hpp"
#include "domain/PlugValues.hpp"
#include "sim/plugcontroller/EnergyRegisterFile.hpp"
#include "sim/plugcontroller/SimPlugErrors.hpp"
#include "vehiclelink/CcsChargeController.hpp"
#include "vehiclelink/SessionRecords.hpp"
#include "vehiclelink/Tesmaro.hpp"

#include "framework/async/Loop.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class ConfigBase;
class Router;
struct Environment;
}  // namespace framework

namespace domain {
struct PelkPlugData;
struct PlugAction;
}

namespace vehiclelink {
class QCAControl;
}

namespace sim {

class SimPowerUnit;

struct SimCcsOptions {
    // State the plug starts in.
    std::string initialState = domain::PlugValues::S_READY;
    int connectorId = 1;
    double insulationTestTime = 1.0;   // s the test voltage is held
    double cableCheckVoltage = 500.0;  // V, at most the vehicle's maximum
    double scheduleDelay = 0.2;        // s from the first charge parameter request to the schedules
    // Empty: one tuple (id 1) of the unit's charging power for 24 h.
    std::vector<vehiclelink::SAScheduleTuple> schedules = {};
    double peakCurrentRipple = 2.0;  // A
    double publishInterval = 1.0;    // s; 0: only when asked
    // Where the plug's energy register is kept across restarts; empty: in memory only.
    std::filesystem::path energyFile = {};
    // Where the vehicle's presence is kept across restarts (a restarted process finds the
    // vehicle still plugged in); empty: in memory only.
    std::filesystem::path vehicleFile = {};
    // s a vehicle has to end its session once the charger asked it to stop; then the charger
    // ends it. Also the NotificationMaxDelay an ISO 15118-2 vehicle is told.
    double vehicleStopLimit = 10.0;
    // s the cable check may take to hold its test voltage (within the vehicle's 40 s); then the
    // output goes off and the session ends.
    double cableCheckLimit = 38.0;
    // s the pre-charge may take to bring the output to the vehicle's target voltage (the
    // vehicle's own pre-charge time, 7 s in ISO 15118-2 and DIN 70121); then the output goes off
    // and the session ends.
    double preChargeLimit = 7.0;
};

class SimCcsChargeController final : public vehiclelink::CcsChargeController, public domain::ChargeControllerI {
public:
    // Builds the plug's host (throws as Tesmaro's constructor does).
    SimCcsChargeController(framework::Environment& environment, const framework::ConfigBase& config,
                           domain::PelkPlugData& plug, vehiclelink::QCAControl& qcaControl, SimPowerUnit& unit,
                           SimCcsOptions options = {}, vehiclelink::TesmaroOptions hostOptions = {});
    ~SimCcsChargeController() override;
    SimCcsChargeController(const SimCcsChargeController&) = delete;
    SimCcsChargeController& operator=(const SimCcsChargeController&) = delete;

    vehiclelink::Tesmaro& host() { return *host_; }
    // The events the host sent, in order, repeats folded into one (bounded by the session's
    // steps, not by its length); how often one came.
    std::vector<vehiclelink::ChargeControllerEvent> events() const;
    int eventCount(vehiclelink::ChargeControllerEvent event) const;
    // Lines written to the charge log.
    const std::vector<std::string>& chargeLogLines() const { return chargeLog_; }
    int maxEvVoltageUpdates() const { return maxEvVoltageUpdates_; }

    // The vehicle side: control-pilot state B and the contract authorization; A and a reset.
    void plugIn();
    void plugOut();

    // vehiclelink::CcsChargeController
    const std::string& plugName() const override { return name_; }
    std::string text() const override { return "ChargeController(" + name_ + ")"; }
    domain::PlugValues& plugValues() override;
    vehiclelink::CPStates cpState() const override { return cp_; }
    void send(vehiclelink::ChargeControllerEvent event) override;
    bool commRetryOngoing() const override { return false; }
    void commRetryFinished(int) override {}
    void setHalvekTime(double runningTime) override { halvekTime_ = runningTime; }
    void sessionStopRequest() override;
    void carComProtocolFinished() override;
    void sequenceError() override;
    vehiclelink::ChargeParameterLimits checkChargeParamValidity(double evMaxVoltage, bool inCurrentDemand) override;
    void updateMaxEvVoltage() override;
    void checkSessionTypeSwitch(bool) override {}
    std::array<double, 2> presentPowerRange() const override;
    void chargeLog(const std::string& text) override { chargeLog_.push_back(text); }
    void v2gConnectionClosed() override;
    void vehicleTimedOut() override;

    // domain::ChargeControllerI
    std::string getGenericState() const override { return values_.genericControllerState; }
    void setAvailable(bool toAvailable) override;
    // PlugValues::E_STOP_CHARGING_NOW stops the energy transfer from the charger's side; other
    // events are ignored.
    void sendEvent(const std::string& event) override;

    // Publishes one PlugValuesMessage with the plug.
    void publishValues();
    // A hardware fault input of the plug (SimPlugErrors) goes active or idle; the residual-current
    // device's trip holds until a ResetRCDMsg after the current has gone.
    void setFaultInput(FaultInput input, bool active);

private:
    void changeState(const std::string& state);
    void becomeReady();
    void onAction(const std::string& action);
    // SET_ERROR_ACTION and CLEAR_ERROR_ACTION; other actions are left to onAction.
    void errorAction(const domain::PlugAction& action);
    // Into the error state of what the plug holds (the energy transfer ended), or out of it.
    void followErrors();
    // The control pilot of a connected vehicle (B, C or D).
    void pilotChanged(vehiclelink::CPStates state);
    void startCableCheck();
    void cableCheckStep();
    void cableCheckTimedOut();
    void preChargeTimedOut();
    // A check of the charger's failed: the output off, FAILED to the vehicle, the session ended
    // with `cause`.
    void failSession(std::string_view cause);
    void stopOutput();
    // The vehicle's session may take energy: the plug's transaction authorized it, the connector
    // is locked, the vehicle is there and its pilot sound.
    bool sessionAuthorized() const;
    // Energy may flow: so, and the vehicle's switch is closed (pilot C or D).
    bool energyAllowed() const;
    // The plug's transaction ends before its energy or in a pause: the authorization with it, the
    // vehicle's session refused from its next request on, charging end.
    void endAuthorization();
    // The plug's state goes out (PlugStateChangedMessage).
    void announceState();
    // A request for energy that is not allowed: the output off, the vehicle asked to stop.
    void refuseEnergy();
    // The output off at once, the vehicle asked to end its session.
    void switchOffAndStop();
    // A vehicle's session setup: authorized afresh unless the plug's authorization is unused.
    void beginSession();
    void openNewSession();
    // The plug's transaction is finished.
    void transactionEnded();
    void stopByCharger();
    void askVehicleToStop();
    void endUnansweredStop();
    void schedulePublish();
    void advanceEnergy();

    framework::Loop& loop_;
    framework::Router& router_;
    SimPowerUnit& unit_;
    SimCcsOptions options_;
    std::string name_;
    domain::PlugValues values_;
    vehiclelink::CPStates cp_ = vehiclelink::CPStates::STATE_A;
    struct EventRun {
        vehiclelink::ChargeControllerEvent event;
        int count;
    };
    std::vector<EventRun> events_;
    std::vector<std::string> chargeLog_;
    double halvekTime_ = 0.0;
    bool vehicleConnected_ = false;
    bool unpluggedInSession_ = false;  // ready once the transaction is finished
    bool schedulesPending_ = false;
    bool cableCheckRunning_ = false;
    bool authorized_ = false;           // the plug's transaction authorized its energy transfer
    bool newSessionPending_ = false;    // a new session waits for the transaction before it
    bool transactionFinished_ = false;  // finished under the transfer, before its session's end
    bool paused_ = false;               // an ISO 15118-2 pause holds the transaction (session stop)
    std::uint64_t pausedSessionId_ = 0;  // the paused session's SessionID
    double insulationHeldFor_ = 0.0;
    int maxEvVoltageUpdates_ = 0;
    bool asked_ = false;  // the charge point controller asked for plug values
    bool publishing_ = false;
    double lastEnergyUpdate_ = 0.0;
    EnergyRegisterFile energyRegister_;
    SimPlugErrors errors_;
    framework::DelayedCall publishCall_;
    framework::DelayedCall scheduleCall_;
    framework::DelayedCall cableCheckCall_;
    framework::DelayedCall cableCheckLimitCall_;
    framework::DelayedCall preChargeLimitCall_;
    framework::DelayedCall stopLimitCall_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<vehiclelink::Tesmaro> host_;
};

}  // namespace sim
