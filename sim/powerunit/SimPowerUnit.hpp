#pragma once
// A simulated power unit for dev mode and tests, with first-order dynamics on the event loop's
// clock (so a test on virtual time drives it by advancing the loop):
//
//   - it becomes ready `readyDelay` seconds after its AC relay closes, and unready at once when
//     the relay opens;
//   - while ready, its output voltage follows the voltage command (capped by fMaxVoltage and by
//     fComMaxEvVoltage when set) with time constant `voltageTimeConstant`; otherwise it decays
//     to 0 with `offTimeConstant`;
//   - its output current follows what the load draws (a resistance across the output, none by
//     default: open load), limited by the current command, the rated current and the present
//     power limit; the voltage drops where that limit holds the current (constant current);
//   - the present power limit iMaxPower follows the AC power limit, at once, or with `ramped`
//     in a ramp of `powerRampRate` W/s that ends exactly at the limit.
//
// Fault switches make every supervision branch reachable: a unit that never becomes ready, an
// output that never reaches the commanded voltage (it stays where it is), and an output current
// that never decays.

#include "domain/power/PowerUnit.hpp"
#include "sim/powerunit/SimPowerModule.hpp"

#include "framework/async/Loop.hpp"

#include <memory>
#include <string>

namespace sim {

struct SimPowerUnitOptions {
    std::string name = "PowerUnit1";
    int modules = 2;
    // Seconds from closing the AC relay to ready.
    double readyDelay = 2.0;
    double voltageTimeConstant = 0.3;  // s
    double currentTimeConstant = 0.2;  // s
    double offTimeConstant = 1.0;      // s, output decay while not ready
    double step = 0.05;                // s between two updates
    double ratedPower = 30000.0;       // W, charging and discharging
    double ratedCurrent = 100.0;       // A
    double minVoltage = 150.0;         // V
    double maxVoltage = 1000.0;        // V
    bool seriesMode = false;
    double maxVoltageParallelMode = 500.0;  // V
    double minVoltageSeriesMode = 300.0;    // V
    double efficiency = 0.96;
    double minCurrent = 0.5;                 // A
    double cableCheckCurrent = 1.0;          // A
    double dcOutputDischargeCurrent = 3.0;   // A
    double maxDcOffVoltage = 60.0;           // V
    double powerRampRate = 20000.0;          // W/s
    double ambientTemperature = 25.0;        // degrees C
};

class SimPowerUnit : public domain::PowerUnit {
public:
    explicit SimPowerUnit(framework::Loop& loop, SimPowerUnitOptions options = {});
    ~SimPowerUnit() override;

    bool hasWarnings() const override { return warnings_; }
    void setMaxACPower(double power, bool ramped = true) override;
    void setInputRelay(bool enable) override;
    void setExternalDcVoltage(double voltage) override;
    void setHeatingMode(bool enable) override;

    // ---- load and faults
    // A resistance (ohm) across the output; 0 or less: open output.
    void setLoadResistance(double ohm) { loadResistance_ = ohm; }
    void setNeverReady(bool on) { neverReady_ = on; }
    void setNeverReachVoltage(bool on) { neverReachVoltage_ = on; }
    void setCurrentNeverDecays(bool on) { currentNeverDecays_ = on; }
    void setWarnings(bool on) { warnings_ = on; }
    // A welded AC relay: once closed, it stays closed (and reads so) whatever it is commanded.
    void setRelayWelded(bool on) { relayWelded_ = on; }
    // New hardware-limited ranges; tells the hardware-limit callbacks.
    void setHardwareLimits(double chargingPower, double dischargePower, double chargingCurrent,
                           double dischargeCurrent);

    // ---- what the unit was told
    int relaySwitchCount() const { return relaySwitches_; }
    double externalDcVoltage() const { return externalDcVoltage_; }
    int externalDcVoltageCalls() const { return externalDcVoltageCalls_; }
    bool lastMaxAcPowerRamped() const { return lastRamped_; }
    int maxAcPowerCalls() const { return maxAcPowerCalls_; }
    bool heatingMode() const { return heatingMode_; }
    SimPowerModule& module(std::size_t index) { return *modules_.at(index); }

    // Runs one update of `dt` seconds (the loop does this every `step`).
    void update(double dt);

private:
    void schedule();

    framework::Loop& loop_;
    SimPowerUnitOptions options_;
    std::vector<std::shared_ptr<SimPowerModule>> modules_;
    framework::DelayedCall tick_;
    double relayClosedFor_ = 0.0;
    double powerLimit_ = 0.0;  // W, present (possibly ramping) limit
    bool ramped_ = true;
    double loadResistance_ = 0.0;
    bool neverReady_ = false;
    bool neverReachVoltage_ = false;
    bool currentNeverDecays_ = false;
    bool warnings_ = false;
    bool relayWelded_ = false;
    bool heatingMode_ = false;
    int relaySwitches_ = 0;
    double externalDcVoltage_ = 0.0;
    int externalDcVoltageCalls_ = 0;
    bool lastRamped_ = false;
    int maxAcPowerCalls_ = 0;
};

}  // namespace sim
