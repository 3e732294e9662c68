#include "sim/powerunit/SimPowerUnit.hpp"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {

// One step of a first-order lag towards `target`.
double follow(double value, double target, double dt, double timeConstant) {
    if (timeConstant <= 0.0) return target;
    return value + (target - value) * (1.0 - std::exp(-dt / timeConstant));
}

}  // namespace

SimPowerUnit::SimPowerUnit(framework::Loop& loop, SimPowerUnitOptions options)
    : loop_(loop), options_(std::move(options)) {
    puName = options_.name;
    powerUnitType = domain::PowerUnitType::KAV_V2G;
    powerUnitRev = "sim";
    fMinVoltage = options_.minVoltage;
    fMaxVoltage = options_.maxVoltage;
    hasSeriesMode = options_.seriesMode;
    maxVoltageParallelMode = options_.maxVoltageParallelMode;
    minVoltageSeriesMode = options_.minVoltageSeriesMode;
    MAX_DC_OFF_VOLTAGE = options_.maxDcOffVoltage;
    fMinCurrent = options_.minCurrent;
    fCableCheckCurrent = options_.cableCheckCurrent;
    dcOutputDischargeCurrent = options_.dcOutputDischargeCurrent;
    fMaxCurrent = options_.ratedCurrent;
    MaxHardwareLimitedChargingPower = options_.ratedPower;
    MaxHardwareLimitedDischargePower = -options_.ratedPower;
    MaxHardwareLimitedChargingCurrent = options_.ratedCurrent;
    MaxHardwareLimitedDischargeCurrent = -options_.ratedCurrent;
    const auto count = static_cast<std::size_t>(std::max(0, options_.modules));
    for (std::size_t i = 0; i < count; ++i) {
        modules_.push_back(std::make_shared<SimPowerModule>());
        stPowerModules.push_back(modules_.back());
    }
    update(0.0);
    schedule();
}

SimPowerUnit::~SimPowerUnit() { tick_.cancel(); }

void SimPowerUnit::schedule() {
    tick_ = loop_.callLater(options_.step, [this] {
        update(options_.step);
        schedule();
    });
}

void SimPowerUnit::setMaxACPower(double power, bool ramped) {
    maxACPower = power;
    ramped_ = ramped;
    lastRamped_ = ramped;
    ++maxAcPowerCalls_;
    if (!ramped) powerLimit_ = std::clamp(power, 0.0, options_.ratedPower);
    iMaxPower = powerLimit_;
}

void SimPowerUnit::setInputRelay(bool enable) {
    if (relayWelded_ && bInputRelais) return;
    if (enable != bInputRelais) ++relaySwitches_;
    bInputRelais = enable;
    if (!enable) {
        relayClosedFor_ = 0.0;
        isReady = false;
    }
}

void SimPowerUnit::setExternalDcVoltage(double voltage) {
    externalDcVoltage_ = voltage;
    ++externalDcVoltageCalls_;
}

void SimPowerUnit::setHeatingMode(bool enable) { heatingMode_ = enable; }

void SimPowerUnit::setHardwareLimits(double chargingPower, double dischargePower,
                                     double chargingCurrent, double dischargeCurrent) {
    MaxHardwareLimitedChargingPower = chargingPower;
    MaxHardwareLimitedDischargePower = dischargePower;
    MaxHardwareLimitedChargingCurrent = chargingCurrent;
    MaxHardwareLimitedDischargeCurrent = dischargeCurrent;
    hwLimitsChanged();
}

void SimPowerUnit::update(double dt) {
    if (bInputRelais) relayClosedFor_ += dt;
    isReady = bInputRelais && !neverReady_ && relayClosedFor_ >= options_.readyDelay;
    shouldBeReady = bInputRelais;

    // Present power limit: follows the AC limit, in a ramp when asked, ending exactly on it.
    const double limit = std::clamp(maxACPower, 0.0, options_.ratedPower);
    if (ramped_) {
        const double stepPower = options_.powerRampRate * dt;
        if (std::abs(limit - powerLimit_) <= stepPower) {
            powerLimit_ = limit;
        } else {
            powerLimit_ += limit > powerLimit_ ? stepPower : -stepPower;
        }
    } else {
        powerLimit_ = limit;
    }
    iMaxPower = powerLimit_;
    iMaxDischargePower = -iMaxPower;
    fActMaxPower = std::min(options_.ratedPower, MaxHardwareLimitedChargingPower);
    iAvailablePower = static_cast<int>(std::lround(powerLimit_));

    // Output voltage and current.
    double voltage = fMessuredVoltage;
    double current = fMessuredCurrent;
    double currentLimit = 0.0;
    if (isReady) {
        double target = std::clamp(fComVoltage, 0.0, fMaxVoltage);
        if (fComMaxEvVoltage > 0.0) target = std::min(target, fComMaxEvVoltage);
        currentLimit = std::min({std::max(fComCurrent, 0.0), options_.ratedCurrent,
                                 powerLimit_ / std::max(voltage, 1.0)});
        if (loadResistance_ > 0.0) target = std::min(target, currentLimit * loadResistance_);
        if (!neverReachVoltage_) voltage = follow(voltage, target, dt, options_.voltageTimeConstant);
    } else {
        voltage = follow(voltage, 0.0, dt, options_.offTimeConstant);
    }
    double currentTarget = 0.0;
    if (isReady && loadResistance_ > 0.0) currentTarget = std::min(voltage / loadResistance_, currentLimit);
    const double nextCurrent = follow(current, currentTarget, dt, options_.currentTimeConstant);
    current = currentNeverDecays_ && std::abs(nextCurrent) < std::abs(current) ? current : nextCurrent;

    fMessuredVoltage = voltage;
    fMessuredCurrent = current;
    fCalcAcActPower = voltage * current / options_.efficiency;
    fActMaxCurrent = isReady ? std::min(options_.ratedCurrent,
                                        powerLimit_ / std::max(voltage, fMinVoltage))
                             : 0.0;
    fActMaxDischargeCurrent = -fActMaxCurrent;

    // Per module.
    const auto count = modules_.size();
    ModuleDCVoltages.assign(count, voltage);
    ModuleDCCurrents.assign(count, count ? current / static_cast<double>(count) : 0.0);
    ModuleACVoltages.assign(count, bInputRelais ? 230.0 : 0.0);
    ModuleTemps.assign(count, {});
    double hottest = options_.ambientTemperature;
    for (std::size_t i = 0; i < count; ++i) {
        const double load = count ? std::abs(current) / static_cast<double>(count) : 0.0;
        const double internal = options_.ambientTemperature + 0.2 * load;
        ModuleTemps[i] = {internal, options_.ambientTemperature + 0.1 * load};
        hottest = std::max(hottest, internal);
        modules_[i]->data().primaryTemp =
            isReady ? std::optional<double>(internal) : std::nullopt;
        modules_[i]->data().inletTemp =
            isReady ? std::optional<double>(options_.ambientTemperature) : std::nullopt;
        modules_[i]->setEnabled(isReady && (outputEnable || fComVoltage > 0.0));
    }
    iMessuredMaxTemp = static_cast<int>(hottest);
}

}  // namespace sim
