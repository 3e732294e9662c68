#pragma once
// Names shared by the power stack controller and its power unit state machines.

#include <string_view>

namespace tarn {

// The power stack's event logger; each component logs through a child named by its class.
inline constexpr std::string_view POWER_STACK_LOGGER = "PowerStack";
// The power stack's data logger.
inline constexpr std::string_view POWER_STACK_DATA_LOGGER = "PowerStackData";

}  // namespace tarn
