// The AC meter register map: its fields, their registers and its layout over the three ranges.

#include "RegisterMapLayout.hpp"
#include "energymetering/data/HerholdtFormatter.hpp"
#include "energymetering/data/Quimber.hpp"

#include <gtest/gtest.h>

namespace energymetering {
namespace {

using utils::ModbusTypes;

// Checks the register map that a default-built Quimber offers. The table states what each field
// must look like, and the ranges cut the same addresses into three blocks. The first test walks
// table and map side by side, the second hands a map and the ranges to the shared layout check,
// the third looks for registers shared between two maps, and the last calls the formatters without
// a map. Each test that needs a map builds its own, so the tests can run in any order.
struct Expected {
    const char* name;
    // First register of the field. In this table the next row starts at address plus length, for
    // example 4119 + 2 = 4121.
    int address;
    ModbusTypes type;
    // Counts 16-bit registers, although it is compared with a member called lengthInBytes: a
    // FLOAT_32BIT has 2 and a FLOAT_64BIT has 4.
    int length;
    // nullptr stands for a field that must have no formatter.
    utils::Definition::FormattingFunction format;
};

// Rows are in address order and leave no gap, and they must stand in the same order as the map's
// fields because the test pairs them by index. A row added or removed in the middle therefore
// shifts every later comparison. Most fields take two registers; apparentPowerSum takes four, so
// it starts at 4291 and the next row at 4295. The last row starts at 4303 and ends before 4305.
const std::vector<Expected> TABLE = {
    {"activeEnergyImportedT1L1", 4119, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_WATT_HOUR},
    {"activeEnergyImportedT1L1Filler", 4121, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"activeEnergyImportedT1L2", 4123, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_WATT_HOUR},
    {"activeEnergyImportedT1L2Filler", 4125, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"activeEnergyImportedT1L3", 4127, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_WATT_HOUR},
    {"activeEnergyImportedT1L3Filler", 4129, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_WATT_HOUR},
    {"activeEnergyImportedT1", 4131, ModbusTypes::FLOAT_32BIT, 2, HerholdtFormatter::IN_WATT_HOUR},
    {"activeEnergyImportedT1Filler", 4133, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"activeEnergyImportedT2L1", 4135, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_WATT_HOUR},
    {"activeEnergyImportedT2L1Filler", 4137, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"activeEnergyImportedT2L2", 4139, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_WATT_HOUR},
    {"activeEnergyImportedT2L2Filler", 4141, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"activeEnergyImportedT2L3", 4143, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_WATT_HOUR},
    {"activeEnergyImportedT2L3Filler", 4145, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"activeEnergyImportedT2", 4147, ModbusTypes::FLOAT_32BIT, 2, HerholdtFormatter::IN_WATT_HOUR},
    {"activeEnergyImportedT2Filler", 4149, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"activePowerL1", 4151, ModbusTypes::FLOAT_32BIT, 2, HerholdtFormatter::IN_WATT},
    {"activePowerL2", 4153, ModbusTypes::FLOAT_32BIT, 2, HerholdtFormatter::IN_WATT},
    {"activePowerL3", 4155, ModbusTypes::FLOAT_32BIT, 2, HerholdtFormatter::IN_WATT},
    {"activePowerSum", 4157, ModbusTypes::FLOAT_32BIT, 2, HerholdtFormatter::IN_WATT},
    {"activePowerSumFiller", 4159, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"activeEnergyExportedT1L1", 4161, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_WATT_HOUR},
    {"activeEnergyExportedT1L1Filler", 4163, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"activeEnergyExportedT1L2", 4165, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_WATT_HOUR},
    {"activeEnergyExportedT1L2Filler", 4167, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"activeEnergyExportedT1L3", 4169, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_WATT_HOUR},
    {"activeEnergyExportedT1L3Filler", 4171, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"activeEnergyExportedT1", 4173, ModbusTypes::FLOAT_32BIT, 2, HerholdtFormatter::IN_WATT_HOUR},
    {"activeEnergyExportedT1Filler", 4175, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"activeEnergyExportedT2L1", 4177, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_WATT_HOUR},
    {"activeEnergyExportedT2L1Filler", 4179, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"activeEnergyExportedT2L2", 4181, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_WATT_HOUR},
    {"activeEnergyExportedT2L2Filler", 4183, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"activeEnergyExportedT2L3", 4185, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_WATT_HOUR},
    {"activeEnergyExportedT2L3Filler", 4187, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"activeEnergyExportedT2", 4189, ModbusTypes::FLOAT_32BIT, 2, HerholdtFormatter::IN_WATT_HOUR},
    {"activeEnergyExportedT2Filler", 4191, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"reactiveEnergyImportedT1L1", 4193, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR},
    {"reactiveEnergyImportedT1L1Filler", 4195, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"reactiveEnergyImportedT1L2", 4197, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR},
    {"reactiveEnergyImportedT1L2Filler", 4199, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"reactiveEnergyImportedT1L3", 4201, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR},
    {"reactiveEnergyImportedT1L3Filler", 4203, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"reactiveEnergyImportedSumT1", 4205, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR},
    {"reactiveEnergyImportedSumT1Filler", 4207, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"reactiveEnergyImportedT2L1", 4209, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR},
    {"reactiveEnergyImportedT2L1Filler", 4211, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"reactiveEnergyImportedT2L2", 4213, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR},
    {"reactiveEnergyImportedT2L2Filler", 4215, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"reactiveEnergyImportedT2L3", 4217, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR},
    {"reactiveEnergyImportedT2L3Filler", 4219, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"reactiveEnergyImportedSumT2", 4221, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR},
    {"reactiveEnergyImportedSumT2Filler", 4223, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"reactiveEnergyExportedT1L1", 4225, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR},
    {"reactiveEnergyExportedT1L1Filler", 4227, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"reactiveEnergyExportedT1L2", 4229, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR},
    {"reactiveEnergyExportedT1L2Filler", 4231, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"reactiveEnergyExportedT1L3", 4233, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR},
    {"reactiveEnergyExportedT1L3Filler", 4235, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"reactiveEnergyExportedSumT1", 4237, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR},
    {"reactiveEnergyExportedSumT1Filler", 4239, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"reactiveEnergyExportedT2L1", 4241, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR},
    {"reactiveEnergyExportedT2L1Filler", 4243, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"reactiveEnergyExportedT2L2", 4245, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR},
    {"reactiveEnergyExportedT2L2Filler", 4247, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"reactiveEnergyExportedT2L3", 4249, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR},
    {"reactiveEnergyExportedT2L3Filler", 4251, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"reactiveEnergyExportedSumT2", 4253, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE_HOUR},
    {"reactiveEnergyExportedSumT2Filler", 4255, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"reactivePowerL1", 4257, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE},
    {"reactivePowerL2", 4259, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE},
    {"reactivePowerL3", 4261, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE},
    {"reactivePowerSum", 4263, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_VOLT_AMPERE_REACTIVE},
    {"reactivePowerSumFiller", 4265, ModbusTypes::U_INT_32BIT, 2, nullptr},
    {"voltageL1", 4267, ModbusTypes::FLOAT_32BIT, 2, HerholdtFormatter::IN_VOLT},
    {"voltageL2", 4269, ModbusTypes::FLOAT_32BIT, 2, HerholdtFormatter::IN_VOLT},
    {"voltageL3", 4271, ModbusTypes::FLOAT_32BIT, 2, HerholdtFormatter::IN_VOLT},
    {"voltageL1L2", 4273, ModbusTypes::FLOAT_32BIT, 2, HerholdtFormatter::IN_VOLT},
    {"voltageL2L3", 4275, ModbusTypes::FLOAT_32BIT, 2, HerholdtFormatter::IN_VOLT},
    {"voltageL3L1", 4277, ModbusTypes::FLOAT_32BIT, 2, HerholdtFormatter::IN_VOLT},
    {"currentL1", 4279, ModbusTypes::FLOAT_32BIT, 2, HerholdtFormatter::IN_AMPERE},
    {"currentL2", 4281, ModbusTypes::FLOAT_32BIT, 2, HerholdtFormatter::IN_AMPERE},
    {"currentL3", 4283, ModbusTypes::FLOAT_32BIT, 2, HerholdtFormatter::IN_AMPERE},
    {"apparentPowerL1", 4285, ModbusTypes::FLOAT_32BIT, 2, HerholdtFormatter::IN_VOLT_APMERE},
    {"apparentPowerL2", 4287, ModbusTypes::FLOAT_32BIT, 2, HerholdtFormatter::IN_VOLT_APMERE},
    {"apparentPowerL3", 4289, ModbusTypes::FLOAT_32BIT, 2, HerholdtFormatter::IN_VOLT_APMERE},
    {"apparentPowerSum", 4291, ModbusTypes::FLOAT_64BIT, 4, HerholdtFormatter::IN_VOLT_APMERE},
    {"powerfactorCosPhiL1", 4295, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_POWERFACTOR_COS_PHI},
    {"powerfactorCosPhiL2", 4297, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_POWERFACTOR_COS_PHI},
    {"powerfactorCosPhiL3", 4299, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_POWERFACTOR_COS_PHI},
    {"powerfactorCosPhiSum", 4301, ModbusTypes::FLOAT_32BIT, 2,
     HerholdtFormatter::IN_POWERFACTOR_COS_PHI},
    {"frequency", 4303, ModbusTypes::FLOAT_32BIT, 2, HerholdtFormatter::IN_HERZ},
};

// Each range starts where the one before it ends: 4119 + 74 = 4193, 4193 + 74 = 4267, and 4267 +
// 38 = 4305, the end of the table. The elements are registers, not fields: the third range holds
// 18 fields, 17 of two registers and one of four. No field crosses a border, as the rows at 4191
// and 4265 end exactly there. A change to an address or length in the table has to keep these sums
// true.
const std::vector<utils::Pentrik> RANGES = {
    {.startAddress = 4119, .elements = 74},
    {.startAddress = 4193, .elements = 74},
    {.startAddress = 4267, .elements = 38},
};

TEST(ModbusQuimber, FieldsMatchTheMetersRegisterTable) {
    Quimber map;
    // Must stop the test on a mismatch, because the loop indexes the map's fields by the table's
    // size and would run past the end of a shorter list.
    ASSERT_EQ(TABLE.size(), map.fields().size());
    for (std::size_t i = 0; i < TABLE.size(); ++i) {
        const auto& field = map.fields()[i];
        // Binds to the register the field points to, so each field must hold one before this line.
        const auto& r = *field.modbusRegister;
        // With a row out of place, the name fails here together with the address below, which
        // tells a shifted list from a single wrong entry.
        EXPECT_EQ(TABLE[i].name, field.name);
        EXPECT_EQ(TABLE[i].address, r.address) << field.name;
        EXPECT_EQ(TABLE[i].type, r.dataType) << field.name;
        EXPECT_EQ(TABLE[i].length, r.lengthInBytes) << field.name;
        // Compares which formatter is attached without calling it; what some of them return is
        // checked in the last test.
        EXPECT_EQ(TABLE[i].format, r.formatSpecifier.function()) << field.name;
        // A new map has no reading yet, and null keeps that apart from a measured 0.
        EXPECT_TRUE(r.value.is_null()) << field.name;
    }
    // The member and the lookup by name must lead to the same register, so a value stored through
    // one is seen through the other.
    EXPECT_EQ(map.currentL1, map.field("currentL1"));
    // The line above would also hold if both led to the same wrong register, so the address is
    // checked as a number too.
    EXPECT_EQ(4279, map.currentL1->address);
}

TEST(ModbusQuimber, RangesAreCoveredExactly) {
    Quimber map;
    // The sums agree on both sides: the ranges hold 74 + 74 + 38 = 186 registers, and the table's
    // 91 fields of two registers plus one of four also make 186.
    utils::testing::expectRangesCoveredExactly(map, RANGES);
}

TEST(ModbusQuimber, InstancesShareNoRegister) {
    // Both maps are alive at the same time, so registers kept in common, for instance as static
    // objects, would show up as equal pointers.
    Quimber a;
    Quimber b;
    // One index serves both maps, which works because they are the same type and build the same
    // list of fields.
    for (std::size_t i = 0; i < a.fields().size(); ++i) {
        // Compares the addresses of the registers, not their contents, which would look alike in
        // two new maps.
        EXPECT_NE(a.fields()[i].modbusRegister.get(), b.fields()[i].modbusRegister.get());
    }
    // Shows the effect that matters to users of the map: a reading stored for one meter must not
    // appear in another.
    a.voltageL1->value = 230.0;
    EXPECT_TRUE(b.voltageL1->value.is_null());
}

TEST(ModbusQuimber, FormatterRoundsToThePublishedPrecision) {
    // The nearest float to 230.1 is about 230.100006 once widened to double. Exact equality with
    // the double 230.1 therefore holds only if the formatter rounds in double precision, and a
    // tolerance would hide a missing rounding step.
    EXPECT_EQ(230.1, HerholdtFormatter::IN_VOLT(static_cast<float>(230.1)));
    // The float is about 12345.6777, and two decimals give 12345.68.
    EXPECT_EQ(12345.68, HerholdtFormatter::IN_WATT_HOUR(static_cast<float>(12345.678)));
    // The power factor keeps three decimals; with two, 0.98712 would become 0.99.
    EXPECT_EQ(0.987, HerholdtFormatter::IN_POWERFACTOR_COS_PHI(static_cast<float>(0.98712)));
    // As a float this is about 49.9799995, so cutting off digits instead of rounding would give
    // 49.97.
    EXPECT_EQ(49.98, HerholdtFormatter::IN_HERZ(static_cast<float>(49.98)));
    // An integer argument is accepted as well, and a whole number comes back unchanged.
    EXPECT_EQ(16.0, HerholdtFormatter::IN_AMPERE(16));
}

}  // namespace
}  // namespace energymetering
