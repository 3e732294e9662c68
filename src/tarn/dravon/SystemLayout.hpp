#pragma once
// Values of "ControlHub/SystemLayout": the control hub, power stack and plugs in one device, or
// power cabinets and dispensers as separate devices. Compared exactly.

#include <string_view>

namespace tarn {

struct SystemLayout {
    static constexpr std::string_view ALL_IN_ONE = "AllInOne";
    static constexpr std::string_view DISTRIBUTED = "Distributed";
};

}  // namespace tarn
