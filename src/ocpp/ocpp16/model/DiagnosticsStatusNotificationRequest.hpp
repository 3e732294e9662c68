#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

#include <string_view>

namespace ocpp {

class DiagnosticsStatusNotificationRequest : public ChargeboxMessage {
  public:
    static constexpr std::string_view STATUS_IDLE = "Idle";
    static constexpr std::string_view STATUS_UPLOADING = "Uploading";
    static constexpr std::string_view STATUS_UPLOADED = "Uploaded";
    static constexpr std::string_view STATUS_UPLOAD_FAILED = "UploadFailed";

    // clang-format off
    OCPP_RECORD(DiagnosticsStatusNotificationRequest, ChargeboxMessage,
        (Action, Local,    Text("DiagnosticsStatusNotification"))
        (status, Required, Text(STATUS_UPLOAD_FAILED)))
    // clang-format on
};
OCPP_RECORD_CLASS(DiagnosticsStatusNotificationRequest)

}  // namespace ocpp
