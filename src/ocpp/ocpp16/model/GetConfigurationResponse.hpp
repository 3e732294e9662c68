#pragma once

#include "ocpp/ocpp16/model/ChargeboxMessage.hpp"

namespace ocpp {

class GetConfigurationResponse : public ChargeboxMessage {
  public:
    // One reported configuration key. readonly starts as empty text; OCPP 1.6 sends a boolean.
    class ConfigurationKey : public Node {
        // clang-format off
        OCPP_RECORD(ConfigurationKey, Node,
            (key,      Required, Text(""))
            (readonly, Required, Text(""))
            (value,    Optional, Text("")))
        // clang-format on
    };

    // One requested key name that the charge point does not know.
    class UnknownKey : public Node {
        // clang-format off
        OCPP_RECORD(UnknownKey, Node,
            (unknownKey, Required, Text("")))
        // clang-format on

        // OCPP 1.6 lists unknown keys by name: the payload form is the name itself.
        Json toPayload() const override { return unknownKey().toPayload(); }
        void writePayload(PayloadWriter& writer) const override {
            unknownKey().writePayload(writer);
        }
    };

    // configurationKey holds ConfigurationKey records; unknownKey holds key names or UnknownKey
    // records.
    // clang-format off
    OCPP_RECORD(GetConfigurationResponse, ChargeboxMessage,
        (Action,           Local,    Text("GetConfigurationResponse"))
        (configurationKey, Optional, EmptyList())
        (unknownKey,       Optional, EmptyList()))
    // clang-format on
};
OCPP_RECORD_CLASS(GetConfigurationResponse::ConfigurationKey)
OCPP_RECORD_CLASS(GetConfigurationResponse::UnknownKey)
OCPP_RECORD_CLASS(GetConfigurationResponse)

}  // namespace ocpp
