#include "utils/extensiontemp/ExtensionTempControl.hpp"

#include "framework/async/Loop.hpp"
#include "framework/config/Config.hpp"
#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"
#include "init/Belcove.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace fs = std::filesystem;

namespace {

struct Errors : framework::LogHandler {
    void handle(const framework::LogRecord& r) override {
        if (r.level == framework::LogLevel::Error) texts.emplace_back(r.text);
    }
    std::vector<std::string> texts;
};

struct ExtensionTemp : ::testing::Test {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    fs::path file = fs::temp_directory_path() / ("exttemp-" + std::to_string(::getpid()) + ".json");
    std::unique_ptr<framework::Config> config;
    void SetUp() override {
        fs::remove(file);
        config = std::make_unique<framework::Config>(loop, framework::Role::CHARGEBOX, file);
    }
    void TearDown() override {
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
    for (const auto& c : {Case{"both chips", {"MC24AA02E48", "ADS1115", "PCA9634"}, true, 0},
                          Case{"no PWM outputs", {"ADS1115", "PCA9685"}, false, 1},
                          Case{"nothing found", {}, false, 2}}) {
        SCOPED_TRACE(c.name);
        errors->texts.clear();
        init::Belcove info{init::MainBoardType::CONTROLLER, 1};
        for (const auto& chip : c.chips) info.foundI2cDevices.push_back({.address = "0x48", .type = chip, .isWorking = true});
        EXPECT_EQ(utils::ExtensionTempControl::checkExtensionIOsAvailable(info, *config, *logger), c.available);
        EXPECT_EQ(errors->texts.size(), c.reports);
    }
    logger->removeHandler(errors);
}

TEST_F(ExtensionTemp, ReadTaskReadsEveryConfiguredSensorPeriodically) {
    config->setValue("Device/ExtensionTemp/Enable", true);
    config->setValue("Device/ExtensionTemp/Sensor2/Signal", "Plug1");
    config->setValue("Device/ExtensionTemp/Sensor3/Signal", "PowerUnit");
    int reads = 0;
    utils::ExtensionTempControl control(loop, *config, {}, [&](const std::string& sensor) {
        ++reads;
        return sensor == "Sensor2" ? 31.5 : 40.0;
    });
    EXPECT_EQ(control.sensors(), (std::vector<std::string>{"Sensor2", "Sensor3"}));
    control.startReadTask();
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(control.temperatures().at("Sensor2"), 31.5);
    loop.advance(utils::ExtensionTempControl::READ_INTERVAL_S * 3);
    EXPECT_EQ(reads, 8);
}

TEST_F(ExtensionTemp, SimulatedSensorGivesRoomTemperature) {
    config->setValue("Device/ExtensionTemp/Sensor1/Signal", "Plug0");
    utils::ExtensionTempControl control(loop, *config, {});
    control.startReadTask();
    EXPECT_EQ(control.temperatures().at("Sensor1"), 25.0);
}
