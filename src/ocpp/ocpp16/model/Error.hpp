#pragma once
// Record of an OCPP-J error answer (CALLERROR), with the OCPP-J 1.6 error codes.

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"
#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

#include <array>
#include <string_view>

namespace ocpp {

class Error : public ChargeboxMessage, public CentralSystemMessage {
    // clang-format off
    OCPP_RECORD_CUSTOM(Error, ChargeboxMessage,
        (Action,           Local, Text("Error"))
        (ErrorCode,        Local, Text(""))
        (ErrorDescription, Local, Text(""))
        (ErrorDetails,     Local, Text(""))
        (traceback,        Local, Text("")))
    // clang-format on

  public:
    using ChargeboxMessage::MessageID;

    static constexpr std::string_view ERRORCODE_NOT_IMPLEMENTED = "NotImplemented";
    static constexpr std::string_view ERRORCODE_NOT_SUPPORTED = "NotSupported";
    static constexpr std::string_view ERRORCODE_INTERNAL_ERROR = "InternalError";
    static constexpr std::string_view ERRORCODE_PROTOCOL_ERROR = "ProtocolError";
    static constexpr std::string_view ERRORCODE_SECURITY_ERROR = "SecurityError";
    static constexpr std::string_view ERRORCODE_FORMATION_VIOLATION = "FormationViolation";
    static constexpr std::string_view ERRORCODE_PROPERTY_CONSTRAINT_VIOLATION =
        "PropertyConstraintViolation";
    static constexpr std::string_view ERRORCODE_OCCURENCE_CONSTRAINT_VIOLATION =
        "OccurenceConstraintViolation";
    static constexpr std::string_view ERRORCODE_TYPE_CONSTRAINT_VIOLATION =
        "TypeConstraintViolation";
    static constexpr std::string_view ERRORCODE_GENERIC_ERROR = "GenericError";
    static constexpr std::array<std::string_view, 10> ERRORCODES_JSON{
        ERRORCODE_NOT_IMPLEMENTED,
        ERRORCODE_NOT_SUPPORTED,
        ERRORCODE_INTERNAL_ERROR,
        ERRORCODE_PROTOCOL_ERROR,
        ERRORCODE_SECURITY_ERROR,
        ERRORCODE_FORMATION_VIOLATION,
        ERRORCODE_PROPERTY_CONSTRAINT_VIOLATION,
        ERRORCODE_OCCURENCE_CONSTRAINT_VIOLATION,
        ERRORCODE_TYPE_CONSTRAINT_VIOLATION,
        ERRORCODE_GENERIC_ERROR};

    // `traceback`: error details, stored in ErrorDetails and traceback when set (not none, false,
    // 0, "", [] or {}), whatever its kind.
    explicit Error(const Json& traceback = Json());

    // A received CALLERROR frame [4, uniqueId, errorCode, errorDescription, errorDetails] as a
    // record; MessageError (InvalidValue) for anything else.
    static Error fromCallError(const Json& frame);

    // The CALLERROR frame answering the call `uniqueId`. A code outside ERRORCODES_JSON is sent
    // as GenericError; the details go out only when they are a map: text details (a traceback)
    // stay on the charger, and {} is sent instead.
    Json toCallError(std::string_view uniqueId) const;
    // Its parts: the code (GenericError for one outside ERRORCODES_JSON), the description as
    // text ("" for none, a value's text form) and the details when they are a map (else null).
    std::string_view callErrorCode() const noexcept;
    std::string callErrorDescription() const;
    Json callErrorDetails() const;

  protected:
    explicit Error(detail::NoInit tag) : ChargeboxMessage(tag), CentralSystemMessage(tag) {}
};
OCPP_RECORD_CLASS(Error)

// A new Error record with every field but Action empty; `message` is not read.
Error buildErrorMessage(const Json& message = Json());

}  // namespace ocpp
