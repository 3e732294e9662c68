// OCPProtocol: StatusNotification requests, filtered per connector and split per plug error.

#include "domain/Errors.hpp"
#include "framework/logging/Logger.hpp"
#include "ocpp/ocpp16/client/OCPPConfiguration.hpp"
#include "ocpp/ocpp16/client/OCPProtocol.hpp"
#include "ocpp/ocpp16/client/OCPProtocolController.hpp"
#include "ocpp/ocpp16/client/ControllerConstants.hpp"
#include "ocpp/ocpp16/model/StatusNotificationRequest.hpp"
#include "ocpp/ocpp16/model/StatusNotificationResponse.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cstdint>

namespace ocpp {

namespace {

using SN = StatusNotificationRequest;

// The error codes of OCPP 1.6 (ChargePointErrorCode).
constexpr std::array<std::string_view, 16> OCPP16_ERROR_CODES{
    SN::ERROR_CONNECTOR_LOCK_FAILURE, SN::ERROR_EV_COMMUNICATION_ERROR, SN::ERROR_GROUND_FAILURE,
    SN::ERROR_HIGH_TEMPERATURE,       SN::ERROR_INTERNAL_ERROR,         SN::ERROR_LOCAL_LIST_CONFLICT,
    SN::ERROR_NO_ERROR,               SN::ERROR_OTHER_ERROR,            SN::ERROR_OVER_CURRENT_FAILURE,
    SN::ERROR_OVER_VOLTAGE,           SN::ERROR_POWER_METER_FAILURE,    SN::ERROR_POWER_SWITCH_FAILURE,
    SN::ERROR_READER_FAILURE,         SN::ERROR_RESET_FAILURE,          SN::ERROR_UNDER_VOLTAGE,
    SN::ERROR_WEAK_SIGNAL};

bool given(const std::optional<std::string>& value) { return value && !value->empty(); }

std::string trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    return text.substr(first, last - first + 1);
}

std::string textOf(const Value& value) { return value.isText() ? std::string(value.text()) : std::string(); }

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

bool listed(const ControllerConstants::TransitionTable& table, const std::optional<std::string>& from,
            const std::string& to) {
    if (!from) return false;
    const auto it = table.find(*from);
    if (it == table.end()) return false;
    return std::find(it->second.begin(), it->second.end(), to) != it->second.end();
}

}  // namespace

void OCPProtocol::statusNotificationOCPP(StatusNotificationOptions options) {
    std::optional<framework::Deferred> d = options.d;
    if (!bFirstBootDone_ && !options.triggered) {
        fire(d, false);
        return;
    }

    auto base = std::make_shared<SN>();
    base->vendorId() = ocppConfiguration().vendorId();
    const int connectorId = options.connectorId.value_or(0);
    base->connectorId() = connectorId;
    base->timestamp() = nowTimestamp();
    base->info() = given(options.info) ? *options.info : std::string();

    std::vector<std::shared_ptr<SN>> perError;
    if (connectorId == 0) {
        base->status() = given(options.status)
                             ? *options.status
                             : std::string(ControllerConstants::lookup(
                                   ControllerConstants::MATCH_STATE_CHARGE_POINT,
                                   ocpp_.ocppControllerState(), ControllerConstants::CST_AVAILABLE));
        base->vendorErrorCode() =
            given(options.vendorErrorCode) ? *options.vendorErrorCode : std::string("0");
        base->errorCode() =
            given(options.errorCode) ? *options.errorCode : std::string(SN::ERROR_NO_ERROR);
    } else {
        const std::optional<std::string> plug = ocpp_.getPlugBy(connectorId);
        if (!plug) return;
        const domain::PlugValuesPtr pv = ocpp_.getPlugValues(*plug);
        if (!pv) return;
        std::optional<std::string> newPlugState = options.status;
        if (!given(newPlugState))
            newPlugState = ocpp_.determineNewPlugStatus(*pv, ocpp_.getPlugSession(*plug));
        if (!given(newPlugState)) return;

        auto& plugStates = ocpp_.plugStates();
        std::optional<std::string> previous;
        if (const auto it = plugStates.find(*plug); it != plugStates.end()) previous = it->second;
        if (!options.triggered) {
            if (previous == newPlugState && options.priority != BOOT_PRIORITY) return;
            if (listed(ControllerConstants::NOT_ALLOWED_OCPP_STATE_CHANGES, previous, *newPlugState))
                return;
            if (listed(ControllerConstants::SUPPRESSED_OCPP_STATE_CHANGES, previous, *newPlugState))
                return;
        }
        bool plugErrorOverride = false;
        if (previous == SN::STATUS_FAULTED && *newPlugState != SN::STATUS_FAULTED) {
            base->vendorErrorCode() = "0000000000";
            base->errorCode() = std::string(SN::ERROR_NO_ERROR);
            base->info() = "";
            plugErrorOverride = true;
        }
        plugStates.insert_or_assign(*plug, *newPlugState);

        const std::int64_t code = plugErrorOverride ? 0 : pv->LastErrorCode;
        if (code != 0) {
            const std::string vendorErrorCode =
                fmt::format("{:010X}", static_cast<std::uint64_t>(code));
            const std::string additional = ocpp_.getAdditionalErrorInfo(*plug);
            for (const auto& [index, text, description] : domain::Errors::GetAllErrorTexts(code)) {
                auto record = std::make_shared<SN>();
                record->vendorId() = base->vendorId();
                record->connectorId() = base->connectorId();
                record->timestamp() = base->timestamp();
                record->status() = *newPlugState;
                record->errorCode() = ocpp_.determinePlugError(index);
                record->vendorErrorCode() = vendorErrorCode;
                record->info() = additional.empty() ? trim(text) : additional;
                perError.push_back(std::move(record));
            }
            if (perError.empty()) {
                // A code the catalogue does not know: reported as such, never with an empty
                // status.
                base->status() = *newPlugState;
                base->errorCode() = std::string(SN::ERROR_OTHER_ERROR);
                base->vendorErrorCode() = vendorErrorCode;
            }
        } else {
            base->status() = *newPlugState;
            const std::string current = textOf(base->errorCode());
            if (version_ == ControllerConstants::VERSION_15_JSON) {
                base->errorCode() = std::string(ControllerConstants::lookup(
                    ControllerConstants::MATCH_ERROR_OCPP_15_TO_16, current, SN::ERROR_NO_ERROR));
            } else if (current.empty()) {
                base->errorCode() = std::string(SN::ERROR_NO_ERROR);
            }
        }
    }

    // A strict OCPP 1.6 central system refuses an info over 50 characters and an error code
    // outside its list: the code goes as OtherError with the word as info.
    auto fitForCentralSystem = [this](SN& record) {
        std::string info = textOf(record.info());
        if (version_ != ControllerConstants::VERSION_15_JSON) {
            const std::string codeWord = textOf(record.errorCode());
            if (std::find(OCPP16_ERROR_CODES.begin(), OCPP16_ERROR_CODES.end(), codeWord) ==
                OCPP16_ERROR_CODES.end()) {
                record.errorCode() = std::string(SN::ERROR_OTHER_ERROR);
                info = codeWord;
            }
        }
        record.info() = cutText(info, STATUS_INFO_MAX_LENGTH);
    };

    const UpdateFunc key = [](const Node& message) {
        const Value* id = message.find("connectorId");
        return id != nullptr && id->isJson() ? id->json() : Json();
    };
    auto callbackFor = [d]() {
        framework::Deferred dReq;
        dReq.addBoth([d](std::any value) mutable -> std::any {
            // callbackStatusNotificationOCPP
            const auto* req = std::any_cast<OCPPRequestPtr>(&value);
            if (req == nullptr || !*req) return std::string(OCPPRequestHandler::ERROR);
            const Node* answer = (*req)->respMsg.get();
            fire(d, answer != nullptr && isInstance<StatusNotificationResponse>(*answer));
            return std::string(OCPPRequestHandler::COMPLETE);
        });
        return dReq;
    };

    if (!perError.empty()) {
        for (const auto& record : perError) {
            fitForCentralSystem(*record);
            framework::Deferred dReq = callbackFor();
            auto [request, queued] = requestHandler_.newRequest(
                record, dReq,
                {.priority = options.priority, .dispatcher = dispatcher(), .f = key});
            if (!queued) dReq.callback(request);
        }
        return;
    }
    fitForCentralSystem(*base);
    framework::Deferred dReq = callbackFor();
    heldForCentralSystemRequest_ = false;
    auto [request, handedOver] = requestHandler_.newRequest(
        base, dReq,
        {.priority = options.priority, .dispatcher = dispatcher(), .f = key, .noQueue = true});
    // Held back only because the central system's request is being answered: it waits in the
    // queue and goes out once that answer is out.
    if (!handedOver && !heldForCentralSystemRequest_) dReq.callback(request);
}

}  // namespace ocpp
