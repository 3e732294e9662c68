// The process's I2C controller, the PCA9685 driver and the PWM output drivers on the simulated
// board.
#include "board_i2c/RunOnLoop.hpp"

#include "framework/config/Config.hpp"
#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"
#include "sim/boards/SimBoard.hpp"
#include "support/ScratchDir.hpp"
#include "utils/i2c/I2CController.hpp"
#include "utils/i2c/PCA9685Device.hpp"
#include "utils/pwm/PwmOutputDriver.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace boards::test {
namespace {

// Collects the text of each log record for the tests to compare. Both methods take the mutex, so
// records may arrive from another thread while a test reads.
struct Lines : framework::LogHandler {
    void handle(const framework::LogRecord& r) override {
        std::lock_guard lock(mutex);
        // Stores a string of its own, so the line stays valid after the record is gone.
        texts.emplace_back(r.text);
    }
    std::vector<std::string> snapshot() {
        // The copy is finished before the lock is released, so callers can go through it while
        // logging continues.
        std::lock_guard lock(mutex);
        return texts;
    }
    std::mutex mutex;
    std::vector<std::string> texts;
};

struct LoggedBench {
    explicit LoggedBench(std::vector<init::I2cDevice> devices)
        : board(sim::SimBoard::withDevices(devices)) {
        logger->addHandler(lines);
    }
    // The logger is obtained by name and may outlive the bench. Left in place, the handler would
    // go on collecting lines from later users of that logger.
    ~LoggedBench() { logger->removeHandler(lines); }
    framework::Loop loop{framework::Loop::Mode::Virtual};
    sim::SimBoard board;
    std::shared_ptr<framework::Logger> logger = framework::getLogger("I2cTestWarnings");
    std::shared_ptr<Lines> lines = std::make_shared<Lines>();
};

TEST(I2CController, LaterComponentsReachTheSameControllerWithoutArgumentsWhileItLives) {
    // No controller may be alive at this point, so earlier tests in the process must have
    // destroyed theirs. Without one, the constructor without arguments has nothing to reach and
    // throws.
    EXPECT_FALSE(utils::I2CController::exists());
    EXPECT_THROW(utils::I2CController{}, std::logic_error);
    LoggedBench bench({{"0x50", "MC24AA02E48", true}});
    {
        utils::I2CController created(bench.loop, bench.board.bus,
                                     hal::AsyncI2cAccess::Offload::Inline, bench.logger);
        utils::I2CController reached;
        // The addresses are compared to show that the second object is a way to the first one's
        // access, not a second access to the same bus.
        EXPECT_EQ(&reached.access(), &created.access());
        EXPECT_EQ(&reached.loop(), &bench.loop);
        // A second controller (another root in this test process) takes over.
        auto other = std::make_unique<utils::I2CController>(
            bench.loop, bench.board.bus, hal::AsyncI2cAccess::Offload::Inline, bench.logger);
        // The controller created last is the one reached, even though the first is still alive.
        EXPECT_EQ(&utils::I2CController().access(), &other->access());
    }
    // All of them ended with the block, so the process is back to having none, which the other
    // tests here rely on when they create their own.
    EXPECT_FALSE(utils::I2CController::exists());
}

TEST(I2CController, ADeviceThatStopsAnsweringIsOneWarningAndOneLineWhenItAnswersAgain) {
    LoggedBench bench({{"0x50", "MC24AA02E48", true}});
    utils::I2CController controller(bench.loop, bench.board.bus,
                                    hal::AsyncI2cAccess::Offload::Inline, bench.logger);
    auto read = [&] {
        // Goes through the controller's access and not straight to the bus, because the warnings
        // are expected from there. A failed transfer is returned as a result and not thrown.
        return runOnLoop(bench.loop, controller.access().transfer(0x50, {0xFA}, 6)).ok();
    };
    EXPECT_TRUE(read());
    bench.board.bus->setAnswering(0x50, false);
    EXPECT_FALSE(read());
    EXPECT_FALSE(read());
    // There is no chip at 0x51. Its warning must appear although 0x50 is already known to be
    // silent, so the state is kept per address.
    EXPECT_FALSE(runOnLoop(bench.loop, controller.access().transfer(0x51, {0x00}, 1)).ok());
    bench.board.bus->setAnswering(0x50, true);
    EXPECT_TRUE(read());
    EXPECT_TRUE(read());
    const auto lines = bench.lines->snapshot();
    // Six transfers leave three lines: the first failure of 0x50, the failure of 0x51, and the
    // first success of 0x50 after its failures. The repeated failure and the repeated success add
    // nothing.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].rfind("I2C device 0x50: ", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1].rfind("I2C device 0x51: ", 0), 0u) << lines[1];
    EXPECT_EQ(lines[2], "I2C device 0x50 answers again");
}

TEST(PCA9685Device, RegistersOfTheDataSheet) {
    // 25 MHz / 819200 is 30.52, less 1 is 29.52, rounded to 30. For 1526 Hz the result is just
    // under 3, and for 1 Hz it is about 6102, which is limited to 255, the most the register can
    // hold.
    EXPECT_EQ(utils::PCA9685Device::prescaleFor(200.0), 30);  // 25 MHz / (4096 * 200) - 1
    EXPECT_EQ(utils::PCA9685Device::prescaleFor(1526.0), 3);  // the chip's highest frequency
    EXPECT_EQ(utils::PCA9685Device::prescaleFor(1.0), 255);   // below its lowest
    struct Case {
        int percent;
        // Low and high byte of the switch-on count, then of the switch-off count, out of 4096. 50
        // % is 2048 or 0x0800, and 1 % is 40.96, so 41 or 0x29. The two ends use the flag 0x10 in
        // a high byte: in the second byte for fully on, in the fourth for fully off.
        std::array<std::uint8_t, 4> registers;
    } cases[] = {{0, {0, 0, 0, 0x10}},
                 {100, {0, 0x10, 0, 0}},
                 {50, {0, 0, 0x00, 0x08}},
                 {1, {0, 0, 0x29, 0x00}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.percent);
        EXPECT_EQ(utils::PCA9685Device::channelRegisters(c.percent), c.registers);
        EXPECT_EQ(utils::PCA9685Device::dutyCycleOf(c.registers), c.percent);
    }
    EXPECT_THROW(utils::PCA9685Device::channelRegisters(101), std::out_of_range);
}

// Adds a config store and a controller to the logged bench. The base is built first, so loop,
// board and logger exist when the controller takes them. createDrivers is given no bus, so the
// controller has to be alive for the drivers to work.
struct PwmBench : LoggedBench {
    PwmBench() : LoggedBench({{"0x40", "PCA9685", true}}) {}
    std::unique_ptr<framework::Config> store(const nlohmann::ordered_json& values) {
        auto config = std::make_unique<framework::Config>(loop, framework::Role::CHARGEBOX,
                                                          dir / "chargebox.json");
        for (auto it = values.begin(); it != values.end(); ++it) config->setValue(it.key(), *it);
        return config;
    }
    std::vector<std::uint8_t> chipRegisters(std::uint8_t reg, std::size_t count) {
        // Reads from the bus directly, past the controller, so looking at the chip neither adds
        // log lines nor depends on the code under test.
        return board.bus->transfer(0x40, std::vector<std::uint8_t>{reg}, count).data;
    }
    testsupport::ScratchDir dir{"pwm-test"};
    utils::I2CController controller{loop, board.bus, hal::AsyncI2cAccess::Offload::Inline, logger};
};

TEST(PwmOutputDriver, DriversForTheTypesOutputsSetTheChipUpAndKeepTheDutyCycle) {
    PwmBench bench;
    // Output2 has no duty cycle set, Output5 has one, Output0 belongs to another type and Output20
    // does not exist on the chip, so two drivers are expected.
    auto config = bench.store({{"System/PWM/Output2/Source", "RetractorLock"},
                               {"System/PWM/Output5/Source", "RetractorLock"},
                               {"System/PWM/Output5/DutyCycle", 25},
                               {"System/PWM/Output0/Source", "DiodeOutput0"},
                               {"System/PWM/Output20/Source", "RetractorLock"}});
    const auto drivers = utils::PwmOutputDriver::createDrivers(
        bench.board.bus ? std::vector<init::I2cDevice>{{"0x40", "PCA9685", true}}
                        : std::vector<init::I2cDevice>{},
        *config, bench.logger, utils::PwmOutputType::RETRACTOR_LOCK);
    ASSERT_EQ(drivers.size(), 2u);
    EXPECT_EQ(drivers[0]->channel(), 2);
    // Without a stored duty cycle the output is fully on.
    EXPECT_EQ(drivers[0]->dutyCycle(), 100);
    EXPECT_EQ(drivers[1]->dutyCycle(), 25);
    // Channel 20 is no channel of the chip: one error line.
    EXPECT_EQ(bench.lines->snapshot().size(), 1u);
    // Lets the loop run the drivers' work; the chip's registers are looked at only after that.
    bench.loop.advance(0.1);
    // Reads MODE1 and MODE2 in one transfer. In 0x21 the sleep bit 0x10 is clear, so the chip is
    // running, and 0x20 lets the register address move on by itself between bytes.
    EXPECT_EQ(bench.chipRegisters(utils::PCA9685Device::MODE1, 2),
              (std::vector<std::uint8_t>{0x21, 0x04}));
    EXPECT_EQ(bench.chipRegisters(utils::PCA9685Device::PRE_SCALE, 1),
              std::vector<std::uint8_t>{30});
    // A channel has four registers starting at 0x06, so channel 2 begins at 0x0E and channel 5 at
    // 0x1A. 25 % of 4096 is 1024, or 0x0400, which gives the last two bytes of channel 5.
    EXPECT_EQ(bench.chipRegisters(0x06 + 4 * 2, 4), (std::vector<std::uint8_t>{0, 0x10, 0, 0}));
    EXPECT_EQ(bench.chipRegisters(0x06 + 4 * 5, 4), (std::vector<std::uint8_t>{0, 0, 0x00, 0x04}));
    // The chip loses power: within a check interval the outputs are back.
    bench.board.registerDevices.at(0x40)->powerCycle();
    // Nothing tells the drivers about the power loss; they have to notice it by themselves at
    // their periodic check.
    bench.loop.advance(utils::PwmOutputDriver::CHECK_INTERVAL);
    EXPECT_EQ(bench.chipRegisters(0x06 + 4 * 2, 4), (std::vector<std::uint8_t>{0, 0x10, 0, 0}));
    EXPECT_EQ(bench.chipRegisters(0x06 + 4 * 5, 4), (std::vector<std::uint8_t>{0, 0, 0x00, 0x04}));
}

TEST(PwmOutputDriver, AChipThatStopsAnsweringIsOneErrorUntilItWorksAgain) {
    PwmBench bench;
    auto config = bench.store({{"System/PWM/Output1/Source", "RetractorLock"}});
    const auto drivers = utils::PwmOutputDriver::createDrivers(
        {{"0x40", "PCA9685", true}}, *config, bench.logger, utils::PwmOutputType::RETRACTOR_LOCK);
    ASSERT_EQ(drivers.size(), 1u);
    bench.loop.advance(0.1);
    bench.board.bus->setAnswering(0x40, false);
    // Besides going silent, the chip loses its registers, so answering again is not enough and it
    // has to be set up from the start.
    bench.board.registerDevices.at(0x40)->powerCycle();
    // Long enough for several failed checks, so that an error per check would show up as more than
    // one line.
    bench.loop.advance(3 * utils::PwmOutputDriver::CHECK_INTERVAL);
    bench.board.bus->setAnswering(0x40, true);
    bench.loop.advance(utils::PwmOutputDriver::CHECK_INTERVAL);
    int errors = 0, recovered = 0;
    for (const auto& line : bench.lines->snapshot()) {
        // The comparison counts as 0 or 1. The colon in the prefix keeps the "works again" line
        // from being counted as an error.
        errors += line.rfind("PWM output Output1: ", 0) == 0;
        recovered += line == "PWM output Output1 works again";
    }
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(recovered, 1);
    // The chip was set up anew, not only its channel.
    EXPECT_EQ(bench.chipRegisters(utils::PCA9685Device::PRE_SCALE, 1),
              std::vector<std::uint8_t>{30});
    EXPECT_EQ(bench.chipRegisters(0x06 + 4 * 1, 4), (std::vector<std::uint8_t>{0, 0x10, 0, 0}));
}

TEST(PwmOutputDriver, WithoutAWorkingPwmChipThereAreNoDrivers) {
    PwmBench bench;
    auto config = bench.store({{"System/PWM/Output1/Source", "RetractorLock"}});
    // A chip that is not listed and one that is listed as not working are treated alike: no
    // drivers, and one line for each call.
    for (const auto& found : {std::vector<init::I2cDevice>{},
                              std::vector<init::I2cDevice>{{"0x40", "PCA9685", false}}}) {
        EXPECT_TRUE(utils::PwmOutputDriver::createDrivers(found, *config, bench.logger,
                                                          utils::PwmOutputType::RETRACTOR_LOCK)
                        .empty());
    }
    // The parentheses make a vector of two equal strings, one for each of the two calls above.
    EXPECT_EQ(bench.lines->snapshot(),
              (std::vector<std::string>(2, "PWM outputs: I2C device PCA9685 not found")));
}

}  // namespace
}  // namespace boards::test
