// The light sensor's reader against the simulated board's sensor register file.

#include "utils/ambientlight/ReadLTR329ALS01AmbientLight.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "sim/boards/SimBoard.hpp"
#include "utils/i2c/I2CController.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace {

using Reader = utils::ReadLTR329ALS01AmbientLight;

struct Lines : framework::LogHandler {
    void handle(const framework::LogRecord& r) override {
        std::lock_guard lock(mutex);
        texts.emplace_back(r.text);
    }
    std::mutex mutex;
    std::vector<std::string> texts;
};

struct ReaderBench {
    ReaderBench() {
        warnings->addHandler(lines);
        router.registerHandler<domain::AmbientLightSensorMessage>(
            [this](const domain::AmbientLightSensorMessage& m) { readings.push_back(m); });
    }
    ~ReaderBench() {
        processor->cancel();
        loop.runReady();
        warnings->removeHandler(lines);
    }
    // Sets the sensor's data and status registers.
    void sensorShows(int channel0, int channel1, std::uint8_t status = 0) {
        const std::vector<std::uint8_t> bytes = {
            Reader::ALS_DATA_CH1_0,      std::uint8_t(channel1 & 0xFF),
            std::uint8_t(channel1 >> 8), std::uint8_t(channel0 & 0xFF),
            std::uint8_t(channel0 >> 8), status};
        sensor().write(bytes);
    }
    sim::SimRegisterDevice& sensor() { return *board.registerDevices.at(Reader::ADDRESS); }
    std::uint8_t control() {
        sensor().write(std::vector<std::uint8_t>{Reader::ALS_CONTR});
        return sensor().read(1)[0];
    }

    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::Router router{loop};
    framework::TaskManager tasks{loop, "Test"};
    framework::TaskPtr processor =
        framework::Task::create(loop, router.getMailProcessorLoop(), "Mail-Processing-TEST");
    sim::SimBoard board = sim::SimBoard::withDevices({{"0x29", "LTR329ALS01", true}});
    std::shared_ptr<framework::Logger> warnings = framework::getLogger("LightSensorTestWarnings");
    std::shared_ptr<Lines> lines = std::make_shared<Lines>();
    utils::I2CController controller{loop, board.bus, hal::AsyncI2cAccess::Offload::Inline,
                                    warnings};
    std::vector<domain::AmbientLightSensorMessage> readings;
};

TEST(ReadLTR329ALS01AmbientLight, ReadsBothChannelsPeriodicallyOnceStarted) {
    ReaderBench bench;
    Reader reader(bench.tasks, bench.router, bench.warnings);
    bench.loop.advance(3 * Reader::READ_INTERVAL);
    EXPECT_TRUE(bench.readings.empty());  // nothing before startReadTask
    reader.startReadTask();
    bench.loop.advance(0.01);
    EXPECT_EQ(bench.control(), Reader::ALS_ACTIVE);
    ASSERT_EQ(bench.readings.size(), 1u);
    // The simulated sensor's daylight: 1024 counts on channel 0, 256 on channel 1.
    EXPECT_EQ(bench.readings[0].channel0, 1024);
    EXPECT_EQ(bench.readings[0].channel1, 256);
    bench.sensorShows(40000, 513);
    bench.loop.advance(Reader::READ_INTERVAL);
    ASSERT_EQ(bench.readings.size(), 2u);
    EXPECT_EQ(bench.readings[1].channel0, 40000);
    EXPECT_EQ(bench.readings[1].channel1, 513);
    EXPECT_EQ(reader.lastReading()->channel0, 40000);
}

TEST(ReadLTR329ALS01AmbientLight, InvalidDataIsOneWarningAndASensorThatLostPowerIsSetActiveAgain) {
    ReaderBench bench;
    Reader reader(bench.tasks, bench.router, bench.warnings);
    reader.startReadTask();
    bench.loop.advance(0.01);
    bench.sensorShows(10, 10, Reader::STATUS_DATA_INVALID);
    bench.loop.advance(3 * Reader::READ_INTERVAL);
    EXPECT_EQ(bench.readings.size(), 1u);
    int invalid = 0;
    for (const auto& line : bench.lines->texts)
        invalid += line.find("reports invalid data") != std::string::npos;
    EXPECT_EQ(invalid, 1);
    // The sensor stops answering and comes back in standby, as after a power loss.
    bench.board.bus->setAnswering(Reader::ADDRESS, false);
    bench.loop.advance(2 * Reader::READ_INTERVAL);
    bench.sensor().powerCycle();
    bench.board.bus->setAnswering(Reader::ADDRESS, true);
    bench.sensorShows(77, 7);
    bench.loop.advance(Reader::READ_INTERVAL);
    EXPECT_EQ(bench.control(), Reader::ALS_ACTIVE);
    ASSERT_EQ(bench.readings.size(), 2u);
    EXPECT_EQ(bench.readings[1].channel0, 77);
}

TEST(ReadLTR329ALS01AmbientLight, ARootWithoutAnI2cControllerCannotCreateTheReader) {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::Router router{loop};
    framework::TaskManager tasks{loop, "Test"};
    EXPECT_THROW(Reader(tasks, router, framework::getLogger("x")), std::logic_error);
}

}  // namespace
