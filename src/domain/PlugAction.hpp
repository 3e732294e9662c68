#pragma once
// Router record: a command to a plug's charge controller (a PLUG_ACTION member). An error
// action carries the error code (an ErrorCodes bit number) and whether it is persistent.

#include "framework/messaging/Record.hpp"

#include <string>

namespace domain {

struct PlugAction {
    std::string plug = {};
    std::string action = {};
    int errorCode = 0;
    bool persistentError = false;
};
FW_RECORD(PlugAction, (), (plug, action, errorCode, persistentError));

}  // namespace domain
