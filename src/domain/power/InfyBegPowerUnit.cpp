/*
 * Turns the unit's commanded voltage, current and AC limit into set-points for each CAN module,
 * and folds the modules' readings back into the figures of one unit. A loop timer drives update(),
 * and the order inside it matters: the relay feedback decides whether the unit talks, readiness
 * selects the modules whose shares add up to the hardware limits, those bound the present limits,
 * and the command is split last. setMaxACPower() leaves its value for the next cycle, while
 * setInputRelay() acts on the IO view at once. Per-module vectors share one index throughout.
 */
#include "domain/power/InfyBegPowerUnit.hpp"

#include "domain/power/PowerModuleErrorMsg.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/util/ValueText.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace domain {

using power::Tavrinel;

// The loop is held as a reference, so a missing one has to be refused in the initializer list
// already. The first cycle runs before the constructor returns, so the public figures are filled
// from the start; an exception in it reaches the caller instead of the log.
InfyBegPowerUnit::InfyBegPowerUnit(framework::Environment& environment, hal::SocketCan& can,
                                   std::shared_ptr<PelkPowerUnitIO> io, PowerUnitConfig config,
                                   ChargeLogCallback chargeLog, framework::Router* router)
    : loop_(environment.reactor ? *environment.reactor
                                : throw std::invalid_argument("power unit: the environment has no loop")),
      io_(std::move(io)),
      config_(std::move(config)),
      chargeLog_(std::move(chargeLog)),
      router_(router) {
    if (!io_) throw std::invalid_argument("power unit " + config_.puName + ": no IO view");
    if (config_.moduleAddresses.empty())
        throw std::invalid_argument("power unit " + config_.puName + ": no power modules");
    puName = config_.puName;
    powerUnitType = PowerUnitType::INFY_BEG;
    powerUnitRev = "1";
    logger_ = framework::getLogger("PowerUnit." + puName);
    for (const int address : config_.moduleAddresses) {
        modules_.push_back(std::make_shared<Tavrinel>(loop_, can, address, config_.maxPowerPerModule));
        stPowerModules.push_back(modules_.back());
    }
    // Sized before the first update(), which indexes both by module. With every module starting as
    // not ready, one that has never been ready causes no "not ready" report.
    ready_.assign(modules_.size(), false);
    heardTemperatures_.assign(modules_.size(), {});
    fMinVoltage = Tavrinel::MIN_DC_VOLTAGE;
    fMaxVoltage = Tavrinel::MAX_DC_VOLTAGE;
    maxVoltageParallelMode = Tavrinel::MAX_DC_VOLTAGE;
    MAX_DC_OFF_VOLTAGE = DC_OFF_VOLTAGE;
    fMinCurrent = Tavrinel::MIN_DC_CURRENT;
    fCableCheckCurrent = Tavrinel::CABLE_CHECK_CURRENT;
    dcOutputDischargeCurrent = Tavrinel::DC_SIDE_DISCHARGE_CURRENT;
    // Set before the first cycle so that its dt is close to 0; otherwise the whole monotonic time
    // would count as elapsed and the AC ramp would jump to its target.
    lastUpdate_ = loop_.monotonic();
    update();
    schedule();
}

InfyBegPowerUnit::~InfyBegPowerUnit() {
    // The timer callback holds a bare this, so it must be gone before anything else is torn down.
    tick_.cancel();
    // Every module off before the frames stop, the output enable too.
    try {
        talk(false);
        io_->setEnable(false);
    } catch (const std::exception& e) {
        logger_->error("Switching off power unit %s failed: %s", puName, e.what());
    }
}

// Re-arms only after the cycle has ended, so the real period is the interval plus the run time;
// update() therefore measures dt itself. The catch keeps one failed cycle from ending the chain.
void InfyBegPowerUnit::schedule() {
    tick_ = loop_.callLater(UPDATE_INTERVAL, [this] {
        try {
            update();
        } catch (const std::exception& e) {
            logger_->error("Update of power unit %s failed: %s", puName, e.what());
        }
        schedule();
    });
}

bool InfyBegPowerUnit::hasWarnings() const {
    for (std::size_t i = 0; i < modules_.size(); ++i) {
        if (!ready_[i]) continue;
        const auto& d = modules_[i]->getDataStruct();
        if (d.bWaGRIDBALANCE || d.bWaGRIDPHASELOST || d.bWaLOADNUNSHARING) return true;
    }
    return false;
}

// A limit that is not finite counts as 0 W, which stops both directions. Ramped, the value is only
// a target: from 0 to 10000 W takes 0.5 s at 20000 W/s.
void InfyBegPowerUnit::setMaxACPower(double power, bool ramped) {
    maxACPower = std::isfinite(power) ? power : 0.0;
    rampedAcLimit_ = ramped;
    if (!ramped) acLimit_ = maxACPower;
}

void InfyBegPowerUnit::setInputRelay(bool enable) { io_->setAcRelay(enable); }

// Tells whether the board that delivers the feedback is there, not whether the relay is closed.
bool InfyBegPowerUnit::inputRelayFeedbackPresent() const {
    return io_->board().boardPresent();
}

void InfyBegPowerUnit::setExternalDcVoltage(double voltage) { externalDcVoltage_ = voltage; }

void InfyBegPowerUnit::setHeatingMode(bool enable) { heatingMode_ = enable; }

// Called every cycle, but only a change acts, so each module is started or stopped once per change
// of the relay feedback.
void InfyBegPowerUnit::talk(bool on) {
    if (on == talking_) return;
    talking_ = on;
    for (const auto& m : modules_) {
        if (on) {
            m->startCommunication();
        } else {
            // The last frames a module hears switch it off: it must not keep its set-point.
            m->setOutputCommand(false, 0.0, 0.0, false);
            m->stopCommunication();
        }
    }
}

// Derating scales the available current directly, but only caps the available power. With 100 A,
// 30000 W rated and a factor of 0.5 the share is 50 A and at most 15000 W; a module offering 12000
// W keeps its 12000 W.
InfyBegPowerUnit::Share InfyBegPowerUnit::shareOf(const Tavrinel& module) const {
    const auto& d = module.getDataStruct();
    const double factor = std::clamp(module.deratingFactor(), 0.0, 1.0);
    Share s;
    s.current = std::max(0.0, d.dcCurrentAvailable * factor);
    s.power = std::max(0.0, std::min(d.powerAvailable, d.powerMax * factor));
    return s;
}

std::string InfyBegPowerUnit::reasonOf(const Tavrinel& module) const {
    const auto& d = module.getDataStruct();
    std::string reasons;
    const auto add = [&](bool flag, const char* text) {
        if (!flag) return;
        if (!reasons.empty()) reasons += ", ";
        reasons += text;
    };
    add(d.bErCANTIMEOUT, "CAN timeout");
    add(d.bErMODFAIL, "module fault");
    add(d.bErHIGHTEMP, "over-temperature");
    add(d.bErLOWMAINS, "mains under-voltage");
    add(d.bErHIGHMAINS, "mains over-voltage");
    add(d.bErDCOVS, "output over-voltage");
    add(d.bErDCUVS, "output under-voltage");
    add(d.bErCURRLIM, "output short circuit");
    add(d.bErFANFAULT, "fan fault");
    add(d.bErSCICOMMFAIL, "module id repeated");
    add(d.bErCNTCOMMFAIL, "communication interrupted");
    // A module can be not ready without any of these flags set, and the text must still say
    // something.
    return reasons.empty() ? "no status" : reasons;
}

void InfyBegPowerUnit::reportNotReady(const Tavrinel& module) {
    const std::string text = puName + ": power module " + std::to_string(module.getIdentifier()) +
                             " not ready (" + reasonOf(module) + ")";
    logger_->warning(text);
    if (chargeLog_) {
        // A failing charge log must not keep the router message from going out or end the control
        // cycle that called this.
        try {
            framework::LogEntryMsg entry;
            entry.logName = framework::CHARGE_LOGGER_NAME;
            entry.text = text;
            entry.level = static_cast<int>(framework::LogLevel::Warning);
            chargeLog_(puName, entry);
        } catch (const std::exception& e) {
            logger_->error("Charge log of %s failed: %s", puName, e.what());
        }
    }
    if (router_) router_->send(PowerModuleErrorMsg{.errorInfo = text, .affectedPowerUnit = puName});
}

void InfyBegPowerUnit::update() {
    const double now = loop_.monotonic();
    const double dt = std::max(0.0, now - lastUpdate_);
    lastUpdate_ = now;

    // Relay and communication.
    bInputRelais = io_->acRelayClosed();
    shouldBeReady = io_->acRelayCommanded();
    talk(bInputRelais);

    // Readiness, and the modules that just turned not ready.
    bool readinessChanged = false;
    std::size_t readyCount = 0;
    for (std::size_t i = 0; i < modules_.size(); ++i) {
        // An open relay makes every module not ready, whatever the module itself says.
        const bool ready = talking_ && modules_[i]->isReady();
        if (ready != ready_[i]) {
            readinessChanged = true;
            // Modules that drop out because the relay opened are not reported: talk() has already
            // cleared talking_ by then.
            if (!ready && talking_) reportNotReady(*modules_[i]);
            ready_[i] = ready;
        }
        if (ready) ++readyCount;
    }
    isReady = bInputRelais && readyCount > 0;

    // Readings of the ready modules.
    double voltageSum = 0.0, current = 0.0, acPower = 0.0;
    double hwCurrent = 0.0, hwPower = 0.0;
    int hottest = 0;
    const auto count = modules_.size();
    ModuleTemps.assign(count, {});
    ModuleErrors.clear();
    ModuleDCVoltages.assign(count, 0.0);
    ModuleDCCurrents.assign(count, 0.0);
    ModuleACVoltages.assign(count, 0.0);
    // Entries of modules that are not ready stay at zero and so add nothing to the limits.
    std::vector<Share> shares(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto& m = *modules_[i];
        const auto& d = m.getDataStruct();
        const auto t = m.getTemperatures();
        ModuleTemps[i] = {t[0], t[1], t[2]};
        ModuleDCVoltages[i] = d.dcVoltage;
        ModuleDCCurrents[i] = d.dcCurrent;
        ModuleACVoltages[i] = d.mainsVoltage;
        if (talking_ && !ready_[i])
            ModuleErrors.push_back({.moduleName = "Module" + std::to_string(m.getIdentifier()),
                                    .errorCode = 0,
                                    .description = reasonOf(m)});
        // A module that is not ready may still conduct: its current counts.
        if (talking_) current += d.dcCurrent;
        // Its temperature counts ready or not (an over-temperature makes it not ready), and
        // after it is no longer heard until its figure is stale.
        auto& heard = heardTemperatures_[i];
        if (talking_ && !d.bErCANTIMEOUT) heard = {.celsius = std::max({t[0], t[1], t[2]}), .at = now};
        // A module never heard has the time minus infinity, so its age is infinite and it does not
        // count. The maximum starts at 0, so temperatures below zero show as 0.
        if (now - heard.at <= TEMPERATURE_MAX_AGE)
            hottest = std::max(hottest, static_cast<int>(heard.celsius));
        if (!ready_[i]) continue;
        voltageSum += d.dcVoltage;
        acPower += d.fACRealPower;
        shares[i] = shareOf(m);
        hwCurrent += shares[i].current;
        hwPower += shares[i].power;
    }
    fMessuredVoltage = readyCount ? voltageSum / static_cast<double>(readyCount) : 0.0;
    fMessuredCurrent = current;
    fCalcAcActPower = acPower;
    iMessuredMaxTemp = hottest;

    // Hardware limits.
    MaxHardwareLimitedChargingCurrent = hwCurrent;
    MaxHardwareLimitedDischargeCurrent = -hwCurrent;
    MaxHardwareLimitedChargingPower = hwPower;
    MaxHardwareLimitedDischargePower = -hwPower;
    fMaxCurrent = hwCurrent;
    iAvailablePower = static_cast<int>(std::lround(hwPower));
    // Compared with the figures last announced, not with the last cycle, so a slow drift adds up:
    // at 0.3 A per cycle the fourth cycle reaches 1.2 A and announces.
    if (readinessChanged || std::abs(hwCurrent - announcedCurrent_) >= HW_LIMIT_CURRENT_MARGIN ||
        std::abs(hwPower - announcedPower_) >= HW_LIMIT_POWER_MARGIN) {
        announcedCurrent_ = hwCurrent;
        announcedPower_ = hwPower;
        hwLimitsChanged();
    }

    // Present limits: the AC limit, ramped, within the hardware limits.
    if (rampedAcLimit_) {
        // At dt = 0.1 s the step is 2000 W, so 0 to 5000 W runs over 2000 and 4000. The last,
        // shorter step lands on the target instead of swinging around it.
        const double step = AC_POWER_RAMP_RATE * dt;
        if (std::abs(maxACPower - acLimit_) <= step)
            acLimit_ = maxACPower;
        else
            acLimit_ += maxACPower > acLimit_ ? step : -step;
    }
    // With 30000 W of hardware power, a limit of 20000 W gives 20000 W charging and -30000 W
    // discharging; a limit of -10000 W gives 0 and -10000 W.
    iMaxPower = acLimit_ > 0 ? std::min(acLimit_, hwPower) : 0.0;
    iMaxDischargePower = acLimit_ < 0 ? std::max(acLimit_, -hwPower) : acLimit_ > 0 ? -hwPower : 0.0;
    // What the unit can take from the grid now; the control loop splits the grant over it.
    fActMaxPower = hwPower;
    // The floor keeps the division sound while the output is at or near 0 V. At 400 V, 20000 W
    // allow 50 A.
    const double voltageBase = std::max(fMessuredVoltage, fMinVoltage);
    fActMaxCurrent = std::min(hwCurrent, iMaxPower / voltageBase);
    // Discharge figures are negative, so the maximum picks the tighter one: of -50 A and -40 A it
    // is -40 A.
    fActMaxDischargeCurrent = std::max(-hwCurrent, iMaxDischargePower / voltageBase);

    // Commands.
    io_->setEnable(outputEnable);
    if (!talking_) return;
    const bool finite = std::isfinite(fComVoltage) && std::isfinite(fComCurrent);
    // True only when the state changes, which gives one log line per change.
    if (finite != !nonFiniteCommand_) {
        nonFiniteCommand_ = !finite;
        if (!finite)
            logger_->error("Command of power unit %s not finite (%s V, %s A): modules off until it is",
                           puName, framework::floatText(fComVoltage), framework::floatText(fComCurrent));
        else
            logger_->info("Command of power unit %s finite again", puName);
    }
    // Has to come before the clamps, which let a NaN through.
    if (!finite) {
        for (const auto& m : modules_) m->setOutputCommand(false, 0.0, 0.0, false);
        return;
    }
    double voltageCmd = std::clamp(fComVoltage, 0.0, fMaxVoltage);
    // Zero or less means that no vehicle voltage limit is given.
    if (fComMaxEvVoltage > 0) voltageCmd = std::min(voltageCmd, fComMaxEvVoltage);
    // The lower bound is at most 0 and the upper at least 0, so the range is valid and 0 A is
    // within it.
    const double currentCmd = std::clamp(fComCurrent, fActMaxDischargeCurrent, fActMaxCurrent);
    const bool enable = outputEnable || fComVoltage > 0.0;
    for (std::size_t i = 0; i < count; ++i) {
        auto& m = *modules_[i];
        // The check for zero current also guards the division below.
        if (!ready_[i] || hwCurrent <= 0) {
            m.setOutputCommand(false, 0.0, 0.0, false);
            continue;
        }
        // For 90 A and shares of 100 A and 50 A the modules get 60 A and 30 A. As the command is
        // at most the sum of the shares, no module exceeds its own, and a negative current splits
        // the same way.
        m.setOutputCommand(enable, voltageCmd, currentCmd * shares[i].current / hwCurrent, false);
    }
}

}  // namespace domain
