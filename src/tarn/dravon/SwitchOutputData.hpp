#pragma once
// Capability record of a DC output of a switch matrix: its state and the DC outputs that its
// relays can join it to.

#include "framework/messaging/Record.hpp"
#include "tarn/data/ServiceState.hpp"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tarn {

struct SwitchOutputData {
    static constexpr std::array<std::string_view, 2> REQUIRED_FIELDS{"serviceId", "serviceStatus"};

    std::string serviceId = {};
    ServiceState serviceStatus = ServiceState::BOOT;
    std::vector<std::string> routableSwitchOutputs = {};
};
FW_RECORD(SwitchOutputData, (), (serviceId, serviceStatus, routableSwitchOutputs));

}  // namespace tarn
