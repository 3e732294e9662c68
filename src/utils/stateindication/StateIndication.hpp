#pragma once
// The status lights' vocabulary: light states, the colour-code record of an illumination
// profile and the light back-end types. Every member's text is its name, so the colour of a
// light state is configured under "Dispenser/StatusLight/<name>" ("RGB_STATE_READY") and the
// back-end type under "Dispenser/StatusLight/Type" ("PCA9958_2X").

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace utils {

enum class RGBState {
    RGB_STATE_OFF,
    RGB_STATE_ERROR,
    RGB_STATE_CHARGING,
    RGB_STATE_READY,
    RGB_STATE_UNAVAILABLE,
    RGB_STATE_PLUGGED,
    RGB_STATE_CHARGING_END,
};

std::string_view rgbStateText(RGBState state);
// The member of a text; none for any other text.
std::optional<RGBState> rgbStateOf(std::string_view text);

// Red, green, blue, each 0..255.
using Rgb = std::array<int, 3>;

// One light state of an illumination profile: its colour, the generic plug states that select
// it and its priority (0 is the most urgent).
struct ColorData {
    Rgb rgbVal;
    std::vector<std::string> states;
    int prio;
};

enum class StateIndicationType {
    PCA9958_2X,    // LED panels of PCA9955B drivers on I2C
    HD7883X_ETH,   // DALI luminaires behind an HD67834 gateway
    CANopen,       // CANopen status-light boards
    ModbusSerial,  // LED registers of the cabinet's utility board
};

std::string_view stateIndicationTypeText(StateIndicationType type);
std::optional<StateIndicationType> stateIndicationTypeOf(std::string_view text);

}  // namespace utils
