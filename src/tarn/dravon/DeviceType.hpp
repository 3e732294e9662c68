#pragma once
// The device types whose control hub runs in the distributed power layout, and the variant
// words of "Device/Variant" that the control hub and the power stack compare with. The type
// words themselves are domain::DeviceType. Compared exactly.

#include "domain/DeviceType.hpp"

#include <array>
#include <string_view>

namespace tarn {

using DeviceType = domain::DeviceType;

inline constexpr std::array<std::string_view, 3> DISTRIBUTED_DEVICE_TYPES{
    DeviceType::TW1_CABINET, DeviceType::DELLMAR, DeviceType::DELLMAR_6};

// The two power stacks of a DELLMAR_6 device.
struct DellmarVariant {
    static constexpr std::string_view PRIMARY_STACK = "DM6-primary";
    static constexpr std::string_view SECONDARY_STACK = "DM6-secondary";
};

}  // namespace tarn
