#pragma once
// Values of "System/IO/AT_640/MainsDetection": how the charger learns that the grid is there
// and within its codes. Compared exactly.

#include <string_view>

namespace domain {

struct MainsDetection {
    // An external grid protection relay watches the grid codes.
    static constexpr std::string_view GRID_PROTECTION = "GridProtection";
};

}  // namespace domain
