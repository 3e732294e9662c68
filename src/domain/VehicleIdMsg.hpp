#pragma once
// Router message of the vehicle link once a session is set up: the vehicle's identifier on a
// plug.

#include "framework/messaging/Record.hpp"

#include <string>

namespace domain {

struct VehicleIdMsg {
    std::string plug = {};
    std::string id = {};
};
FW_RECORD(VehicleIdMsg, (), (plug, id));

}  // namespace domain
