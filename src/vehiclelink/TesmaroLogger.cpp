/*
 * Turns each statement of a vehicle-link session into one text line, and decides whether that line
 * is written, dropped or held back. Both info and debug end in _log, which first compares the
 * message with the last one of the same source, then updates the suppression stopwatch, and only
 * then composes and writes the line. The cache and the stopwatch are the state shared between
 * calls, so the order of statements affects what appears in the log.
 */
#include "vehiclelink/TesmaroLogger.hpp"

#include "framework/logging/Logger.hpp"

#include <algorithm>

namespace vehiclelink {

namespace {

// Compares the whole source name, not the 10 characters shown in the line: "CurrentDemand" is
// matched although the log prints "CurrentDem".
bool suppressed(std::string_view func) {
    return std::find(TesmaroLogger::LOG_METHODS_TO_SUPPRESS.begin(), TesmaroLogger::LOG_METHODS_TO_SUPPRESS.end(),
                     func) != TesmaroLogger::LOG_METHODS_TO_SUPPRESS.end();
}

// First `count` characters (code points) of UTF-8 text.
std::string_view firstCharacters(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
        // Steps over the first byte and then its continuation bytes (10xxxxxx), so a cut never
        // splits a character. The bytes C3 A9 count as one character and are kept or left out
        // together.
        ++pos;
        while (pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) ++pos;
    }
    return text.substr(0, pos);
}

std::size_t characterCount(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

}  // namespace

TesmaroLogger::TesmaroLogger(const std::string& name, std::function<double()> now)
    : _logger(framework::getLogger(name)), _supressLogSW(std::move(now)) {
    _logger->setHeader(HEADER);
    // A running watch means that a listed source has started logging, so it must be stopped until
    // _log sees one.
    _supressLogSW.stop();
}

bool TesmaroLogger::isDebugLevel() const { return _logger->isEnabledFor(framework::LogLevel::Debug); }

void TesmaroLogger::info(std::string_view func, std::string_view message, Data optionalData) {
    _log(func, message, optionalData, Level::Info);
}

void TesmaroLogger::debug(std::string_view func, std::string_view message, Data optionalData) {
    // Returning here keeps a disabled debug statement out of the cache and away from the
    // stopwatch, so it can neither hide a later info line nor end a suppression.
    if (!isDebugLevel()) return;
    _log(func, message, optionalData, Level::Debug);
}

void TesmaroLogger::resetCache() { _lastLogStatement.clear(); }

std::string TesmaroLogger::composeLine(std::string_view func, std::string_view message, Data optionalData) {
    std::string line(firstCharacters(func, 10));
    // Pads by characters, not bytes, to keep the columns aligned: "sendTCP" has 7, so 3 spaces
    // follow.
    line.append(10 - std::min<std::size_t>(10, characterCount(line)), ' ');
    line += ';';
    // Absent data and empty data differ: an empty span still cuts the message to 20 characters and
    // adds the second semicolon.
    if (!optionalData) {
        line += message;
        return line;
    }
    line += firstCharacters(message, 20);
    line += ';';
    static constexpr char digits[] = "0123456789abcdef";
    line.reserve(line.size() + optionalData->size() * 2);
    for (const std::uint8_t b : *optionalData) {
        line += digits[b >> 4];
        line += digits[b & 0xF];
    }
    return line;
}

void TesmaroLogger::_log(std::string_view func, std::string_view message, Data optionalData, Level level) {
    const auto found = _lastLogStatement.find(func);
    // Only the message is compared, not the data. A dropped repeat returns before the suppression
    // logic and so does not affect the stopwatch.
    if (found != _lastLogStatement.end() && found->second == message) return;
    if (found != _lastLogStatement.end()) {
        found->second.assign(message);
    } else {
        _lastLogStatement.emplace(std::string(func), std::string(message));
    }
    const bool listed = suppressed(func);
    // The state is settled before the line is written, so a line that ends the buffering goes out
    // with buffering already stopped. The limit is strict: a listed source still logging exactly
    // 10 seconds after the start does not begin the buffering, the next line after that does.
    if (!_supressLogSW.running() && listed) {
        _supressLogSW.start();
    } else if (_supressLogSW.running() && _supressLogSW.elapsed() > TIMEOUT_UNTIL_LOGGER_SUPPRESSION &&
               !_logger->isBuffering()) {
        _logger->startBuffering();
    } else if (_supressLogSW.running() && !listed) {
        _supressLogSW.stop();
        _logger->stopBuffering();
    }
    const std::string line = composeLine(func, message, optionalData);
    if (level == Level::Debug) {
        _logger->debug(std::string_view(line));
    } else {
        _logger->info(std::string_view(line));
    }
}

}  // namespace vehiclelink
