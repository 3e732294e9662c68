#pragma once
// One error reported by a power module of a power unit.

#include <cstdint>
#include <string>

namespace domain {

struct PowerUnitErrorContainer {
    std::string moduleName = {};
    std::uint32_t errorCode = 0;
    std::string description = {};
};

}  // namespace domain
