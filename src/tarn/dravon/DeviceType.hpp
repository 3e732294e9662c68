#pragma once
// Device type words of "Device/Type" and variant words of "Device/Variant" that the control hub
// and the power stack compare with, and the types whose hub runs in the distributed power
// layout. Compared exactly.

#include <array>
#include <string_view>

namespace tarn {

struct DeviceType {
    static constexpr std::string_view TW1_CABINET = "tw1cabinet&charge";
    static constexpr std::string_view DELLMAR = "dellmar&charge";
    static constexpr std::string_view DELLMAR_6 = "dellmar&charge 6";
    // Grid-code supervision: by an external grid protection relay, by the converters' warnings.
    static constexpr std::string_view FOLGATE = "folgate&charge";
    static constexpr std::string_view MARRICK = "marrick&charge";
};

inline constexpr std::array<std::string_view, 3> DISTRIBUTED_DEVICE_TYPES{
    DeviceType::TW1_CABINET, DeviceType::DELLMAR, DeviceType::DELLMAR_6};

// The two power stacks of a DELLMAR_6 device.
struct DellmarVariant {
    static constexpr std::string_view PRIMARY_STACK = "DM6-primary";
    static constexpr std::string_view SECONDARY_STACK = "DM6-secondary";
};

}  // namespace tarn
