// Power profile manager: creation, clearing, deletion and update of profiles, and the answers of
// the power stacks and the switch matrix.

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Loop.hpp"
#include "tarn/data/ProtocolRecord.hpp"
#include "tarn/dravon/Horbel.hpp"
#include "tarn/dravon/Lindrow.hpp"
#include "tarn/dravon/LindrowText.hpp"
#include "tarn/dravon/ServiceIds.hpp"

#include <algorithm>

namespace tarn {

namespace {

using framework::LogLevel;

// Drives the life of a power profile: opens one for a consumer, updates it, shuts it down and
// folds in the answers of the power stacks and the switch matrix. _powerProfiles maps each
// consumer to its profile, and a null value marks a known consumer without one. A DC profile is
// given a power unit first, then DC outputs once a stack reports the unit synchronized, and the
// outputs become present when the switch reports them. Creating, clearing and accepted answers
// signal _evalEvent, while an update awaits a maintenance pass itself. Clearing schedules a
// deletion that puts itself off while ready outputs remain closed.
bool contains(const std::vector<std::string>& list, const std::string& id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Ids of `a` not in `b`, each once, in `a`'s order.
std::vector<std::string> difference(const std::vector<std::string>& a,
                                    const std::vector<std::string>& b) {
    // With a = {u2, u1, u2} and b = {u1} the result is {u2}: u1 is filtered by `b`, the second u2
    // by what is already in `out`.
    std::vector<std::string> out;
    for (const auto& id : a)
        if (!contains(b, id) && !contains(out, id)) out.push_back(id);
    return out;
}

// Both answer handlers use this to decide whether a message may replace the stored answer of its
// client. Every code other than these two counts as accepted.
bool refused(const EnumText<PowerProfileResponseCode>& code) {
    return code == PowerProfileResponseCode::REQUEST_INVALID ||
           code == PowerProfileResponseCode::ERROR;
}

}  // namespace

// A consumer missing from the map is treated as having no grid power instead of raising an error,
// so callers can use the result without a check. The topic only labels the warning.
domain::Range Lindrow::gridPowerOf(const domain::PowerLimiter::GridPowerMap& grid,
                           const std::string& consumerId, const std::string& topic) const {
    auto it = grid.find(consumerId);
    if (it != grid.end()) return it->second;
    _logEvent(LogLevel::Warning, topic,
              "No grid power granted to consumer " + consumerId + ". Counted as (0, 0).");
    return {0.0, 0.0};
}

// Registers the profile, tells the power limiter about the request and then assigns a unit (DC) or
// an outlet (AC). The request is taken by value because a coroutine may outlive its caller's
// arguments; it is held in the coroutine's own frame across each co_await.
boost::asio::awaitable<PowerProfileResponse> Lindrow::requestNewPowerProfile(
    PowerProfileRequest request) {
    const std::string consumer = request.consumerId;
    // The system check runs profiles of its own, whose answers _receivePowerProfileSourceResponse
    // passes on to it. New requests are turned down while it runs, before any state is touched.
    if (_systemChecker->isRunning()) {
        _logEvent(LogLevel::Warning, {},
                  "Not possible to start new power profile! System check is still running!");
        co_return PowerProfileResponse{.serviceId = consumer,
                                       .profileId = "",
                                       .state = PowerProfileResponseCode::REQUEST_INVALID};
    }
    // A ready consumer seen for the first time gets a null entry, and the data logger header is
    // renewed. The key stays when a profile is deleted, so a later request of the same consumer
    // does not renew the header again.
    if (!_powerProfiles.contains(consumer) && _horbel.isServiceReady(consumer)) {
        _powerProfiles.insert_or_assign(consumer, nullptr);
        _updateDataLoggerHeader();
    }
    // One profile per consumer. A profile in SHUTDOWN still counts, because clearPowerProfile
    // leaves it in the map until its deletion resets the entry to null.
    if (auto it = _powerProfiles.find(consumer); it != _powerProfiles.end() && it->second) {
        _logEvent(LogLevel::Warning, {},
                  "New profile was requested by " + consumer +
                      " but there is already an active profile for that client");
        co_return PowerProfileResponse{.serviceId = consumer,
                                       .profileId = "",
                                       .state = PowerProfileResponseCode::REQUEST_INVALID};
    }
    auto profile = std::make_shared<PowerProfile>();
    profile->id = _generateSafeProfileId();
    profile->consumerId = consumer;
    profile->consumerType = _horbel.getConsumerType(consumer);
    profile->requestCurrentRange = request.requestCurrentRange;
    profile->requestVoltageRange = request.requestVoltageRange;
    profile->requestPowerRange = request.requestPowerRange;
    const std::string id = profile->id;
    _logEvent(LogLevel::Info, id, "Created new power profile with id: %s for consumer %s", id,
              consumer);
    // Must come before any service is assigned: _updateAssignedServices looks the profile up in
    // this map by consumer and does nothing when the entry is null. The ERROR replies below leave
    // the profile registered.
    _powerProfiles.insert_or_assign(consumer, profile);

    // The limiter has to know the request before the grid power is read on the next line,
    // otherwise the share would be looked up without this consumer's new demand.
    _powerLimiter.updateConsumerRequest(consumer, profile->requestPowerRange);
    profile->assignedGridPowerRange = gridPowerOf(_powerLimiter.getGridPowerPerConsumer(), consumer, id);
    // Only logged, not refused. A request of at least 50000 W with a grid range of (0, 30000)
    // enters here, and the profile is still created.
    if (profile->requestPowerRange.first > profile->assignedGridPowerRange.second)
        _logEvent(LogLevel::Info, {},
                  "Assigned power of " + text(profile->assignedGridPowerRange) +
                      " W is below minimum request of " + text(profile->requestPowerRange) +
                      " W. Grid power distribution is limiting this profile.");

    if (profile->consumerType == PowerType::DC) {
        // Shared reply for the DC failures below. It carries the new profile id, unlike the
        // REQUEST_INVALID replies above, which are sent before an id exists.
        const PowerProfileResponse failed{
            .serviceId = consumer, .profileId = id, .state = PowerProfileResponseCode::ERROR};
        // The unit is chosen without reserving it: a refusal below must leave the running
        // profile that holds it, and its route, untouched.
        std::optional<std::string> unit = _horbel.peekPowerUnit(consumer);
        if (!unit) {
            _logEvent(LogLevel::Error, id, "Failed to provide a power unit to profile with request %s",
                      printedForm(request));
            co_return failed;
        }
        // Looks for running profiles that hold the chosen unit. The new profile cannot match
        // itself, as no unit has been assigned to it yet.
        for (const auto& other : _getActiveProfiles()) {
            if (!contains(other->assignedPowerUnits, *unit)) continue;
            // A profile must keep at least one unit. If the other profile holds {u1} and u1 was
            // chosen, the request fails; if it holds {u1, u2}, the loop goes on and u1 may be
            // taken over.
            if (other->assignedPowerUnits.size() == 1) {
                _logEvent(LogLevel::Warning, id,
                          "Cannot remove primary unit " + *unit + " from running profile " +
                              other->id);
                co_return failed;
            }
            _logEvent(LogLevel::Info, id,
                      "Profile " + other->id + " is occupying " + *unit +
                          ". Unassign unit from this profile and later re-assign it to " + id);
        }
        // From here on the choice is final, so the unit is requested for real. The result replaces
        // the peeked one and is checked again, since this call can also come back without a unit.
        unit = _horbel.getPowerUnit(consumer);
        if (!unit) {
            _logEvent(LogLevel::Error, id, "Failed to provide a power unit to profile with request %s",
                      printedForm(request));
            co_return failed;
        }
        profile->assignedSetPoints = SetPoints{{getClientFromServiceId(*unit), 1.0}};
        (void)_adjustAssignedRanges(*profile);
        // False means the unit is not available yet and was only noted in reservedPowerUnits. The
        // notification is then skipped, because the profile has no newly assigned unit to
        // announce.
        if (_updateAssignedServices(consumer, ServiceAssignment::ADD_POWER_UNIT, *unit)) {
            auto op = _notifyVelkars(profile);
            co_await std::move(op);
        }
    } else {
        (void)_adjustAcProfileRanges(*profile);
        (void)_horbel.getAcOutlet(consumer);
    }
    _evalEvent->set();
    if (enabled(LogLevel::Debug))
        _logEvent(LogLevel::Debug, id, "Profile was successfully created respond to consumer: %s",
                  framework::recordText(*profile));
    // Built from the profile rather than from local copies, so the reply shows the ranges as they
    // stand after the notification above was awaited.
    co_return PowerProfileResponse{.serviceId = consumer,
                                   .profileId = id,
                                   .state = PowerProfileResponseCode::OK,
                                   .powerFlowServerAddress = profile->powerFlowServerAddress,
                                   .assignedCurrentRange = profile->assignedCurrentRange,
                                   .assignedMinCurrentSetpoint = profile->assignedMinCurrentSetpoint,
                                   .assignedPowerRange = profile->assignedPowerRange,
                                   .assignedVoltageRange = profile->assignedVoltageRange};
}

// Starts the shutdown and answers at once, without waiting for units to ramp down or relays to
// open. The final clean-up is left to later answers and to the timed deletion scheduled at the
// end.
boost::asio::awaitable<PowerProfileResponse> Lindrow::clearPowerProfile(
    PowerProfileRequest request) {
    auto entry = _powerProfiles.find(request.consumerId);
    if (entry == _powerProfiles.end() || !entry->second) {
        _logEvent(LogLevel::Warning, {},
                  "Client " + request.consumerId +
                      " requested to clear the power profile but there is no active profile");
        co_return PowerProfileResponse{.serviceId = request.consumerId,
                                       .profileId = request.profileId.value_or(std::string()),
                                       .state = PowerProfileResponseCode::REQUEST_INVALID};
    }
    // A shared copy, not a reference into the map: the entry may be reset while this coroutine is
    // suspended, and the profile must stay valid until the reply and the timer are done with it.
    ProfilePtr profile = entry->second;
    _logEvent(LogLevel::Info, profile->id,
              "Received " + std::string(request.action.text()) +
                  " from consumer. Start to clear power profile with id %s",
              profile->id);
    // The status has to be set before the notifications go out. _receivePowerProfileSourceResponse
    // also checks it, so that a stack's answer triggers the switch update even when no unit was
    // removed.
    profile->profileStatus = ProfileStatus::SHUTDOWN;
    profile->assignedPowerRange = {0.0, 0.0};
    profile->assignedGridPowerRange = {0.0, 0.0};
    if (profile->consumerType == PowerType::DC) {
        profile->assignedCurrentRange = {0.0, 0.0};
        profile->assignedVoltageRange = {0.0, 0.0};
        // Gathers units and outputs in one list, copied before the assigned containers are cleared
        // below, so that both kinds pass through the same check.
        std::vector<std::string> services = profile->assignedPowerUnits;
        for (const auto& [dcOut, via] : profile->assignedDCOuts) services.push_back(dcOut);
        // Services already present are skipped here because they may still be carrying power. With
        // assigned {u1, u2} and present {u1}, only u2 is released now; a present output is
        // released when the switch stops reporting it.
        for (const auto& service : services) {
            if (contains(profile->presentPowerUnits, service) ||
                profile->presentDCOuts.contains(service))
                continue;
            _logEvent(LogLevel::Warning, profile->id,
                      "Release service %s due to being assigned but not present yet", service);
            _horbel.releaseService(service);
        }
        // Emptied before notifying, so that the notifications are made from a profile that no
        // longer claims any unit or output.
        profile->assignedPowerUnits.clear();
        profile->assignedDCOuts.clear();
        auto op = _notifyVelkars(profile);
        co_await std::move(op);
        // The switch opens its relays now, not only once a stack answers.
        auto opening = _notifyMirelts(profile);
        co_await std::move(opening);
    } else {
        // An AC profile has no stack or switch answer to wait for, so its present power is zeroed
        // and its service released directly.
        profile->presentPowerRange = {0.0, 0.0};
        _horbel.releaseService(profile->consumerId);
    }
    // A request of (0, 0) withdraws the demand at the limiter, so the consumer no longer asks for
    // a share while the profile winds down.
    _powerLimiter.updateConsumerRequest(profile->consumerId, {0.0, 0.0});
    _evalEvent->set();
    // The timer can fire after this manager is gone. The weak pointer is tested before `this` is
    // used, and the captured profile pointer keeps the profile itself alive until then.
    const std::weak_ptr<bool> alive = alive_;
    (void)loop_.callLater(PROFILE_TERMINATION_TIMEOUT, [this, alive, profile] {
        if (!alive.expired()) _deleteProfileAfterTimeout(profile);
    });
    co_return PowerProfileResponse{.serviceId = profile->consumerId,
                                   .profileId = profile->id,
                                   .state = PowerProfileResponseCode::OK,
                                   .assignedCurrentRange = profile->assignedCurrentRange,
                                   .assignedPowerRange = profile->assignedPowerRange,
                                   .assignedVoltageRange = profile->assignedVoltageRange};
}

// Last step of a shutdown: frees whatever the normal answers did not. It runs from a timer and may
// schedule itself again, so it has to cope with a profile that is already gone.
void Lindrow::_deleteProfileAfterTimeout(const ProfilePtr& profile) {
    // If the profile was removed in the meantime there is nothing left to free, and clearing the
    // consumer's reservations now could hit those of a newer profile.
    if (!_getProfileByID(profile->id)) return;
    // An output its switch still reports closed keeps the profile, and all it holds, until the
    // switch reports it open: freed, a second consumer could be routed over the closed relays.
    // An output whose switch is gone is out of service and holds nothing back.
    std::vector<std::string> closed;
    for (const auto& [dcOut, value] : profile->presentDCOuts)
        if (_horbel.isServiceReady(dcOut)) closed.push_back(dcOut);
    if (!closed.empty()) {
        _logEvent(LogLevel::Warning, profile->id,
                  "DC outputs " + setText(closed) +
                      " still closed by their switch, resources kept until it opens them");
        // Tries again after the same delay with the same lifetime guard. There is no limit on the
        // number of rounds; they end when no ready output is left or the profile has disappeared.
        const std::weak_ptr<bool> alive = alive_;
        (void)loop_.callLater(PROFILE_TERMINATION_TIMEOUT, [this, alive, profile] {
            if (!alive.expired()) _deleteProfileAfterTimeout(profile);
        });
        return;
    }
    _logEvent(LogLevel::Warning, profile->id,
              "Could not clear all resources properly, delete profile to free them by force");
    // Drops all reservations of the consumer, including units that clearPowerProfile left alone
    // because they were still present.
    _horbel.clearAllReservations(profile->consumerId);
    _lastVelkarNotification.erase(profile->id);
    _lastTelemetry.erase(profile->id);
    // Null instead of erasing keeps the consumer known and lets requestNewPowerProfile accept it
    // again. The caller's pointer still holds the profile, so this line does not invalidate
    // `profile`.
    _powerProfiles.insert_or_assign(profile->consumerId, nullptr);
}

// Stores the new wishes and then awaits a full maintenance pass, so that the reply already
// reflects them. The profile is found by consumer alone; the profile id in the request is only
// logged or echoed in a refusal.
boost::asio::awaitable<PowerProfileResponse> Lindrow::updatePowerProfile(
    PowerProfileRequest request) {
    _logEvent(LogLevel::Info, request.profileId.value_or(std::string()),
              "Received from " + request.consumerId + ": " + printedForm(request));
    auto entry = _powerProfiles.find(request.consumerId);
    if (entry == _powerProfiles.end() || !entry->second) {
        _logEvent(LogLevel::Warning, {},
                  "update of power profile was requested by " + request.consumerId +
                      " but this consumer has no active profile");
        co_return PowerProfileResponse{.serviceId = request.consumerId,
                                       .profileId = request.profileId.value_or(std::string()),
                                       .state = PowerProfileResponseCode::REQUEST_INVALID};
    }
    // Holds the profile through the co_await below, even if its map entry is replaced during the
    // pass.
    ProfilePtr profile = entry->second;
    profile->requestPowerRange = request.requestPowerRange;
    profile->requestCurrentRange = request.requestCurrentRange;
    // Comes before the maintenance pass so that the limits read there can take the new demand into
    // account.
    _powerLimiter.updateConsumerRequest(profile->consumerId, profile->requestPowerRange);
    if (profile->consumerType == PowerType::DC)
        profile->requestVoltageRange = request.requestVoltageRange;
    {
        // The ranges in the reply are read after this has finished; building the reply earlier
        // would return the values from before the update.
        auto pass = _maintainPowerProfiles();
        co_await std::move(pass);
    }
    co_return PowerProfileResponse{.serviceId = request.consumerId,
                                   .profileId = profile->id,
                                   .state = PowerProfileResponseCode::OK,
                                   .assignedCurrentRange = profile->assignedCurrentRange,
                                   .assignedMinCurrentSetpoint = profile->assignedMinCurrentSetpoint,
                                   .assignedPowerRange = profile->assignedPowerRange,
                                   .assignedVoltageRange = profile->assignedVoltageRange,
                                   .presentCurrentRange = profile->presentCurrentRange,
                                   .presentPowerRange = profile->presentPowerRange,
                                   .presentVoltageRange = profile->presentVoltageRange};
}

// Filters a stack's answer, stores it per client, and compares the units synchronized over all
// stacks with those present in the profile. New units lead to outputs being added, lost units to
// outputs being removed, and free units are considered only when neither applies.
boost::asio::awaitable<void> Lindrow::_receivePowerProfileSourceResponse(
    PowerProfileSourceResponse msg, std::string clientId) {
    _logEvent(LogLevel::Info, msg.profileId, "Received from " + clientId + ": " + printedForm(msg));
    ProfilePtr profile = _getProfileByID(msg.profileId);
    if (!profile) {
        // An id unknown here may belong to a profile of the system check, which then takes over
        // the message.
        const auto& running = _systemChecker->runningProfiles();
        if (contains(running, msg.profileId)) {
            auto op = _systemChecker->receivedClientResponse(clientId, std::move(msg));
            co_await std::move(op);
        } else {
            _logEvent(LogLevel::Warning, {},
                      "Received PowerProfileSourceResponse without an active PowerProfile: " +
                          printedForm(msg));
        }
        co_return;
    }
    // Only a stack the profile has asked counts, and only for its own units.
    if (!profile->lastPowerProfileSourceResponses.contains(clientId)) {
        _logEvent(LogLevel::Warning, profile->id,
                  "Response of client " + clientId +
                      " that was not asked for this profile. Dropped.");
        co_return;
    }
    std::vector<std::string> foreign;
    // Tells whether the unit belongs to the answering client and collects the others once each for
    // a single warning, since the same unit can turn up in several fields.
    auto own = [&](const std::string& unit) {
        if (serviceBelongsToClient(unit, clientId)) return true;
        if (!contains(foreign, unit)) foreign.push_back(unit);
        return false;
    };
    std::erase_if(msg.freeUnits, [&](const std::string& u) { return !own(u); });
    std::erase_if(msg.synchronizedUnits, [&](const std::string& u) { return !own(u); });
    for (auto* ranges : {&msg.presentPowerRanges, &msg.presentCurrentRanges}) {
        // Erasing invalidates the iterator to the erased entry, so the loop continues from the one
        // erase returns and advances by itself only when an entry is kept.
        for (auto it = ranges->begin(); it != ranges->end();) {
            if (own(it->first)) {
                ++it;
            } else {
                it = ranges->erase(it);
            }
        }
    }
    if (!foreign.empty())
        _logEvent(LogLevel::Warning, profile->id,
                  "Client " + clientId + " reported units it does not host: " + text(foreign) +
                      ". Dropped.");

    if (refused(msg.profileState)) {
        _logEvent(LogLevel::Warning, msg.profileId,
                  "Request to " + clientId + " was not processed properly by power stack (code=" +
                      std::string(msg.profileState.text()) + ")");
    } else {
        // A refused answer does not get here, so the client's earlier answer stays in force. The
        // message is copied, not moved, because its freeUnits are still read below.
        profile->lastPowerProfileSourceResponses.insert_or_assign(clientId, msg);
    }

    // Joined over all stacks, because one message covers only its sender's units. Clients that
    // were asked but have not answered hold an empty value and add nothing.
    std::vector<std::string> synchronizedUnits;
    for (const auto& [client, response] : profile->lastPowerProfileSourceResponses)
        if (response)
            synchronizedUnits.insert(synchronizedUnits.end(), response->synchronizedUnits.begin(),
                                     response->synchronizedUnits.end());

    const std::string consumer = profile->consumerId;
    // Present {u1, u2} against synchronized {u2, u3} gives added {u3} and removed {u1}. The added
    // branch then wins, and the removal is not handled in this call.
    const auto added = difference(synchronizedUnits, profile->presentPowerUnits);
    const auto removed = difference(profile->presentPowerUnits, synchronizedUnits);
    if (!added.empty()) {
        _logEvent(LogLevel::Info, profile->id,
                  "New power units are now ramped-up but not merged yet " + setText(added));
        // Asks for the outputs of all synchronized units, not just the new ones. Those already
        // assigned are filtered out next, so a repeated answer does not assign them twice.
        const auto newAssigned = _horbel.getAssignedDcOuts(synchronizedUnits, consumer);
        std::vector<std::pair<std::string, std::optional<std::string>>> toAdd;
        for (const auto& [dcOut, via] : newAssigned)
            if (!profile->assignedDCOuts.contains(dcOut)) toAdd.emplace_back(dcOut, via);
        if (!toAdd.empty()) {
            std::string list;
            for (const auto& [dcOut, via] : toAdd) {
                if (!list.empty()) list += ", ";
                list += dcOut + " (routed via " + (via ? *via : std::string("None")) + ")";
            }
            _logEvent(LogLevel::Info, profile->id, "Assign the following new DCOuts: " + list);
            for (const auto& [dcOut, via] : toAdd)
                (void)_updateAssignedServices(consumer, ServiceAssignment::ADD_DC_OUT, dcOut, via);
        }
        // Sent even when no output was new: the units are not merged until the switch has them
        // routed.
        auto op = _notifyMirelts(profile);
        co_await std::move(op);
    } else if (!removed.empty() || profile->profileStatus == ProfileStatus::SHUTDOWN) {
        // Derived from the units still assigned, so an output survives as long as one of them
        // needs it. After clearPowerProfile that list is empty.
        const auto newAssigned = _horbel.getAssignedDcOuts(profile->assignedPowerUnits, consumer);
        // A copy is needed because REMOVE_DC_OUT erases from assignedDCOuts, which would
        // invalidate the iteration over the original.
        const PowerProfile::DcOutMap held = profile->assignedDCOuts;
        for (const auto& [dcOut, via] : held)
            if (!newAssigned.contains(dcOut))
                (void)_updateAssignedServices(consumer, ServiceAssignment::REMOVE_DC_OUT, dcOut, via);
        if (!removed.empty()) {
            _logEvent(LogLevel::Info, profile->id,
                      "Power units " + setText(removed) +
                          " ramped-down. Update target state of DC relays (assigned DC outs: " +
                          text(newAssigned) + ")");
        } else {
            _logEvent(LogLevel::Warning, profile->id,
                      "Received status=" + text(profile->profileStatus) + ".");
        }
        auto op = _notifyMirelts(profile);
        co_await std::move(op);
    } else if (!msg.freeUnits.empty()) {
        // Reached only when the set of units is stable and the profile is not shutting down, so a
        // release is never weighed in the middle of another change.
        auto op = _evaluatePowerUnitRelease(profile, msg.freeUnits);
        co_await std::move(op);
    }
    _evalEvent->set();
}

// Filters a switch answer, stores it per client and rebuilds presentDCOuts from all stored
// answers. An output missing from the rebuilt map is taken as opened, and its reservation is
// released.
boost::asio::awaitable<void> Lindrow::_receivePowerProfileSwitchResponse(
    PowerProfileSwitchResponse msg, std::string clientId) {
    _logEvent(LogLevel::Info, msg.profileId, "Received from " + clientId + ": " + printedForm(msg));
    ProfilePtr profile = _getProfileByID(msg.profileId);
    if (!profile) {
        _logEvent(LogLevel::Warning, {},
                  "Received PowerProfileSwitchResponse without an active PowerProfile: " +
                      printedForm(msg));
        co_return;
    }
    // A switch matrix counts only for its own outputs; one the profile has not asked is merged
    // too when it reports outputs of its own closed for the profile: they are present.
    std::vector<std::string> foreign;
    for (auto it = msg.presentDCOuts.begin(); it != msg.presentDCOuts.end();) {
        if (serviceBelongsToClient(it->first, clientId)) {
            ++it;
        } else {
            foreign.push_back(it->first);
            it = msg.presentDCOuts.erase(it);
        }
    }
    if (!foreign.empty())
        _logEvent(LogLevel::Warning, profile->id,
                  "Client " + clientId + " reported DC outputs it does not host: " +
                      text(foreign) + ". Dropped.");
    // An empty list from a client that was asked passes this check and matters: it says that all
    // its outputs are open.
    if (!profile->lastPowerProfileSwitchResponses.contains(clientId) && msg.presentDCOuts.empty()) {
        _logEvent(LogLevel::Warning, profile->id,
                  "Response of client " + clientId +
                      " that was not asked for this profile. Dropped.");
        co_return;
    }

    // A refusal leaves the stored answer and presentDCOuts as they were, so no output is released
    // because of it. The event is still set, so that the profile gets evaluated.
    if (refused(msg.profileState)) {
        _logEvent(LogLevel::Warning, msg.profileId,
                  "Request to " + clientId + " was not processed properly by switch (code=" +
                      std::string(msg.profileState.text()) + ")");
        _evalEvent->set();
        co_return;
    }
    profile->lastPowerProfileSwitchResponses.insert_or_assign(clientId, msg);
    // Each client's latest answer replaces its previous one in full. If one client held {o1, o2}
    // and now reports {o1}, while another holds {o3}, the result is {o1, o3} and o2 counts as
    // removed.
    PowerProfile::DcOutMap merged;
    for (const auto& [client, response] : profile->lastPowerProfileSwitchResponses)
        if (response)
            for (const auto& [dcOut, value] : response->presentDCOuts)
                merged.insert_or_assign(dcOut, value);
    std::vector<std::string> removed;
    for (const auto& [dcOut, value] : profile->presentDCOuts)
        if (!merged.contains(dcOut)) removed.push_back(dcOut);
    if (!removed.empty()) {
        _logEvent(LogLevel::Info, profile->id,
                  "Switch removed the following DCOuts from the profile: " + setText(removed));
        // The counterpart to clearPowerProfile, which skips present outputs: they become free for
        // others only now that the switch no longer reports them closed.
        for (const auto& dcOut : removed) _horbel.releaseService(dcOut);
    } else {
        std::vector<std::string> added;
        for (const auto& [dcOut, value] : merged)
            if (!profile->presentDCOuts.contains(dcOut)) added.push_back(dcOut);
        if (!added.empty())
            _logEvent(LogLevel::Info, profile->id,
                      "Switch merged DCOuts to power profile: " + setText(added));
    }
    // Replaced only after the comparisons above, which need the old map.
    // _deleteProfileAfterTimeout reads it to see which outputs are still closed.
    profile->presentDCOuts = std::move(merged);
    _evalEvent->set();
}

}  // namespace tarn
