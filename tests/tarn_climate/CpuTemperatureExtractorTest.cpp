// The CPU temperature reader on the worker pool, as on the board: a read that completes as the
// reader goes.

#include "tarn/climate/CpuTemperatureExtractor.hpp"

#include "framework/async/Loop.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/Paths.hpp"
#include "utils_climate/ClimateTestSupport.hpp"

#include <gtest/gtest.h>
#include <boost/asio/io_context.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace {

using tarn::CpuTemperatureExtractor;

// A read whose result is already on its way back to the loop when the reader goes (the
// shutdown of the climate control) must neither resume into the freed reader nor hand the
// reading on: the task's cancellation reaches the coroutine only after that completion.
TEST(CpuTemperatureExtractor, AWorkerPoolReadThatCompletesAsTheReaderGoesIsNotHandedOn) {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    climatetest::ScratchDir dir{"cpu-temperature"};
    const framework::Paths::ScopedRoot root{dir.path()};
    const auto zone =
        framework::Paths::resolveCreatingParents(CpuTemperatureExtractor::THERMAL_ZONE_PATH);
    ASSERT_EQ(::mkfifo(zone.c_str(), 0600), 0);  // the read waits until the test writes it

    std::vector<std::optional<double>> readings;
    auto reader = std::make_unique<CpuTemperatureExtractor>(
        loop,
        tarn::CpuTemperatureExtractorOptions{
            .logger = framework::getLogger("CpuTemperatureExtractorTest"),
            .onReading = [&](std::optional<double> t) { readings.push_back(t); },
            .reader = framework::AsyncFileReader{framework::AsyncFileReader::Offload::WorkerPool}});
    reader->startReadTemperatureTask(5.0);
    int writer = -1;
    ASSERT_TRUE(loop.waitForIo(
        [&] {
            // Opens once the read has opened the pipe.
            if (writer < 0) writer = ::open(zone.c_str(), O_WRONLY | O_NONBLOCK);
            return writer >= 0;
        },
        30.0));
    ASSERT_EQ(::write(writer, "45000\n", 6), 6);
    ::close(writer);

    // Only the read's completion runs: the coroutine's resumption is queued behind it.
    auto& io = loop.io();
    std::size_t ran = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (ran == 0 && std::chrono::steady_clock::now() < deadline) {
        io.restart();
        ran = io.run_one_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(ran, 1u);
    reader.reset();
    loop.runReady();
    loop.advance(10.0);
    EXPECT_TRUE(readings.empty());
}

}  // namespace
