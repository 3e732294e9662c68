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

}  // namespace

std::pair<bool, bool> Lindrow::_maintainActiveProfile(PowerProfile& profile) {
    bool notifySorvald = false;
    bool notifyVelkars = false;
    if (profile.consumerType == PowerType::AC) return {_adjustAcProfileRanges(profile), false};

    const std::string consumer = profile.consumerId;
    const auto granted = _horbel.getAssignedPowerUnits(consumer, profile.assignedPowerUnits);
    if (granted != profile.assignedPowerUnits) {
        _logEvent(LogLevel::Info, profile.id,
                  "Assigned power units changed: " + text(profile.assignedPowerUnits) + " -> " +
                      text(granted));
        const std::vector<std::string> before = profile.assignedPowerUnits;
        for (const auto& unit : before)
            if (std::find(granted.begin(), granted.end(), unit) == granted.end())
                (void)_updateAssignedServices(consumer, ServiceAssignment::REMOVE_POWER_UNIT, unit);
        notifyVelkars = true;
    }
    _adjustHardwareRanges(profile);

    const double add = _ADD_NEW_POWER_UNIT_HYSTERESIS;
    const bool addRule =
        profile.reservedPowerUnits.empty() &&
        (profile.requestPowerRange.second >= add * profile.hardwareLimitedPowerRange.second ||
         profile.requestCurrentRange.second >= add * profile.hardwareLimitedCurrentRange.second);
    if (addRule) {
        if (auto unit = _horbel.getPowerUnit(consumer)) {
            notifyVelkars =
                _updateAssignedServices(consumer, ServiceAssignment::ADD_POWER_UNIT, *unit) ||
                notifyVelkars;
        } else {
            _logEvent(LogLevel::Debug, profile.id,
                      "Profile needs additional power unit, but could not assign a new one.");
        }
    } else if (profile.assignedPowerUnits.size() > 1 &&
               profile.presentPowerUnits == profile.assignedPowerUnits) {
        const std::string candidate = profile.assignedPowerUnits.back();
        domain::Range unitPower{0.0, 0.0};
        domain::Range unitCurrent{0.0, 0.0};
        auto last = profile.lastPowerProfileSourceResponses.find(getClientFromServiceId(candidate));
        if (last != profile.lastPowerProfileSourceResponses.end() && last->second) {
            if (auto it = last->second->presentPowerRanges.find(candidate);
                it != last->second->presentPowerRanges.end())
                unitPower = it->second;
            if (auto it = last->second->presentCurrentRanges.find(candidate);
                it != last->second->presentCurrentRanges.end())
                unitCurrent = it->second;
        }
        const double keep = _REMOVE_OBSOLETE_POWER_UNIT_HYSTERESIS;
        if (profile.requestPowerRange.second <=
                keep * (profile.presentPowerRange.second - unitPower.second) &&
            profile.requestCurrentRange.second <=
                keep * (profile.presentCurrentRange.second - unitCurrent.second)) {
            _logEvent(LogLevel::Info, profile.id,
                      "Profile is able to release a power unit. Unit to release: " + candidate);
            (void)_updateAssignedServices(consumer, ServiceAssignment::REMOVE_POWER_UNIT, candidate);
            notifyVelkars = true;
        }
    }
    if (_adjustAssignedRanges(profile)) {
        notifySorvald = true;
        notifyVelkars = true;
    }
    return {notifySorvald, notifyVelkars};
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
                      "Did not find profile for reservee " + *holder + " although it has reserved " +
                          unit);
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
            _logEvent(LogLevel::Error, profile->id, "Maintenance of the profile failed: " + errorText());
        }
    }
    _logDataLine();
}

boost::asio::awaitable<void> Lindrow::maintainProfile(std::string consumerId,
                                                      ProfilePtr profile,
                                                      const domain::PowerLimiter::GridPowerMap& grid) {
    bool notifySorvald = false;
    bool notifyVelkars = false;

    if (!_horbel.isServiceReady(consumerId) && profile->profileStatus != ProfileStatus::SHUTDOWN) {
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
    if (profile->consumerType == PowerType::DC) {
        const auto [rangesChanged, unitsChanged] = _adjustPresentRanges(*profile);
        notifySorvald = notifySorvald || rangesChanged;
        notifyVelkars = notifyVelkars || unitsChanged;
    }

    const ProfileStatus status = profile->profileStatus;
    if (status == ProfileStatus::INITIALIZING) {
        const domain::Range gridPower = gridPowerOf(grid, profile->consumerId, profile->id);
        if (gridPower != profile->assignedGridPowerRange) {
            profile->assignedGridPowerRange = gridPower;
            _logEvent(LogLevel::Debug, profile->id, "Assigned grid power changed: %s W",
                      text(gridPower));
            notifyVelkars = true;
        } else {
            profile->assignedGridPowerRange = gridPower;
        }
        bool switchToActive = false;
        if (profile->consumerType == PowerType::DC) {
            (void)_adjustAssignedRanges(*profile);
            if (!profile->assignedPowerUnits.empty())
                profile->powerFlowServerAddress =
                    _horbel.getHostOfService(profile->assignedPowerUnits.front());
            const bool hasPresentPower =
                profile->presentPowerRange.first < 0.0 || profile->presentPowerRange.second > 0.0;
            switchToActive = hasPresentPower &&
                             sortedKeys(profile->assignedDCOuts) == sortedKeys(profile->presentDCOuts);
            if (!hasPresentPower && !profile->assignedPowerUnits.empty()) {
                const std::string& first = profile->assignedPowerUnits.front();
                bool presentElsewhere = false;
                for (const auto& other : _getActiveProfiles()) {
                    if (other->id == profile->id) continue;
                    const auto& units = other->presentPowerUnits;
                    presentElsewhere = presentElsewhere ||
                                       std::find(units.begin(), units.end(), first) != units.end();
                }
                if (!presentElsewhere) {
                    auto last = _lastVelkarNotification.find(profile->id);
                    const double due = last == _lastVelkarNotification.end()
                                           ? 0.0
                                           : last->second + INITIALIZING_RENOTIFY_INTERVAL;
                    if (loop_.monotonic() >= due) {
                        notifyVelkars = true;
                    } else if (!_renotifyWakeUp.active()) {
                        std::weak_ptr<bool> alive = alive_;
                        _renotifyWakeUp = loop_.callLater(due - loop_.monotonic(), [this, alive] {
                            if (alive.lock()) _evalEvent->set();
                        });
                    }
                }
            }
        } else {
            if (_adjustAcProfileRanges(*profile)) notifySorvald = true;
            switchToActive = profile->presentPowerRange.second > 0.0;
        }
        if (switchToActive) {
            profile->profileStatus = ProfileStatus::ACTIVE;
            _logEvent(LogLevel::Debug, profile->id, "Profile %s: Switched to active", profile->id);
            notifySorvald = true;
        }
    } else if (status == ProfileStatus::ACTIVE) {
        const domain::Range gridPower = gridPowerOf(grid, profile->consumerId, profile->id);
        if (gridPower != profile->assignedGridPowerRange) {
            notifyVelkars = true;
            profile->assignedGridPowerRange = gridPower;
            _logEvent(LogLevel::Debug, profile->id, "Assigned grid power changed: %s W",
                      text(gridPower));
        }
        const auto [updateSorvald, updateVelkar] = _maintainActiveProfile(*profile);
        notifySorvald = notifySorvald || updateSorvald;
        notifyVelkars = notifyVelkars || updateVelkar;
    } else if (status == ProfileStatus::SHUTDOWN) {
        if (profile->presentDCOuts.empty() && profile->presentPowerUnits.empty() &&
            profile->presentPowerRange.second == 0.0 && profile->presentCurrentRange.second == 0.0) {
            _horbel.clearAllReservations(profile->consumerId);
            _logEvent(LogLevel::Info, profile->id,
                      "Successfully cleared the power profile. All resources were freed.");
            _lastVelkarNotification.erase(profile->id);
            _powerProfiles.insert_or_assign(consumerId, nullptr);
        }
    }

    if (notifyVelkars) {
        auto op = _notifyVelkars(profile);
        co_await std::move(op);
    }
    if (notifySorvald && profile->profileStatus != ProfileStatus::SHUTDOWN) {
        auto op = _notifySorvald(profile);
        co_await std::move(op);
    }
}

}  // namespace tarn
