/*
 * Checks the record that describes a board at start-up, and the small helpers that identify I2C
 * devices. The record tests build it from a board kind and revision, or from named fields, and
 * look at what the remaining fields hold. The probe tests run device kinds against a fake bus
 * whose registers the test fills, so a kind's verdict depends only on the bytes placed there.
 */
#include "init/Belcove.hpp"
#include "init/LTR329ALS01.hpp"
#include "init/MC24AA02E48.hpp"

#include <gtest/gtest.h>

#include <map>

namespace {

using init::Belcove;
using init::MainBoardType;

// Reduces the kinds to their names, so a whole probe list can be compared in order and a mismatch
// prints readable text.
std::vector<std::string> kindNames(const std::vector<init::I2CDeviceKind>& kinds) {
    std::vector<std::string> names;
    for (auto kind : kinds) names.emplace_back(kind->name());
    return names;
}

TEST(BelcoveTest, BoardKindAndRevisionAloneGiveTheDefaults) {
    Belcove info{MainBoardType::CONTROLLER, 3};
    EXPECT_EQ(info.mainBoardType, MainBoardType::CONTROLLER);
    EXPECT_EQ(info.boardRevision, 3);
    EXPECT_TRUE(info.loggerEntries.empty());
    EXPECT_TRUE(info.warningLoggerEntries.empty());
    EXPECT_FALSE(info.somInfo.has_value());
    EXPECT_EQ(info.eth0MacAddress, init::DEFAULT_MAIN_BOARD_MAC);
    EXPECT_EQ(info.basePlug, nullptr);
    EXPECT_TRUE(info.initializedPlugs.empty());
    EXPECT_TRUE(info.pelkiFirmwareVersions.empty());
    EXPECT_TRUE(info.foundI2cDevices.empty());
    EXPECT_TRUE(info.initializedQcaDevices.empty());
    EXPECT_TRUE(info.foundEnergyMeters.empty());
    EXPECT_EQ(info.cableDetectionValue, 0);
}

TEST(BelcoveTest, DefaultProbeListHoldsTheFiveKindsInOrder) {
    Belcove info{MainBoardType::UNKNOWN, 0};
    EXPECT_EQ(
        kindNames(info.potentialI2cDevices),
        (std::vector<std::string>{"MC24AA02E48", "PCA9685", "PCA9634", "ADS1115", "LTR329ALS01"}));
}

TEST(BelcoveTest, RecordsShareNoListOrMap) {
    Belcove first{MainBoardType::BASE, 1};
    first.loggerEntries.push_back("Found Plugs: Plug0");
    first.foundI2cDevices.push_back({.address = "0x50", .type = "MC24AA02E48", .isWorking = true});
    first.pelkiFirmwareVersions["0x13"] = "1.2.3";
    // Replaces the list in the first record only; the second must still get all five kinds, so the
    // defaults are built anew for each record.
    first.potentialI2cDevices = {init::MC24AA02E48::kind()};

    Belcove second{MainBoardType::BASE, 1};
    EXPECT_TRUE(second.loggerEntries.empty());
    EXPECT_TRUE(second.foundI2cDevices.empty());
    EXPECT_TRUE(second.pelkiFirmwareVersions.empty());
    EXPECT_EQ(second.potentialI2cDevices.size(), 5u);
}

TEST(BelcoveTest, FieldsCanBeGivenByName) {
    // Designated initializers must follow the order in which the fields are declared; those left
    // out keep their defaults.
    Belcove info{.mainBoardType = MainBoardType::DISPLAY,
                 .boardRevision = 2,
                 .eth0MacAddress = "02:00:00:00:00:01",
                 .cableDetectionValue = 1023};
    EXPECT_EQ(info.eth0MacAddress, "02:00:00:00:00:01");
    EXPECT_EQ(info.cableDetectionValue, 1023);
    EXPECT_TRUE(info.loggerEntries.empty());
}

TEST(BelcoveTest, PredefinedBasePlugRecordsAreFreshObjects) {
    auto a = domain::CCS3PlugData();
    auto b = domain::CCS3PlugData();
    // Compares the two handles, not their contents: each call must make a new object, or the
    // renaming below would show in every later user of the record.
    ASSERT_NE(a, b);
    a->name = "changed";
    EXPECT_EQ(b->name, "CCS3");
    EXPECT_EQ(domain::AC1PlugData()->plugType, "AC");
}

TEST(I2cDeviceTest, AddressTextIsLowerCaseHexWithoutLeadingZeros) {
    EXPECT_EQ(init::I2cDevice::addressText(0x50), "0x50");
    // The text is not padded to two digits, unlike the bytes of a MAC address in mac2str.
    EXPECT_EQ(init::I2cDevice::addressText(0x09), "0x9");
    EXPECT_EQ(init::I2cDevice::addressText(0x4A), "0x4a");
}

// A bus whose answers are keyed by device address and register. A pair that was not filled in
// gives nullopt, which plays a device that does not answer.
class FakeBus : public init::I2cBusAccess {
  public:
    std::map<std::pair<int, int>, std::vector<std::uint8_t>> registers;
    std::optional<std::vector<std::uint8_t>> read(int address, std::uint8_t reg,
                                                  std::size_t count) override {
        auto it = registers.find({address, reg});
        if (it == registers.end()) return std::nullopt;
        auto data = it->second;
        // Cuts a longer answer to the requested count but never pads a shorter one, so a kind
        // under test sees a short read as short.
        data.resize(std::min(count, data.size()));
        return data;
    }
};

TEST(I2cProbeTest, EepromGivesItsMacAddress) {
    FakeBus bus;
    bus.registers[{0x50, 0xFA}] = {0x00, 0x04, 0xA3, 0x1B, 0x2C, 0xFF};
    auto kind = init::MC24AA02E48::kind();
    // Probes at the kind's own default address. The bytes were placed at 0x50, so the test also
    // fails if that default changes.
    auto [present, info, raw] = kind->isPresent(bus, kind->getDeviceInfo().second);
    EXPECT_TRUE(present);
    EXPECT_EQ(info, "00:04:a3:1b:2c:ff");
    EXPECT_EQ(raw.size(), 6u);
}

// Walks through the ways a probe can fail: no answer at all, two bytes where six are needed, and a
// full answer with the wrong identity (0x51). The same register holding 0xA0 is then accepted, so
// the refusal came from the value.
TEST(I2cProbeTest, SilentOrForeignDeviceIsNotPresent) {
    FakeBus bus;
    EXPECT_FALSE(std::get<0>(init::MC24AA02E48::kind()->isPresent(bus, 0x50)));
    bus.registers[{0x50, 0xFA}] = {0x00, 0x04};  // short answer
    EXPECT_FALSE(std::get<0>(init::MC24AA02E48::kind()->isPresent(bus, 0x50)));
    bus.registers[{0x29, 0x86}] = {0x51};  // wrong part id
    EXPECT_FALSE(std::get<0>(init::LTR329ALS01::kind()->isPresent(bus, 0x29)));
    bus.registers[{0x29, 0x86}] = {0xA0};
    EXPECT_TRUE(std::get<0>(init::LTR329ALS01::kind()->isPresent(bus, 0x29)));
}

// Any other length gives an empty text rather than a partial address; three bytes are the example
// here.
TEST(I2cProbeTest, Mac2strNeedsSixBytes) {
    EXPECT_EQ(init::mac2str({1, 2, 3}), "");
    EXPECT_EQ(init::mac2str({0xde, 0xad, 0xbe, 0xef, 0x00, 0x01}), "de:ad:be:ef:00:01");
}

}  // namespace
