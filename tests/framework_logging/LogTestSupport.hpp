/*
 * The logging tests get deterministic time from here, because the clock given to the logging reads
 * the wall time, running time and timers of a virtual loop. SetUp must set the wall time before it
 * initialises the logging, and TearDown shuts the logging down before it removes the directory.
 * The free functions read written files back for comparison.
 */
#pragma once
// Shared fixture of the logging tests: a fresh log directory, a virtual loop whose wall clock
// starts at 2026-12-18 17:44:05.123 UTC, and the logging initialised on both.

#include "framework/async/Loop.hpp"
#include "framework/logging/Logging.hpp"
#include "framework/logging/SharedLogs.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace framework::testing {

inline std::chrono::system_clock::time_point testWallStart() {
    using namespace std::chrono;
    return sys_days{year{2026} / 12 / 18} + hours{17} + minutes{44} + seconds{5} +
           milliseconds{123};
}

// A missing file gives an empty text rather than an error, so a test that needs the file to exist
// has to check that separately.
inline std::string readText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

inline std::vector<std::string> readLines(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file, std::ios::binary);
    // The line end that closes the last record adds no empty entry, so the size equals the number
    // of written lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

inline std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    // The search resumes one character after each hit, so overlapping matches count too: "aa" is
    // found twice in "aaa".
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

class LogFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // The time zone is fixed so that expected timestamps do not depend on the machine. tzset()
        // makes the C library pick up the changed variable.
        setenv("TZ", "UTC", 1);
        tzset();
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir = std::filesystem::temp_directory_path() /
              ("logging-" + std::to_string(getpid()) + "-" + info->test_suite_name() + "-" +
               info->name());
        std::filesystem::remove_all(dir);
        loop.setVirtualWallTime(testWallStart());
        initLogging(settings());
    }

    void TearDown() override {
        SharedLogs::setForwarder(nullptr);
        shutdownLogging();
        std::filesystem::remove_all(dir);
    }

    LogSettings settings() {
        return LogSettings{
            .dir = dir,
            .processName = "proc",
            .clock = clock(),
        };
    }

    // The callbacks capture the fixture and read its loop, so a clock from here must not be called
    // after the fixture is gone.
    LogClock clock() {
        return LogClock{
            .wall = [this] { return loop.wallNow(); },
            .monotonic = [this] { return loop.monotonic(); },
            .callLater =
                [this](double delay, std::function<void()> call) {
                    loop.callLater(delay, std::move(call));
                },
        };
    }

    std::string processLog() { return readText(dir / "proc.log"); }

    Loop loop{Loop::Mode::Virtual};
    std::filesystem::path dir;
};

}  // namespace framework::testing
