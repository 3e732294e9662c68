/*
 * Declares the Reset request from the central system, whose one field, type, starts empty and has
 * the texts Soft and Hard.
 */
#pragma once

#include "ocpp/ocpp16/model/CentralSystemMessage.hpp"

#include <string_view>

namespace ocpp {

class ResetRequest : public CentralSystemMessage {
  public:
    static constexpr std::string_view TYPE_SOFT = "Soft";
    static constexpr std::string_view TYPE_HARD = "Hard";

    // clang-format off
    OCPP_RECORD(ResetRequest, CentralSystemMessage,
        (type, Required, Text("")))
    // clang-format on
};
OCPP_RECORD_CLASS(ResetRequest)

}  // namespace ocpp
