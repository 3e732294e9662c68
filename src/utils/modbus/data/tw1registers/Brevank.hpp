/*
 * Describes the utility board's input registers as a record that fills its own field list while it
 * is constructed. Each macro line creates one register object, keeps it in a member and records
 * the same object under the member's name in the Ferrandel base. A decode that stores into such an
 * object is therefore visible both through the member and through a lookup by name. The
 * controller's tilt monitoring depends on one of these names, and getTemperatures reads four of
 * the members directly.
 */
#pragma once
// Input registers of the Tw30 utility I/O board (Tw1 cabinet bus, slave 60), one contiguous
// block 0..27 that the hub reads in one request: firmware version, the two analogue inputs of
// the tilt sensor, four signed temperatures (hundredths of a degree), 16 fan tachometers, the
// tilt sensor status bits (inclinometerStatus, unformatted), boot status and the serial number
// in two words. Lengths count bytes. The board reads -327.68 below and 327.67 above its
// measuring range (or unplugged); the record passes these codes on, the hub replaces them.

#include "utils/modbus/ModbusRegister.hpp"
#include "utils/modbus/data/Ferrandel.hpp"
#include "utils/modbus/data/RegisterValue.hpp"
#include "utils/modbus/formatters/Kordish.hpp"

#include <array>

namespace utils {

// The base is constructed before the members, so its field list exists when the first initialiser
// calls declareField. The members are const pointers to non-const registers: a field can never be
// pointed at another register, but the value inside it can still change.
struct Brevank : Ferrandel {
    // Two bytes are one 16-bit Modbus register, so each field here takes exactly one address and
    // the next one follows at +1. The 28 fields fill addresses 0 to 27 without a gap, 56 bytes in
    // all; a four-byte field would take up two addresses.
    UTILS_MODBUS_FIELD(firmwareVersionMajor, .address = 0, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(firmwareVersionMinor, .address = 1, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    // Neither analogue input has a format specifier. The tilt monitoring does not read them; it
    // works from inclinometerStatus alone.
    UTILS_MODBUS_FIELD(analogInput1, .address = 2, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(analogInput2, .address = 3, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    // The signed type matters for frost and for the range codes. The word 63036 is -2500 as a
    // signed number, which is -25.00 degrees, but would be 630.36 if read unsigned. The codes
    // -327.68 and 327.67 are the two ends of the signed range, -32768 and 32767.
    UTILS_MODBUS_FIELD(temperature1, .address = 4, .dataType = ModbusTypes::INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::TEMPERATURE_IN_C);
    UTILS_MODBUS_FIELD(temperature2, .address = 5, .dataType = ModbusTypes::INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::TEMPERATURE_IN_C);
    UTILS_MODBUS_FIELD(temperature3, .address = 6, .dataType = ModbusTypes::INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::TEMPERATURE_IN_C);
    UTILS_MODBUS_FIELD(temperature4, .address = 7, .dataType = ModbusTypes::INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::TEMPERATURE_IN_C);
    // Tachometer n sits at address 7 + n, so tacho1 is at 8 and tacho16 at 23. The sixteen
    // declarations differ only in name and address.
    UTILS_MODBUS_FIELD(tacho1, .address = 8, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::SPEED_IN_RPM);
    UTILS_MODBUS_FIELD(tacho2, .address = 9, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::SPEED_IN_RPM);
    UTILS_MODBUS_FIELD(tacho3, .address = 10, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::SPEED_IN_RPM);
    UTILS_MODBUS_FIELD(tacho4, .address = 11, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::SPEED_IN_RPM);
    UTILS_MODBUS_FIELD(tacho5, .address = 12, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::SPEED_IN_RPM);
    UTILS_MODBUS_FIELD(tacho6, .address = 13, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::SPEED_IN_RPM);
    UTILS_MODBUS_FIELD(tacho7, .address = 14, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::SPEED_IN_RPM);
    UTILS_MODBUS_FIELD(tacho8, .address = 15, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::SPEED_IN_RPM);
    UTILS_MODBUS_FIELD(tacho9, .address = 16, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::SPEED_IN_RPM);
    UTILS_MODBUS_FIELD(tacho10, .address = 17, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::SPEED_IN_RPM);
    UTILS_MODBUS_FIELD(tacho11, .address = 18, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::SPEED_IN_RPM);
    UTILS_MODBUS_FIELD(tacho12, .address = 19, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::SPEED_IN_RPM);
    UTILS_MODBUS_FIELD(tacho13, .address = 20, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::SPEED_IN_RPM);
    UTILS_MODBUS_FIELD(tacho14, .address = 21, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::SPEED_IN_RPM);
    UTILS_MODBUS_FIELD(tacho15, .address = 22, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::SPEED_IN_RPM);
    UTILS_MODBUS_FIELD(tacho16, .address = 23, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = Kordish::SPEED_IN_RPM);
    // The macro turns the member's name into the field's name, and Hestvin asks the client for the
    // same text in TILT_SENSOR_REGISTER_NAME, so the two must stay equal. The value must also stay
    // an integer: the evaluation tests single bits of it and throws for a non-null value of
    // another kind.
    UTILS_MODBUS_FIELD(inclinometerStatus, .address = 24, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(bootStatus, .address = 25, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    // The two words remain separate fields; this record neither joins them nor says which is the
    // upper half.
    UTILS_MODBUS_FIELD(serialNumber1, .address = 26, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(serialNumber2, .address = 27, .dataType = ModbusTypes::U_INT_16BIT,
                       .lengthInBytes = 2);

    // The current values of temperature1..4, in order (null where not read); copies, so a
    // later poll does not change them.
    std::array<RegisterValue, 4> getTemperatures() const;
};

}  // namespace utils
