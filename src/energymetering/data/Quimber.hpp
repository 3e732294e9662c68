#pragma once
// Register map of the Herholdt three-phase AC energy meter (model "M3PRO 1-5 M-Bus MID"), read
// over Modbus TCP in three ranges: 4119 (74 registers), 4193 (74) and 4267 (38).
//
// Fields follow the meter's register space in ascending address order. The two registers after
// every energy and after the two power sums belong to no value; a filler field covers them, so
// the fields of each range, decoded one after another, cover every register of the range and
// each value lands in its own field. Values are in the meter's byte and word order as the
// polling client is configured; 32-bit fields count 2 registers, the 64-bit field 4.

#include "energymetering/data/HerholdtFormatter.hpp"
#include "utils/modbus/ModbusRegister.hpp"
#include "utils/modbus/data/Ferrandel.hpp"

namespace energymetering {

struct Quimber : utils::Ferrandel {
    using ModbusTypes = utils::ModbusTypes;

    UTILS_MODBUS_FIELD(activeEnergyImportedT1L1, .address = 4119,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyImportedT1L1Filler, .address = 4121,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(activeEnergyImportedT1L2, .address = 4123,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyImportedT1L2Filler, .address = 4125,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(activeEnergyImportedT1L3, .address = 4127,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyImportedT1L3Filler, .address = 4129,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyImportedT1, .address = 4131,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyImportedT1Filler, .address = 4133,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(activeEnergyImportedT2L1, .address = 4135,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyImportedT2L1Filler, .address = 4137,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(activeEnergyImportedT2L2, .address = 4139,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyImportedT2L2Filler, .address = 4141,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(activeEnergyImportedT2L3, .address = 4143,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyImportedT2L3Filler, .address = 4145,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(activeEnergyImportedT2, .address = 4147,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyImportedT2Filler, .address = 4149,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(activePowerL1, .address = 4151, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_WATT);
    UTILS_MODBUS_FIELD(activePowerL2, .address = 4153, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_WATT);
    UTILS_MODBUS_FIELD(activePowerL3, .address = 4155, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_WATT);
    UTILS_MODBUS_FIELD(activePowerSum, .address = 4157, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_WATT);
    UTILS_MODBUS_FIELD(activePowerSumFiller, .address = 4159, .dataType = ModbusTypes::U_INT_32BIT,
                       .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(activeEnergyExportedT1L1, .address = 4161,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyExportedT1L1Filler, .address = 4163,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(activeEnergyExportedT1L2, .address = 4165,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyExportedT1L2Filler, .address = 4167,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(activeEnergyExportedT1L3, .address = 4169,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyExportedT1L3Filler, .address = 4171,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(activeEnergyExportedT1, .address = 4173,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyExportedT1Filler, .address = 4175,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(activeEnergyExportedT2L1, .address = 4177,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyExportedT2L1Filler, .address = 4179,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(activeEnergyExportedT2L2, .address = 4181,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyExportedT2L2Filler, .address = 4183,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(activeEnergyExportedT2L3, .address = 4185,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyExportedT2L3Filler, .address = 4187,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(activeEnergyExportedT2, .address = 4189,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyExportedT2Filler, .address = 4191,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedT1L1, .address = 4193,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedT1L1Filler, .address = 4195,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedT1L2, .address = 4197,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedT1L2Filler, .address = 4199,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedT1L3, .address = 4201,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedT1L3Filler, .address = 4203,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedSumT1, .address = 4205,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedSumT1Filler, .address = 4207,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedT2L1, .address = 4209,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedT2L1Filler, .address = 4211,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedT2L2, .address = 4213,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedT2L2Filler, .address = 4215,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedT2L3, .address = 4217,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedT2L3Filler, .address = 4219,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedSumT2, .address = 4221,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedSumT2Filler, .address = 4223,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedT1L1, .address = 4225,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedT1L1Filler, .address = 4227,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedT1L2, .address = 4229,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedT1L2Filler, .address = 4231,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedT1L3, .address = 4233,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedT1L3Filler, .address = 4235,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedSumT1, .address = 4237,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedSumT1Filler, .address = 4239,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedT2L1, .address = 4241,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedT2L1Filler, .address = 4243,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedT2L2, .address = 4245,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedT2L2Filler, .address = 4247,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedT2L3, .address = 4249,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedT2L3Filler, .address = 4251,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedSumT2, .address = 4253,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedSumT2Filler, .address = 4255,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(reactivePowerL1, .address = 4257, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE);
    UTILS_MODBUS_FIELD(reactivePowerL2, .address = 4259, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE);
    UTILS_MODBUS_FIELD(reactivePowerL3, .address = 4261, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE);
    UTILS_MODBUS_FIELD(reactivePowerSum, .address = 4263, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE);
    UTILS_MODBUS_FIELD(reactivePowerSumFiller, .address = 4265,
                       .dataType = ModbusTypes::U_INT_32BIT, .lengthInBytes = 2);
    UTILS_MODBUS_FIELD(voltageL1, .address = 4267, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_VOLT);
    UTILS_MODBUS_FIELD(voltageL2, .address = 4269, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_VOLT);
    UTILS_MODBUS_FIELD(voltageL3, .address = 4271, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_VOLT);
    UTILS_MODBUS_FIELD(voltageL1L2, .address = 4273, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_VOLT);
    UTILS_MODBUS_FIELD(voltageL2L3, .address = 4275, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_VOLT);
    UTILS_MODBUS_FIELD(voltageL3L1, .address = 4277, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_VOLT);
    UTILS_MODBUS_FIELD(currentL1, .address = 4279, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_AMPERE);
    UTILS_MODBUS_FIELD(currentL2, .address = 4281, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_AMPERE);
    UTILS_MODBUS_FIELD(currentL3, .address = 4283, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_AMPERE);
    UTILS_MODBUS_FIELD(apparentPowerL1, .address = 4285, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_VOLT_APMERE);
    UTILS_MODBUS_FIELD(apparentPowerL2, .address = 4287, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_VOLT_APMERE);
    UTILS_MODBUS_FIELD(apparentPowerL3, .address = 4289, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_VOLT_APMERE);
    UTILS_MODBUS_FIELD(apparentPowerSum, .address = 4291, .dataType = ModbusTypes::FLOAT_64BIT,
                       .lengthInBytes = 4, .formatSpecifier = HerholdtFormatter::IN_VOLT_APMERE);
    UTILS_MODBUS_FIELD(powerfactorCosPhiL1, .address = 4295, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_POWERFACTOR_COS_PHI);
    UTILS_MODBUS_FIELD(powerfactorCosPhiL2, .address = 4297, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_POWERFACTOR_COS_PHI);
    UTILS_MODBUS_FIELD(powerfactorCosPhiL3, .address = 4299, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_POWERFACTOR_COS_PHI);
    UTILS_MODBUS_FIELD(powerfactorCosPhiSum, .address = 4301, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_POWERFACTOR_COS_PHI);
    UTILS_MODBUS_FIELD(frequency, .address = 4303, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_HERZ);
};

}  // namespace energymetering
