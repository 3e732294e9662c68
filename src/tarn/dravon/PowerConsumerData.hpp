#pragma once
// Capability record of a consumer service (a plug), as its client announces it and the hub
// stores it.

#include "framework/messaging/Record.hpp"
#include "tarn/data/ServiceState.hpp"
#include "tarn/dravon/PowerType.hpp"

#include <array>
#include <string>
#include <string_view>

namespace tarn {

struct PowerConsumerData {
    static constexpr std::array<std::string_view, 2> REQUIRED_FIELDS{"serviceId", "serviceStatus"};

    std::string serviceId = {};
    ServiceState serviceStatus = ServiceState::BOOT;
    PowerType consumerType = PowerType::DC;
};
FW_RECORD(PowerConsumerData, (), (serviceId, serviceStatus, consumerType));

}  // namespace tarn
