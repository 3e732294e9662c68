#pragma once
// Device type words of "Device/Type" that the control hub compares with, and the types whose
// hub runs in the distributed power layout. Compared exactly.

#include <array>
#include <string_view>

namespace tarn {

struct DeviceType {
    static constexpr std::string_view TW1_CABINET = "tw1cabinet&charge";
    static constexpr std::string_view DELLMAR = "dellmar&charge";
    static constexpr std::string_view DELLMAR_6 = "dellmar&charge 6";
};

inline constexpr std::array<std::string_view, 3> DISTRIBUTED_DEVICE_TYPES{
    DeviceType::TW1_CABINET, DeviceType::DELLMAR, DeviceType::DELLMAR_6};

}  // namespace tarn
