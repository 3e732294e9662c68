// The chip drivers against the register models of the simulated board.
#include "board_i2c/RunOnLoop.hpp"

#include "hal/i2c/AsyncI2cAccess.hpp"
#include "sim/boards/SimBoard.hpp"
#include "utils/i2c/ADS1115Device.hpp"
#include "utils/i2c/BlockingI2cAccess.hpp"
#include "utils/i2c/MC24AA02E48Device.hpp"
#include "utils/i2c/PCA9634Device.hpp"

#include <gtest/gtest.h>

namespace boards::test {
namespace {

using hal::AsyncI2cAccess;

// The order of the members matters: access is built from loop and the board's bus, and both
// drivers from access. Members are built in the order of declaration and destroyed in reverse, so
// no driver outlives what it uses.
struct DriverBench {
    DriverBench()
        : board(sim::SimBoard::withDevices({{"0x50", "MC24AA02E48", true},
                                            {"0x48", "ADS1115", true},
                                            {"0x60", "PCA9634", true}},
                                           "fc:c2:3d:0a:1b:2c")),
          access(loop, board.bus, AsyncI2cAccess::Offload::Inline),
          pwm(access, 0x60),
          adc(access, 0x48) {}
    framework::Loop loop{framework::Loop::Mode::Virtual};
    sim::SimBoard board;
    AsyncI2cAccess access;
    utils::PCA9634Device pwm;
    utils::ADS1115Device adc;
    // Gives the register model behind the driver, so a test can compare what the driver reports
    // with what the chip holds.
    sim::SimPCA9634& pwmChip() { return *board.pwmControllers.at(0x60); }
    sim::SimADS1115& adcChip() { return *board.converters.at(0x48); }
};

TEST(PCA9634Device, ResetWakesTheOscillatorOfAChipThatPoweredUpAsleep) {
    DriverBench bench;
    EXPECT_EQ(bench.pwmChip().reg(sim::SimPCA9634::MODE1) & 0x10, 0x10);
    // A new PCA9634 driver counts as not functional until its first reset, unlike the ADS1115
    // driver, which starts out functional.
    EXPECT_FALSE(bench.pwm.isFunctional());
    runOnLoop(bench.loop, bench.pwm.reset());
    EXPECT_TRUE(bench.pwm.isFunctional());
    EXPECT_EQ(bench.pwmChip().reg(sim::SimPCA9634::MODE1), 0x01);
    EXPECT_EQ(bench.pwmChip().reg(sim::SimPCA9634::MODE2), 0x05);
}

TEST(PCA9634Device, DutyCyclesGiveTheDataSheetsRegisterValues) {
    DriverBench bench;
    runOnLoop(bench.loop, bench.pwm.reset());
    // The expected value is percent * 256 / 100, rounded: 33 % is 84.48, so 84 or 0x54, and 1 % is
    // 2.56, so 3. 100 % would be 256, which does not fit a byte, so it becomes 0xff together with
    // the state "fully on". Channel 1 goes from 100 to 99 and back to 100 to show that the LEDOUT
    // state changes in both directions.
    struct Case {
        int channel, percent;
        std::uint8_t pwm;
        int ledState;  // LEDOUT: 0 off, 1 fully on, 2 individual PWM
    } cases[] = {{0, 0, 0x00, 0}, {1, 100, 0xff, 1}, {2, 50, 0x80, 2}, {3, 25, 0x40, 2},
                 {0, 1, 0x03, 2}, {1, 99, 0xfd, 2},  {2, 75, 0xc0, 2}, {3, 33, 0x54, 2},
                 {1, 100, 0xff, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE("channel " + std::to_string(c.channel) + " at " + std::to_string(c.percent) + "%");
        const bool verified = runOnLoop(bench.loop, bench.pwm.setAndVerifyDutyCycle(c.channel, c.percent));
        EXPECT_TRUE(verified);
        EXPECT_EQ(bench.pwmChip().reg(static_cast<std::uint8_t>(sim::SimPCA9634::PWM0 + c.channel)), c.pwm);
        EXPECT_EQ(bench.pwmChip().ledState(c.channel), c.ledState);
        EXPECT_EQ(runOnLoop(bench.loop, bench.pwm.getDutyCycle(c.channel)), c.percent);
    }
    // Each output has its own two bits of LEDOUT0; LEDOUT1 (outputs 4..7) is untouched.
    EXPECT_EQ(bench.pwmChip().reg(sim::SimPCA9634::LEDOUT0), 0b10'10'01'10);
    EXPECT_EQ(bench.pwmChip().reg(sim::SimPCA9634::LEDOUT1), 0x00);
}

TEST(PCA9634Device, EveryPercentComesBackAsWritten) {
    // One percent is 2.56 register steps, so neighbouring percentages never share a register value
    // and rounding back is exact: 99 becomes 253, which is 98.8 and rounds to 99.
    for (int percent = 0; percent <= 100; ++percent) {
        SCOPED_TRACE(percent);
        EXPECT_EQ(utils::PCA9634Device::registerToDutyCycle(utils::PCA9634Device::dutyCycleToRegister(percent)),
                  percent);
    }
    EXPECT_THROW(utils::PCA9634Device::dutyCycleToRegister(101), std::out_of_range);
    EXPECT_THROW(utils::PCA9634Device::dutyCycleToRegister(-1), std::out_of_range);
}

TEST(PCA9634Device, AChipThatStopsAnsweringIsNoLongerFunctional) {
    DriverBench bench;
    runOnLoop(bench.loop, bench.pwm.reset());
    bench.board.bus->setAnswering(0x60, false);
    EXPECT_THROW(runOnLoop(bench.loop, bench.pwm.getDutyCycle(0)), hal::I2cError);
    EXPECT_FALSE(bench.pwm.isFunctional());
    // A reset against a silent chip throws as well, so it cannot make the driver look functional
    // by mistake.
    EXPECT_THROW(runOnLoop(bench.loop, bench.pwm.reset()), hal::I2cError);
    // It answers again after a power cycle: asleep, until the reset.
    bench.pwmChip().powerCycle();
    bench.board.bus->setAnswering(0x60, true);
    runOnLoop(bench.loop, bench.pwm.reset());
    EXPECT_TRUE(bench.pwm.isFunctional());
    EXPECT_EQ(bench.pwmChip().reg(sim::SimPCA9634::MODE1) & 0x10, 0);
}

TEST(ADS1115Device, ChannelsAreConvertedSingleEndedInContinuousModeThenStopped) {
    DriverBench bench;
    // A negative value and the largest positive one show that the result is read as a signed
    // 16-bit number.
    const std::int16_t inputs[4] = {1200, -35, 32767, 0};
    for (int channel = 0; channel < 4; ++channel) bench.adcChip().setInput(channel, inputs[channel]);
    // The top hexadecimal digit selects the input measured against ground, 4 for channel 0 up to 7
    // for channel 3; the rest stays the same, with the MODE bit 0x0100 clear for continuous
    // conversion.
    const std::uint16_t configs[4] = {0x4283, 0x5283, 0x6283, 0x7283};
    for (int channel = 0; channel < 4; ++channel) {
        SCOPED_TRACE(channel);
        runOnLoop(bench.loop, bench.adc.startAdc(channel));
        EXPECT_EQ(bench.adcChip().configWrites().back(), configs[channel]);
        runOnLoop(bench.loop, bench.adc.stopAdc());
        // Single-shot mode, no new conversion started: MODE set, OS not written.
        EXPECT_EQ(bench.adcChip().configWrites().back(), configs[channel] | 0x0100);
        // Read after the stop on purpose: the converter keeps its last result, so stopping it
        // first loses nothing and no later conversion can overwrite the value.
        EXPECT_EQ(runOnLoop(bench.loop, bench.adc.getLastResult()), inputs[channel]);
    }
    EXPECT_THROW(runOnLoop(bench.loop, bench.adc.startAdc(4)), std::out_of_range);
}

TEST(ADS1115Device, ResetPowersTheConverterDownAndAFailureNeedsIt) {
    DriverBench bench;
    EXPECT_TRUE(bench.adc.isFunctional());
    bench.board.bus->setAnswering(0x48, false);
    EXPECT_THROW(runOnLoop(bench.loop, bench.adc.startAdc(1)), hal::I2cError);
    EXPECT_FALSE(bench.adc.isFunctional());
    // The chip must answer again before the reset, since the reset itself writes to the config
    // register.
    bench.board.bus->setAnswering(0x48, true);
    runOnLoop(bench.loop, bench.adc.reset());
    EXPECT_TRUE(bench.adc.isFunctional());
    EXPECT_EQ(bench.adcChip().configWrites().back(), utils::ADS1115Device::POWER_DOWN);
}

TEST(MC24AA02E48Device, PresenceReadsTheNodeAddressAtFA) {
    DriverBench bench;
    utils::BlockingI2cAccess blocking(*bench.board.bus);
    auto [present, info, raw] = utils::MC24AA02E48Device::isPresent(blocking, 0x50);
    EXPECT_TRUE(present);
    EXPECT_EQ(utils::MC24AA02E48Device::mac2str(raw), "fc:c2:3d:0a:1b:2c");
    // A copy taken here, before the transfers further down add to the list. The probe is a single
    // transfer that writes the register pointer and reads six bytes.
    const auto transfers = bench.board.bus->transfers();
    ASSERT_EQ(transfers.size(), 1u);
    EXPECT_EQ(transfers[0].write, std::vector<std::uint8_t>{0xfa});
    EXPECT_EQ(transfers[0].readCount, 6u);
    // The node address lies in the write-protected half.
    const std::uint8_t write[] = {0xfa, 0, 0, 0, 0, 0, 0};
    bench.board.bus->transfer(0x50, write, 0);
    EXPECT_EQ(bench.board.eeproms.at(0x50)->byte(0xfa), 0xfc);
    utils::MC24AA02E48Device eeprom(bench.access, 0x50);
    const auto eui = runOnLoop(bench.loop, eeprom.readEui48());
    EXPECT_EQ(eui[5], 0x2c);
    bench.board.bus->setAnswering(0x50, false);
    auto [absent, absentInfo, absentRaw] = utils::MC24AA02E48Device::isPresent(blocking, 0x50);
    EXPECT_FALSE(absent);
}

}  // namespace
}  // namespace boards::test
