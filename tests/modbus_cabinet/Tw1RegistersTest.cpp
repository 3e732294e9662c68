// Register maps of the Tw1 cabinet bus: layout against the ranges their hubs read (lengths in
// bytes), field lists, formatting rules and fresh registers per record.

#include "modbus/RegisterMapLayout.hpp"
#include "utils/modbus/data/tw1registers/Brevank.hpp"
#include "utils/modbus/data/tw1registers/Kallivar.hpp"
#include "utils/modbus/data/tw1registers/Pomfrit.hpp"
#include "utils/modbus/data/tw1registers/Quelbrin.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace utils {
namespace {

using testing::expectRangesCoveredExactly;

// Counts in 16-bit registers, not bytes: Quelbrin's fifteen 32-bit floats fill block(16384, 30),
// that is registers 16384 to 16413.
Pentrik block(int start, int elements) {
    return Pentrik{.startAddress = start, .elements = elements};
}

// One register map with what the tests expect of it. The name labels failures through
// SCOPED_TRACE.
struct MapCase {
    std::string name;
    // A factory and not an instance, because one test needs two separate maps of the same type.
    std::function<std::unique_ptr<Ferrandel>()> make;
    // Blocks the fields fill without gap; the first is what the hub polls (none for Kallivar).
    std::vector<Pentrik> blocks;
    // Number of entries in fields(), which differs from the registers covered as soon as a field
    // is wider than 16 bits.
    std::size_t fields;
    std::string first;
    std::string last;
    // How many fields carry a format rule other than the default one.
    std::size_t formatted;
};

// The numbers of a row depend on each other, so a field added to a map changes its blocks, its
// count and perhaps its formatted total. Pomfrit covers 37 + 2 = 39 registers with 39 fields, one
// register each, and its 16 formatted fields are the 4 PWM and 12 LED ones.
std::vector<MapCase> mapCases() {
    return {
        {"Pomfrit", [] { return std::make_unique<Pomfrit>(); }, {block(0, 37), block(48, 2)}, 39,
         "pulsesPerRevolution1", "reset", 16},
        {"Brevank", [] { return std::make_unique<Brevank>(); }, {block(0, 28)}, 28,
         "firmwareVersionMajor", "serialNumber2", 20},
        {"Quelbrin", [] { return std::make_unique<Quelbrin>(); }, {block(16384, 30)}, 15,
         "voltage", "totalChargingGunEnergy", 14},
        // The meter's runs of holding registers without a gap (signatureLength and its data, and
        // the OCMF message's, split at the 100-register limit of one read).
        {"Kallivar",
         [] { return std::make_unique<Kallivar>(); },
         {block(14, 2), block(24, 2), block(1520, 1), block(1536, 2), block(6049, 2),
          block(6060, 1), block(6144, 1), block(6146, 24), block(6176, 5), block(6192, 13),
          block(7424, 1), block(7425, 100), block(8960, 100), block(9216, 1), block(9217, 100),
          block(57346, 1), block(61438, 6), block(64506, 2), block(64510, 5), block(64644, 1)},
         28, "passwordLock", "displaySerialNumber", 0},
    };
}

TEST(Tw1Registers, FieldsFillTheirBlocksWithoutGapCountingBytes) {
    for (const auto& c : mapCases()) {
        SCOPED_TRACE(c.name);
        const auto map = c.make();
        expectRangesCoveredExactly(*map, c.blocks);
        // Stops the test on a wrong count, so front() and back() below are not called on an empty
        // list.
        ASSERT_EQ(c.fields, map->fields().size());
        EXPECT_EQ(c.first, map->fields().front().name);
        EXPECT_EQ(c.last, map->fields().back().name);
        std::size_t formatted = 0;
        // Starts below zero because Pomfrit and Brevank begin at address 0, which must pass the
        // strict comparison.
        int previous = -1;
        for (const auto& f : map->fields()) {
            // Strictly rising addresses mean that list order is address order and that no two
            // fields start at the same register.
            EXPECT_GT(*f.modbusRegister->address, previous) << f.name;
            previous = *f.modbusRegister->address;
            // A Modbus register holds two bytes, so an odd length would end in the middle of one.
            EXPECT_EQ(0, *f.modbusRegister->lengthInBytes % 2) << f.name;
            // A new map holds null until a value is stored, which keeps "not read yet" apart from
            // a reading of 0.
            EXPECT_TRUE(f.modbusRegister->value.is_null()) << f.name;
            if (!f.modbusRegister->formatSpecifier.isDefault()) ++formatted;
        }
        EXPECT_EQ(c.formatted, formatted);
    }
}

// Fields refer to their registers by pointer, so two maps sharing one would overwrite each other's
// readings. The test compares the pointers, then writes through the first map and looks for the
// value in the second.
TEST(Tw1Registers, EveryRecordHasRegistersOfItsOwn) {
    for (const auto& c : mapCases()) {
        SCOPED_TRACE(c.name);
        const auto one = c.make();
        const auto two = c.make();
        for (std::size_t i = 0; i < one->fields().size(); ++i) {
            EXPECT_NE(one->fields()[i].modbusRegister, two->fields()[i].modbusRegister);
            one->fields()[i].modbusRegister->value = 7;
            EXPECT_TRUE(two->fields()[i].modbusRegister->value.is_null());
        }
    }
}

TEST(Tw1Registers, PwmAndLedAddressesAreTheFieldsOfTheirOutputs) {
    const Pomfrit map;
    const std::vector<Pomfrit::RegisterPtr> pwm{map.pwm1, map.pwm2, map.pwm3, map.pwm4};
    // Ties index i of the address table to output i + 1, so code that goes by index reaches the
    // same register as the named member.
    for (std::size_t i = 0; i < pwm.size(); ++i) {
        EXPECT_EQ(Pomfrit::PWM_ADDRESSES[i], *pwm[i]->address);
        EXPECT_EQ(FormatSpecifier(Kordish::PWM_IN_DUTY_CYCLE), pwm[i]->formatSpecifier);
    }
    // Ordered by LED, then red, green, blue: LED3Green is at index 3 * 2 + 1 = 7.
    const std::vector<Pomfrit::RegisterPtr> led{map.LED1Red,  map.LED1Green, map.LED1Blue,
                                                map.LED2Red,  map.LED2Green, map.LED2Blue,
                                                map.LED3Red,  map.LED3Green, map.LED3Blue,
                                                map.LED4Red,  map.LED4Green, map.LED4Blue};
    for (std::size_t i = 0; i < led.size(); ++i) {
        EXPECT_EQ(Pomfrit::LED_ADDRESSES[i], *led[i]->address);
        EXPECT_EQ(FormatSpecifier(Kordish::COLOR_IN_RGB), led[i]->formatSpecifier);
    }
    // The address tables are members of the map but not registers, so they must stay out of its
    // field list.
    EXPECT_FALSE(map.hasField("PWM_ADDRESSES"));
    EXPECT_FALSE(map.hasField("LED_ADDRESSES"));
}

TEST(Tw1Registers, OnlyTheTemperaturesAreSignedOnTheBoard) {
    const Brevank map;
    for (const auto& f : map.fields()) {
        // Chosen by name prefix, so a new field starting with "temperature" has to be signed and
        // one with another name unsigned.
        const bool temperature = f.name.starts_with("temperature");
        EXPECT_EQ(temperature ? ModbusTypes::INT_16BIT : ModbusTypes::U_INT_16BIT,
                  *f.modbusRegister->dataType)
            << f.name;
        if (temperature) {
            EXPECT_EQ(FormatSpecifier(Kordish::TEMPERATURE_IN_C), f.modbusRegister->formatSpecifier);
        }
        if (f.name.starts_with("tacho")) {
            EXPECT_EQ(FormatSpecifier(Kordish::SPEED_IN_RPM), f.modbusRegister->formatSpecifier);
        }
    }
    // With 28 one-register fields from address 0, this is the 25th. It keeps the default format,
    // being one of the 28 - 20 = 8 fields without a rule.
    EXPECT_EQ(24, *map.inclinometerStatus->address);
    EXPECT_TRUE(map.inclinometerStatus->formatSpecifier.isDefault());
}

TEST(Tw1Registers, MeterHoldingRegisterTypes) {
    const Kallivar map;
    for (const auto& f : map.fields()) {
        const ModbusTypes type = *f.modbusRegister->dataType;
        const std::string name(f.name);
        if (name == "timeZone") {
            EXPECT_EQ(ModbusTypes::INT_32BIT, type);
        } else if (name == "OCMF_ID" || name == "OCMF_TT" || name == "OCMF_CI") {
            EXPECT_EQ(ModbusTypes::STRING, type) << name;
        } else if (name == "signatureRaw" || name == "publicKey" || name == "outputMessageOcmf" ||
                   name == "systemTime") {
            EXPECT_EQ(ModbusTypes::BYTES, type) << name;
        } else {
            // Any field not named above lands here, so a new signed, text or raw one needs a
            // branch of its own.
            EXPECT_TRUE(type == ModbusTypes::U_INT_16BIT || type == ModbusTypes::U_INT_32BIT)
                << name;
        }
        // None lies in the input block the meter's hub polls.
        EXPECT_FALSE(block(16384, 30).contains(*f.modbusRegister->address)) << name;
    }
    // Lengths are in bytes: 40 are 20 registers, and 200 are 100 registers, the most one read
    // takes.
    EXPECT_EQ(40, *map.OCMF_ID->lengthInBytes);
    EXPECT_EQ(200, *map.outputMessageOcmf->lengthInBytes);
}

TEST(Tw1Registers, OnlyTheMetersFillerHasNoRule) {
    const Quelbrin map;
    for (const auto& f : map.fields()) {
        EXPECT_EQ(ModbusTypes::FLOAT_32BIT, *f.modbusRegister->dataType);
        // Compares two truths, so it fails both when the filler gains a rule and when another
        // field lacks one. That leaves 15 - 1 = 14 formatted fields.
        EXPECT_EQ(f.name == "skipBytes1", f.modbusRegister->formatSpecifier.isDefault()) << f.name;
    }
    EXPECT_EQ(FormatSpecifier(Ebbrun::IN_VOLT), map.voltage->formatSpecifier);
    EXPECT_EQ(FormatSpecifier(Ebbrun::IN_AMPERE), map.current->formatSpecifier);
    EXPECT_EQ(FormatSpecifier(Ebbrun::IN_WATT), map.chargingGunPower->formatSpecifier);
    EXPECT_EQ(FormatSpecifier(Ebbrun::TRANSFORM_TO_WATT_HOUR),
              map.importActiveEnergy->formatSpecifier);
}

TEST(Tw1Registers, TemperaturesAreCopiesOfTheCurrentValues) {
    Brevank map;
    // Before any reading the array still has four entries, all null.
    EXPECT_EQ((std::array<RegisterValue, 4>{}), map.getTemperatures());
    map.temperature1->value = 21.5;
    // This and the next value are -32768 and 32767 hundredths, the ends of the signed 16-bit
    // range.
    map.temperature2->value = -327.68;
    map.temperature3->value = 327.67;
    const auto temperatures = map.getTemperatures();
    // The fourth temperature was not set and stays null in its own place, so a position in the
    // array still tells which sensor it belongs to.
    EXPECT_EQ((std::array<RegisterValue, 4>{21.5, -327.68, 327.67, nullptr}), temperatures);
    // Changes the register after the array was taken; the array must keep 21.5.
    map.temperature1->value = 30.0;
    EXPECT_EQ(RegisterValue(21.5), temperatures[0]);
}

}  // namespace
}  // namespace utils
