#pragma once
// Router message: run a system check of the control hub.

#include "framework/messaging/Record.hpp"

#include <string>

namespace tarn {

struct SystemCheckMsg {
    std::string checkType = {};
};
FW_RECORD(SystemCheckMsg, (), (checkType));

}  // namespace tarn
