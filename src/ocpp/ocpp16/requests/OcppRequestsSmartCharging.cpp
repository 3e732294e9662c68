// ReceivedOcppMessageHandlers: SetChargingProfile, ClearChargingProfile and
// GetCompositeSchedule on the profile handler.

#include "ocpp/ocpp16/requests/ReceivedOcppMessageHandlers.hpp"

#include "ocpp/ocpp16/client/OcppTimestamp.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "ocpp/ocpp16/controller/ProfileHandler.hpp"
#include "ocpp/ocpp16/model/ClearChargingProfileResponse.hpp"
#include "ocpp/ocpp16/model/GetCompositeScheduleRequest.hpp"
#include "ocpp/ocpp16/model/GetCompositeScheduleResponse.hpp"
#include "ocpp/ocpp16/model/SetChargingProfileRequest.hpp"
#include "ocpp/ocpp16/model/SetChargingProfileResponse.hpp"

#include "domain/GridLimitMessages.hpp"
#include "framework/async/Loop.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/util/JsonParse.hpp"
#include "framework/util/Paths.hpp"

#include <cmath>
#include <limits>
#include <vector>

namespace ocpp {

namespace {

// Installs, clears and reports charging profiles on the profile handler, and turns them into power
// limits for the plugs. Setting and clearing follow one path: snapshot the handler, make the
// change, write the store file if the stored form differs, and put the snapshot back if the write
// fails. After a change that holds, applyProfileLimits sends the limits over the router and keeps
// a timer running while profiles are installed. appliedLimits_ remembers the last limit per plug,
// which tells changes from repeats and raises from cuts. loadProfileStore brings the stored
// profiles back, and GetCompositeSchedule only reads.
template <class Response>
MessagePtr withStatus(std::string_view status) {
    auto response = std::make_shared<Response>();
    response->field("status") = std::string(status);
    return response;
}

// No value, empty text and the text "None" all count as not given. Callers rely on the difference
// between absent, which means a default or no filter, and present but unusable, which is refused.
bool isAbsent(const Value& value) {
    return value.isNone() || (value.isText() && (value.text().empty() || value.text() == "None"));
}

// A whole number given as a number; none for anything else.
std::optional<std::int64_t> wholeNumber(const Value& value) {
    if (!value.isJson() || !value.json().is_number_integer()) return std::nullopt;
    return value.json().get<std::int64_t>();
}

// Used to turn watts into amperes: 11040 W on three phases is 11040 / (230 * 3) = 16 A.
constexpr double kVoltsPerPhase = 230.0;

}  // namespace

std::optional<ProfileHandler::RunningTransaction> ReceivedOcppMessageHandlers::transactionFor(
    int connectorId) const {
    const domain::SessionPtr session = runningTransactionOn(connectorId);
    // A transaction belongs to one connector, so the number for the whole charge box gives none
    // even if a session was found.
    if (!session || connectorId == OcppController::CONNECTORID_WHOLE_CHARGEBOX) return std::nullopt;
    ProfileHandler::RunningTransaction tx;
    // A running session may have no transaction id; the field then stays empty and the caller
    // compares against that.
    if (session->transactionId) tx.transactionId = *session->transactionId;
    tx.start = session->transactionStart.time;
    tx.session = session->sessionId;
    tx.ranFor = session->fTransactionRunningTime;
    return tx;
}

// --- SetChargingProfile

framework::Deferred ReceivedOcppMessageHandlers::receiveSetChargingProfile(MessagePtr request) {
    calls.emplace_back("receiveSetChargingProfile");
    const auto rejected = [this](const std::string& why) {
        framework::logInfo(ocpp_.logger(), "!!! SetChargingProfile rejected: {}", why);
        return answer(
            withStatus<SetChargingProfileResponse>(SetChargingProfileResponse::STATUS_REJECTED));
    };
    // The converter below needs the concrete request type. The cast gives null for any other
    // message, which is refused together with a missing handler before either is dereferenced.
    const auto* set = dynamic_cast<const SetChargingProfileRequest*>(request.get());
    const auto connectorId = connectorIdOf(request->field("connectorId"));
    if (set == nullptr || ocpp_.smartCharging == nullptr) return rejected("no smart charging");
    // The whole charge box is accepted without a plug of its own; any other number must belong to
    // a known plug.
    if (!connectorId || (*connectorId != OcppController::CONNECTORID_WHOLE_CHARGEBOX &&
                         !ocpp_.getPlugBy(*connectorId)))
        return rejected("unknown connector");
    auto [profile, message] = OcppController::convertOcppSmartChargingProfileToProfilingStructure(
        *set, [this] { return loop().monotonic(); });
    // The message has two roles: without a profile it is the reason for the refusal, with one it
    // is a remark that is only logged.
    if (!profile) return rejected(message.value_or("not converted"));
    if (message) framework::logInfo(ocpp_.logger(), "{}", *message);

    ProfileHandler& handler = *ocpp_.smartCharging;
    // Both snapshots must be taken before the handler changes. This one restores the profiles in
    // memory; the stored form below tells whether the file needs writing at all.
    std::vector<ProfileHandler::InstalledProfile> before = handler.installed();
    const Json storedBefore = handler.storedForm();
    // Copied because the profile is moved into the handler before the id is logged.
    const std::int64_t id = profile->id;
    std::optional<std::string> refused;
    if (profile->purpose == ProfileHandler::PROFILE_PURPOSE_TX_PROFILE) {
        // Only for the transaction running on the connector, and only while it runs.
        const auto tx = *connectorId == OcppController::CONNECTORID_WHOLE_CHARGEBOX
                            ? std::nullopt
                            : transactionFor(*connectorId);
        if (!tx) return rejected("TxProfile without a running transaction on the connector");
        // Both sides are optional: a profile that names a transaction is also refused when the
        // running one has no id yet. A profile that names none takes over the id of the running
        // transaction in the next step.
        if (profile->transactionId && profile->transactionId != tx->transactionId)
            return rejected("TxProfile for another transaction");
        if (!profile->transactionId) profile->transactionId = tx->transactionId;
        refused = handler.setTxProfile(*connectorId, std::move(*profile), *tx);
    } else {
        refused = handler.setProfile(*connectorId, std::move(*profile));
    }
    // The handler returns a reason when it refuses and nothing when it has installed the profile.
    if (refused) return rejected(*refused);
    // The answer is what the next start finds: a change the file cannot keep is undone.
    if (handler.storedForm() != storedBefore && !storeProfiles()) {
        // No limits have been sent at this point, so restoring the profiles is enough and the
        // plugs need no correction.
        handler.reinstate(std::move(before));
        return rejected("the stored profiles file cannot be written");
    }
    framework::logInfo(ocpp_.logger(), "*** SetChargingProfile {} on connector {} installed", id,
                       *connectorId);
    // Called only once the change is certain to stay, because limits that are sent reach the plugs
    // at once.
    applyProfileLimits();
    return answer(
        withStatus<SetChargingProfileResponse>(SetChargingProfileResponse::STATUS_ACCEPTED));
}

void ReceivedOcppMessageHandlers::applyProfileLimits() {
    // This method is called from requests, from transaction changes and from its own timer.
    // Cancelling first keeps at most one check pending, however often it is called in between.
    profileLimitTimer_.cancel();
    if (ocpp_.smartCharging == nullptr) return;
    // Ended transactions' and expired remote starts' TxProfiles and profiles past their validTo
    // go; the file follows when a stored one went.
    ProfileHandler& handler = *ocpp_.smartCharging;
    // Pruning comes before the limits are worked out, so an ended profile no longer counts in this
    // pass. A failed write is logged by storeProfiles and does not hold the limits up.
    if (handler.prune().stored) storeProfiles();
    // Read after pruning. When the last profile has just gone, this is false: the pass still sends
    // the plugs whose limit changed, then ends without a new timer.
    const bool installed = !handler.installed().empty();
    // Cuts go out before raises: a plug's new share never adds to what another plug still holds
    // of the old one. A plug sent nothing yet holds no limit.
    const auto bound = [](const std::optional<double>& limit) {
        // No limit compares as infinity, so going from 11000 W to none is a raise and going from
        // none to 11000 W is a cut.
        return limit.value_or(std::numeric_limits<double>::infinity());
    };
    std::vector<domain::PlugPowerLimitMsg> cuts;
    std::vector<domain::PlugPowerLimitMsg> raises;
    for (const auto& [plugName, limit] : ocpp_.smartCharging->plugLimits(loop().wallSeconds())) {
        const auto applied = appliedLimits_.find(plugName);
        const bool changed = applied == appliedLimits_.end() || applied->second != limit;
        // A plug without an earlier limit is never a raise, nor is a repeated limit; both go out
        // with the cuts.
        const bool raise = applied != appliedLimits_.end() && bound(limit) > bound(applied->second);
        // While profiles are installed every pass sends every limit: a process that started
        // again since (the control process, its plugs' consumers) has it within one interval.
        // Without profiles no plug is limited, as a fresh process starts.
        if (!changed && !installed) continue;
        if (changed) {
            // Recorded here, so the next pass compares with what this one sends.
            appliedLimits_.insert_or_assign(plugName, limit);
            framework::logInfo(ocpp_.logger(), "*** Power limit of {}: {}", plugName,
                               limit ? std::to_string(static_cast<long long>(*limit)) + " W"
                                     : std::string("none"));
        }
        (raise ? raises : cuts)
            .push_back(domain::PlugPowerLimitMsg{
                .plugName = plugName, .powerLimit = limit, .source = "OCPP"});
    }
    for (auto& m : cuts) ocpp_.router().send(std::move(m));
    for (auto& m : raises) ocpp_.router().send(std::move(m));
    if (!installed) return;
    profileLimitTimer_ =
        loop().callLater(PROFILE_LIMIT_CHECK_INTERVAL, [this, alive = std::weak_ptr<bool>(alive_)] {
            // The timer can fire after this object is gone. The weak pointer is checked before
            // anything reached through this is touched.
            if (alive.lock()) applyProfileLimits();
        });
}

void ReceivedOcppMessageHandlers::transactionsChanged() {
    // A transaction that starts takes its share of the charge point maximum, one that ends
    // leaves it to the others: at once, not at the next check.
    loop().post([this, alive = std::weak_ptr<bool>(alive_)] {
        // Posted to the loop, so the limits are worked out after the caller has finished its own
        // step. The object may be gone by then, hence the check.
        if (alive.lock()) applyProfileLimits();
    });
}

std::string ReceivedOcppMessageHandlers::profileStorePath() {
    return framework::Paths::resolve(std::string(PROFILE_STORE_FILE)).string();
}

void ReceivedOcppMessageHandlers::loadProfileStore() {
    if (ocpp_.smartCharging == nullptr) return;
    const std::string path = profileStorePath();
    std::optional<std::string> content;
    try {
        // A file that cannot be read is left where it is, and the controller starts without
        // profiles. This differs from unreadable content below, which is kept under another name.
        content = framework::readFile(path);
    } catch (const std::exception& e) {
        framework::logWarning(ocpp_.logger(),
                              "!!! Stored charging profiles not read, starting without them: {}",
                              e.what());
        return;
    }
    // No content and no exception means there is nothing to restore, which is not worth a warning.
    if (!content) return;
    ProfileHandler::Restored restored;
    try {
        // Parsing and restoring share one try block, so text that is not JSON and JSON the handler
        // throws on end the same way.
        restored = ocpp_.smartCharging->restore(framework::parseJson<Json>(*content));
    } catch (const std::exception& e) {
        // Later writes go to the same path, so the unreadable file is kept under another name
        // before one can replace it.
        const auto aside = framework::keepAside(path);
        framework::logWarning(ocpp_.logger(),
                              "!!! Unreadable stored charging profiles {} kept as {}: {}", path,
                              aside.string(), e.what());
        return;
    }
    if (restored.setAside > 0)
        framework::logWarning(
            ocpp_.logger(), "!!! {} stored charging profiles unreadable or out of range, set aside",
            restored.setAside);
    framework::logInfo(ocpp_.logger(), "*** {} stored charging profiles installed again",
                       restored.installed);
    if (restored.held > 0)
        framework::logWarning(ocpp_.logger(),
                              "!!! {} stored charging profiles past their validTo on this clock: "
                              "kept, not applied, until the clock is confirmed",
                              restored.held);
}

// Needs a profile handler: callers check smartCharging first. Failure is returned as false instead
// of thrown, which lets the set and clear requests undo their change before they answer.
bool ReceivedOcppMessageHandlers::storeProfiles() {
    try {
        framework::writeFileAtomic(profileStorePath(), ocpp_.smartCharging->storedForm().dump(2));
        return true;
    } catch (const std::exception& e) {
        framework::logWarning(ocpp_.logger(), "!!! Charging profiles not stored: {}", e.what());
        return false;
    }
}

// --- ClearChargingProfile

framework::Deferred ReceivedOcppMessageHandlers::receiveClearChargingProfile(MessagePtr request) {
    calls.emplace_back("receiveClearChargingProfile");
    const auto unknown = [] {
        return answer(
            withStatus<ClearChargingProfileResponse>(ClearChargingProfileResponse::STATUS_UNKNOWN));
    };
    if (ocpp_.smartCharging == nullptr) return unknown();
    // Each criterion left empty is passed on as no filter. A field that is present but unusable
    // must therefore end the request: an id of "abc" read as no id would widen the clearing to
    // profiles nobody named.
    std::optional<std::int64_t> id;
    std::optional<int> connectorId;
    std::optional<std::string> purpose;
    std::optional<std::int64_t> stackLevel;
    if (const Value& v = request->field("id"); !isAbsent(v)) {
        id = wholeNumber(v);
        if (!id) return unknown();
    }
    if (const Value& v = request->field("connectorId"); !isAbsent(v)) {
        connectorId = connectorIdOf(v);
        if (!connectorId) return unknown();
    }
    if (const Value& v = request->field("chargingProfilePurpose"); !isAbsent(v)) {
        if (!v.isText()) return unknown();
        purpose = std::string(v.text());
    }
    if (const Value& v = request->field("stackLevel"); !isAbsent(v)) {
        stackLevel = wholeNumber(v);
        if (!stackLevel) return unknown();
    }
    ProfileHandler& handler = *ocpp_.smartCharging;
    std::vector<ProfileHandler::InstalledProfile> before = handler.installed();
    const Json storedBefore = handler.storedForm();
    // Nothing matched gives 0. The request then still passes through the same steps and is
    // answered Unknown at the end.
    const std::size_t removed = handler.clearProfiles(id, connectorId, purpose, stackLevel);
    // As for SetChargingProfile: what the file cannot keep is undone.
    if (handler.storedForm() != storedBefore && !storeProfiles()) {
        // Nothing counts as cleared if the file would bring it back at the next start, so the
        // answer is Unknown although profiles had matched.
        handler.reinstate(std::move(before));
        framework::logInfo(ocpp_.logger(),
                           "!!! ClearChargingProfile: the stored profiles file cannot be written");
        return unknown();
    }
    framework::logInfo(ocpp_.logger(), "*** ClearChargingProfile: {} removed", removed);
    applyProfileLimits();
    return answer(withStatus<ClearChargingProfileResponse>(
        removed > 0 ? ClearChargingProfileResponse::STATUS_ACCEPTED
                    : ClearChargingProfileResponse::STATUS_UNKNOWN));
}

// --- GetCompositeSchedule

framework::Deferred ReceivedOcppMessageHandlers::receiveGetCompositeSchedule(MessagePtr request) {
    calls.emplace_back("receiveGetCompositeSchedule");
    const auto rejected = [] {
        return answer(withStatus<GetCompositeScheduleResponse>(
            GetCompositeScheduleResponse::STATUS_REJECTED));
    };
    const auto connectorId = connectorIdOf(request->field("connectorId"));
    const auto duration = wholeNumber(request->field("duration"));
    // Watts apply when the request names no unit. A unit that is given must be one of the two
    // known ones.
    std::string unit = std::string(GetCompositeScheduleRequest::CHARGING_RATE_UNIT_W);
    if (const Value& v = request->field("chargingRateUnit"); !isAbsent(v)) {
        unit = v.isText() ? std::string(v.text()) : std::string();
        if (unit != GetCompositeScheduleRequest::CHARGING_RATE_UNIT_W &&
            unit != GetCompositeScheduleRequest::CHARGING_RATE_UNIT_A)
            return rejected();
    }
    // The order matters: the optionals are tested before they are dereferenced. A duration of 0 is
    // allowed, a negative one is not.
    if (!connectorId || !duration || *duration < 0 || ocpp_.smartCharging == nullptr ||
        (*connectorId != OcppController::CONNECTORID_WHOLE_CHARGEBOX &&
         !ocpp_.getPlugBy(*connectorId)))
        return rejected();

    // Cut to whole seconds, as the periods of the answer are counted in whole seconds too.
    const double now = std::floor(loop().wallSeconds());
    const ProfileHandler::CompositeSchedule composite =
        ocpp_.smartCharging->compositeSchedule(*connectorId, now, *duration);
    auto response = std::make_shared<GetCompositeScheduleResponse>();
    response->field("status") = std::string(GetCompositeScheduleResponse::STATUS_ACCEPTED);
    response->field("connectorId") = static_cast<std::int64_t>(*connectorId);
    // Without periods the answer is still Accepted, with the connector but no schedule. The return
    // also protects the front() call below.
    if (composite.periods.empty()) return answer(response);

    const double start = composite.periods.front().start;
    Json periods = Json::array();
    for (const ProfileHandler::CompositePeriod& p : composite.periods) {
        double limit = p.limit;
        // At least one phase is assumed, so a period with 0 phases does not divide by zero. The
        // result is then rounded down to a tenth: 5000 W on three phases is 7.246 A and is given
        // as 7.2. The tiny addend keeps a value a hair below a full tenth from losing that tenth.
        if (unit == GetCompositeScheduleRequest::CHARGING_RATE_UNIT_A)
            limit = p.limit / (kVoltsPerPhase * std::max(1, p.numberPhases));
        // One decimal, as the schedule's limits are given.
        limit = std::floor(limit * 10.0 + 1e-9) / 10.0;
        // Periods are given in whole seconds: one that begins within the same second as the
        // one before it takes that second over rather than giving two periods one start.
        const auto startPeriod = static_cast<std::int64_t>(p.start - start);
        // Offsets of 0.4 s and 0.9 s both become 0; the earlier period is dropped and the later
        // one stands for that second.
        if (!periods.empty() && periods.back()["startPeriod"] == startPeriod)
            periods.erase(periods.size() - 1);
        periods.push_back(
            {{"startPeriod", startPeriod}, {"limit", limit}, {"numberPhases", p.numberPhases}});
    }
    response->field("scheduleStart") = getOcppTimestamp(start);
    response->field("chargingSchedule") =
        Json{{"duration", static_cast<std::int64_t>(composite.end - start)},
             {"startSchedule", getOcppTimestamp(start)},
             {"chargingRateUnit", unit},
             {"chargingSchedulePeriod", std::move(periods)}};
    return answer(response);
}

}  // namespace ocpp
