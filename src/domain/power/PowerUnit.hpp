#pragma once
// The driver object of one power unit: its power modules, AC input relay, hardware enable
// output, commands and limits. Units: V, A, W; a negative current is discharging, and discharge
// limits are the lower ends of the ranges built from them.
//
// The driver publishes its readings and limits as plain fields that it keeps up to date on the
// event loop; its state machine (Nadrel) reads them and writes the command fields directly, so a
// command costs no more than a store. The command fields (fComVoltage, fComCurrent,
// fComMaxEvVoltage, outputEnable) read back as written; the driver applies them on its own
// cycle. Everything runs on the process's single event loop.

#include "domain/power/PowerUnitErrorContainer.hpp"
#include "domain/power/PowerUnitType.hpp"
#include "power/modules/PowerModule.hpp"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace domain {

class PowerUnit {
public:
    virtual ~PowerUnit();
    PowerUnit(const PowerUnit&) = delete;
    PowerUnit& operator=(const PowerUnit&) = delete;

    // ---- identity
    // Unique in the stack.
    std::string puName;
    PowerUnitType powerUnitType = PowerUnitType::KAV;
    std::string powerUnitRev;

    // ---- readings
    double fMessuredVoltage = 0.0;  // V, DC output
    double fMessuredCurrent = 0.0;  // A, DC output
    double fCalcAcActPower = 0.0;   // W, AC power drawn
    int iMessuredMaxTemp = 0;       // highest internal temperature
    bool isReady = false;           // powered and initialised
    bool bInputRelais = false;      // AC input relay closed

    // ---- limits
    double fMinVoltage = 0.0;
    double fMaxVoltage = 0.0;
    bool hasSeriesMode = false;
    double maxVoltageParallelMode = 0.0;
    double minVoltageSeriesMode = 0.0;
    // Output voltage up to which the DC output counts as off.
    double MAX_DC_OFF_VOLTAGE = 0.0;
    double fMinCurrent = 0.0;
    double fActMaxCurrent = 0.0;
    double fActMaxDischargeCurrent = 0.0;
    // Current of the cable check (and of ramping up).
    double fCableCheckCurrent = 0.0;
    // Current that discharges the DC output.
    double dcOutputDischargeCurrent = 0.0;
    double iMaxPower = 0.0;           // W, present charge limit; follows the AC power limit
    double iMaxDischargePower = 0.0;  // W, present discharge limit (negative)
    double fActMaxPower = 0.0;   // W
    double maxACPower = 0.0;     // W, the AC power limit as last set
    double MaxHardwareLimitedChargingPower = 0.0;
    double MaxHardwareLimitedDischargePower = 0.0;
    double MaxHardwareLimitedChargingCurrent = 0.0;
    double MaxHardwareLimitedDischargeCurrent = 0.0;

    // ---- per module
    // Per power module, its temperatures.
    std::vector<std::vector<double>> ModuleTemps;
    std::vector<PowerUnitErrorContainer> ModuleErrors;
    std::vector<std::shared_ptr<power::PowerModule>> stPowerModules;

    // ---- logged only
    int iAvailablePower = 0;
    double fMaxCurrent = 0.0;
    std::vector<double> ModuleDCVoltages;
    std::vector<double> ModuleDCCurrents;
    std::vector<double> ModuleACVoltages;
    bool bSwitchToSeriesMode = false;
    bool shouldBeReady = false;

    // ---- commands, read back as written
    double fComVoltage = 0.0;       // V
    double fComCurrent = 0.0;       // A
    double fComMaxEvVoltage = 0.0;  // V, highest output voltage for the present charge; 0: none
    bool outputEnable = false;      // hardware enable signal

    // ---- operations
    virtual bool hasWarnings() const = 0;
    // AC power limit in W, read back as maxACPower; iMaxPower follows it (with `ramped` in a
    // ramp that ends exactly at the limit, so a limit of 0 W brings it to exactly 0).
    virtual void setMaxACPower(double power, bool ramped = true) = 0;
    // Switches the AC input relay; bInputRelais shows the result.
    virtual void setInputRelay(bool enable) = 0;
    // False while bInputRelais reads nothing real (the board that reports it is silent).
    virtual bool inputRelayFeedbackPresent() const { return true; }
    // The voltage on the DC line that the unit joins.
    virtual void setExternalDcVoltage(double voltage) = 0;
    virtual void setHeatingMode(bool enable) = 0;

    // `callback` is called, without arguments and on the event loop, whenever the hardware
    // limits change.
    void addHWLimitCallback(std::function<void()> callback);

protected:
    PowerUnit() = default;
    // For drivers: the hardware limits have changed.
    void hwLimitsChanged();

private:
    std::vector<std::function<void()>> hwLimitCallbacks_;
};

}  // namespace domain
