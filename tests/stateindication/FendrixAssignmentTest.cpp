// Light states and colours of both illumination profiles.

#include "LightsHarness.hpp"

#include <gtest/gtest.h>

namespace lightstest {
namespace {

using domain::PlugValues;
using utils::Rgb;

// One plug state with the light it must give in the chosen profile.
struct SingleCase {
    bool profile2;
    std::string plugState;
    RGBState expected;
};

class SinglePlug : public ::testing::TestWithParam<SingleCase> {};

// Starts from the ready light with a charge of 0. Ready gives way to each of the other lights in
// the table, so the result is that of the plug state alone. The profile has to be set before
// start, which is when the controller comes up.
TEST_P(SinglePlug, ShowsTheProfilesLightState) {
    LightsHarness h;
    if (GetParam().profile2) h.set("Dispenser/StatusLight/IlluminationProfile", "Profile2");
    auto& lights = h.start("ModbusSerial");
    const auto [state, soc] =
        lights.getRGBStateForPlug(GetParam().plugState, RGBState::RGB_STATE_READY, 0, "CCS", 0, 0);
    EXPECT_EQ(state, GetParam().expected) << GetParam().plugState;
}

// Chosen mainly where the profiles part: S_CONTRACT_AUTH is plugged in the first and unavailable
// in the second, S_INIT_CONNECTION charging against plugged, S_CHARGING_END plugged against its
// own light.
INSTANTIATE_TEST_SUITE_P(
    Profiles, SinglePlug,
    ::testing::Values(SingleCase{false, PlugValues::S_CONTRACT_AUTH, RGBState::RGB_STATE_PLUGGED},
                      SingleCase{false, PlugValues::S_INIT_CONNECTION, RGBState::RGB_STATE_CHARGING},
                      SingleCase{false, PlugValues::S_CHARGING_END, RGBState::RGB_STATE_PLUGGED},
                      SingleCase{false, PlugValues::S_BOOT, RGBState::RGB_STATE_UNAVAILABLE},
                      SingleCase{false, PlugValues::S_READY, RGBState::RGB_STATE_READY},
                      SingleCase{false, PlugValues::S_ERROR, RGBState::RGB_STATE_ERROR},
                      SingleCase{true, PlugValues::S_CONTRACT_AUTH, RGBState::RGB_STATE_UNAVAILABLE},
                      SingleCase{true, PlugValues::S_INIT_CONNECTION, RGBState::RGB_STATE_PLUGGED},
                      SingleCase{true, PlugValues::S_CHARGING_END, RGBState::RGB_STATE_CHARGING_END},
                      SingleCase{true, PlugValues::S_SESSION_STOP, RGBState::RGB_STATE_CHARGING_END},
                      SingleCase{true, PlugValues::S_GRID_FEED_IN, RGBState::RGB_STATE_CHARGING},
                      SingleCase{true, PlugValues::S_READY, RGBState::RGB_STATE_READY}));

// Every state a plug can take has its light in both profiles: the error states the error light,
// the states with voltage on the cable (cable check to welding detection) the charging one.
TEST(IlluminationProfile, EveryPlugStateHasItsLight) {
    using P = PlugValues;
    constexpr RGBState ERROR = RGBState::RGB_STATE_ERROR, CHARGING = RGBState::RGB_STATE_CHARGING,
                       PLUGGED = RGBState::RGB_STATE_PLUGGED, END = RGBState::RGB_STATE_CHARGING_END,
                       UNAVAILABLE = RGBState::RGB_STATE_UNAVAILABLE, READY = RGBState::RGB_STATE_READY;
    // Expected lights of one plug state, side by side for both profiles. A new plug state needs a
    // row here; the loop below does not discover it by itself.
    struct Row {
        std::string state;
        RGBState profile1, profile2;
    };
    const std::vector<Row> rows{
        {P::S_BOOT, UNAVAILABLE, UNAVAILABLE},      {P::S_READY, READY, READY},
        {P::S_CONTRACT_AUTH, PLUGGED, UNAVAILABLE}, {P::S_RESERVED, UNAVAILABLE, UNAVAILABLE},
        {P::S_UNAVAILABLE, UNAVAILABLE, UNAVAILABLE}, {P::S_CABLE_CHECK, CHARGING, CHARGING},
        {P::S_PRECHARGE, CHARGING, CHARGING},       {P::S_CURRENT_DEMAND, CHARGING, CHARGING},
        {P::S_SESSION_STOP, PLUGGED, END},          {P::S_WELDING_DETECTION, CHARGING, CHARGING},
        {P::S_CHARGING_END, PLUGGED, END},          {P::S_AWAITING_UNLOCK, PLUGGED, END},
        {P::S_ERROR, ERROR, ERROR},                 {P::S_PERMANENT_ERROR, ERROR, ERROR},
        {P::S_PLUGGED, PLUGGED, PLUGGED},           {P::S_INIT_CONNECTION, CHARGING, PLUGGED},
        {P::S_GRID_FEED_IN, CHARGING, CHARGING},    {P::S_SHUTDOWN, CHARGING, CHARGING},
        {P::S_WAIT_FOR_GRID, PLUGGED, END},         {P::S_ERROR_SOLVED, ERROR, ERROR},
    };
    for (const bool profile2 : {false, true}) {
        // A fresh harness per profile, since the setting is written before the controller starts.
        LightsHarness h;
        if (profile2) h.set("Dispenser/StatusLight/IlluminationProfile", "Profile2");
        auto& lights = h.start("ModbusSerial");
        for (const Row& row : rows) {
            const auto [state, soc] =
                lights.getRGBStateForPlug(row.state, RGBState::RGB_STATE_READY, 0, "CCS", 0, 0);
            EXPECT_EQ(state, profile2 ? row.profile2 : row.profile1)
                << row.state << (profile2 ? " in profile 2" : " in profile 1");
        }
    }
}

// The comparison is case-sensitive, and any other text or no setting at all falls back to the
// first profile. The table sizes tell them apart: 7 entries against 6, the difference matching the
// charging-end light that the rows above expect in the second profile alone.
TEST(IlluminationProfile, OnlyTheExactProfile2TextSelectsProfile2) {
    for (const auto& [value, entries] : std::vector<std::pair<nlohmann::ordered_json, std::size_t>>{
             {"Profile2", 7}, {"Profile1", 6}, {"profile2", 6}, {"Tindle", 6}, {nullptr, 6}}) {
        LightsHarness h;
        // The null row leaves the setting untouched and so covers the default.
        if (!value.is_null()) h.set("Dispenser/StatusLight/IlluminationProfile", value);
        const auto& table = h.start("ModbusSerial").profile().colorCodeDict;
        EXPECT_EQ(table.size(), entries) << value;
        // Off closes the table with the highest priority number, 6 of 7 entries or 5 of 6. The
        // number counts from zero, so a lower one is more urgent.
        EXPECT_EQ(table.back().first, RGBState::RGB_STATE_OFF);
        EXPECT_EQ(table.back().second.prio, static_cast<int>(entries) - 1);
    }
}

// Plug type and the two amounts handed to the controller, with the percentage it must return.
struct SocCase {
    std::string type;
    double total;
    double remaining;
    int expected;
};

class StateOfCharge : public ::testing::TestWithParam<SocCase> {};

// Uses a charging plug over the ready light, so the plug wins and its own percentage is returned
// instead of the 0 passed in.
TEST_P(StateOfCharge, IsFlooredPercentAcFullAndRemainingWithoutTotal) {
    LightsHarness h;
    const auto [state, soc] = h.start("ModbusSerial").getRGBStateForPlug(
        PlugValues::S_CURRENT_DEMAND, RGBState::RGB_STATE_READY, 0, GetParam().type, GetParam().total,
        GetParam().remaining);
    EXPECT_EQ(state, RGBState::RGB_STATE_CHARGING);
    EXPECT_EQ(soc, GetParam().expected);
}

// For CCS the result is remaining / total * 100 rounded down: 2 of 3 gives 66. With a total of 0
// the remaining value itself is taken, here 42. Results outside 0 to 100 pass through, as 120 and
// -5 show. 1e300 / 1e-300 overflows to infinity and must end at the largest int. AC gives 100
// whatever the amounts are.
INSTANTIATE_TEST_SUITE_P(Table, StateOfCharge,
                         ::testing::Values(SocCase{"AC", 3, 2, 100}, SocCase{"CCS", 3, 2, 66},
                                           SocCase{"CCS", 100, 33, 33}, SocCase{"CCS", 0, 42, 42},
                                           SocCase{"CCS", 100, 120, 120}, SocCase{"CCS", 100, -5, -5},
                                           SocCase{"CCS", 1e-300, 1e300, 2147483647}));

// Two plugs of one unit, in list order, on the given profile.
std::pair<RGBState, int> unitOf(bool profile2, const std::string& first, double firstSoc,
                                const std::string& second, double secondSoc) {
    LightsHarness h;
    if (profile2) h.set("Dispenser/StatusLight/IlluminationProfile", "Profile2");
    auto& lights = h.start("ModbusSerial");
    // The first plug's result becomes the current light for the second call, the way a unit folds
    // its plugs in list order. With a total of 100 each charge argument is already the percentage.
    auto pair = lights.getRGBStateForPlug(first, RGBState::RGB_STATE_READY, 0, "CCS", 100, firstSoc);
    return lights.getRGBStateForPlug(second, pair.first, pair.second, "CCS", 100, secondSoc);
}

// State and charge travel together: a plug that takes over the light brings its own percentage,
// and one that does not leaves both untouched.
TEST(UnitOfTwoPlugs, OnlyAStrictlyMoreUrgentStateReplacesTheFirstPlugs) {
    using P = std::pair<RGBState, int>;
    // Equal urgency keeps the first plug, so 40 stays although the second reports 80.
    EXPECT_EQ(unitOf(false, PlugValues::S_CURRENT_DEMAND, 40, PlugValues::S_CURRENT_DEMAND, 80),
              P(RGBState::RGB_STATE_CHARGING, 40));
    // An error beats charging and brings its own 80 along.
    EXPECT_EQ(unitOf(false, PlugValues::S_CURRENT_DEMAND, 40, PlugValues::S_ERROR, 80),
              P(RGBState::RGB_STATE_ERROR, 80));
    for (bool profile2 : {false, true}) {
        EXPECT_EQ(unitOf(profile2, PlugValues::S_UNAVAILABLE, 10, PlugValues::S_PLUGGED, 20).first,
                  RGBState::RGB_STATE_PLUGGED);
    }
    // The same two plug states give different charges per profile. Here S_CONTRACT_AUTH maps to
    // unavailable, so the plugged light is more urgent and 20 wins; in the first profile both map
    // to plugged, the tie keeps the first plug and 10 stays.
    EXPECT_EQ(unitOf(true, PlugValues::S_CONTRACT_AUTH, 10, PlugValues::S_PLUGGED, 20),
              P(RGBState::RGB_STATE_PLUGGED, 20));
    EXPECT_EQ(unitOf(false, PlugValues::S_CONTRACT_AUTH, 10, PlugValues::S_PLUGGED, 20),
              P(RGBState::RGB_STATE_PLUGGED, 10));
    // A ready plug cannot displace a charging light, so the 55 passed in comes back as well.
    LightsHarness h;
    EXPECT_EQ(h.start("ModbusSerial")
                  .getRGBStateForPlug(PlugValues::S_READY, RGBState::RGB_STATE_CHARGING, 55, "CCS", 0, 0),
              P(RGBState::RGB_STATE_CHARGING, 55));
}

// A configured value, the colour that must result and the log line it causes. A null value means
// the setting is not written at all.
struct ColourCase {
    nlohmann::ordered_json configured;
    Rgb expected;
    std::string logged;  // empty: nothing logged
};

class ConfiguredColour : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ConfiguredColour, IsUsedOnlyWhenThreeIntegersFrom0To255) {
    LightsHarness h;
    if (!GetParam().configured.is_null())
        h.set("Dispenser/StatusLight/RGB_STATE_READY", GetParam().configured);
    auto& lights = h.start("ModbusSerial");
    // Drops the lines logged during start, so the check below sees just those of this one lookup.
    h.lightLogs.clear();
    EXPECT_EQ(lights._getRgbForState(RGBState::RGB_STATE_READY), GetParam().expected);
    if (GetParam().logged.empty())
        EXPECT_TRUE(h.lightLogs.lines().empty());
    else
        EXPECT_EQ(h.lightLogs.lines(), std::vector<std::string>{GetParam().logged});
}

// Default colour of the ready state, expected in each row whose configured value is refused.
const Rgb kReady{0, 255, 255};
// A single bad component discards the whole colour; it is not clamped or replaced alone. The check
// stops at the first bad one: {-1, 300, 0} logs -1 and says nothing of 300. 1.0 is refused because
// it is not an integer type, and "0" because it is text, though the log prints it without quotes.
// An unset value is logged as None.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfiguredColour,
    ::testing::Values(
        ColourCase{{0, 128, 255}, {0, 128, 255}, ""}, ColourCase{{0, 0, 0}, {0, 0, 0}, ""},
        ColourCase{{255, 255, 255}, {255, 255, 255}, ""},
        ColourCase{{0, 128}, kReady,
                   "Invalid RGB configured (no List of 3 values) RGB_STATE_READY: [0, 128], use default"},
        ColourCase{{0, 256, 0}, kReady, "Invalid RGB value configured in RGB_STATE_READY: 256, use default"},
        ColourCase{{-1, 300, 0}, kReady, "Invalid RGB value configured in RGB_STATE_READY: -1, use default"},
        ColourCase{{1.0, 0, 0}, kReady, "Invalid RGB value configured in RGB_STATE_READY: 1.0, use default"},
        ColourCase{{"0", 0, 0}, kReady, "Invalid RGB value configured in RGB_STATE_READY: 0, use default"},
        ColourCase{"red", kReady,
                   "Invalid RGB configured (no List of 3 values) RGB_STATE_READY: red, use default"},
        ColourCase{nullptr, kReady,
                   "Invalid RGB configured (no List of 3 values) RGB_STATE_READY: None, use default"}));

// The error colour is set the same way and does take effect, which shows that the settings were
// read and that off alone ignored its entry. Both are written before start because the table is
// examined right after it.
TEST(ConfiguredColour, TheOffStateIsNeverConfigurable) {
    LightsHarness h;
    h.set("Dispenser/StatusLight/RGB_STATE_OFF", nlohmann::ordered_json{1, 2, 3});
    h.set("Dispenser/StatusLight/RGB_STATE_ERROR", nlohmann::ordered_json{9, 8, 7});
    const auto& table = h.start("ModbusSerial").profile().colorCodeDict;
    EXPECT_EQ(table.at(RGBState::RGB_STATE_OFF).rgbVal, (Rgb{0, 0, 0}));
    EXPECT_EQ(table.at(RGBState::RGB_STATE_ERROR).rgbVal, (Rgb{9, 8, 7}));
}

}  // namespace
}  // namespace lightstest
