/*
 * Declares the request by which a charge box reports a connector's state, with separate required
 * fields for status and errorCode.
 */
#pragma once
// StatusNotification request. Its status and error-code constants are the connector-state
// vocabulary of the whole charger.

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

#include <string_view>

namespace ocpp {

// Nothing here ties status to errorCode, so code that builds the message must set a matching pair.
// vendorErrorCode starts as a text of zeros, not empty, so a test for emptiness does not show that
// it was left unset.
class StatusNotificationRequest : public ChargeboxMessage {
  public:
    static constexpr std::string_view STATUS_AVAILABLE = "Available";
    static constexpr std::string_view STATUS_OCCUPIED =
        "Occupied";  // the charger's own, not OCPP 1.6
    static constexpr std::string_view STATUS_PREPARING = "Preparing";
    static constexpr std::string_view STATUS_CHARGING = "Charging";
    // In OCPP 1.6 this means the vehicle takes no energy although it is offered, while
    // SuspendedEVSE means the charge point offers none. Swapping the two blames the wrong side for
    // a pause.
    static constexpr std::string_view STATUS_SUSPENDED_EV = "SuspendedEV";
    static constexpr std::string_view STATUS_SUSPENDED_EVSE = "SuspendedEVSE";
    static constexpr std::string_view STATUS_FINISHING = "Finishing";
    // Goes with a reservation, while Unavailable below means the connector is out of service
    // without implying a fault.
    static constexpr std::string_view STATUS_RESERVED = "Reserved";
    static constexpr std::string_view STATUS_UNAVAILABLE = "Unavailable";
    static constexpr std::string_view STATUS_FAULTED = "Faulted";

    // From here on the texts are for errorCode, not status.
    static constexpr std::string_view ERROR_CONNECTOR_LOCK_FAILURE = "ConnectorLockFailure";
    static constexpr std::string_view ERROR_GROUND_FAILURE = "GroundFailure";
    static constexpr std::string_view ERROR_HIGH_TEMPERATURE = "HighTemperature";
    // errorCode is a required field, so a report without a fault carries this text instead of
    // leaving the field empty.
    static constexpr std::string_view ERROR_NO_ERROR = "NoError";
    static constexpr std::string_view ERROR_OTHER_ERROR = "OtherError";
    static constexpr std::string_view ERROR_OVER_CURRENT_FAILURE = "OverCurrentFailure";
    static constexpr std::string_view ERROR_POWER_METER_FAILURE = "PowerMeterFailure";
    static constexpr std::string_view ERROR_POWER_SWITCH_FAILURE = "PowerSwitchFailure";
    static constexpr std::string_view ERROR_READER_FAILURE = "ReaderFailure";
    static constexpr std::string_view ERROR_RESET_FAILURE = "ResetFailure";
    static constexpr std::string_view ERROR_UNDER_VOLTAGE = "UnderVoltage";
    static constexpr std::string_view ERROR_WEAK_SIGNAL = "WeakSignal";
    static constexpr std::string_view ERROR_EV_COMMUNICATION_ERROR = "EVCommunicationError";
    static constexpr std::string_view ERROR_INTERNAL_ERROR = "InternalError";
    static constexpr std::string_view ERROR_LOCAL_LIST_CONFLICT = "LocalListConflict";
    static constexpr std::string_view ERROR_OVER_VOLTAGE = "OverVoltage";
    static constexpr std::string_view ERROR_MODE_3_ERROR =
        "Mode3Error";  // the charger's own, not OCPP 1.6

    // clang-format off
    OCPP_RECORD(StatusNotificationRequest, ChargeboxMessage,
        (Action,          Local,    Text("StatusNotification"))
        (connectorId,     Required, Text(""))
        (status,          Required, Text(""))
        (errorCode,       Required, Text(""))
        (info,            Optional, Text(""))
        (timestamp,       Optional, Text(""))
        (vendorId,        Optional, Text(""))
        (vendorErrorCode, Optional, Text("0000000000")))
    // clang-format on
};
OCPP_RECORD_CLASS(StatusNotificationRequest)

}  // namespace ocpp
