#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

#include <string_view>

namespace ocpp {

class ChangeAvailabilityRequest : public CentralSystemMessage {
  public:
    static constexpr std::string_view TYPE_INOPERATIVE = "Inoperative";
    static constexpr std::string_view TYPE_OPERATIVE = "Operative";

    // clang-format off
    OCPP_RECORD(ChangeAvailabilityRequest, CentralSystemMessage,
        (connectorId, Required, Text(""))
        (type,        Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(ChangeAvailabilityRequest)

}  // namespace ocpp
