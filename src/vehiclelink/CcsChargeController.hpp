#pragma once
// What a plug's vehicle link host needs of the plug's charge controller: its name and text
// form, its plug values, the control-pilot state, the events it takes and its SLAC retry hooks.
// The simulated CCS charge controller (sim/plugcontroller) and test fakes implement it.

#include "domain/PlugValues.hpp"
#include "domain/WebCommandMessages.hpp"

#include <array>
#include <string>

namespace vehiclelink {

using CPStates = domain::CPStates;

enum class ChargeControllerEvent {
    E_START_SLAC,
    E_SLAC_FINISHED,
    E_SLAC_FAILED,
    E_SECC_REQ,
    E_SUPPORTET_APP_REQ,
    E_SESSION_SETUP,
    E_CONTRACT_AUTH,
    E_CHARGE_PARAMETER_DISCOVERY,
    E_CABLE_CHECK,
    E_PRE_CHARGE,
    E_POWER_DELIVERY_START,
    E_POWER_DELIVERY_STOP,
    E_RENEGOTIATE_START,
    E_CURRENT_DEMAND,
    E_WELDING_DETECTION,
};

// The event's name ("E_START_SLAC").
const char* eventName(ChargeControllerEvent event);

// The charger's answer to the vehicle's charge parameters: whether it can serve them, and the
// limits it offers (V, V, A, W).
struct ChargeParameterLimits {
    bool valid = false;
    double minVoltage = 0.0;
    double maxVoltage = 0.0;
    double maxCurrent = 0.0;
    double maxPower = 0.0;
};

class CcsChargeController {
public:
    virtual ~CcsChargeController() = default;

    virtual const std::string& plugName() const = 0;
    // The controller's text form; part of the host's task names.
    virtual std::string text() const = 0;
    // The controller's live plug values (the host writes negotiatedCommunicationProtocol).
    virtual domain::PlugValues& plugValues() = 0;
    virtual CPStates cpState() const = 0;
    virtual void send(ChargeControllerEvent event) = 0;
    // A communication retry after a failed SLAC is running; its end is reported with the
    // stack's result code.
    virtual bool commRetryOngoing() const = 0;
    virtual void commRetryFinished(int result) = 0;
    // Running time (s) when the latest SLAC started.
    virtual void setHalvekTime(double runningTime) = 0;
    // The vehicle asked to stop the session (SessionStopReq).
    virtual void sessionStopRequest() = 0;
    // The V2G protocol of the session has ended (called on the loop, outside the stack).
    virtual void carComProtocolFinished() = 0;
    // The vehicle sent a request out of sequence.
    virtual void sequenceError() = 0;

    // The vehicle's maximum voltage checked against the charger; `inCurrentDemand` from the
    // current demand loop.
    virtual ChargeParameterLimits checkChargeParamValidity(double evMaxVoltage, bool inCurrentDemand = false) = 0;
    // A renegotiation has finished: take the vehicle's (new) maximum voltage.
    virtual void updateMaxEvVoltage() = 0;
    // VW bidirectional charging: the vehicle asks for (or no longer for) bidirectional charging.
    virtual void checkSessionTypeSwitch(bool bidiChargingRequested) = 0;
    // W: lower (negative while the plug may discharge) and upper bound of the present power
    // range of the latest power profile answer.
    virtual std::array<double, 2> presentPowerRange() const = 0;
    // One line in the plug's charge log.
    virtual void chargeLog(const std::string& text) = 0;
    // The vehicle's V2G connection has closed (called on the loop, outside the stack).
    virtual void v2gConnectionClosed() = 0;
    // The vehicle sent nothing within its time (no SessionSetupReq, or no next request): the
    // energy transfer ends now; the host stops the session right after (outside the stack).
    virtual void vehicleTimedOut() = 0;
};

}  // namespace vehiclelink
