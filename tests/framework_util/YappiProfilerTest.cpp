// The loop profiler on a virtual loop: one line per interval in its own data log, counting the
// loop's handlers; nothing counted once it is gone.

#include "framework/util/YappiProfiler.hpp"

#include "framework/async/Loop.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/util/Paths.hpp"
#include "support/ScratchDir.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace framework {
namespace {

std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(file).value_or(""));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The cells after the data logger's own three (date, time, running time).
std::vector<std::string> cellsOf(const std::string& line) {
    std::vector<std::string> cells;
    std::istringstream in(line);
    for (std::string cell; std::getline(in, cell, ';');) cells.push_back(cell);
    return {cells.begin() + 3, cells.end()};
}

TEST(YappiProfiler, WritesTheLoopsHandlerTimesOncePerInterval) {
    testsupport::ScratchDir dir("profiler-test");
    Paths::ScopedRoot root(dir.path());
    Loop loop{Loop::Mode::Virtual};
    int ran = 0;
    {
        YappiProfiler profiler(loop, "AUXILIARY", 10.0);
        EXPECT_EQ(profiler.file(), dir.path() / "var/log/charger/AUXILIARY-profile.csv");
        for (int i = 0; i < 3; ++i) loop.post([&ran] { ++ran; });
        loop.runReady();
        loop.advance(9.9);
        EXPECT_TRUE(linesOf(profiler.file()).empty());  // not before the interval

        loop.advance(0.1);
        auto lines = linesOf(profiler.file());
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(lines[0], YappiProfiler::HEADER);
        auto cells = cellsOf(lines[1]);
        ASSERT_EQ(cells.size(), 4u);
        EXPECT_EQ(cells[0], "3");
        EXPECT_GE(std::stod(cells[1]), 0.0);
        EXPECT_GE(std::stod(cells[3]), 0.0);

        // The timer call that wrote the line counts in the next interval, with a handler of
        // the loop and a timer call of the interval.
        loop.post([&ran] { ++ran; });
        loop.callLater(5.0, [&ran] { ++ran; });
        loop.advance(10.0);
        lines = linesOf(profiler.file());
        ASSERT_EQ(lines.size(), 3u);
        EXPECT_EQ(cellsOf(lines[2])[0], "3");
    }
    // Gone: no observer, no more lines.
    loop.post([&ran] { ++ran; });
    loop.advance(30.0);
    EXPECT_EQ(linesOf(dir.path() / "var/log/charger/AUXILIARY-profile.csv").size(), 3u);
    EXPECT_EQ(ran, 6);
}

// A recording on request: a file of its own name, a line every second while it runs and a last
// one at its stop; a new start ends the running one; the name cannot leave the log folder.
TEST(YappiProfiler, RecordsOnRequestIntoAFileOfTheRecordingsName) {
    testsupport::ScratchDir dir("profiler-recording-test");
    Paths::ScopedRoot root(dir.path());
    Loop loop{Loop::Mode::Virtual};
    YappiProfiler profiler(loop, "CONTROL", 60.0);
    EXPECT_FALSE(profiler.recordingFile());
    profiler.stopRecording();  // nothing runs: nothing happens
    profiler.startRecording("slow start");
    const auto file = dir.path() / "var/log/charger/CONTROL-slow_start-recording.csv";
    ASSERT_EQ(profiler.recordingFile(), file);
    for (int i = 0; i < 4; ++i) loop.post([] {});
    loop.advance(3.5);
    profiler.stopRecording();
    EXPECT_FALSE(profiler.recordingFile());
    auto lines = linesOf(file);
    ASSERT_EQ(lines.size(), 5u);  // header, three seconds, the stop
    EXPECT_EQ(lines[0], YappiProfiler::HEADER);
    EXPECT_EQ(cellsOf(lines[1])[0], "4");
    loop.advance(5.0);
    EXPECT_EQ(linesOf(file).size(), 5u);  // stopped: no more lines

    profiler.startRecording("../../etc/one");
    ASSERT_TRUE(profiler.recordingFile());
    EXPECT_EQ(profiler.recordingFile()->parent_path(), dir.path() / "var/log/charger");
    profiler.startRecording("");
    EXPECT_EQ(profiler.recordingFile(), dir.path() / "var/log/charger/CONTROL-recording-recording.csv");
    EXPECT_EQ(linesOf(dir.path() / "var/log/charger/CONTROL-.._.._etc_one-recording.csv").size(), 2u);
    // The profile log goes on beside it.
    loop.advance(60.0);
    EXPECT_EQ(linesOf(profiler.file()).size(), 2u);
}

}  // namespace
}  // namespace framework
