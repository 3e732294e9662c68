#pragma once
// Router record: which user and session a plug serves (user and session none: no longer any).

#include "domain/User.hpp"
#include "framework/messaging/Record.hpp"

#include <optional>
#include <string>

namespace domain {

struct PlugUserInformation {
    std::string plug = {};
    UserPtr user = nullptr;
    std::optional<std::string> sessionId = std::nullopt;
};
FW_RECORD(PlugUserInformation, (), (plug, user, sessionId));

}  // namespace domain
