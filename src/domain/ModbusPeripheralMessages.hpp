#pragma once
// Router records of the cabinet serial peripherals: the fan recommendation the climate control
// sends, and the colour of one LED unit the status-light controller sends. (FanSpeedMsg, what
// the peripherals wrote, is in DeviceStateMessages.hpp.)

#include "framework/messaging/Record.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace domain {

// The two LED units of the status lights on the cabinet's utility board.
struct LedUnits {
    static constexpr std::string_view LED_UNIT_0 = "LEDUnit0";
    static constexpr std::string_view LED_UNIT_1 = "LEDUnit1";
    static constexpr int SUPPORTED_LED_UNITS = 2;
};

// Recommended fan duty cycles in whole percent: (idle duty cycle, a second value the cabinet
// peripherals do not use, duty cycle recommended from the CPU and PCB temperatures).
struct ModbusPwmMessage {
    std::vector<int> recommendedPwm = {};
};
FW_RECORD(ModbusPwmMessage, (), (recommendedPwm));

// The colour of one LED unit: red, green, blue (0..255 each), the plug the unit shows and that
// plug's state of charge in percent.
struct ModbusLedMessage {
    std::string plugName = {};
    std::string ledUnit = {};
    std::vector<int> rgbValues = {};
    int stateOfCharge = 0;
};
FW_RECORD(ModbusLedMessage, (), (plugName, ledUnit, rgbValues, stateOfCharge));

}  // namespace domain
