#pragma once
// Client to hub: changed capabilities of the client's services (service id -> field map of the
// service's record).

#include "framework/messaging/Record.hpp"
#include "tarn/data/EnumText.hpp"
#include "tarn/dravon/BootNotification.hpp"
#include "tarn/dravon/ClientRole.hpp"

#include <array>
#include <string_view>

namespace tarn {

struct UpdateServiceCapability {
    static constexpr std::array<std::string_view, 2> REQUIRED_FIELDS{"role", "capabilityData"};

    EnumText<ClientRole> role = ClientRole::POWER_STACK;
    CapabilityData capabilityData = {};
};
FW_RECORD(UpdateServiceCapability, (), (role, capabilityData));

}  // namespace tarn
