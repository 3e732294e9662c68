/*
 * Checks the extension temperature control from chip detection to readings in degrees Celsius.
 * Settings under System/ExtensionTemp decide which sensors are read, and startReadTask then fills
 * temperatures() on every pass, from a callback in one test and from a simulated ADS1115 in
 * others. The clock is virtual, so passes happen only while a test runs the loop with runReady or
 * advance. Settings are written before the control is built from them.
 */
#include "utils/extensiontemp/ExtensionTempControl.hpp"

#include "framework/async/Loop.hpp"
#include "framework/config/Config.hpp"
#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"
#include "init/Belcove.hpp"
#include "sim/boards/SimBoard.hpp"
#include "utils/i2c/I2CController.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// Keeps the texts of records at exactly the Error level, so the counts compared below are numbers
// of errors alone.
struct Errors : framework::LogHandler {
    void handle(const framework::LogRecord& r) override {
        if (r.level == framework::LogLevel::Error) texts.emplace_back(r.text);
    }
    std::vector<std::string> texts;
};

struct ExtensionTemp : ::testing::Test {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    // The process id keeps test processes that run at the same time from sharing one settings
    // file.
    fs::path file = fs::temp_directory_path() / ("exttemp-" + std::to_string(::getpid()) + ".json");
    std::unique_ptr<framework::Config> config;
    void SetUp() override {
        // A file left behind under the same process id would otherwise bring its settings into
        // this test.
        fs::remove(file);
        config = std::make_unique<framework::Config>(loop, framework::Role::CHARGEBOX, file);
    }
    void TearDown() override {
        // The config is destroyed before its file is removed and while the loop it was given still
        // exists.
        config.reset();
        fs::remove(file);
    }
};

}  // namespace

TEST_F(ExtensionTemp, CheckHoldsOnlyWhenTheNeededChipsWereFound) {
    auto logger = framework::getLogger("ExtensionTempCheck");
    auto errors = std::make_shared<Errors>();
    logger->addHandler(errors);
    struct Case {
        const char* name;
        std::vector<std::string> chips;
        bool available;
        std::size_t reports;
    };
    // Each needed chip that is missing gives its own report: with PCA9685 in place of PCA9634
    // there is one, with an empty list there are two. The additional MC24AA02E48 changes nothing.
    for (const auto& c : {Case{"both chips", {"MC24AA02E48", "ADS1115", "PCA9634"}, true, 0},
                          Case{"no PWM outputs", {"ADS1115", "PCA9685"}, false, 1},
                          Case{"nothing found", {}, false, 2}}) {
        SCOPED_TRACE(c.name);
        // The cases share one handler; without clearing, the last case would count 1 + 2 = 3
        // reports.
        errors->texts.clear();
        init::Belcove info{init::MainBoardType::CONTROLLER, 1};
        for (const auto& chip : c.chips)
            info.foundI2cDevices.push_back({.address = "0x48", .type = chip, .isWorking = true});
        EXPECT_EQ(utils::ExtensionTempControl::checkExtensionIOsAvailable(info, *config, *logger),
                  c.available);
        EXPECT_EQ(errors->texts.size(), c.reports);
    }
    logger->removeHandler(errors);
}

TEST_F(ExtensionTemp, ReadTaskReadsEveryConfiguredSensorPeriodically) {
    config->setValue("System/ExtensionTemp/Enable", true);
    // Sensor2 and Sensor3 get a Signal and no Type, which is enough for them to be read.
    config->setValue("System/ExtensionTemp/Sensor2/Signal", "Plug1");
    config->setValue("System/ExtensionTemp/Sensor3/Signal", "PowerUnit");
    config->setValue("System/ExtensionTemp/Sensor1/Type", "None");
    int reads = 0;
    // The callback supplies the temperatures, so the list of found devices can stay empty.
    utils::ExtensionTempControl control(
        loop, *config, {}, [&](const std::string& sensor) -> boost::asio::awaitable<double> {
            ++reads;
            co_return sensor == "Sensor2" ? 31.5 : 40.0;
        });
    // A sensor of type "None" is not read.
    EXPECT_EQ(control.sensors(), (std::vector<std::string>{"Sensor2", "Sensor3"}));
    control.startReadTask();
    EXPECT_EQ(reads, 0);  // on the loop's next turn
    loop.runReady();
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(control.temperatures().at("Sensor2"), 31.5);
    loop.advance(utils::ExtensionTempControl::READ_INTERVAL_S * 3);
    // One pass at the start and three more in three intervals, with two sensors each: 2 + 3 * 2 =
    // 8.
    EXPECT_EQ(reads, 8);
}

// What a simulated converter is set to, read back through the board's path, is the
// temperature asked for: for every NTC sensor, at its own input.
TEST_F(ExtensionTemp, TheInputsOfATemperatureReadBackAsIt) {
    config->setValue("System/ExtensionTemp/Sensor0/Type", "NTC B3988-R10000");
    config->setValue("System/ExtensionTemp/Sensor2/Type", "NTC B3435-R47000");
    config->setValue("System/ExtensionTemp/Sensor3/Type", "PT1000");
    config->setValue("System/ExtensionTemp/Sensor7/Type", "NTC B3988-R10000");
    const std::vector<init::I2cDevice> found = {{"0x48", "ADS1115", true}};
    auto board = sim::SimBoard::withDevices(found);
    utils::I2CController controller(loop, board.bus, hal::AsyncI2cAccess::Offload::Inline,
                                    framework::getLogger("ExtensionTempWarnings"));
    utils::ExtensionTempControl control(loop, *config, found);
    for (const double celsius : {25.0, -20.0, 60.0}) {
        SCOPED_TRACE(celsius);
        const auto inputs = control.inputsAt(celsius);
        // ASSERT ends the test on any other size, because the next lines index both elements. The
        // converter has inputs 0 to 3, so Sensor7 lies past them.
        ASSERT_EQ(inputs.size(), 2u);  // no converter input for PT1000 and Sensor7
        EXPECT_EQ(inputs[0].first, 0);
        EXPECT_EQ(inputs[1].first, 2);
        if (celsius == 25.0) {
            // At 25 °C the 10 kOhm thermistor equals the pull-up and the divider gives half of 3.3
            // V; at 0.125 mV per count, 1.65 / 0.000125 = 13200.
            EXPECT_EQ(inputs[0].second, 13200);  // 1.65 V
        }
        // The counts are set before the loop advances, so the pass within the next interval
        // converts the new ones. Rounding to whole counts fits the 0.05 tolerance: near 25 °C one
        // count is about 0.003 °C.
        for (const auto& [input, counts] : inputs)
            board.converters.at(0x48)->setInput(input, counts);
        control.startReadTask();
        loop.advance(utils::ExtensionTempControl::READ_INTERVAL_S);
        EXPECT_NEAR(control.temperatures().at("Sensor0"), celsius, 0.05);
        EXPECT_NEAR(control.temperatures().at("Sensor2"), celsius, 0.05);
    }
}

// The type text carries beta and the resistance at 25 °C, and celsiusAt goes from voltage to
// resistance to temperature. For 1.1 V: 10000 * 1.1 / (3.3 - 1.1) = 5000 ohms, 1/T = 1/298.15 +
// ln(0.5)/3988, so T is about 314.4 K or 41.3 °C.
TEST(NtcSensor, TypeTextAndTheDividersVoltage) {
    const auto ntc = utils::NtcSensor::fromType("NTC B3988-R10000");
    ASSERT_TRUE(ntc);
    EXPECT_EQ(ntc->beta, 3988.0);
    EXPECT_EQ(ntc->ohmsAt25, 10000.0);
    // Text without both numbers, or with 0 ohms, yields no sensor; the ratio to the resistance at
    // 25 °C needs a nonzero divisor.
    for (const char* type :
         {"None", "", "NTC B3988", "NTC B-R10000", "NTC Bx-R1", "PT1000", "NTC B3988-R0"})
        EXPECT_FALSE(utils::NtcSensor::fromType(type)) << type;
    struct Case {
        double volts;
        std::optional<double> celsius;
    } cases[] = {
        {1.65, 25.0},         // the thermistor equals the pull-up
        {1.1, 41.3},          // 5 kOhm
        {2.2, 10.3},          // 20 kOhm
        {0.0, std::nullopt},  // shorted
        {3.3, std::nullopt},  // open
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.volts);
        const auto celsius = ntc->celsiusAt(c.volts);
        // ASSERT rather than EXPECT, so that an empty result is not dereferenced below.
        ASSERT_EQ(celsius.has_value(), c.celsius.has_value());
        if (c.celsius) {
            EXPECT_NEAR(*celsius, *c.celsius, 0.1);
        }
    }
}

TEST_F(ExtensionTemp, WithoutASourceTheBoardsConverterIsRead) {
    config->setValue("System/ExtensionTemp/Sensor1/Type", "NTC B3988-R10000");
    config->setValue("System/ExtensionTemp/Sensor3/Type", "NTC B3988-R10000");
    config->setValue("System/ExtensionTemp/Sensor2/Type", "PT1000");
    const std::vector<init::I2cDevice> found = {{"0x48", "ADS1115", true},
                                                {"0x15", "PCA9634", true}};
    auto board = sim::SimBoard::withDevices(found);
    utils::I2CController controller(loop, board.bus, hal::AsyncI2cAccess::Offload::Inline,
                                    framework::getLogger("ExtensionTempWarnings"));
    auto& adc = *board.converters.at(0x48);
    adc.setInput(1, 13200);  // 1.65 V
    adc.setInput(3, 8800);   // 1.1 V
    auto logger = framework::getLogger("ExtensionTempControl");
    auto errors = std::make_shared<Errors>();
    logger->addHandler(errors);
    utils::ExtensionTempControl control(loop, *config, found);
    control.startReadTask();
    // One second is shorter than the read interval, so a single pass has run and Sensor2 has
    // failed once.
    loop.advance(1.0);
    EXPECT_NEAR(control.temperatures().at("Sensor1"), 25.0, 0.1);
    EXPECT_NEAR(control.temperatures().at("Sensor3"), 41.3, 0.1);
    // A sensor that was never read successfully has no entry at all, not a zero that could pass
    // for a temperature.
    EXPECT_EQ(control.temperatures().count("Sensor2"), 0u);
    ASSERT_EQ(errors->texts.size(), 1u);
    EXPECT_NE(errors->texts[0].find("Reading Sensor2 failed: sensor type 'PT1000'"),
              std::string::npos)
        << errors->texts[0];
    // An open input is an error, the last reading stays.
    adc.setInput(1, 32767);
    loop.advance(utils::ExtensionTempControl::READ_INTERVAL_S);
    EXPECT_NEAR(control.temperatures().at("Sensor1"), 25.0, 0.1);
    // The second pass adds two errors, one for the open Sensor1 and one more for the type of
    // Sensor2: 1 + 2 = 3.
    EXPECT_EQ(errors->texts.size(), 3u);
    logger->removeHandler(errors);
}
