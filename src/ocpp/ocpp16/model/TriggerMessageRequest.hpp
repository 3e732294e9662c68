#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

#include <array>
#include <optional>
#include <string_view>

namespace ocpp {

class TriggerMessageRequest : public CentralSystemMessage {
  public:
    // The messages the central system may trigger. A member is not a text: it matches the text
    // of `requestedMessage` through its value.
    struct RequestMessageEnum {
        enum Member {
            REQ_BOOT_NOTIFICATION,
            REQ_DIAGNOSTICS_STATUS_NOTIFICATION,
            REQ_FIRMWARE_STATUS_NOTIFICATION,
            REQ_HEARTBEAT,
            REQ_METER_VALUES,
            REQ_STATUS_NOTIFICATION,
        };
        static constexpr std::string_view DESCRIPTION = "possible values for requestedMessage";
        static constexpr std::array<Member, 6> MEMBERS{REQ_BOOT_NOTIFICATION,
                                                       REQ_DIAGNOSTICS_STATUS_NOTIFICATION,
                                                       REQ_FIRMWARE_STATUS_NOTIFICATION,
                                                       REQ_HEARTBEAT,
                                                       REQ_METER_VALUES,
                                                       REQ_STATUS_NOTIFICATION};

        static constexpr std::string_view value(Member member) noexcept {
            constexpr std::array<std::string_view, 6> kValues{"BootNotification",
                                                              "DiagnosticsStatusNotification",
                                                              "FirmwareStatusNotification",
                                                              "Heartbeat",
                                                              "MeterValues",
                                                              "StatusNotification"};
            return kValues[static_cast<std::size_t>(member)];
        }
        // The member whose value is `text`; none when no member has it.
        static constexpr std::optional<Member> fromValue(std::string_view text) noexcept {
            for (Member member : MEMBERS) {
                if (value(member) == text) return member;
            }
            return std::nullopt;
        }
    };

    // clang-format off
    OCPP_RECORD(TriggerMessageRequest, CentralSystemMessage,
        (requestedMessage, Required, Text(""))
        (connectorId,      Optional, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(TriggerMessageRequest)

}  // namespace ocpp
