#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

#include <string_view>

namespace ocpp {

class AuthorizeResponse : public CentralSystemMessage {
  public:
    // The central system's verdict on an id tag; also held by the transaction responses and the
    // local list items.
    class IdTagInfo : public Node {
      public:
        static constexpr std::string_view STATUS_ACCEPTED = "Accepted";
        static constexpr std::string_view STATUS_BLOCKED = "Blocked";
        static constexpr std::string_view STATUS_EXPIRED = "Expired";
        static constexpr std::string_view STATUS_INVALID = "Invalid";
        static constexpr std::string_view STATUS_CONCURRENT_TX = "ConcurrentTx";

        // clang-format off
        OCPP_RECORD(IdTagInfo, Node,
            (expiryDate,  Optional, Text(""))
            (parentIdTag, Optional, Text(""))
            (status,      Required, Text("")))
        // clang-format on

        // Fills the fields named by the map's keys, as received; other keys are ignored. An empty
        // argument (none, false, 0, "", {}) changes nothing; another non-map is a MessageError.
        void setBody(const Json& params) override;
        void readBody(JsonReader& reader) override;
    };

    // clang-format off
    OCPP_RECORD(AuthorizeResponse, CentralSystemMessage,
        (idTagInfo, Required, Nested<IdTagInfo>()))
    // clang-format on

    // Fills the own id tag info record from the payload's "idTagInfo" (it is never replaced).
    void setBody(const Json& params) override;
};
OCPP_RECORD_CLASS(AuthorizeResponse::IdTagInfo)
OCPP_RECORD_CLASS(AuthorizeResponse)

}  // namespace ocpp
