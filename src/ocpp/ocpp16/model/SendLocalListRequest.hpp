#pragma once

#include "ocpp/ocpp16/model/AuthorizeResponse.hpp"

#include <string_view>

namespace ocpp {

class SendLocalListRequest : public CentralSystemMessage {
  public:
    // One entry of the local authorization list.
    class AuthorisationListItem : public Node {
      public:
        static constexpr std::string_view STATUS_ACCEPTED = "Accepted";
        static constexpr std::string_view STATUS_BLOCKED = "Blocked";
        static constexpr std::string_view STATUS_EXPIRED = "Expired";
        static constexpr std::string_view STATUS_INVALID = "Invalid";
        static constexpr std::string_view STATUS_CONCURRENT_TX = "ConcurrentTx";

        // clang-format off
        OCPP_RECORD(AuthorisationListItem, Node,
            (idTag,     Required, Text(""))
            (idTagInfo, Optional, Nested<AuthorizeResponse::IdTagInfo>()))
        // clang-format on

        // Sets idTag and fills the own id tag info record from the entry's "idTagInfo".
        void setBody(const Json& params) override;
    };

    static constexpr std::string_view UPDATE_TYPE_DIFFERENTIAL = "Differential";
    static constexpr std::string_view UPDATE_TYPE_FULL = "Full";

    // clang-format off
    OCPP_RECORD(SendLocalListRequest, CentralSystemMessage,
        (listVersion,            Required, Text(""))
        (updateType,             Required, Text(""))
        (localAuthorisationList, Optional, EmptyList()))
    // clang-format on

    // Sets listVersion and updateType, and one AuthorisationListItem per entry of
    // "localAuthorisationList" or, without that key, of "localAuthorizationList".
    void setBody(const Json& params) override;
};
OCPP_RECORD_CLASS(SendLocalListRequest::AuthorisationListItem)
OCPP_RECORD_CLASS(SendLocalListRequest)

}  // namespace ocpp
