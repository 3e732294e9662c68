#pragma once
// A simulated plug charge controller for dev mode and tests: answers ReadyToReceivePlugValuesMsg
// by publishing the plugs' values (then every `publishInterval` seconds), publishes a
// PlugStateChangedMessage for every state change and obeys PlugAction records. A CpStateMessage
// for a plug moves its vehicle as the control pilot says (B, C or D: plugged in; A: left); the
// plug's values show the pilot as B while a vehicle is plugged in, A once it has left.
//
// The simulated plug: ready -> (vehicle plugged in) contract authorization -> (authenticated)
// current demand (nothing else starts it: the page's start action of a dummy plug's vehicle
// neither) -> (stop) session stop -> (the vehicle ends its session `sessionStopTime`
// later) charging end -> (transaction finished) awaiting unlock -> (vehicle leaves) ready.
// The end cause tells who ended the charge: the charger's stop action (END_CHARGE_STOP_BUTTON),
// the vehicle (END_EV_SESSION_STOP) or its unplugging (END_PLUGGED_OUT). The plug's values go out
// before each state change, so the energy that a stop reads is the energy at the moment the power
// stopped. An error action latches its code (SimPlugErrors): the plug is out of use, its energy
// transfer ended, until the clear of every code it holds (a code set without persistence goes
// also when the vehicle leaves); the plug's values carry the word of the held errors. Availability and reservation work on the ready state; an unavailability
// asked for while a vehicle is in its session waits for the plug to be ready again (a vehicle
// still waiting for its authorization does not hold it up). A vehicle plugged
// into a reserved plug waits there: the plug asks for an authorization once it is released. Energy flows at
// `chargingPower` while in current demand, within the plug's PlugPowerLimitMsg (negative: 0 W),
// or at what the plug's power source delivers.

#include "domain/CPCInterface.hpp"
#include "domain/ChargeControllerI.hpp"
#include "domain/PlugAction.hpp"
#include "domain/PlugValues.hpp"
#include "sim/plugcontroller/EnergyRegisterFile.hpp"
#include "sim/plugcontroller/SimPlugErrors.hpp"

#include "framework/async/Loop.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace framework {
class Router;
}

namespace sim {

struct SimPlug {
    std::string name;
    int connectorId = 1;
    std::string type = domain::PlugValues::PLUG_TYPE_CCS;
    bool lockMaster = true;
    // The state the plug starts in (before any availability action).
    std::string initialState = domain::PlugValues::S_UNAVAILABLE;
    // W drawn by the simulated vehicle.
    double chargingPower = 50000.0;
    // Whether the plug reports what it can deliver, chargingPower, as its controller does: a DC
    // plug as its maximum power, an AC plug as the current available on its three phases.
    bool reportsRating = false;
    // V the vehicle asks a power source for (setPowerSource); it asks chargingPower at it.
    double demandVoltage = 420.0;
    // Wh on the plug's energy register at the start.
    double energyTotal = 0.0;
    // Where the register is kept (one decimal number of Wh), read at the start in place of
    // `energyTotal` and written before values that carry a new total go out: a restarted process
    // continues the register, which never goes back. Empty: in memory only.
    std::filesystem::path energyFile = {};
    // Where the vehicle's presence is kept: the file exists while a vehicle is plugged in, so a
    // restarted process finds the vehicle still there, as the control pilot would show it.
    // Empty: in memory only.
    std::filesystem::path vehicleFile = {};
    // A fault the plug's simulated CHAdeMO hardware reports to the self test (empty: none).
    std::string selfTestFault = {};
    // An error (ErrorCodes) the plug holds from its start and no clear lifts: a plug without a
    // charge controller, in S_PERMANENT_ERROR for good. None: the plug holds only what is set.
    std::optional<int> fixedError = std::nullopt;
};

struct SimPlugControllerOptions {
    // Seconds between two plug-values messages once asked; 0 publishes only when asked.
    double publishInterval = 1.0;
    // Seconds from a charger-side stop (session stop) to the vehicle ending its session
    // (charging end); none: the vehicle never answers, the plug stays in session stop.
    std::optional<double> sessionStopTime = 0.2;
    // The link from the charge point controller: an action for which it answers true is lost on
    // its way (neither carried out nor received). Empty: nothing is lost.
    std::function<bool(const domain::PlugAction&)> losesAction = {};
};

class SimPlugController {
  public:
    // Where a plug's energy comes from instead of the fixed `chargingPower`: started with the
    // vehicle's demand (V, A) when current demand begins, stopped when it ends; `output` is the
    // voltage and current the plug measures meanwhile.
    struct PowerSource {
        std::function<void(double voltage, double current)> start;
        std::function<void()> stop;
        std::function<std::pair<double, double>()> output;
    };

    SimPlugController(framework::Loop& loop, framework::Router& router, std::vector<SimPlug> plugs,
                      SimPlugControllerOptions options = {});
    ~SimPlugController();
    SimPlugController(const SimPlugController&) = delete;
    SimPlugController& operator=(const SimPlugController&) = delete;

    // The plug's present values (the controller's own record; copies are what it publishes).
    const domain::PlugValues& values(const std::string& plug) const;
    // Every plug action received, in order.
    const std::vector<domain::PlugAction>& receivedActions() const { return actions_; }

    // Publishes one PlugValuesMessage with every plug (fresh records).
    void publishValues();
    // Moves the plug to a state and publishes the change (and new values).
    void setState(const std::string& plug, const std::string& genericState,
                  const std::optional<std::string>& chrgState = std::nullopt);
    // Changes a value without a state change; published with the next values.
    domain::PlugValues& mutableValues(const std::string& plug);

    // The plug's meter misreads once: the next values published carry `reading` (Wh) as the
    // register, which itself counts on unchanged.
    void misreadRegister(const std::string& plug, double reading);
    // The register itself takes `total` (Wh), as a swapped or reset meter would.
    void setRegister(const std::string& plug, double total);
    // While stalled the register stops counting (a meter that hangs on its last reading); the
    // plug's power and session energy go on.
    void stallRegister(const std::string& plug, bool stalled);

    // The plug draws from `source` from its next current demand on.
    void setPowerSource(const std::string& plug, PowerSource source);

    // The vehicle side.
    bool vehicleConnected(const std::string& plug) const;
    void plugIn(const std::string& plug);
    // A vehicle unplugged while charging ends the charging first (end cause plugged out); the
    // plug is ready once the charge point controller has finished the transaction.
    void plugOut(const std::string& plug);
    // The vehicle ends its session while charging (end cause EV session stop).
    void stopCharging(const std::string& plug);

    // The CHAdeMO self test of an idle plug (ready, or in the error a failed test left): the
    // plug's hardware must show no vehicle, no power drawn and no fault (`selfTestFault`). A
    // failure takes the plug to S_ERROR with internal malfunction; a later pass makes it ready.
    // Other plugs, and plugs in use, are skipped (SKIPPED with their state; NONE: no CHAdeMO).
    domain::PlugSelfTest selfTest(const std::string& plug);
    void setSelfTestFault(const std::string& plug, std::string fault);

    // A hardware fault input of the plug (SimPlugErrors) goes active or idle; the residual-current
    // device's trip holds until a ResetRCDMsg after the current has gone.
    void setFaultInput(const std::string& plug, FaultInput input, bool active);

    // Carries out a plug action as if it came over the router.
    void handleAction(const domain::PlugAction& action) { onAction(action); }
    // PlugValues::E_STOP_CHARGING_NOW ends an energy transfer or a session stop at once
    // (charging end); other events are ignored.
    void sendEvent(const std::string& plug, const std::string& event);
    // A plug controller that hangs: while set, the plug takes no event (its charge goes on).
    void setEventsLost(const std::string& plug, bool lost);

  private:
    struct Plug {
        SimPlug setup;
        domain::PlugValues values;
        bool vehicleConnected = false;
        bool unpluggedWhileCharging = false;  // ready once the transaction is finished
        // Held until a self test passes, apart from the errors set from outside: the word
        // carries the malfunction while either holds it.
        bool selfTestFailed = false;
        SimPlugErrors errors;
        double lastUpdate = 0.0;
        PowerSource source;
        bool drawing = false;
        // The charging profiles' limit (W); none: unlimited.
        std::optional<double> powerLimit;
        framework::DelayedCall sessionStopCall;
        bool eventsLost = false;
        EnergyRegisterFile energyRegister;
        std::optional<double> misread;
        bool registerStalled = false;
    };
    Plug& find(const std::string& plug);
    const Plug& find(const std::string& plug) const;
    void onAction(const domain::PlugAction& action);
    void becomeReady(Plug& plug);
    void setError(Plug& plug, const domain::PlugAction& action);
    void clearError(Plug& plug, int code);
    // The plug's values take the word of what it holds; true while it holds any error.
    bool updateErrorWord(Plug& plug);
    // Into the error state of what the plug holds, or (holding nothing) out of it.
    void followErrors(Plug& plug);
    void changeState(Plug& plug, const std::string& genericState,
                     const std::optional<std::string>& chrgState = std::nullopt);
    void advanceEnergy();
    void saveEnergyTotals();
    void keepVehiclePresence(const Plug& plug);
    void schedulePublish();
    void stopSession(Plug& plug);

    framework::Loop& loop_;
    framework::Router& router_;
    SimPlugControllerOptions options_;
    std::vector<Plug> plugs_;
    std::vector<domain::PlugAction> actions_;
    bool asked_ = false;
    bool publishing_ = false;
    framework::DelayedCall publishTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sim
