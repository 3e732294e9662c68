#pragma once
// Capability record of a power unit: its state and its hardware-limited ranges.

#include "domain/Range.hpp"
#include "framework/messaging/Record.hpp"
#include "tarn/data/ServiceState.hpp"

#include <array>
#include <string>
#include <string_view>

namespace tarn {

struct PowerUnitData {
    static constexpr std::array<std::string_view, 2> REQUIRED_FIELDS{"serviceId", "serviceStatus"};

    std::string serviceId = {};
    ServiceState serviceStatus = ServiceState::BOOT;
    domain::Range powerRange = {0.0, 0.0};    // W: discharge limit, charging limit
    domain::Range voltageRange = {0.0, 0.0};  // V
    domain::Range currentRange = {0.0, 0.0};  // A: discharge limit, charging limit
    double minRequiredCurrent = 0.0;          // A
};
FW_RECORD(PowerUnitData, (),
          (serviceId, serviceStatus, powerRange, voltageRange, currentRange, minRequiredCurrent));

}  // namespace tarn
