#include "ocpp/ocpp16/model/JsonMessageBuilder.hpp"

#include "ocpp/ocpp16/model/MessageError.hpp"
#include "ocpp/ocpp16/model/MessageTables.hpp"

#include "framework/util/ValueText.hpp"

#include <string>

namespace ocpp {

namespace {

// The extension's record, or null when it cannot build one for a missing attribute or an
// invalid value (a record whose text form fails counts as not built).
std::unique_ptr<Node> buildPncRecord(const RecordClass& pncClass, const Json& payload) {
    try {
        if (pncClass.fromPayload == nullptr) {
            throw MessageError::missingAttribute("'" + std::string(pncClass.name) +
                                                 "' has no fromPayload");
        }
        std::unique_ptr<Node> record = pncClass.fromPayload(payload);
        if (!record)
            throw MessageError::invalidValue("'" + std::string(pncClass.name) +
                                             "' built no record");
        static_cast<void>(record->toString());
        return record;
    } catch (const MessageError& error) {
        if (error.kind() == MessageError::Kind::MissingAttribute ||
            error.kind() == MessageError::Kind::InvalidValue) {
            return nullptr;
        }
        throw;
    }
}

}  // namespace

std::unique_ptr<Node> buildJsonMessage(const Json& payload, std::string_view action,
                                       std::optional<std::string_view> containedAction,
                                       const PncExtension& pnc) {
    std::optional<std::string> pncAction;
    if (const std::optional<Json> pncId = pnc.getPnCMessageIdFormPayload(payload)) {
        pncAction = framework::valueText(*pncId) + "Request";
    } else if (containedAction && pnc.findIncomingPnc(*containedAction) != nullptr) {
        pncAction = std::string(*containedAction);
    }

    if (pncAction) {
        const RecordClass* pncClass = pnc.findIncomingPnc(*pncAction);
        if (pncClass == nullptr) throw MessageError::invalidValue();
        if (std::unique_ptr<Node> record = buildPncRecord(*pncClass, payload)) return record;
    }

    const RecordClass* recordClass = MATCHES_INCOMING.find(action);
    if (recordClass == nullptr) throw MessageError::invalidValue();
    std::unique_ptr<Node> record = recordClass->create();
    record->setBody(payload);
    return record;
}

}  // namespace ocpp
