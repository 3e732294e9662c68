/*
 * Checks that feeding reaches a watchdog device as plain bytes and that the simulated watchdog
 * warns about missing feeds. A named pipe stands in for the device, so the test can read back what
 * was written and see the descriptor close. The simulated one runs on virtual time, and its
 * warnings are caught by a log handler.
 */
#include "hal/watchdog/HardwareWatchdog.hpp"

#include "framework/async/Loop.hpp"
#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct Warnings : framework::LogHandler {
    void handle(const framework::LogRecord& r) override {
        if (r.level == framework::LogLevel::Warning) texts.emplace_back(r.text);
    }
    std::vector<std::string> texts;
};

}  // namespace

TEST(LinuxWatchdog, FeedsTheDeviceWithKeepAlivesAndNeverTheMagicClose) {
    const fs::path fifo = fs::temp_directory_path() / ("watchdog-" + std::to_string(::getpid()));
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reader opens first and without blocking: opening a pipe for writing would otherwise wait
    // for a reader.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    {
        // The block destroys the watchdog before the pipe is read. With its writer closed, the
        // emptied pipe gives 0 (end of file) instead of -1. A 'V' among the bytes would tell a
        // Linux watchdog driver to disarm on close.
        auto watchdog = hal::LinuxWatchdog::open(fifo.string());
        for (int i = 0; i < 3; ++i) watchdog->feed();
    }
    std::string received;
    char buffer[64];
    ssize_t n;
    while ((n = ::read(reader, buffer, sizeof buffer)) > 0) received.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(n, 0) << "the watchdog's descriptor is closed";
    EXPECT_EQ(received.size(), 3u);
    EXPECT_EQ(received.find('V'), std::string::npos);
    ::close(reader);
    fs::remove(fifo);
}

TEST(LinuxWatchdog, ADeviceThatCannotBeOpenedIsAnError) {
    EXPECT_THROW(hal::LinuxWatchdog::open("/nonexistent/watchdog"), std::system_error);
}

TEST(SimulatedWatchdog, WarnsOnceWhenStarvedAndAgainOnlyAfterAFeed) {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    auto warnings = std::make_shared<Warnings>();
    auto logger = framework::getLogger("Watchdog");
    logger->addHandler(warnings);
    hal::SimulatedWatchdog watchdog(loop, 15);
    for (int i = 0; i < 10; ++i) {
        loop.advance(hal::SYSTEM_HARDWARE_WATCHDOG_RESET_FREQ_S);
        watchdog.feed();
    }
    EXPECT_TRUE(warnings->texts.empty());
    // Over six periods of 15 s pass without a feed, yet one warning is expected.
    loop.advance(100);
    EXPECT_TRUE(watchdog.starved());
    ASSERT_EQ(warnings->texts.size(), 1u);
    EXPECT_EQ(warnings->texts[0], "Simulated hardware watchdog starved: not fed for 15.0 s");
    watchdog.feed();
    EXPECT_FALSE(watchdog.starved());
    // 14 s after the feed is still in time; two more make 16 and pass the limit.
    loop.advance(14);
    EXPECT_EQ(warnings->texts.size(), 1u);
    loop.advance(2);
    EXPECT_EQ(warnings->texts.size(), 2u);
    logger->removeHandler(warnings);
}
