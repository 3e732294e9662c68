// ReceivedOcppMessageHandlers: SendLocalList and GetLocalListVersion on the controller's local
// authorization list ("/data/currentLocalList.json").

#include "ocpp/ocpp16/requests/ReceivedOcppMessageHandlers.hpp"

#include "ocpp/ocpp16/controller/AuthorizationList.hpp"
#include "ocpp/ocpp16/model/GetLocalListVersionResponse.hpp"
#include "ocpp/ocpp16/client/OCPPConfiguration.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "ocpp/ocpp16/model/SendLocalListRequest.hpp"
#include "ocpp/ocpp16/model/SendLocalListResponse.hpp"

#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"

#include <set>
#include <string_view>

namespace ocpp {

namespace {

// Answers the central system's questions about, and updates to, the controller's local
// authorization list. Both handlers first ask localListEnabled, which needs the list to exist and
// LocalAuthListEnabled to be set. SendLocalList then checks the version, the update type, each
// entry and the resulting size, sorting the entries into upserts and removals on the way. Only
// when all of that holds does it hand both to the list in one applyBatch call, so a request
// refused by a check never reaches the batch.
bool localListEnabled(OcppController& ocpp) {
    return ocpp.localList && ocpp.ocppConfiguration().defaultParameterBool("LocalAuthListEnabled");
}

}  // namespace

framework::Deferred ReceivedOcppMessageHandlers::receiveGetLocalListVersion(MessagePtr) {
    calls.emplace_back("receiveGetLocalListVersion");
    auto response = std::make_shared<GetLocalListVersionResponse>();
    // The version is -1 when the list is missing or switched off. The conditional also keeps
    // version() from being called through a null list.
    response->field("listVersion") = localListEnabled(ocpp_) ? ocpp_.localList->version() : -1;
    return answer(response);
}

framework::Deferred ReceivedOcppMessageHandlers::receiveSendLocalList(MessagePtr request) {
    calls.emplace_back("receiveSendLocalList");
    auto response = std::make_shared<SendLocalListResponse>();
    // Each return below goes through this helper, so a status is always set before the answer
    // leaves. It captures the response by reference and may only be used within this call.
    const auto status = [&](std::string_view s) {
        response->field("status") = std::string(s);
        return answer(response);
    };
    if (!localListEnabled(ocpp_)) return status(SendLocalListResponse::STATUS_NOT_SUPPORTED);
    // The list has a switch of its own besides the configuration key. It is turned on before the
    // request is checked, so it stays on even if the request is refused further down.
    if (!ocpp_.localList->enabled()) ocpp_.localList->changeStatus(true);

    const Value& versionField = request->field("listVersion");
    const Value& typeField = request->field("updateType");
    const std::string type = typeField.isText() ? std::string(typeField.text()) : std::string();
    const bool full = type == SendLocalListRequest::UPDATE_TYPE_FULL;
    // The integer test must come before the get calls, and the range test before the cast to int:
    // 2147483648 is refused here instead of wrapping to a negative version.
    if (!versionField.isJson() || !versionField.json().is_number_integer() ||
        versionField.json().get<long long>() < 0 ||
        versionField.json().get<long long>() > INT32_MAX ||
        (!full && type != SendLocalListRequest::UPDATE_TYPE_DIFFERENTIAL)) {
        ocpp_.logger().warning("!!! SendLocalList: version or update type unusable");
        return status(SendLocalListResponse::STATUS_FAILED);
    }
    const int version = static_cast<int>(versionField.json().get<long long>());
    // A differential update must be strictly newer: with the list at 5, version 5 is a mismatch
    // and 6 goes on. A full update skips this comparison.
    if (!full && version <= ocpp_.localList->version()) {
        framework::logInfo(ocpp_.logger(),
                           "!!! SendLocalList Differential {} not newer than the list's {}",
                           version, ocpp_.localList->version());
        return status(SendLocalListResponse::STATUS_VERSION_MISMATCH);
    }
    const Value& itemsField = request->field("localAuthorisationList");
    // A field that is missing or not a list counts as zero entries and is not an error.
    const std::size_t count = itemsField.isList() ? itemsField.list().size() : 0;
    if (count > static_cast<std::size_t>(LOCAL_LIST_MAX_LENGTH)) {
        framework::logInfo(ocpp_.logger(), "!!! SendLocalList: {} entries, at most {}", count,
                           LOCAL_LIST_MAX_LENGTH);
        return status(SendLocalListResponse::STATUS_FAILED);
    }

    // Entries are only collected in the loop. If the third one is unusable, the first two have not
    // touched the list yet.
    std::vector<domain::User> upserts;
    std::vector<std::string> removals;
    upserts.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const auto* item =
            itemsField.list()[i].tryAs<SendLocalListRequest::AuthorisationListItem>();
        if (item == nullptr) return status(SendLocalListResponse::STATUS_FAILED);
        const Value& idTag = item->field("idTag");
        if (!idTag.isText() || idTag.text().empty() || idTag.text().size() > 20)
            return status(SendLocalListResponse::STATUS_FAILED);
        const auto& info = item->field("idTagInfo").as<AuthorizeResponse::IdTagInfo>();
        const Value& infoStatus = info.field("status");
        if (!infoStatus.isText() || infoStatus.text().empty()) {
            // A differential entry without its info removes the id tag; a full list names only
            // the id tags it holds.
            if (full) return status(SendLocalListResponse::STATUS_FAILED);
            removals.emplace_back(idTag.text());
            continue;
        }
        using Item = SendLocalListRequest::AuthorisationListItem;
        const std::string_view given = infoStatus.text();
        // One unknown status refuses the whole request, not just its entry.
        if (given != Item::STATUS_ACCEPTED && given != Item::STATUS_BLOCKED &&
            given != Item::STATUS_EXPIRED && given != Item::STATUS_INVALID &&
            given != Item::STATUS_CONCURRENT_TX) {
            framework::logInfo(ocpp_.logger(), "!!! SendLocalList: status '{}' of {} unknown",
                               given, idTag.text());
            return status(SendLocalListResponse::STATUS_FAILED);
        }
        domain::User user{std::string(idTag.text())};
        user.backendIdTag = std::string(idTag.text());
        user.status = std::string(infoStatus.text());
        if (const Value& v = info.field("expiryDate"); v.isText()) user.expiryDate = std::string(v.text());
        if (const Value& v = info.field("parentIdTag"); v.isText()) user.parentIdTag = std::string(v.text());
        upserts.push_back(std::move(user));
    }
    if (!full) {
        // The list after the change (removals first, as applyBatch does) must stay within its
        // bound.
        std::set<std::string_view> gone;
        // Only id tags the list really holds free a place, and the set counts a tag named twice
        // once.
        for (const std::string& idTag : removals)
            if (ocpp_.localList->getBy(idTag)) gone.insert(idTag);
        std::set<std::string_view> added;
        // An upsert for a tag that is held and stays replaces its entry, so it takes no new place.
        for (const domain::User& user : upserts)
            if (!ocpp_.localList->getBy(user.idTag) || gone.count(user.idTag) > 0)
                added.insert(user.idTag);
        // With 10 entries, a removal of held tag A and upserts for A and a new B, this gives 10 -
        // 1 + 2 = 11.
        const std::size_t after = ocpp_.localList->size() - gone.size() + added.size();
        if (after > static_cast<std::size_t>(LOCAL_LIST_MAX_LENGTH))
            return status(SendLocalListResponse::STATUS_FAILED);
    }
    // Counted now because the next call moves the vector away and the log line still needs the
    // number.
    const std::size_t upserted = upserts.size();
    if (!ocpp_.localList->applyBatch(std::move(upserts), removals, full, version)) {
        ocpp_.logger().warning("!!! SendLocalList: the local list could not be stored");
        return status(SendLocalListResponse::STATUS_FAILED);
    }
    framework::logInfo(ocpp_.logger(),
                       "*** SendLocalList {} version {}: {} entries set, {} removed, {} in list",
                       type, version, upserted, removals.size(), ocpp_.localList->size());
    return status(SendLocalListResponse::STATUS_ACCEPTED);
}

}  // namespace ocpp
