// Formatting rules of the cabinet bus devices: the utility board's (Kordish) over every 16-bit
// count, the DC meter's (Ebbrun) on float32 readings, half-way cases and non-finite values.

#include "utils/modbus/ModbusRegister.hpp"
#include "utils/modbus/formatters/Ebbrun.hpp"
#include "utils/modbus/formatters/Kordish.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace utils {
namespace {

using Rule = Definition::FormattingFunction;

struct Case {
    std::string name;
    Rule rule;
    double x;
    double expected;
};

// Results are compared exactly, with no tolerance, since a rounding rule must give the very double
// that the expected decimal literal denotes. NaN is unequal to itself and cannot be checked this
// way.
void expectCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const double got = c.rule(c.x);
        EXPECT_EQ(c.expected, got) << "x = " << c.x;
        // -0.0 == 0.0 holds in floating point, so a lost sign would slip through the comparison
        // above.
        EXPECT_EQ(std::signbit(c.expected), std::signbit(got)) << "sign of " << got;
    }
}

// The rules scale but do not limit. The unlimited rows show it: 65535 becomes 6553.5 percent and a
// colour of 300 stays 300. The two temperature codes are also scaled like other counts; replacing
// them is left to the board's temperature getter.
TEST(Kordish, ScalesAndRoundsBoardCounts) {
    expectCases({
        {"temperature", Kordish::TEMPERATURE_IN_C, 2345, 23.45},
        {"negative temperature", Kordish::TEMPERATURE_IN_C, -125, -1.25},
        {"zero degrees", Kordish::TEMPERATURE_IN_C, 0, 0.0},
        {"one hundredth", Kordish::TEMPERATURE_IN_C, 1, 0.01},
        {"over-range code", Kordish::TEMPERATURE_IN_C, 32767, 327.67},
        {"under-range code", Kordish::TEMPERATURE_IN_C, -32768, -327.68},
        {"speed zero", Kordish::SPEED_IN_RPM, 0, 0.0},
        {"speed top", Kordish::SPEED_IN_RPM, 65535, 65535.0},
        {"pwm tenth", Kordish::PWM_IN_DUTY_CYCLE, 1, 0.1},
        {"pwm full", Kordish::PWM_IN_DUTY_CYCLE, 1000, 100.0},
        {"pwm unlimited", Kordish::PWM_IN_DUTY_CYCLE, 65535, 6553.5},
        {"colour zero", Kordish::COLOR_IN_RGB, 0, 0.0},
        {"colour full", Kordish::COLOR_IN_RGB, 255, 255.0},
        {"colour unlimited", Kordish::COLOR_IN_RGB, 300, 300.0},
    });
}

// x * 0.01 and x * 0.1 are a few ulps off x / 100 and x / 10; the rounding must remove that
// error for every count a signed or unsigned 16-bit register can hold.
TEST(Kordish, EveryCountGivesTheDoubleNearestItsDecimal) {
    // Misses are counted and checked once after the loop, so a broken rule gives one number
    // instead of thousands of failures.
    int temperatureMisses = 0;
    int pwmMisses = 0;
    // One loop spans the signed range, down to -32768, and the unsigned range, up to 65535.
    for (int x = -32768; x <= 65535; ++x) {
        // Dividing by 100.0 is a valid reference: both operands are exact doubles, and IEEE
        // division returns the double nearest the true quotient. That is also the double a literal
        // such as 23.45 denotes.
        if (Kordish::TEMPERATURE_IN_C(x) != x / 100.0) ++temperatureMisses;
        if (Kordish::PWM_IN_DUTY_CYCLE(x) != x / 10.0) ++pwmMisses;
    }
    EXPECT_EQ(0, temperatureMisses);
    EXPECT_EQ(0, pwmMisses);
}

// Widening a float literal to double keeps the 32-bit value, error included, which is what the
// decoder passes on. 230.125 and 230.375 are exact in binary and are true ties, so they go to the
// even digit: 230.12 and 230.38. Minutes and seconds keep one decimal, which is why 59.96 becomes
// 60.0. The -0.004 row depends on the sign check in expectCases.
TEST(Ebbrun, RoundsTheMetersFloatsHalfEvenOnTheirBinaryValue) {
    expectCases({
        // The meter's float32 readings (the value stored, not its decimal text).
        {"temperature", Ebbrun::IN_C, double(36.6f), 36.6},
        {"current", Ebbrun::IN_AMPERE, double(125.456f), 125.46},
        {"voltage", Ebbrun::IN_VOLT, double(812.3457f), 812.35},
        {"power", Ebbrun::IN_WATT, double(987.654f), 987.65},
        {"kWh to Wh", Ebbrun::TRANSFORM_TO_WATT_HOUR, double(12.3456f), 12345.6},
        {"energy", Ebbrun::IN_WATT_HOUR, double(1234.567f), 1234.57},
        {"minutes", Ebbrun::IN_MINUTES, double(12.345f), 12.3},
        {"seconds round up", Ebbrun::IN_SECONDS, double(59.96f), 60.0},
        {"integer minutes", Ebbrun::IN_MINUTES, 90, 90.0},
        // Half-way in binary: to the even last digit.
        {"half-way down", Ebbrun::IN_VOLT, 230.125, 230.12},
        {"half-way up", Ebbrun::IN_VOLT, 230.375, 230.38},
        {"integer volts", Ebbrun::IN_VOLT, 230, 230.0},
        // 2.675 in 32 bits lies below the half-way point.
        {"just below half-way", Ebbrun::IN_VOLT, double(2.675f), 2.67},
        {"sign kept", Ebbrun::IN_AMPERE, double(-3.14159f), -3.14},
        {"negative zero", Ebbrun::IN_AMPERE, double(-0.004f), -0.0},
        {"zero", Ebbrun::IN_AMPERE, 0, 0.0},
        {"integer kWh", Ebbrun::TRANSFORM_TO_WATT_HOUR, 3, 3000.0},
        {"kWh fraction", Ebbrun::TRANSFORM_TO_WATT_HOUR, double(1.2345f), 1234.5},
        {"small kWh", Ebbrun::TRANSFORM_TO_WATT_HOUR, double(0.0004f), 0.4},
        {"zero kWh", Ebbrun::TRANSFORM_TO_WATT_HOUR, 0, 0.0},
    });
}

// A float32 register pair can hold the bit patterns of NaN and the infinities. The rounding must
// hand them through unchanged, without trapping or turning them into an ordinary number.
TEST(Ebbrun, NonFiniteValuesPassEveryRule) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    for (Rule rule : {Ebbrun::IN_C, Ebbrun::IN_AMPERE, Ebbrun::IN_VOLT, Ebbrun::IN_WATT,
                      Ebbrun::TRANSFORM_TO_WATT_HOUR, Ebbrun::IN_WATT_HOUR, Ebbrun::IN_MINUTES,
                      Ebbrun::IN_SECONDS}) {
        EXPECT_TRUE(std::isnan(rule(std::nan(""))));
        EXPECT_EQ(inf, rule(inf));
        EXPECT_EQ(-inf, rule(-inf));
    }
}

// The rules take a double and cannot see an empty value, so the check sits in FormatSpecifier,
// which wraps them. It refuses null, and also text: "12" is not converted although it looks like a
// number.
TEST(CabinetFormatters, AnEmptyValueIsATypeErrorAtTheCaller) {
    for (Rule rule : {Kordish::TEMPERATURE_IN_C, Kordish::SPEED_IN_RPM,
                      Kordish::PWM_IN_DUTY_CYCLE, Kordish::COLOR_IN_RGB, Ebbrun::IN_VOLT,
                      Ebbrun::TRANSFORM_TO_WATT_HOUR}) {
        const FormatSpecifier specifier(rule);
        EXPECT_THROW(specifier(RegisterValue()), std::invalid_argument);
        EXPECT_THROW(specifier(RegisterValue("12")), std::invalid_argument);
    }
}

}  // namespace
}  // namespace utils
