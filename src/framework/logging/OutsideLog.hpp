#pragma once
// Lines that someone outside can cause (a request, a refused login, a frame from a peer),
// written bounded: in each window (60 s) a peer writes at most `linesPerPeer` lines of one kind
// and all peers together at most `linesPerWindow`; what is held back is summed up when the
// window ends, one line a peer ("Scarnel GET from 10.0.0.7: ... 9,812 more in the last 60 s")
// and one for the peers not counted one by one. Each text is cut to `maxTextBytes`.
//
//   OutsideLog requests(outsideLogger(*logger));
//   requests.log(LogLevel::Info, "Scarnel GET", request.client(), "Scarnel GET  " + summary);
//
// The window runs on the logging clock (the process loop's, virtual in tests); a window's
// summaries are written once it has ended, by the logging clock's callLater where there is one,
// else by the next line. Memory is bounded: at most `peers` peers are counted one by one.
// For the loop thread of one process (a mutex keeps other threads safe, not fast).

#include "framework/logging/LogLevel.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace framework {

class Logger;
class LoggerLike;

struct OutsideLogOptions {
    double window = 60.0;
    unsigned linesPerPeer = 5;
    unsigned linesPerWindow = 60;
    std::size_t peers = 32;
    std::size_t maxTextBytes = 512;
};

class OutsideLog {
  public:
    explicit OutsideLog(std::shared_ptr<LoggerLike> logger, OutsideLogOptions options = {});
    // Writes to `logger`, which the caller keeps alive as long as this.
    explicit OutsideLog(LoggerLike& logger, OutsideLogOptions options = {});
    // Writes the summaries still held.
    ~OutsideLog();
    OutsideLog(const OutsideLog&) = delete;
    OutsideLog& operator=(const OutsideLog&) = delete;

    // Writes `text` (cut to the bound) at `level`, or counts it when `peer` or everyone wrote
    // as many lines of `kind` as a window allows. `kind` names the line in its summary. True
    // when it was written (a caller may write the same line elsewhere within the same bound).
    bool log(LogLevel level, std::string_view kind, std::string_view peer, std::string_view text);
    // Writes the summaries of a window that has ended (the timer or the next line does it too).
    void flush();

    // `text` cut to at most `maxBytes` bytes (never inside a UTF-8 sequence), a cut one ending
    // in "... (N bytes)" with its whole length; the marker is counted in the bound (a bound
    // shorter than the marker gives the marker alone).
    static std::string bounded(std::string_view text, std::size_t maxBytes);
    // `text` with printable ASCII as it is and a backslash and every other byte as \xNN: a
    // text from outside (cut first) makes one line that reads back unambiguously.
    static std::string escaped(std::string_view text);
    // A text a peer chose as it enters a line: cut to `maxBytes`, then escaped.
    static std::string peerText(std::string_view text, std::size_t maxBytes = 80) {
        return escaped(bounded(text, maxBytes));
    }

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

// The logger of the outside lines of `owner`: "<owner>.Outside", whose lines (with their logger
// name) go to the process's outside log "<process>-outside.log" instead of the process log, so
// a flood never rotates the process's own history away. Its level follows `owner`.
std::shared_ptr<Logger> outsideLogger(const Logger& owner);
// The same for a logger given by name.
std::shared_ptr<Logger> outsideLogger(std::string_view ownerName);

// "9812" -> "9,812".
std::string groupedCount(std::uint64_t n);

}  // namespace framework
