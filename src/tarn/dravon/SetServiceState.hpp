#pragma once
// Hub to client: the state the hub decided for one of the client's services.

#include "framework/messaging/Record.hpp"
#include "tarn/data/ServiceState.hpp"

#include <array>
#include <string>
#include <string_view>

namespace tarn {

struct SetServiceState {
    static constexpr std::array<std::string_view, 2> REQUIRED_FIELDS{"serviceId", "status"};

    std::string serviceId = {};
    ServiceState status = ServiceState::BOOT;
};
FW_RECORD(SetServiceState, (), (serviceId, status));

}  // namespace tarn
