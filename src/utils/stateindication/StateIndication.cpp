/*
 * Converts light states and back-end types to their configuration texts and back. Each enum has
 * one table that serves both directions, so the two cannot disagree.
 */
#include "utils/stateindication/StateIndication.hpp"

#include <utility>

namespace utils {

namespace {

// A new enum member needs a row here and a higher count in the array type.
constexpr std::array<std::pair<RGBState, std::string_view>, 7> kStates = {{
    {RGBState::RGB_STATE_OFF, "RGB_STATE_OFF"},
    {RGBState::RGB_STATE_ERROR, "RGB_STATE_ERROR"},
    {RGBState::RGB_STATE_CHARGING, "RGB_STATE_CHARGING"},
    {RGBState::RGB_STATE_READY, "RGB_STATE_READY"},
    {RGBState::RGB_STATE_UNAVAILABLE, "RGB_STATE_UNAVAILABLE"},
    {RGBState::RGB_STATE_PLUGGED, "RGB_STATE_PLUGGED"},
    {RGBState::RGB_STATE_CHARGING_END, "RGB_STATE_CHARGING_END"},
}};

constexpr std::array<std::pair<StateIndicationType, std::string_view>, 4> kTypes = {{
    {StateIndicationType::PCA9958_2X, "PCA9958_2X"},
    {StateIndicationType::HD7883X_ETH, "HD7883X_ETH"},
    {StateIndicationType::CANopen, "CANopen"},
    {StateIndicationType::ModbusSerial, "ModbusSerial"},
}};

// Gives an empty view for a member without a row. The views point at string literals and stay
// valid for the whole run.
template <class Table, class Member>
std::string_view textOf(const Table& table, Member member) {
    for (const auto& [m, text] : table)
        if (m == member) return text;
    return {};
}

// Member comes first because it cannot be deduced from the arguments and callers must name it. The
// match is exact, so "canopen" yields none.
template <class Member, class Table>
std::optional<Member> memberOf(const Table& table, std::string_view text) {
    for (const auto& [m, t] : table)
        if (t == text) return m;
    return std::nullopt;
}

}  // namespace

std::string_view rgbStateText(RGBState state) {
    return textOf(kStates, state);
}

std::optional<RGBState> rgbStateOf(std::string_view text) {
    return memberOf<RGBState>(kStates, text);
}

std::string_view stateIndicationTypeText(StateIndicationType type) {
    return textOf(kTypes, type);
}

std::optional<StateIndicationType> stateIndicationTypeOf(std::string_view text) {
    return memberOf<StateIndicationType>(kTypes, text);
}

}  // namespace utils
