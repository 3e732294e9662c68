// The reader task on virtual time over a sysfs tree the test writes: when it sends, what it
// logs, how often it reads.

#include "utils/Crandel.hpp"

#include "cpc/fakes/LogCapture.hpp"
#include "domain/SensorMeterMsg.hpp"
#include "framework/async/Loop.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "sim/climate/SimIioSensorTree.hpp"
#include "utils_climate/ClimateTestSupport.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <vector>

namespace {

using domain::SensorMeterMsg;
using utils::Crandel;
using utils::Moxtern;

constexpr const char* LOGGER = "CrandelTest";

// The temperature of a raw value with the bench's offset (-500) and scale (1.0).
double celsius(int raw) { return (raw - 500) * (1.0 / 1000.0); }

struct ReaderBench {
    ReaderBench() {
        router.registerHandler<SensorMeterMsg>(
            [this](const SensorMeterMsg& m) { messages.push_back(m); });
        // About 21.5 deg C and 40.0 %.
        tree.write(Moxtern::TEMP_RAW, "22000\n");
        tree.write(Moxtern::TEMP_OFFSET, "-500\n");
        tree.write(Moxtern::TEMP_SCALE, "1.0\n");
        tree.write(Moxtern::RH_RAW, "20000\n");
        tree.write(Moxtern::RH_SCALE, "2.0\n");
    }
    ~ReaderBench() {
        reader.reset();
        mail->cancel();
        loop.runReady();
    }
    void start(std::optional<double> interval = 30.0) {
        reader->startReadTask(interval);
        loop.runReady();
    }

    framework::Loop loop{framework::Loop::Mode::Virtual};
    climatetest::ScratchDir dir{"crandel"};
    sim::SimIioSensorTree tree{dir.path()};
    framework::Router router{loop};
    framework::TaskPtr mail = framework::Task::create(loop, router.getMailProcessorLoop(), "mail");
    cpctest::LogCapture log{{LOGGER}};
    std::vector<SensorMeterMsg> messages;
    std::unique_ptr<Crandel> reader = std::make_unique<Crandel>(
        loop, framework::getLogger(LOGGER),
        utils::CrandelOptions{.router = &router,
                              .sensorPath = tree.link(),
                              .reader = framework::AsyncFileReader{
                                  framework::AsyncFileReader::Offload::Inline}});
};

TEST(Crandel, SendsAtOnceThenOnlyWhenAReadingChanged) {
    ReaderBench bench;
    bench.start();
    ASSERT_EQ(bench.messages.size(), 1u);
    EXPECT_EQ(bench.messages[0].ambientTemp, celsius(22000));
    EXPECT_EQ(bench.messages[0].humidity, 40.0);
    EXPECT_EQ(bench.reader->readSensorTask()->name(), "Crandel-readSensor");

    bench.loop.advance(30.0);  // the same reading
    EXPECT_EQ(bench.messages.size(), 1u);

    bench.tree.write(Moxtern::TEMP_RAW, "23000\n");  // only the temperature changes
    bench.loop.advance(30.0);
    ASSERT_EQ(bench.messages.size(), 2u);
    EXPECT_EQ(bench.messages[1].ambientTemp, celsius(23000));
    EXPECT_EQ(bench.messages[1].humidity, 40.0);

    bench.tree.write(Moxtern::RH_RAW, "21000\n");  // only the humidity
    bench.loop.advance(30.0);
    ASSERT_EQ(bench.messages.size(), 3u);
    EXPECT_EQ(bench.messages[2].humidity, 42.0);
    EXPECT_EQ(bench.messages[2].ambientTemp, celsius(23000));
    EXPECT_EQ(bench.log.lines().size(), 0u);
}

TEST(Crandel, ReadsEveryIntervalWithTenSecondsForNoneOrZero) {
    const std::optional<double> intervals[] = {std::nullopt, 0.0, 30.0, 2.5};
    for (const auto& interval : intervals) {
        const double expected = interval && *interval != 0.0 ? *interval : 10.0;
        SCOPED_TRACE(expected);
        ReaderBench bench;
        bench.start(interval);
        ASSERT_EQ(bench.messages.size(), 1u);
        for (int cycle = 2; cycle <= 4; ++cycle) {
            bench.tree.write(Moxtern::RH_RAW, std::to_string(20000 + cycle) + "\n");
            bench.loop.advance(expected - 0.01);
            EXPECT_EQ(bench.messages.size(), std::size_t(cycle - 1));
            bench.loop.advance(0.01);
            EXPECT_EQ(bench.messages.size(), std::size_t(cycle));
        }
    }
}

// The first reading goes out whatever it is: 0 % and 0 deg C too.
TEST(Crandel, AFirstReadingOfZeroAndZeroIsSent) {
    ReaderBench bench;
    bench.tree.write(Moxtern::RH_RAW, "0\n");
    bench.tree.write(Moxtern::TEMP_RAW, "500\n");  // 500 - 500 = 0 deg C
    bench.start();
    ASSERT_EQ(bench.messages.size(), 1u);
    EXPECT_EQ(bench.messages[0].ambientTemp, 0.0);
    EXPECT_TRUE(bench.reader->sensor().isFunctional());
}

TEST(Crandel, AMissingSensorWarnsOnceThenChecksSilently) {
    ReaderBench bench;
    std::filesystem::remove(bench.tree.link());
    bench.start();
    bench.loop.advance(300.0);
    EXPECT_TRUE(bench.messages.empty());
    EXPECT_EQ(bench.log.count("Error while reading temperature and humidity"), 1u);
    EXPECT_EQ(bench.log.lines().size(), 1u);

    // The sensor appears: the next check succeeds, the cycle after it reads and sends.
    sim::SimIioSensorTree again(bench.dir.path());
    bench.tree.write(Moxtern::TEMP_RAW, "22000\n");
    bench.tree.write(Moxtern::TEMP_OFFSET, "-500\n");
    bench.tree.write(Moxtern::TEMP_SCALE, "1.0\n");
    bench.tree.write(Moxtern::RH_RAW, "20000\n");
    bench.tree.write(Moxtern::RH_SCALE, "2.0\n");
    bench.loop.advance(30.0);  // check
    EXPECT_TRUE(bench.messages.empty());
    EXPECT_TRUE(bench.reader->sensor().isFunctional());
    bench.loop.advance(30.0);  // read
    ASSERT_EQ(bench.messages.size(), 1u);
    EXPECT_EQ(bench.messages[0].ambientTemp, celsius(22000));
    EXPECT_EQ(bench.log.lines().size(), 1u);
}

TEST(Crandel, AReadFailureWarnsOnceSendsTheLossAndResumesAfterACheck) {
    ReaderBench bench;
    bench.start();
    ASSERT_EQ(bench.messages.size(), 1u);
    EXPECT_TRUE(bench.messages[0].valid);
    bench.tree.write(Moxtern::RH_SCALE, "garbage\n");
    bench.loop.advance(30.0);
    EXPECT_EQ(bench.log.count("Error while reading temperature and humidity"), 1u);
    EXPECT_FALSE(bench.reader->sensor().isFunctional());
    // The last figures no longer hold: the climate control treats the board as unread.
    ASSERT_EQ(bench.messages.size(), 2u);
    EXPECT_FALSE(bench.messages[1].valid);

    bench.tree.write(Moxtern::RH_SCALE, "2.0\n");
    bench.tree.write(Moxtern::RH_RAW, "21000\n");
    bench.loop.advance(30.0);  // the communication check only: nothing read or sent
    EXPECT_TRUE(bench.reader->sensor().isFunctional());
    EXPECT_EQ(bench.messages.size(), 2u);
    bench.loop.advance(30.0);  // reads again
    ASSERT_EQ(bench.messages.size(), 3u);
    EXPECT_TRUE(bench.messages[2].valid);
    EXPECT_EQ(bench.messages[2].humidity, 42.0);
    EXPECT_EQ(bench.log.count("Error while reading temperature and humidity"), 1u);
}

TEST(Crandel, ASensorThatStopsAnsweringWarnsOnceUntilItAnswersAgain) {
    ReaderBench bench;
    bench.start();
    bench.tree.remove(Moxtern::TEMP_RAW);
    for (int i = 0; i < 5; ++i) bench.loop.advance(30.0);
    EXPECT_EQ(bench.log.count("Error while reading temperature and humidity"), 1u);
    ASSERT_EQ(bench.messages.size(), 2u) << "the loss, once";
    EXPECT_FALSE(bench.messages[1].valid);
    bench.tree.write(Moxtern::TEMP_RAW, "22000\n");
    bench.loop.advance(30.0);  // check succeeds
    EXPECT_EQ(bench.messages.size(), 2u);
    bench.loop.advance(30.0);  // read: the figures it had before, sent again
    ASSERT_EQ(bench.messages.size(), 3u);
    EXPECT_TRUE(bench.messages[2].valid);
    EXPECT_EQ(bench.messages[2].ambientTemp, celsius(22000));
    EXPECT_EQ(bench.log.count("Error while reading temperature and humidity"), 1u);
}

// On the board the readings run on the worker pool. A read whose result is already on its way
// back to the loop when the reader goes (the shutdown of the process root) must not resume into
// the freed reader and sensor: the task's cancellation reaches the coroutine only after it.
TEST(Crandel, AWorkerPoolReadThatCompletesAsTheReaderGoesDoesNotResumeIntoIt) {
    ReaderBench bench;
    // The cycle's last read waits on a pipe until the test writes it.
    const auto scale = bench.tree.deviceDirectory() / std::string(Moxtern::TEMP_SCALE);
    std::filesystem::remove(scale);
    ASSERT_EQ(::mkfifo(scale.c_str(), 0600), 0);
    bench.reader = std::make_unique<Crandel>(
        bench.loop, framework::getLogger(LOGGER),
        utils::CrandelOptions{
            .router = &bench.router,
            .sensorPath = bench.tree.link(),
            .reader = framework::AsyncFileReader{framework::AsyncFileReader::Offload::WorkerPool}});
    bench.reader->startReadTask(30.0);
    const framework::TaskPtr task = bench.reader->readSensorTask();
    int writer = -1;
    ASSERT_TRUE(bench.loop.waitForIo(
        [&] {
            // Opens once the read has opened the pipe.
            if (writer < 0) writer = ::open(scale.c_str(), O_WRONLY | O_NONBLOCK);
            return writer >= 0;
        },
        30.0));
    ASSERT_EQ(::write(writer, "1.0\n", 4), 4);
    ::close(writer);

    // Only the read's completion runs: the coroutine's resumption is queued behind it.
    auto& io = bench.loop.io();
    std::size_t ran = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ran == 0 && std::chrono::steady_clock::now() < deadline) {
        io.restart();
        ran = io.run_one_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(ran, 1u);
    bench.reader.reset();
    ASSERT_TRUE(bench.loop.waitForIo([&] { return task->done(); }, 30.0));
    EXPECT_TRUE(task->cancelled()) << task->exceptionText();
    EXPECT_TRUE(bench.messages.empty());
}

}  // namespace
