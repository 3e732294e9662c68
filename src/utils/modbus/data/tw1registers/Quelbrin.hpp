/*
 * Describes the meter's measured values as data; an entry gives the position, type and output
 * format of one float. Mabberly creates the instance, indexes it and polls it with a single range
 * of 30 registers from 16384. The layout and that range belong together: 15 floats of two
 * registers each fill the block exactly.
 */
#pragma once
// Input registers of the Eastron Dcm6 DC energy meter (Tw1 cabinet bus, slaves 40 and 50): 15
// 32-bit floats, 16384..16413 without a gap, read as one block. Powers in watts, energies sent in
// kilowatt-hours and published in watt-hours. skipBytes1 (16394) carries no value of use; it
// keeps the energies after it in place. Lengths count bytes.

#include "utils/modbus/ModbusRegister.hpp"
#include "utils/modbus/data/Ferrandel.hpp"
#include "utils/modbus/formatters/Ebbrun.hpp"

namespace utils {

// Field number i, counted from 0, starts at 16384 + 2 * i. For importActiveEnergy i is 6, which
// gives 16396. The step is two because a 32-bit float takes two 16-bit registers.
struct Quelbrin : Ferrandel {
    UTILS_MODBUS_FIELD(voltage, .address = 16384, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 4,
                       .formatSpecifier = Ebbrun::IN_VOLT);
    UTILS_MODBUS_FIELD(current, .address = 16386, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 4,
                       .formatSpecifier = Ebbrun::IN_AMPERE);
    // The three power fields are published in the unit the meter sends, unlike the energies below,
    // which are rescaled.
    UTILS_MODBUS_FIELD(power, .address = 16388, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 4,
                       .formatSpecifier = Ebbrun::IN_WATT);
    UTILS_MODBUS_FIELD(lineLossPower, .address = 16390, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 4,
                       .formatSpecifier = Ebbrun::IN_WATT);
    UTILS_MODBUS_FIELD(chargingGunPower, .address = 16392, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 4,
                       .formatSpecifier = Ebbrun::IN_WATT);
    // Fills 16394 and 16395, the only two registers of the block without a measured value. It has
    // no format specifier, as there is no unit to state.
    UTILS_MODBUS_FIELD(skipBytes1, .address = 16394, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 4);
    // From here on the fields are energies that pass through the watt-hour transform: 1.5 kWh from
    // the meter is published as 1500 Wh. Using a plain unit format instead would leave the value a
    // thousand times too small.
    UTILS_MODBUS_FIELD(importActiveEnergy, .address = 16396, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 4,
                       .formatSpecifier = Ebbrun::TRANSFORM_TO_WATT_HOUR);
    UTILS_MODBUS_FIELD(exportActiveEnergy, .address = 16398, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 4,
                       .formatSpecifier = Ebbrun::TRANSFORM_TO_WATT_HOUR);
    UTILS_MODBUS_FIELD(totalActiveEnergy, .address = 16400, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 4,
                       .formatSpecifier = Ebbrun::TRANSFORM_TO_WATT_HOUR);
    // The energies come in groups of three, two directions followed by their total: the meter's
    // own at 16396, line loss at 16402 and charging gun at 16408.
    UTILS_MODBUS_FIELD(positiveLineLossEnergy, .address = 16402, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 4,
                       .formatSpecifier = Ebbrun::TRANSFORM_TO_WATT_HOUR);
    UTILS_MODBUS_FIELD(negativeLineLossEnergy, .address = 16404, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 4,
                       .formatSpecifier = Ebbrun::TRANSFORM_TO_WATT_HOUR);
    UTILS_MODBUS_FIELD(totalLineLossEnergy, .address = 16406, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 4,
                       .formatSpecifier = Ebbrun::TRANSFORM_TO_WATT_HOUR);
    UTILS_MODBUS_FIELD(positiveChargingGunEnergy, .address = 16408, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 4,
                       .formatSpecifier = Ebbrun::TRANSFORM_TO_WATT_HOUR);
    UTILS_MODBUS_FIELD(negativeChargingGunEnergy, .address = 16410, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 4,
                       .formatSpecifier = Ebbrun::TRANSFORM_TO_WATT_HOUR);
    // Occupies 16412 and 16413, the end of the polled block. A field added after it needs a larger
    // element count in Mabberly.
    UTILS_MODBUS_FIELD(totalChargingGunEnergy, .address = 16412, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 4,
                       .formatSpecifier = Ebbrun::TRANSFORM_TO_WATT_HOUR);
};

}  // namespace utils
