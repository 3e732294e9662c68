// The cabinet fan curve: interpolation, the step at a shared breakpoint, ends of the table,
// rounding to whole percent and unread temperatures.

#include "tarn/climate/PwmCalculator.hpp"
#include "utils/FanCurve.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace tarn {
namespace {

const utils::FanCurve::Table CABINET{{40, 0}, {40, 40}, {50, 100}};

TEST(PwmCalculator, DutyCyclesFollowTheCurve) {
    struct Case {
        std::optional<double> temperature;
        int dutyCycle;
    };
    const std::vector<Case> cases{
        {-25.0, 0},  {39.99, 0},  {40.0, 0},    // at and below the step: its lower value
        {40.01, 40}, {45.0, 70},  {47.5, 85},   // on the segment (40, 40) .. (50, 100)
        {40.25, 42}, {40.75, 44},               // 41.5 and 44.5: half-way to the even percent
        {50.0, 100}, {125.0, 100},              // at and above the end
        {std::nullopt, 100}, {std::nan(""), 100},  // unread: the hottest breakpoint
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.temperature ? std::to_string(*c.temperature) : "unread");
        const auto duty = utils::FanCurve::calculateDutyCycle(
            CABINET, {c.temperature, c.temperature, c.temperature, c.temperature});
        EXPECT_EQ((std::array<int, 4>{c.dutyCycle, c.dutyCycle, c.dutyCycle, c.dutyCycle}), duty);
    }
}

TEST(PwmCalculator, EachTemperatureGivesItsOwnDutyCycleInOrder) {
    EXPECT_EQ((std::array<int, 4>{0, 70, 100, 100}),
              utils::FanCurve::calculateDutyCycle(CABINET, {20.0, 45.0, 60.0, std::nullopt}));
}

TEST(PwmCalculator, AnEmptyTableIsRefused) {
    EXPECT_THROW(utils::FanCurve::calculateDutyCycle({}, {}), std::invalid_argument);
}

}  // namespace
}  // namespace tarn
