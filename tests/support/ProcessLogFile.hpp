#pragma once
// The process log of a test, in a folder of its own, on a loop's clock: a few boot lines first,
// so a test tells what a flood added to it and whether the boot history is still in the file
// (a rotation moves it away). Logging goes back to its stderr-only state at the end.
//
//   testsupport::ProcessLogFile log(loop);
//   ... flood ...
//   EXPECT_TRUE(log.keepsBoot());
//   EXPECT_LT(log.grown(), 256u * 1024);

#include "support/ScratchDir.hpp"

#include "framework/async/Loop.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/Logging.hpp"

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace testsupport {

class ProcessLogFile {
  public:
    explicit ProcessLogFile(framework::Loop& loop, const std::string& process = "proc")
        : dir_("process-log"), process_(process) {
        framework::initLogging({
            .dir = dir_.path(),
            .processName = process,
            .clock = {.wall = [&loop] { return loop.wallNow(); },
                      .monotonic = [&loop] { return loop.monotonic(); },
                      .callLater =
                          [&loop](double delay, std::function<void()> call) {
                              loop.callLater(delay, std::move(call));
                          }},
        });
        for (int n = 1; n <= 3; ++n)
            framework::getLogger("Boot")->info("Boot line %i of this start", n);
        framework::flushLogs();
        boot_ = text();
    }
    ~ProcessLogFile() { framework::shutdownLogging(); }
    ProcessLogFile(const ProcessLogFile&) = delete;
    ProcessLogFile& operator=(const ProcessLogFile&) = delete;

    std::filesystem::path path() const { return dir_ / (process_ + ".log"); }
    // The log of the lines strangers cause.
    std::filesystem::path outsidePath() const { return dir_ / (process_ + "-outside.log"); }
    std::string text() const { return read(path()); }
    std::string outsideText() const { return read(outsidePath()); }
    // The boot lines are still where they were written.
    bool keepsBoot() const { return text().compare(0, boot_.size(), boot_) == 0; }
    // Bytes written after the boot lines.
    std::size_t grown() const {
        const std::string now = text();
        return now.size() > boot_.size() ? now.size() - boot_.size() : 0;
    }
    static std::size_t longestLine(const std::string& text) {
        std::size_t longest = 0;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) longest = std::max(longest, line.size());
        return longest;
    }
    static std::size_t countOf(const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    }

  private:
    static std::string read(const std::filesystem::path& file) {
        framework::flushLogs();
        std::ifstream in(file, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    ScratchDir dir_;
    std::string process_;
    std::string boot_;
};

}  // namespace testsupport
