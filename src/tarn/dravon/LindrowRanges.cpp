// Power profile manager: ranges, set-points and the assignment of services to a profile.

#include "domain/hub/PowerLimiter.hpp"
#include "framework/messaging/Record.hpp"
#include "tarn/dravon/Horbel.hpp"
#include "tarn/dravon/Lindrow.hpp"
#include "tarn/dravon/LindrowText.hpp"
#include "tarn/dravon/ServiceIds.hpp"

#include <algorithm>
#include <limits>

namespace tarn {

namespace {

using framework::LogLevel;
// Computes what a profile may draw and what it has, and keeps its lists of assigned services.
// Capability data of the assigned units gives the hardware ranges, which are cut by the power
// limiter to the assigned ranges; stored stack answers, filtered by routing, give the present
// ones. The hardware ranges are refreshed whenever a unit is added or removed, and the assigned
// ranges build on them. The adjusting methods for assigned, present and AC ranges return whether
// something changed. Infinity serves as the open upper bound when ranges are intersected.
constexpr double kInf = std::numeric_limits<double>::infinity();

}  // namespace

// Adds the bounds separately, for units that feed one consumer together: (5, 100) and (10, 50)
// give (15, 150).
domain::Range rangeSum(const domain::Range& a, const domain::Range& b) { return {a.first + b.first, a.second + b.second}; }

// Takes the higher lower bound and the lower upper bound: (150, 1000) and (200, 920) give (200,
// 920). Ranges that do not overlap are not reported: (0, 100) and (200, 300) give (200, 100), with
// the lower bound above the upper.
domain::Range rangeIntersection(const domain::Range& a, const domain::Range& b) {
    return {b.first > a.first ? b.first : a.first, b.second < a.second ? b.second : a.second};
}

// Rebuilds the hardware limits from the assigned units alone. Two units of (0, 30000) W add up to
// (0, 60000) W, while their voltage ranges are intersected, since both must support the common
// voltage.
void Lindrow::_adjustHardwareRanges(PowerProfile& profile) {
    profile.hardwareLimitedPowerRange = {0.0, 0.0};
    profile.hardwareLimitedCurrentRange = {0.0, 0.0};
    // (0, infinity) is the neutral start for the intersections below; starting at (0, 0) would pin
    // the upper bound to 0. Without units nothing can be delivered, so the range is (0, 0).
    profile.hardwareLimitedVoltageRange =
        profile.assignedPowerUnits.empty() ? domain::Range{0.0, 0.0} : domain::Range{0.0, kInf};
    double minCurrent = 0.0;
    for (const auto& unit : profile.assignedPowerUnits) {
        const PowerUnitData* data = _horbel.getPowerUnitData(unit);
        // Each assigned unit must have capability data; a missing entry ends the calculation with
        // an exception.
        if (!data) throw std::out_of_range("no capability data for power unit " + unit);
        profile.hardwareLimitedPowerRange = rangeSum(profile.hardwareLimitedPowerRange, data->powerRange);
        profile.hardwareLimitedCurrentRange =
            rangeSum(profile.hardwareLimitedCurrentRange, data->currentRange);
        profile.hardwareLimitedVoltageRange =
            rangeIntersection(profile.hardwareLimitedVoltageRange, data->voltageRange);
        // The unit with the highest minimum decides: minimum currents of 5 and 8 give 8.
        if (data->minRequiredCurrent > minCurrent) minCurrent = data->minRequiredCurrent;
    }
    profile.assignedMinCurrentSetpoint = minCurrent;
}

// Cuts the hardware ranges by the limiter's current and power limits. It does not refresh the
// hardware ranges, so they must already match the assigned units.
bool Lindrow::_adjustAssignedRanges(PowerProfile& profile) {
    const domain::Range currentLimit = _powerLimiter.getOutputCurrentLimitOfConsumer(profile.consumerId);
    const domain::Range powerLimit = _powerLimiter.getOutputPowerLimitOfConsumer(profile.consumerId);
    const domain::Range current = rangeIntersection(profile.hardwareLimitedCurrentRange, currentLimit);
    const domain::Range power = rangeIntersection(profile.hardwareLimitedPowerRange, powerLimit);
    // A consumer that asked for no voltage range gets what its units allow.
    const domain::Range voltage = rangeIntersection(
        domain::Range{0.0, kInf},
        profile.requestVoltageRange.value_or(profile.hardwareLimitedVoltageRange));
    SetPoints setPoints = _getSetPointFromProfile(profile);
    // Compared before the fields below are overwritten; afterwards old and new values would be the
    // same and no change would be seen.
    const bool changed = current != profile.assignedCurrentRange ||
                         power != profile.assignedPowerRange ||
                         voltage != profile.assignedVoltageRange ||
                         !sameSetPoints(setPoints, profile.assignedSetPoints);
    if (changed && enabled(LogLevel::Debug)) {
        _logEvent(LogLevel::Debug, profile.id,
                  "Assigned new values: power: new:" + text(power) +
                      " old:" + text(profile.assignedPowerRange) + ", current:new:" +
                      text(current) + " old:" + text(profile.assignedCurrentRange) +
                      ", voltage:new:" + text(voltage) + " old:" +
                      text(profile.assignedVoltageRange) + "setpoints:new:" + text(setPoints) +
                      " old:" + text(profile.assignedSetPoints) + "-> trigger notification");
    }
    profile.assignedCurrentRange = current;
    profile.assignedPowerRange = power;
    profile.assignedVoltageRange = voltage;
    profile.assignedSetPoints = std::move(setPoints);
    return changed;
}

// Gives each client its share of the present units. With three units, two at one client and one at
// another, the shares are 2/3 and 1/3.
Lindrow::SetPoints Lindrow::_getSetPointFromProfile(const PowerProfile& profile) {
    SetPoints out;
    const auto& units = profile.presentPowerUnits;
    // Returns an empty map, so the division below never has a zero divisor.
    if (units.empty()) return out;
    for (const auto& unit : units) {
        const std::string client = getClientFromServiceId(unit);
        // Several units can belong to one client, and its share is computed at the first of them.
        if (out.contains(client)) continue;
        const auto count = std::count_if(units.begin(), units.end(), [&](const std::string& u) {
            return u.find(client) != std::string::npos;
        });
        // Both counts are cast before dividing, since integer division would turn 2/3 into 0.
        out.insert_or_assign(client, static_cast<double>(count) / static_cast<double>(units.size()));
    }
    return out;
}

// Rebuilds the present values from the last answer of each stack. The result holds two flags: the
// first for a change of current or power, the second for a change of the unit list.
std::pair<bool, bool> Lindrow::_adjustPresentRanges(PowerProfile& profile) {
    std::vector<std::string> units;
    domain::Range current{0.0, 0.0};
    domain::Range power{0.0, 0.0};
    domain::Range voltage{0.0, kInf};
    std::vector<std::string> presentDcOuts;
    presentDcOuts.reserve(profile.presentDCOuts.size());
    for (const auto& [dcOut, via] : profile.presentDCOuts) presentDcOuts.push_back(dcOut);
    // Clients without a stored answer are skipped. With no unit counted, power and current stay at
    // (0, 0) and voltage at (0, infinity).
    for (const auto& [client, response] : profile.lastPowerProfileSourceResponses) {
        if (!response) continue;
        for (const auto& [unit, unitPower] : response->presentPowerRanges) {
            // A unit counts only when the outputs the switch reports as present connect it to the
            // consumer. Until then its power is left out, though the stack already lists it.
            if (!_horbel.checkPowerUnitIsRouted(profile.consumerId, unit, presentDcOuts)) {
                _logEvent(LogLevel::Debug, profile.id,
                          unit + " is present on power stack but not yet correctly routed to "
                                 "consumer");
                continue;
            }
            units.push_back(unit);
            // A unit may report power without current; it then adds (0, 0) to the current sum.
            auto it = response->presentCurrentRanges.find(unit);
            current = rangeSum(current, it == response->presentCurrentRanges.end() ? domain::Range{0.0, 0.0}
                                                                                  : it->second);
            power = rangeSum(power, unitPower);
            voltage = rangeIntersection(voltage, response->presentVoltageRange);
        }
    }
    const bool rangesChanged =
        current != profile.presentCurrentRange || power != profile.presentPowerRange;
    profile.presentPowerRange = power;
    profile.presentCurrentRange = current;
    profile.presentVoltageRange = voltage;
    // The lists are compared in order, so the same units in another sequence also count as a
    // change.
    const bool unitsChanged = units != profile.presentPowerUnits;
    if (unitsChanged) {
        _logEvent(LogLevel::Info, profile.id,
                  "Present power units changed: " + text(profile.presentPowerUnits) + " " +
                      text(units));
        profile.presentPowerUnits = units;
    }
    if (enabled(LogLevel::Debug))
        _logEvent(LogLevel::Debug, profile.id,
                  "Present: units=" + text(units) + ", power: " + text(power) +
                      ", current: " + text(current) + ", voltage: " + text(voltage));
    return {rangesChanged, unitsChanged};
}

// An AC profile gets its present power by calculation, not from a stack: an output limit of (0,
// 22000) and a grid share of (0, 11000) give assigned (0, 22000) and present (0, 11000).
bool Lindrow::_adjustAcProfileRanges(PowerProfile& profile) {
    const domain::Range assigned = _powerLimiter.getOutputPowerLimitOfConsumer(profile.consumerId);
    const domain::Range present = rangeIntersection(assigned, profile.assignedGridPowerRange);
    if (profile.assignedPowerRange == assigned && profile.presentPowerRange == present)
        return false;
    _logEvent(LogLevel::Debug, profile.id, "Change assigned power to %s, present power to %s",
              text(assigned), text(present));
    profile.assignedPowerRange = assigned;
    profile.presentPowerRange = present;
    return true;
}

// Single place where the assigned lists are changed by one service. True means that the unit list
// changed and the hardware ranges were recalculated; changes of DC outputs return false even on
// success, as those ranges do not depend on them.
bool Lindrow::_updateAssignedServices(const std::string& consumer, ServiceAssignment action,
                                      const std::string& service,
                                      const std::optional<std::string>& routedVia) {
    auto entry = _powerProfiles.find(consumer);
    if (entry == _powerProfiles.end() || !entry->second) {
        _logEvent(LogLevel::Warning, consumer, "No profile found for consumer " + consumer + "!");
        return false;
    }
    PowerProfile& profile = *entry->second;
    switch (action) {
        case ServiceAssignment::ADD_DC_OUT:
            profile.assignedDCOuts.insert_or_assign(service, routedVia);
            _logEvent(LogLevel::Info, profile.id, "Assigned " + service + " to " + profile.consumerId);
            return false;
        case ServiceAssignment::REMOVE_DC_OUT:
            // Callers must pass an output that is assigned. Removing an unknown one raises an
            // exception, whereas an unknown power unit only causes a warning.
            if (!profile.assignedDCOuts.contains(service))
                throw std::out_of_range("DC output " + service + " is not assigned");
            profile.assignedDCOuts.erase(service);
            _logEvent(LogLevel::Info, profile.id,
                      "Un-assigned " + service + " from " + profile.consumerId);
            return false;
        case ServiceAssignment::ADD_POWER_UNIT: {
            // A unit still held by another profile is noted as reserved and not assigned, so its
            // capabilities do not enter the hardware ranges yet.
            if (!_horbel.isServiceAvailable(service, profile.consumerId)) {
                profile.reservedPowerUnits.push_back(service);
                _logEvent(LogLevel::Info, profile.id,
                          service + " is still in use by another profile. Wait for it to be "
                                    "re-assigned.");
                return false;
            }
            // The unit may have been waiting from an earlier attempt; it must not stay reserved
            // once it is assigned.
            auto& reserved = profile.reservedPowerUnits;
            if (auto it = std::find(reserved.begin(), reserved.end(), service); it != reserved.end())
                reserved.erase(it);
            // Has to precede the recalculation, which sums over this list.
            profile.assignedPowerUnits.push_back(service);
            _adjustHardwareRanges(profile);
            _logEvent(LogLevel::Info, profile.id, "Assigned " + service + " to " + profile.consumerId);
            return true;
        }
        case ServiceAssignment::REMOVE_POWER_UNIT: {
            auto& assigned = profile.assignedPowerUnits;
            auto it = std::find(assigned.begin(), assigned.end(), service);
            if (it == assigned.end()) {
                _logEvent(LogLevel::Warning, profile.id,
                          "Failed to un-assign " + service + " that was not previously assigned!");
                return false;
            }
            // Erased first, so that the recalculated ranges no longer contain this unit. Removing
            // the last one leaves them all at (0, 0).
            assigned.erase(it);
            _adjustHardwareRanges(profile);
            _logEvent(LogLevel::Info, profile.id,
                      "Un-assigned " + service + " from " + profile.consumerId);
            return true;
        }
    }
    // Each case above returns, so only a value outside the listed actions ends up here.
    return false;
}

}  // namespace tarn
