#pragma once
// Register map of the Herholdt three-phase AC energy meter "M3PRO 80 IP" (meter type
// "HerholdtMid"), read over Modbus TCP in four ranges, one per 0x1000 block. Each range is
// covered from its first register to its last by fields in ascending address order, fillers
// where the map names no value, so a sequential decode puts every value in its own field:
//
//   0x4000..0x402A (43)  instantaneous values, 32-bit floats: phase voltages L1..L3, line
//                        voltages L1L2, L2L3, L3L1, currents L1..L3 and N, active power L1..L3
//                        and sum, reactive power L1..L3 and sum, apparent power sum, power
//                        factor, frequency; one 16-bit filler at 0x402A
//   0x5000..0x500F (16)  energy totals, 64-bit floats: active imported and exported, reactive
//                        imported and exported
//   0x6000..0x6017 (24)  totals per tariff, 32-bit floats: active imported T1, T2, active
//                        exported T1, T2, reactive imported T1, T2, reactive exported T1, T2;
//                        two 64-bit fillers from 0x6010
//   0x7000..0x702F (48)  energies per tariff and phase, 32-bit floats: active imported T1 L1..L3,
//                        T2 L1..L3, then active exported, reactive imported and reactive exported
//                        in the same order
//
// Units as the formatting rules name them (V, A, W, var, VA, Wh, varh, Hz); lengths count 16-bit
// words, as in the older model's map.

#include "energymetering/data/HerholdtFormatter.hpp"
#include "utils/modbus/ModbusRegister.hpp"
#include "utils/modbus/data/Ferrandel.hpp"

namespace energymetering {

struct HerholdtRegisterMidData : utils::Ferrandel {
    using ModbusTypes = utils::ModbusTypes;

    UTILS_MODBUS_FIELD(voltageL1, .address = 0x4000, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_VOLT);
    UTILS_MODBUS_FIELD(voltageL2, .address = 0x4002, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_VOLT);
    UTILS_MODBUS_FIELD(voltageL3, .address = 0x4004, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_VOLT);
    UTILS_MODBUS_FIELD(voltageL1L2, .address = 0x4006, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_VOLT);
    UTILS_MODBUS_FIELD(voltageL2L3, .address = 0x4008, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_VOLT);
    UTILS_MODBUS_FIELD(voltageL3L1, .address = 0x400A, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_VOLT);
    UTILS_MODBUS_FIELD(currentL1, .address = 0x400C, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_AMPERE);
    UTILS_MODBUS_FIELD(currentL2, .address = 0x400E, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_AMPERE);
    UTILS_MODBUS_FIELD(currentL3, .address = 0x4010, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_AMPERE);
    UTILS_MODBUS_FIELD(currentN, .address = 0x4012, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_AMPERE);
    UTILS_MODBUS_FIELD(activePowerL1, .address = 0x4014, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_WATT);
    UTILS_MODBUS_FIELD(activePowerL2, .address = 0x4016, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_WATT);
    UTILS_MODBUS_FIELD(activePowerL3, .address = 0x4018, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_WATT);
    UTILS_MODBUS_FIELD(activePowerSum, .address = 0x401A, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_WATT);
    UTILS_MODBUS_FIELD(reactivePowerL1, .address = 0x401C, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE);
    UTILS_MODBUS_FIELD(reactivePowerL2, .address = 0x401E, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE);
    UTILS_MODBUS_FIELD(reactivePowerL3, .address = 0x4020, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE);
    UTILS_MODBUS_FIELD(reactivePowerSum, .address = 0x4022, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE);
    UTILS_MODBUS_FIELD(apparentPowerSum, .address = 0x4024, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_VOLT_APMERE);
    UTILS_MODBUS_FIELD(powerfactorCosPhiSum, .address = 0x4026,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_POWERFACTOR_COS_PHI);
    UTILS_MODBUS_FIELD(frequency, .address = 0x4028, .dataType = ModbusTypes::FLOAT_32BIT,
                       .lengthInBytes = 2, .formatSpecifier = HerholdtFormatter::IN_HERZ);
    UTILS_MODBUS_FIELD(instantaneousMeasuresFiller, .address = 0x402A,
                       .dataType = ModbusTypes::U_INT_16BIT, .lengthInBytes = 1);
    UTILS_MODBUS_FIELD(activeEnergyImportedTotal, .address = 0x5000,
                       .dataType = ModbusTypes::FLOAT_64BIT, .lengthInBytes = 4,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyExportedTotal, .address = 0x5004,
                       .dataType = ModbusTypes::FLOAT_64BIT, .lengthInBytes = 4,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedTotal, .address = 0x5008,
                       .dataType = ModbusTypes::FLOAT_64BIT, .lengthInBytes = 4,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedTotal, .address = 0x500C,
                       .dataType = ModbusTypes::FLOAT_64BIT, .lengthInBytes = 4,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyImportedT1, .address = 0x6000,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyImportedT2, .address = 0x6002,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyExportedT1, .address = 0x6004,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyExportedT2, .address = 0x6006,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedT1, .address = 0x6008,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedT2, .address = 0x600A,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedT1, .address = 0x600C,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedT2, .address = 0x600E,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(energiesTotalPerTariffFiller1, .address = 0x6010,
                       .dataType = ModbusTypes::U_INT_64BIT, .lengthInBytes = 4);
    UTILS_MODBUS_FIELD(energiesTotalPerTariffFiller2, .address = 0x6014,
                       .dataType = ModbusTypes::U_INT_64BIT, .lengthInBytes = 4);
    UTILS_MODBUS_FIELD(activeEnergyImportedT1L1, .address = 0x7000,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyImportedT1L2, .address = 0x7002,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyImportedT1L3, .address = 0x7004,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyImportedT2L1, .address = 0x7006,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyImportedT2L2, .address = 0x7008,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyImportedT2L3, .address = 0x700A,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyExportedT1L1, .address = 0x700C,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyExportedT1L2, .address = 0x700E,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyExportedT1L3, .address = 0x7010,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyExportedT2L1, .address = 0x7012,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyExportedT2L2, .address = 0x7014,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(activeEnergyExportedT2L3, .address = 0x7016,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_WATT_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedT1L1, .address = 0x7018,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedT1L2, .address = 0x701A,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedT1L3, .address = 0x701C,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedT2L1, .address = 0x701E,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedT2L2, .address = 0x7020,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyImportedT2L3, .address = 0x7022,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedT1L1, .address = 0x7024,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedT1L2, .address = 0x7026,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedT1L3, .address = 0x7028,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedT2L1, .address = 0x702A,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedT2L2, .address = 0x702C,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
    UTILS_MODBUS_FIELD(reactiveEnergyExportedT2L3, .address = 0x702E,
                       .dataType = ModbusTypes::FLOAT_32BIT, .lengthInBytes = 2,
                       .formatSpecifier = HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR);
};

}  // namespace energymetering
