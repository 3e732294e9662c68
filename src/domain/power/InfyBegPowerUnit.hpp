#pragma once
// The power unit of bidirectional power modules on CAN (PowerUnitType::INFY_BEG): N module
// drivers (power::Tavrinel) behind one domain::PowerUnit, with the unit's AC relay and hardware
// enable on its IO board view. The modules show in stPowerModules with their live records.
//
//   InfyBegPowerUnit unit(environment, can, splitter.getPelkPowerUnit("PowerUnit1"), config,
//                         chargeLog, &router);
//
// Every UPDATE_INTERVAL on the loop it
//   - talks to its modules while the relay is closed (the board's feedback), and only then;
//   - reads the ready modules only for the measured voltage (their mean) and AC power (their
//     sum); the measured current comes from every module it talks to, ready or not (a faulted
//     module may still conduct), and the hottest temperature from every module's last one
//     heard (an over-temperature is not ready) within TEMPERATURE_MAX_AGE: a hot module keeps
//     the fans up after the relay opened at the end of a session, or its CAN went silent;
//   - takes its hardware limits from the ready modules' derated figures (available current
//     times derating factor; available power, at most the rated power times that factor) and
//     its present limits from those and the AC limit (ramped at AC_POWER_RAMP_RATE; a positive
//     limit bounds charging, a negative one bounds discharging and allows no charging, and 0
//     allows neither: a unit told 0 W stops in both directions);
//   - hands each ready module its share of the command (voltage capped by fComMaxEvVoltage and
//     fMaxVoltage, current within the present limits, shared by the modules' derated currents),
//     so no module is commanded beyond its figures; modules that are not ready get "off", and
//     so does every module while the command is not finite (logged once until it is);
//   - commands every module "off" before it stops talking to them (the relay feedback gone,
//     and when the unit is destroyed);
//   - calls the hardware-limit callbacks when a limit moved by HW_LIMIT_CURRENT_MARGIN or
//     HW_LIMIT_POWER_MARGIN, or a module's readiness changed;
//   - reports a module that turns not ready while the unit talks to it with one
//     PowerModuleErrorMsg {errorInfo, affectedPowerUnit} on the router and a charge-log entry.

#include "domain/power/PelkPowerUnitIoSplitter.hpp"
#include "domain/power/PowerUnit.hpp"
#include "domain/power/PowerUnitConfig.hpp"
#include "framework/async/Loop.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "hal/can/SocketCan.hpp"
#include "power/modules/Tavrinel.hpp"

#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace framework {
struct Environment;
class Logger;
class Router;
}  // namespace framework

namespace domain {

class InfyBegPowerUnit final : public PowerUnit {
public:
    // (log source, entry): a charge-log entry the unit created.
    using ChargeLogCallback = std::function<void(const std::string&, const framework::LogEntryMsg&)>;

    static constexpr double UPDATE_INTERVAL = 0.1;         // s
    static constexpr double AC_POWER_RAMP_RATE = 20000.0;  // W/s
    static constexpr double HW_LIMIT_CURRENT_MARGIN = 1.0;  // A
    static constexpr double HW_LIMIT_POWER_MARGIN = 500.0;  // W
    static constexpr double DC_OFF_VOLTAGE = 60.0;          // V
    // How long a module's last temperature stands for it once the unit no longer hears it (s).
    static constexpr double TEMPERATURE_MAX_AGE = 300.0;

    // Must run on the environment's loop. Throws std::invalid_argument without an IO view,
    // without a loop or without modules.
    InfyBegPowerUnit(framework::Environment& environment, hal::SocketCan& can,
                     std::shared_ptr<PelkPowerUnitIO> io, PowerUnitConfig config,
                     ChargeLogCallback chargeLog = nullptr, framework::Router* router = nullptr);
    ~InfyBegPowerUnit() override;

    bool hasWarnings() const override;
    void setMaxACPower(double power, bool ramped = true) override;
    void setInputRelay(bool enable) override;
    bool inputRelayFeedbackPresent() const override;
    void setExternalDcVoltage(double voltage) override;
    void setHeatingMode(bool enable) override;

    const std::vector<std::shared_ptr<power::Tavrinel>>& modules() const { return modules_; }
    const PowerUnitConfig& config() const { return config_; }
    double externalDcVoltage() const { return externalDcVoltage_; }
    bool heatingMode() const { return heatingMode_; }
    // One cycle, as the loop runs it.
    void update();

private:
    struct Share {
        double current = 0.0;  // A, derated available current
        double power = 0.0;    // W, derated available power
    };
    void schedule();
    void talk(bool on);
    Share shareOf(const power::Tavrinel& module) const;
    void reportNotReady(const power::Tavrinel& module);
    std::string reasonOf(const power::Tavrinel& module) const;

    framework::Loop& loop_;
    std::shared_ptr<PelkPowerUnitIO> io_;
    PowerUnitConfig config_;
    ChargeLogCallback chargeLog_;
    framework::Router* router_;
    std::shared_ptr<framework::Logger> logger_;
    std::vector<std::shared_ptr<power::Tavrinel>> modules_;
    std::vector<bool> ready_;
    // Per module: its hottest temperature when last heard, and when (loop seconds).
    struct HeardTemperature {
        double celsius = 0.0;
        double at = -std::numeric_limits<double>::infinity();
    };
    std::vector<HeardTemperature> heardTemperatures_;
    bool talking_ = false;
    bool nonFiniteCommand_ = false;  // the last command was not finite (logged once)
    double acLimit_ = 0.0;  // W, the present (ramping) AC limit
    bool rampedAcLimit_ = true;
    double announcedCurrent_ = 0.0;
    double announcedPower_ = 0.0;
    double externalDcVoltage_ = 0.0;
    bool heatingMode_ = false;
    double lastUpdate_ = 0.0;
    framework::DelayedCall tick_;
};

}  // namespace domain
