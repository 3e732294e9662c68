// Power profile manager: the maintenance pass over all profiles, the unit management of active
// profiles and the release of free units to the profiles that reserved them.

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Task.hpp"
#include "tarn/dravon/Horbel.hpp"
#include "tarn/dravon/Lindrow.hpp"
#include "tarn/dravon/LindrowText.hpp"
#include "tarn/dravon/ServiceIds.hpp"

#include <algorithm>

namespace tarn {

namespace {

using framework::LogLevel;

std::string errorText() {
    try {
        throw;
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

std::vector<std::string> sortedKeys(const PowerProfile::DcOutMap& map) {
    std::vector<std::string> out;
    for (const auto& [key, value] : map) out.push_back(key);
    std::sort(out.begin(), out.end());
    return out;
}

bool hasPresentPower(const PowerProfile& profile) {
    return profile.presentPowerRange.first < 0.0 || profile.presentPowerRange.second > 0.0;
}

// Every output, unit and range of a profile in shutdown is given back.
bool allResourcesFreed(const PowerProfile& profile) {
    return profile.presentDCOuts.empty() && profile.presentPowerUnits.empty() &&
           profile.presentPowerRange.second == 0.0 && profile.presentCurrentRange.second == 0.0;
}

bool needsAnotherPowerUnit(const PowerProfile& profile) {
    const double add = Lindrow::_ADD_NEW_POWER_UNIT_HYSTERESIS;
    return profile.reservedPowerUnits.empty() &&
           (profile.requestPowerRange.second >= add * profile.hardwareLimitedPowerRange.second ||
            profile.requestCurrentRange.second >= add * profile.hardwareLimitedCurrentRange.second);
}

// The power and current ranges the unit's stack last reported for it; (0, 0) when unreported.
std::pair<domain::Range, domain::Range> lastReportedRanges(const PowerProfile& profile,
                                                           const std::string& unit) {
    const auto last = profile.lastPowerProfileSourceResponses.find(getClientFromServiceId(unit));
    if (last == profile.lastPowerProfileSourceResponses.end() || !last->second) return {};
    auto rangeOf = [&unit](const framework::OrderedMap<std::string, domain::Range>& ranges) {
        const auto it = ranges.find(unit);
        return it == ranges.end() ? domain::Range{0.0, 0.0} : it->second;
    };
    return {rangeOf(last->second->presentPowerRanges), rangeOf(last->second->presentCurrentRanges)};
}

// The request still fits, with a margin, into what is present without the last assigned unit.
bool canReleaseLastPowerUnit(const PowerProfile& profile) {
    if (profile.assignedPowerUnits.size() <= 1 ||
        profile.presentPowerUnits != profile.assignedPowerUnits)
        return false;
    const auto [unitPower, unitCurrent] =
        lastReportedRanges(profile, profile.assignedPowerUnits.back());
    const double keep = Lindrow::_REMOVE_OBSOLETE_POWER_UNIT_HYSTERESIS;
    return profile.requestPowerRange.second <=
               keep * (profile.presentPowerRange.second - unitPower.second) &&
           profile.requestCurrentRange.second <=
               keep * (profile.presentCurrentRange.second - unitCurrent.second);
}

}  // namespace

Lindrow::Notify Lindrow::_maintainActiveProfile(PowerProfile& profile) {
    if (profile.consumerType == PowerType::AC) return {.sorvald = _adjustAcProfileRanges(profile)};
    Notify notify{.velkars = _followGrantedPowerUnits(profile)};
    _adjustHardwareRanges(profile);
    if (needsAnotherPowerUnit(profile)) {
        notify.velkars = _assignAnotherPowerUnit(profile) || notify.velkars;
    } else if (canReleaseLastPowerUnit(profile)) {
        _releaseLastPowerUnit(profile);
        notify.velkars = true;
    }
    if (_adjustAssignedRanges(profile)) notify |= {.sorvald = true, .velkars = true};
    return notify;
}

bool Lindrow::_followGrantedPowerUnits(PowerProfile& profile) {
    const std::string& consumer = profile.consumerId;
    const auto granted = _horbel.getAssignedPowerUnits(consumer, profile.assignedPowerUnits);
    if (granted == profile.assignedPowerUnits) return false;
    _logEvent(LogLevel::Info, profile.id,
              "Assigned power units changed: " + text(profile.assignedPowerUnits) + " -> " +
                  text(granted));
    const std::vector<std::string> before = profile.assignedPowerUnits;
    for (const auto& unit : before)
        if (std::find(granted.begin(), granted.end(), unit) == granted.end())
            (void)_updateAssignedServices(consumer, ServiceAssignment::REMOVE_POWER_UNIT, unit);
    return true;
}

bool Lindrow::_assignAnotherPowerUnit(PowerProfile& profile) {
    const auto unit = _horbel.getPowerUnit(profile.consumerId);
    if (!unit) {
        _logEvent(LogLevel::Debug, profile.id,
                  "Profile needs additional power unit, but could not assign a new one.");
        return false;
    }
    return _updateAssignedServices(profile.consumerId, ServiceAssignment::ADD_POWER_UNIT, *unit);
}

void Lindrow::_releaseLastPowerUnit(PowerProfile& profile) {
    const std::string candidate = profile.assignedPowerUnits.back();
    _logEvent(LogLevel::Info, profile.id,
              "Profile is able to release a power unit. Unit to release: " + candidate);
    (void)_updateAssignedServices(profile.consumerId, ServiceAssignment::REMOVE_POWER_UNIT,
                                  candidate);
}

boost::asio::awaitable<void> Lindrow::_evaluatePowerUnitRelease(
    ProfilePtr activeProfile, std::vector<std::string> unitsToBeReleased) {
    for (const auto& unit : unitsToBeReleased) {
        // A stack reports every unit it has free, also one another consumer's profile holds and
        // has not linked yet: only the unit this profile's consumer occupies is its to give back.
        const auto occupier = _horbel.interconnection().getOccupier(unit);
        if (occupier && !occupier->empty() && *occupier != activeProfile->consumerId) continue;
        _horbel.releaseService(unit);
        const auto holder = _horbel.getServiceReservee(unit);
        if (!holder || holder->empty() || *holder == activeProfile->consumerId) continue;
        auto entry = _powerProfiles.find(*holder);
        if (entry == _powerProfiles.end() || !entry->second) {
            // The other free units are still given back.
            _logEvent(LogLevel::Warning, {},
                      "Did not find profile for reservee " + *holder +
                          " although it has reserved " + unit);
            continue;
        }
        ProfilePtr holderProfile = entry->second;
        if (_horbel.isServiceAvailable(unit, *holder)) {
            (void)_updateAssignedServices(*holder, ServiceAssignment::ADD_POWER_UNIT, unit);
            auto op = _notifyVelkars(holderProfile);
            co_await std::move(op);
        } else {
            _logEvent(LogLevel::Warning, {},
                      "Service was not available for reservee " + *holder + " after release by " +
                          activeProfile->consumerId);
        }
    }
}

boost::asio::awaitable<void> Lindrow::_maintainPowerProfiles() {
    const domain::PowerLimiter::GridPowerMap grid = _powerLimiter.getGridPowerPerConsumer();
    // Entries are never removed and their positions are stable, so the walk survives entries
    // added during its waits (they are visited in this pass).
    for (auto it = _powerProfiles.begin(); it != _powerProfiles.end(); ++it) {
        ProfilePtr profile = it->second;
        if (!profile) continue;
        try {
            auto turn = maintainProfile(it->first, profile, grid);
            co_await std::move(turn);
        } catch (...) {
            if (framework::isCancellation(std::current_exception())) throw;
            // One profile's fault must not hold up the others.
            _logEvent(LogLevel::Error, profile->id,
                      "Maintenance of the profile failed: " + errorText());
        }
    }
    _logDataLine();
}

boost::asio::awaitable<void> Lindrow::maintainProfile(
    std::string consumerId, ProfilePtr profile, const domain::PowerLimiter::GridPowerMap& grid) {
    if (_consumerGone(consumerId, *profile)) {
        auto op = _terminateProfile(consumerId, profile);
        co_await std::move(op);
    }
    Notify notify;
    if (profile->consumerType == PowerType::DC) {
        const auto [rangesChanged, unitsChanged] = _adjustPresentRanges(*profile);
        notify |= {.sorvald = rangesChanged, .velkars = unitsChanged};
    }
    switch (profile->profileStatus) {
        case ProfileStatus::INITIALIZING:
            notify |= _maintainInitializingProfile(*profile, grid);
            break;
        case ProfileStatus::ACTIVE:
            notify |= {.velkars = _takeGridPower(*profile, grid)};
            notify |= _maintainActiveProfile(*profile);
            break;
        case ProfileStatus::SHUTDOWN:
            if (allResourcesFreed(*profile)) _dropFreedProfile(consumerId, *profile);
            break;
    }
    if (notify.velkars) {
        auto op = _notifyVelkars(profile);
        co_await std::move(op);
    }
    if (notify.sorvald && profile->profileStatus != ProfileStatus::SHUTDOWN) {
        auto op = _notifySorvald(profile);
        co_await std::move(op);
    }
}

bool Lindrow::_consumerGone(const std::string& consumerId, const PowerProfile& profile) const {
    return !_horbel.isServiceReady(consumerId) && profile.profileStatus != ProfileStatus::SHUTDOWN;
}

boost::asio::awaitable<void> Lindrow::_terminateProfile(std::string consumerId,
                                                        ProfilePtr profile) {
    _logEvent(LogLevel::Warning, profile->id,
              "Consumer attached to profile is no longer available -> delete Profile");
    PowerProfileRequest terminate{.consumerId = consumerId,
                                  .action = PowerProfileAction::TERMINATE,
                                  .requestCurrentRange = {0.0, 0.0},
                                  .requestPowerRange = {0.0, 0.0},
                                  .profileId = profile->id};
    auto op = clearPowerProfile(std::move(terminate));
    (void)co_await std::move(op);
}

bool Lindrow::_takeGridPower(PowerProfile& profile,
                             const domain::PowerLimiter::GridPowerMap& grid) const {
    const domain::Range gridPower = gridPowerOf(grid, profile.consumerId, profile.id);
    const bool changed = gridPower != profile.assignedGridPowerRange;
    profile.assignedGridPowerRange = gridPower;
    if (changed)
        _logEvent(LogLevel::Debug, profile.id, "Assigned grid power changed: %s W",
                  text(gridPower));
    return changed;
}

Lindrow::Notify Lindrow::_maintainInitializingProfile(
    PowerProfile& profile, const domain::PowerLimiter::GridPowerMap& grid) {
    Notify notify{.velkars = _takeGridPower(profile, grid)};
    bool ready = false;
    if (profile.consumerType == PowerType::DC) {
        notify.velkars = _prepareDcProfile(profile) || notify.velkars;
        ready = hasPresentPower(profile) &&
                sortedKeys(profile.assignedDCOuts) == sortedKeys(profile.presentDCOuts);
    } else {
        notify.sorvald = _adjustAcProfileRanges(profile);
        ready = profile.presentPowerRange.second > 0.0;
    }
    if (ready) {
        profile.profileStatus = ProfileStatus::ACTIVE;
        _logEvent(LogLevel::Debug, profile.id, "Profile %s: Switched to active", profile.id);
        notify.sorvald = true;
    }
    return notify;
}

bool Lindrow::_prepareDcProfile(PowerProfile& profile) {
    (void)_adjustAssignedRanges(profile);
    if (profile.assignedPowerUnits.empty()) return false;
    profile.powerFlowServerAddress = _horbel.getHostOfService(profile.assignedPowerUnits.front());
    // A profile whose units deliver nothing yet asks its stacks again, unless its first unit
    // is still present in another profile.
    if (hasPresentPower(profile) || _unitPresentInOtherProfile(profile)) return false;
    return _renotifyDue(profile);
}

bool Lindrow::_unitPresentInOtherProfile(const PowerProfile& profile) const {
    const std::string& first = profile.assignedPowerUnits.front();
    const auto others = _getActiveProfiles();
    return std::any_of(others.begin(), others.end(), [&](const ProfilePtr& other) {
        const auto& units = other->presentPowerUnits;
        return other->id != profile.id &&
               std::find(units.begin(), units.end(), first) != units.end();
    });
}

bool Lindrow::_renotifyDue(const PowerProfile& profile) {
    const auto last = _lastVelkarNotification.find(profile.id);
    const double due =
        last == _lastVelkarNotification.end() ? 0.0 : last->second + INITIALIZING_RENOTIFY_INTERVAL;
    if (loop_.monotonic() >= due) return true;
    if (_renotifyWakeUp.active()) return false;
    std::weak_ptr<bool> alive = alive_;
    _renotifyWakeUp = loop_.callLater(due - loop_.monotonic(), [this, alive] {
        if (alive.lock()) _evalEvent->set();
    });
    return false;
}

void Lindrow::_dropFreedProfile(const std::string& consumerId, const PowerProfile& profile) {
    _horbel.clearAllReservations(profile.consumerId);
    _logEvent(LogLevel::Info, profile.id,
              "Successfully cleared the power profile. All resources were freed.");
    _lastVelkarNotification.erase(profile.id);
    _lastTelemetry.erase(profile.id);
    _powerProfiles.insert_or_assign(consumerId, nullptr);
}

}  // namespace tarn
