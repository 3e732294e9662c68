#pragma once
// A service reports an event (a module error, a charge-log entry) carried as a message record
// (type name and field map); the hub forwards it to the client of the consumer that occupies the
// issuing service.

#include "framework/messaging/Record.hpp"
#include "tarn/data/EnumText.hpp"
#include "tarn/dravon/ClientRole.hpp"
#include "tarn/dravon/SystemComponent.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <string_view>

namespace tarn {

struct StatusNotification {
    static constexpr std::array<std::string_view, 3> REQUIRED_FIELDS{"issuerId", "msgType",
                                                                     "msgData"};

    // Service id of the issuing service.
    std::string issuerId = {};
    EnumText<ClientRole> role = ClientRole::POWER_STACK;
    EnumText<SystemComponent> component = SystemComponent::POWER_MODULE;
    // Type name and field map of the carried message record.
    std::string msgType = {};
    nlohmann::ordered_json msgData = nlohmann::ordered_json::object();
};
FW_RECORD(StatusNotification, (), (issuerId, role, component, msgType, msgData));

}  // namespace tarn
