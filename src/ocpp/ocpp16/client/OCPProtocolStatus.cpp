// OCPProtocol: StatusNotification requests, filtered per connector and split per plug error.

#include "domain/Errors.hpp"
#include "framework/logging/Logger.hpp"
#include "ocpp/ocpp16/client/ControllerConstants.hpp"
#include "ocpp/ocpp16/client/OCPPConfiguration.hpp"
#include "ocpp/ocpp16/client/OCPProtocol.hpp"
#include "ocpp/ocpp16/client/OCPProtocolController.hpp"
#include "ocpp/ocpp16/client/OcppJsonProtocol.hpp"
#include "ocpp/ocpp16/model/Error.hpp"
#include "ocpp/ocpp16/model/StatusNotificationRequest.hpp"
#include "ocpp/ocpp16/model/StatusNotificationResponse.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace ocpp {

namespace {

using SN = StatusNotificationRequest;

// The error codes of OCPP 1.6 (ChargePointErrorCode).
constexpr std::array<std::string_view, 16> OCPP16_ERROR_CODES{SN::ERROR_CONNECTOR_LOCK_FAILURE,
                                                              SN::ERROR_EV_COMMUNICATION_ERROR,
                                                              SN::ERROR_GROUND_FAILURE,
                                                              SN::ERROR_HIGH_TEMPERATURE,
                                                              SN::ERROR_INTERNAL_ERROR,
                                                              SN::ERROR_LOCAL_LIST_CONFLICT,
                                                              SN::ERROR_NO_ERROR,
                                                              SN::ERROR_OTHER_ERROR,
                                                              SN::ERROR_OVER_CURRENT_FAILURE,
                                                              SN::ERROR_OVER_VOLTAGE,
                                                              SN::ERROR_POWER_METER_FAILURE,
                                                              SN::ERROR_POWER_SWITCH_FAILURE,
                                                              SN::ERROR_READER_FAILURE,
                                                              SN::ERROR_RESET_FAILURE,
                                                              SN::ERROR_UNDER_VOLTAGE,
                                                              SN::ERROR_WEAK_SIGNAL};

bool given(const std::optional<std::string>& value) {
    return value && !value->empty();
}

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

std::string textOf(const Value& value) {
    return value.isText() ? std::string(value.text()) : std::string();
}

// At most `limit` characters of UTF-8 text, never cutting a character in two.
std::string cutText(const std::string& text, std::size_t limit) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0U) == 0x80U) continue;
        if (characters == limit) return text.substr(0, i);
        ++characters;
    }
    return text;
}

bool listed(const ControllerConstants::TransitionTable& table,
            const std::optional<std::string>& from, const std::string& to) {
    if (!from) return false;
    const auto it = table.find(*from);
    if (it == table.end()) return false;
    return std::find(it->second.begin(), it->second.end(), to) != it->second.end();
}

using SNPtr = std::shared_ptr<SN>;

// The records of one notification. One per plug error goes through the queue; a single record
// is handed over at once.
struct StatusRecords {
    std::vector<SNPtr> records;
    bool perError = false;
};

// The charge point itself (connector 0): the options, else the controller's state and no error.
void fillChargePointStatus(SN& record, const StatusNotificationOptions& options,
                           const std::string& controllerState) {
    record.status() = given(options.status)
                          ? *options.status
                          : std::string(ControllerConstants::lookup(
                                ControllerConstants::MATCH_STATE_CHARGE_POINT, controllerState,
                                ControllerConstants::CST_AVAILABLE));
    record.vendorErrorCode() =
        given(options.vendorErrorCode) ? *options.vendorErrorCode : std::string("0");
    record.errorCode() =
        given(options.errorCode) ? *options.errorCode : std::string(SN::ERROR_NO_ERROR);
}

std::optional<std::string> lastReported(OCPProtocolController& ocpp, const std::string& plug) {
    const auto& plugStates = ocpp.plugStates();
    const auto it = plugStates.find(plug);
    if (it == plugStates.end()) return std::nullopt;
    return it->second;
}

// An untriggered change is not reported when the tables forbid or suppress it.
bool forbidden(const std::optional<std::string>& previous, const std::string& next) {
    return listed(ControllerConstants::NOT_ALLOWED_OCPP_STATE_CHANGES, previous, next) ||
           listed(ControllerConstants::SUPPRESSED_OCPP_STATE_CHANGES, previous, next);
}

// What the central system reads of a status besides the status word: the error code, info and
// vendor error code of each record.
std::string errorsOf(const std::vector<SNPtr>& records) {
    std::string out;
    for (const SNPtr& record : records) {
        out += textOf(record->errorCode());
        out += '\x1f';
        out += textOf(record->info());
        out += '\x1f';
        out += textOf(record->vendorErrorCode());
        out += '\x1e';
    }
    return out;
}

// One record per error text of `code`, each with the plug's status.
std::vector<SNPtr> perErrorRecords(OCPProtocolController& ocpp, const SN& base,
                                   const std::string& plug, const std::string& status,
                                   std::int64_t code, const std::string& vendorErrorCode) {
    std::vector<SNPtr> records;
    const std::string additional = ocpp.getAdditionalErrorInfo(plug);
    for (const auto& [index, text, description] : domain::Errors::GetAllErrorTexts(code)) {
        auto record = std::make_shared<SN>();
        record->vendorId() = base.vendorId();
        record->connectorId() = base.connectorId();
        record->timestamp() = base.timestamp();
        record->status() = status;
        record->errorCode() = ocpp.determinePlugError(index);
        record->vendorErrorCode() = vendorErrorCode;
        record->info() = additional.empty() ? trim(text) : additional;
        records.push_back(std::move(record));
    }
    return records;
}

// A status without a plug error; OCPP 1.5 words of the error code become their OCPP 1.6 ones.
void fillPlainStatus(SN& record, const std::string& status, bool ocpp15) {
    record.status() = status;
    const std::string current = textOf(record.errorCode());
    if (ocpp15) {
        record.errorCode() = std::string(ControllerConstants::lookup(
            ControllerConstants::MATCH_ERROR_OCPP_15_TO_16, current, SN::ERROR_NO_ERROR));
    } else if (current.empty()) {
        record.errorCode() = std::string(SN::ERROR_NO_ERROR);
    }
}

// The records of a plug's status, split per plug error, with `status`.
StatusRecords plugRecords(OCPProtocolController& ocpp, bool ocpp15, const SNPtr& base,
                          const std::string& plug, const domain::PlugValues& pv,
                          const std::string& status, bool leavesFaulted) {
    // Leaving Faulted clears the error, also while the plug still reports it.
    if (leavesFaulted) {
        base->vendorErrorCode() = "0000000000";
        base->errorCode() = std::string(SN::ERROR_NO_ERROR);
        base->info() = "";
    }
    const std::int64_t code = leavesFaulted ? 0 : pv.LastErrorCode;
    if (code == 0) {
        fillPlainStatus(*base, status, ocpp15);
        return StatusRecords{{base}};
    }
    const std::string vendorErrorCode = fmt::format("{:010X}", static_cast<std::uint64_t>(code));
    std::vector<SNPtr> perError = perErrorRecords(ocpp, *base, plug, status, code, vendorErrorCode);
    if (!perError.empty()) return StatusRecords{std::move(perError), true};
    // A code the catalogue does not know: reported as such, never with an empty status.
    base->status() = status;
    base->errorCode() = std::string(SN::ERROR_OTHER_ERROR);
    base->vendorErrorCode() = vendorErrorCode;
    return StatusRecords{{base}};
}

// The records of a plug's status; none when the plug is unknown or its status is not to be
// reported. A status that repeats the last one is reported (untriggered, but at boot) only when
// its errors differ from those reported with it. Notes the reported status in the controller's
// plug states and its errors in `reportedErrors`.
std::optional<StatusRecords> plugStatusRecords(
    OCPProtocolController& ocpp, bool ocpp15, const SNPtr& base,
    const StatusNotificationOptions& options,
    std::map<std::string, std::string, std::less<>>& reportedErrors) {
    const std::optional<std::string> plug = ocpp.getPlugBy(options.connectorId.value_or(0));
    if (!plug) return std::nullopt;
    const domain::PlugValuesPtr pv = ocpp.getPlugValues(*plug);
    if (!pv) return std::nullopt;
    std::optional<std::string> next = options.status;
    if (!given(next)) next = ocpp.determineNewPlugStatus(*pv, ocpp.getPlugSession(*plug));
    if (!given(next)) return std::nullopt;
    const std::optional<std::string> previous = lastReported(ocpp, *plug);
    if (!options.triggered && forbidden(previous, *next)) return std::nullopt;
    const bool leavesFaulted = previous == SN::STATUS_FAULTED && *next != SN::STATUS_FAULTED;
    StatusRecords records = plugRecords(ocpp, ocpp15, base, *plug, *pv, *next, leavesFaulted);
    std::string errors = errorsOf(records.records);
    const auto reported = reportedErrors.find(*plug);
    if (!options.triggered && previous == next && options.priority != OCPProtocol::BOOT_PRIORITY &&
        (reported == reportedErrors.end() || reported->second == errors))
        return std::nullopt;
    ocpp.plugStates().insert_or_assign(*plug, *next);
    reportedErrors.insert_or_assign(*plug, std::move(errors));
    return records;
}

// The status to report before `next` when the tables forbid the change from `previous`: the plug
// left the last reported status for good, and the central system learns where it went through
// the step it missed (a state held shorter than the debounce, a change while offline). A vehicle
// came or went on (Preparing, or Finishing once its energy transfer ended), or the connector
// was free (Available) before it was reserved or went out of service. A charging or suspended
// connector whose energy transfer prepares again (`resuming`: a paused session resuming in its
// transaction) keeps its status until it charges.
std::optional<std::string_view> statusBetween(const std::optional<std::string>& previous,
                                              const std::string& next, bool resuming) {
    using C = ControllerConstants;
    if (!previous || *previous == next ||
        !listed(C::NOT_ALLOWED_OCPP_STATE_CHANGES, previous, next))
        return std::nullopt;
    static constexpr std::array<std::string_view, 5> withVehicle{
        SN::STATUS_PREPARING, SN::STATUS_CHARGING, SN::STATUS_SUSPENDED_EV,
        SN::STATUS_SUSPENDED_EVSE, SN::STATUS_FINISHING};
    static constexpr std::array<std::string_view, 2> throughVehicle{SN::STATUS_PREPARING,
                                                                   SN::STATUS_FINISHING};
    static constexpr std::array<std::string_view, 1> throughFree{SN::STATUS_AVAILABLE};
    const auto in = [](const auto& words, std::string_view word) {
        return std::find(words.begin(), words.end(), word) != words.end();
    };
    static constexpr std::array<std::string_view, 3> inTransfer{
        SN::STATUS_CHARGING, SN::STATUS_SUSPENDED_EV, SN::STATUS_SUSPENDED_EVSE};
    if (resuming && next == SN::STATUS_PREPARING && in(inTransfer, *previous)) return std::nullopt;
    const auto first = [&](const auto& candidates) -> std::optional<std::string_view> {
        for (const std::string_view between : candidates) {
            const std::string word(between);
            if (word != *previous && word != next && !forbidden(previous, word) &&
                !listed(C::NOT_ALLOWED_OCPP_STATE_CHANGES, word, next))
                return between;
        }
        return std::nullopt;
    };
    return in(withVehicle, next) ? first(throughVehicle) : first(throughFree);
}

// The status between the last reported one and the one this notification reports, when the
// tables forbid the direct change (see statusBetween); none for connector 0 or a triggered
// notification, which the tables do not filter.
std::optional<std::string_view> passesThrough(OCPProtocolController& ocpp,
                                              const StatusNotificationOptions& options) {
    if (options.triggered || options.connectorId.value_or(0) == 0) return std::nullopt;
    const std::optional<std::string> plug = ocpp.getPlugBy(*options.connectorId);
    if (!plug) return std::nullopt;
    const domain::PlugValuesPtr pv = ocpp.getPlugValues(*plug);
    if (!pv) return std::nullopt;
    std::optional<std::string> next = options.status;
    if (!given(next)) next = ocpp.determineNewPlugStatus(*pv, ocpp.getPlugSession(*plug));
    if (!given(next)) return std::nullopt;
    // The transfer's own preparation; a new authorization follows the end of the transaction.
    const std::string& state = pv->genericControllerState;
    const bool resuming = state == domain::PlugValues::S_INIT_CONNECTION ||
                          state == domain::PlugValues::S_CABLE_CHECK ||
                          state == domain::PlugValues::S_PRECHARGE;
    return statusBetween(lastReported(ocpp, *plug), *next, resuming);
}

// A strict OCPP 1.6 central system refuses an info over 50 characters and an error code outside
// its list: the code goes as OtherError with the word as info.
void fitForCentralSystem(SN& record, bool ocpp15) {
    std::string info = textOf(record.info());
    if (!ocpp15) {
        const std::string codeWord = textOf(record.errorCode());
        if (std::find(OCPP16_ERROR_CODES.begin(), OCPP16_ERROR_CODES.end(), codeWord) ==
            OCPP16_ERROR_CODES.end()) {
            record.errorCode() = std::string(SN::ERROR_OTHER_ERROR);
            info = codeWord;
        }
    }
    record.info() = cutText(info, OCPProtocol::STATUS_INFO_MAX_LENGTH);
}

// A queued notification of the same connector is replaced by the newer one.
Json connectorKey(const Node& message) {
    const Value* id = message.find("connectorId");
    return id != nullptr && id->isJson() ? id->json() : Json();
}

SNPtr baseRecord(const StatusNotificationOptions& options, std::string vendorId,
                 std::string_view timestamp) {
    auto base = std::make_shared<SN>();
    base->vendorId() = std::move(vendorId);
    base->connectorId() = options.connectorId.value_or(0);
    base->timestamp() = timestamp;
    base->info() = given(options.info) ? *options.info : std::string();
    return base;
}

// What one notification sends, fitted for the central system; none when there is nothing to
// report.
std::optional<StatusRecords> statusRecords(
    OCPProtocolController& ocpp, bool ocpp15, const SNPtr& base,
    const StatusNotificationOptions& options,
    std::map<std::string, std::string, std::less<>>& reportedErrors) {
    std::optional<StatusRecords> notification = StatusRecords{{base}};
    if (options.connectorId.value_or(0) == 0)
        fillChargePointStatus(*base, options, ocpp.ocppControllerState());
    else
        notification = plugStatusRecords(ocpp, ocpp15, base, options, reportedErrors);
    if (notification)
        for (const SNPtr& record : notification->records) fitForCentralSystem(*record, ocpp15);
    return notification;
}

}  // namespace

void OCPProtocol::statusNotificationOCPP(StatusNotificationOptions options) {
    std::optional<framework::Deferred> d = options.d;
    if (!bFirstBootDone_ && !options.triggered) {
        fire(d, false);
        return;
    }
    if (const std::optional<std::string_view> between = passesThrough(ocpp_, options))
        statusNotificationOCPP({.status = std::string(*between),
                                .connectorId = options.connectorId,
                                .priority = options.priority});
    std::string vendorId = ocppConfiguration().vendorId();
    const SNPtr base = baseRecord(options, std::move(vendorId), nowTimestamp().view());
    const std::optional<StatusRecords> notification = statusRecords(
        ocpp_, version_ == ControllerConstants::VERSION_15_JSON, base, options, reportedErrors_);
    if (!notification) return;

    // The caller learns whether the status is done with: answered, or left unanswered until its
    // time-out (the link then finds out whether the central system is there). Either way it is
    // not sent again on its link and holds up neither the boot nor any other request; a call
    // error or a lost link is a failure.
    auto outcome = [this, d, alive = std::weak_ptr<bool>(alive_)]() {
        framework::Deferred dReq;
        dReq.addBoth([this, d, alive](std::any value) mutable -> std::any {
            const auto* req = std::any_cast<OCPPRequestPtr>(&value);
            if (req == nullptr || !*req) return std::string(OCPPRequestHandler::ERROR);
            const Node* answer = (*req)->respMsg.get();
            if (auto a = alive.lock(); a && *a && answer != nullptr && isInstance<Error>(*answer))
                ++statusRefusals_;
            const bool leftUnanswered =
                answer == nullptr && (*req)->errorString() == OcppJsonProtocol::ERROR_REQUEST_TIMEOUT;
            fire(d, leftUnanswered ||
                        (answer != nullptr && isInstance<StatusNotificationResponse>(*answer)));
            return std::string(OCPPRequestHandler::COMPLETE);
        });
        return dReq;
    };
    for (const SNPtr& record : notification->records) {
        framework::Deferred dReq = outcome();
        auto [request, handedOver] =
            requestHandler_.newRequest(record, dReq,
                                       {.priority = options.priority,
                                        .dispatcher = dispatcher(),
                                        .f = connectorKey,
                                        .noQueue = !notification->perError});
        // Held back only because the central system's request is being answered: it waits in
        // the queue and goes out once that answer is out.
        if (!handedOver && !request->bHeldForCentralSystemRequest) dReq.callback(request);
    }
}

}  // namespace ocpp
