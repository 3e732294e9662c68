#pragma once
// The control hub's logger; its components log through children named after their class.

#include <string_view>

namespace tarn {

inline constexpr std::string_view CONTROL_HUB_LOGGER_NAME = "ControlHub";

}  // namespace tarn
