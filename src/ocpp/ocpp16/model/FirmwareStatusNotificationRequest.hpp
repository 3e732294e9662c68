#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

#include <string_view>

namespace ocpp {

class FirmwareStatusNotificationRequest : public ChargeboxMessage {
  public:
    static constexpr std::string_view STATUS_DOWNLOADED = "Downloaded";
    static constexpr std::string_view STATUS_DOWNLOAD_FAILED = "DownloadFailed";
    static constexpr std::string_view STATUS_DOWNLOADING = "Downloading";
    static constexpr std::string_view STATUS_IDLE = "Idle";
    static constexpr std::string_view STATUS_INSTALLATION_FAILED = "InstallationFailed";
    static constexpr std::string_view STATUS_INSTALLING = "Installing";
    static constexpr std::string_view STATUS_INSTALLED = "Installed";

    // clang-format off
    OCPP_RECORD(FirmwareStatusNotificationRequest, ChargeboxMessage,
        (Action, Local,    Text("FirmwareStatusNotification"))
        (status, Required, Text(STATUS_IDLE)))
    // clang-format on
};
OCPP_RECORD_CLASS(FirmwareStatusNotificationRequest)

}  // namespace ocpp
