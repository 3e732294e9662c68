#pragma once
// Kinds of main board the board detection can report, and the MAC text that stands until the
// board's own MAC address has been read.

#include <string_view>

namespace init {

enum class MainBoardType { DISPLAY, CONTROLLER, BASE, UNKNOWN };

inline constexpr std::string_view DEFAULT_MAIN_BOARD_MAC = "00:00:00:00:00:00";

std::string_view toString(MainBoardType type);

}  // namespace init
