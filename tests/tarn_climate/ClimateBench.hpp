#pragma once
// One climate controller on virtual time over a sysfs tree the test writes, a configuration
// file, a fake power stack and a CAN channel that records the fan frames.

#include "cpc/fakes/LogCapture.hpp"
#include "domain/ModbusPeripheralMessages.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/ConfigReadOnly.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/util/Paths.hpp"
#include "sim/climate/SimIioSensorTree.hpp"
#include "tarn/climate/PwmCalculator.hpp"
#include "tarn/climate/Yarblo.hpp"
#include "tarn_climate/ClimateFakes.hpp"
#include "utils/Moxtern.hpp"
#include "utils_climate/ClimateTestSupport.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <memory>
#include <string>

namespace climatetest {

using Json = nlohmann::ordered_json;

struct BenchSetup {
    std::string deviceType = "kav410&charge";
    // Values of "System/CabinetClimate/..." besides the defaults.
    Json climate = Json::object();
    // "PowerStage/ConfiguredPowerUnits".
    Json units = Json::array({"PowerUnit1"});
    // "PowerStage/<unit>/..." entries.
    Json stage = Json::object();
    bool velkar = true;
    // The power stack the controller gets when `velkar` is set; null: the bench's fake.
    tarn::PowerStackServices* powerStack = nullptr;
    bool can = true;
    double boardTemperature = 22.0;
    double cpuTemperature = 45.0;
};

// Heating between 5 and 5 + 3 degrees C on PowerUnit1.
inline Json heatingSection(double threshold = 5.0, double hysteresis = 3.0) {
    return {{"Enable", true},
            {"Mode", "HEATING"},
            {"HeatingPowerUnits", "PowerUnit1"},
            {"TemperatureThreshold", threshold},
            {"TemperatureHysteresis", hysteresis}};
}

inline Json ventilationSection(int duration, int interval, int intensity) {
    return {{"Enable", true},
            {"Mode", "VENTILATION"},
            {"VentilationDuration", duration},
            {"VentilationInterval", interval},
            {"VentilationIntensity", intensity}};
}

class ClimateBench {
public:
    explicit ClimateBench(BenchSetup setup = {}) : setup_(std::move(setup)) {
        // Offset 0 and scale 1.0: the board temperature is the raw value / 1000.
        tree.write(utils::Moxtern::TEMP_OFFSET, "0\n");
        tree.write(utils::Moxtern::TEMP_SCALE, "1.0\n");
        tree.write(utils::Moxtern::RH_RAW, "20000\n");
        tree.write(utils::Moxtern::RH_SCALE, "2.0\n");
        setBoard(setup_.boardTemperature);
        tree.setCpuTemperature(setup_.cpuTemperature);

        Json stage = setup_.stage;
        stage["ConfiguredPowerUnits"] = setup_.units;
        const Json document = {{"Device", {{"Type", setup_.deviceType}}},
                               {"PowerStage", stage},
                               {"System", {{"CabinetClimate", setup_.climate}}}};
        std::ofstream(dir.path() / "chargebox.json") << document.dump();
        config = std::make_unique<framework::ConfigReadOnly>(framework::Role::CHARGEBOX,
                                                             dir.path() / "chargebox.json");
        router.registerHandler<domain::ModbusPwmMessage>(
            [this](const domain::ModbusPwmMessage& m) { serialWrites.push_back(m.recommendedPwm); });
    }
    ~ClimateBench() {
        climate.reset();
        mail->cancel();
        loop.runReady();
    }

    // Builds the controller (and runs what is ready: the readers' first cycles).
    tarn::Yarblo& build() {
        climate = std::make_unique<tarn::Yarblo>(
            loop, tarn::YarbloOptions{
                      .config = config.get(),
                      .can = setup_.can ? &can : nullptr,
                      .velkar = !setup_.velkar      ? nullptr
                                : setup_.powerStack ? setup_.powerStack
                                                    : &stack,
                      .router = &router,
                      .fileReader = framework::AsyncFileReader{
                          framework::AsyncFileReader::Offload::Inline}});
        loop.runReady();
        return *climate;
    }
    tarn::Yarblo& start() {
        if (!climate) build();
        climate->startClimateTask();
        loop.runReady();
        return *climate;
    }

    void setBoard(double celsius) const {
        tree.setTemperatureRaw(std::lround(celsius * 1000.0));
    }
    // A new board temperature, read by the reader's next cycle.
    void reading(double celsius) {
        setBoard(celsius);
        loop.advance(tarn::Yarblo::TEMPERATURE_READ_INTERVAL);
    }

    BenchSetup setup_;
    framework::Loop loop{framework::Loop::Mode::Virtual};
    ScratchDir dir{"yarblo"};
    framework::Paths::ScopedRoot root{dir.path()};
    sim::SimIioSensorTree tree{dir.path()};
    std::unique_ptr<framework::ConfigReadOnly> config;
    framework::Router router{loop};
    framework::TaskPtr mail = framework::Task::create(loop, router.getMailProcessorLoop(), "mail");
    FakePowerStack stack{loop};
    FanFrameRecorder can{loop};
    cpctest::LogCapture log{{"Yarblo"}};
    std::vector<std::vector<int>> serialWrites;
    std::unique_ptr<tarn::Yarblo> climate;
};

}  // namespace climatetest
