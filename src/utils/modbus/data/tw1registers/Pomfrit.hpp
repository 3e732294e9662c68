/*
 * Describes the board's writable side as data and holds no bus logic itself. Ribbard creates the
 * instance, indexes it next to the board's input registers and polls it through a holding range
 * that starts at 0 and has 37 elements. That count is kept in Ribbard and not derived from the
 * fields here, so the two must be changed together. The address arrays serve both the field
 * declarations and the writers, which keeps the two in step.
 */
#pragma once
// Holding registers of the Tw30 utility I/O board (Tw1 cabinet bus, slave 60): pulse settings of
// the 16 tachometer inputs (0..15), analogue input limits (16..19), boot status (20), the four fan
// PWM outputs in tenths of a percent (21..24), the RGB channels of LED 1 to LED 4 (25..36) and the
// reset registers (48, 49). Every register is one unsigned 16-bit word; lengths count bytes. The
// hub polls 0..36 as one range; 37..47 are not declared. The fan and LED writers take their start
// addresses from PWM_ADDRESSES and LED_ADDRESSES, which are constants, not fields.

#include "utils/modbus/ModbusRegister.hpp"
#include "utils/modbus/data/Ferrandel.hpp"
#include "utils/modbus/formatters/Kordish.hpp"

#include <array>

namespace utils {

// Addresses 0..36 are declared without a gap, one register per field, so in a block read from 0 a
// field's address is also its word offset: bootStatus at 20 is the 21st word. A field declared
// beyond 36 stays unpolled until the range in Ribbard grows.
struct Pomfrit : Ferrandel {
    // Index i belongs to output i + 1, so PWM_ADDRESSES[2] = 23 is pwm3. The four addresses are
    // consecutive, which lets one multi-register write starting at 21 cover all the outputs. There
    // are as many entries as duty cycles in Fennoch::DutyCycles.
    static constexpr std::array<int, 4> PWM_ADDRESSES{21, 22, 23, 24};
    // Ordered by LED, then red, green, blue. The index for LED n and colour c (0 red, 1 green, 2
    // blue) is 3 * (n - 1) + c: LED 3 green gives 3 * 2 + 1 = 7, which is address 32. Reordering
    // the entries would move the colours of the fields below, since they pick their address by
    // index.
    static constexpr std::array<int, 12> LED_ADDRESSES{25, 26, 27, 28, 29, 30,
                                                       31, 32, 33, 34, 35, 36};

    // For the tachometer inputs the address is the number in the name minus one, because names
    // count from 1 and registers from 0: pulsesPerRevolution1 is at 0, pulsesPerRevolution16 at
    // 15.
    UTILS_MODBUS_FIELD(pulsesPerRevolution1, .address = 0, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(pulsesPerRevolution2, .address = 1, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(pulsesPerRevolution3, .address = 2, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(pulsesPerRevolution4, .address = 3, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(pulsesPerRevolution5, .address = 4, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(pulsesPerRevolution6, .address = 5, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(pulsesPerRevolution7, .address = 6, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(pulsesPerRevolution8, .address = 7, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(pulsesPerRevolution9, .address = 8, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(pulsesPerRevolution10, .address = 9, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(pulsesPerRevolution11, .address = 10, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(pulsesPerRevolution12, .address = 11, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(pulsesPerRevolution13, .address = 12, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(pulsesPerRevolution14, .address = 13, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(pulsesPerRevolution15, .address = 14, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(pulsesPerRevolution16, .address = 15, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    // Limits come in pairs, low before high: input 1 at 16 and 17, input 2 at 18 and 19. No format
    // specifier is given, so this map states no unit for them.
    UTILS_MODBUS_FIELD(AI1LowLimit, .address = 16, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(AI1HighLimit, .address = 17, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(AI2LowLimit, .address = 18, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(AI2HighLimit, .address = 19, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    // Sits between the limits and the fan outputs, so the polled block reads it along with the
    // settings around it.
    UTILS_MODBUS_FIELD(bootStatus, .address = 20, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    // The register counts tenths of a percent while Fennoch::calculatePwms yields whole percent,
    // so the scales differ by ten: a duty cycle of 40 percent is the word 400, and 100 percent is
    // 1000.
    UTILS_MODBUS_FIELD(pwm1, .address = PWM_ADDRESSES[0], .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::PWM_IN_DUTY_CYCLE);
    UTILS_MODBUS_FIELD(pwm2, .address = PWM_ADDRESSES[1], .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::PWM_IN_DUTY_CYCLE);
    UTILS_MODBUS_FIELD(pwm3, .address = PWM_ADDRESSES[2], .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::PWM_IN_DUTY_CYCLE);
    UTILS_MODBUS_FIELD(pwm4, .address = PWM_ADDRESSES[3], .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::PWM_IN_DUTY_CYCLE);
    // Each colour channel has a full 16-bit register of its own; the three channels of an LED are
    // not packed into one word.
    UTILS_MODBUS_FIELD(LED1Red, .address = LED_ADDRESSES[0], .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::COLOR_IN_RGB);
    UTILS_MODBUS_FIELD(LED1Green, .address = LED_ADDRESSES[1], .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::COLOR_IN_RGB);
    UTILS_MODBUS_FIELD(LED1Blue, .address = LED_ADDRESSES[2], .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::COLOR_IN_RGB);
    // Index 3 starts the second LED, since the first one uses indexes 0..2. The same step of three
    // leads to LED 3 at index 6 and LED 4 at index 9.
    UTILS_MODBUS_FIELD(LED2Red, .address = LED_ADDRESSES[3], .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::COLOR_IN_RGB);
    UTILS_MODBUS_FIELD(LED2Green, .address = LED_ADDRESSES[4], .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::COLOR_IN_RGB);
    UTILS_MODBUS_FIELD(LED2Blue, .address = LED_ADDRESSES[5], .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::COLOR_IN_RGB);
    UTILS_MODBUS_FIELD(LED3Red, .address = LED_ADDRESSES[6], .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::COLOR_IN_RGB);
    UTILS_MODBUS_FIELD(LED3Green, .address = LED_ADDRESSES[7], .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::COLOR_IN_RGB);
    UTILS_MODBUS_FIELD(LED3Blue, .address = LED_ADDRESSES[8], .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::COLOR_IN_RGB);
    UTILS_MODBUS_FIELD(LED4Red, .address = LED_ADDRESSES[9], .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::COLOR_IN_RGB);
    UTILS_MODBUS_FIELD(LED4Green, .address = LED_ADDRESSES[10], .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::COLOR_IN_RGB);
    // Index 11 is address 36, the last register of the polled range: 37 elements from 0 end
    // exactly here.
    UTILS_MODBUS_FIELD(LED4Blue, .address = LED_ADDRESSES[11], .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::COLOR_IN_RGB);
    // This register and the next lie outside the polled range, so polling the board does not read
    // them.
    UTILS_MODBUS_FIELD(resetToFactory, .address = 48, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(reset, .address = 49, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
};

}  // namespace utils
