#pragma once
// One plug's vehicle-link session log: each statement (source, message, optional data) becomes
// one line "Function;Message;exiCode" of a data logger. A statement repeating its source's
// previous message is dropped; once the high-rate sources (LOG_METHODS_TO_SUPPRESS) have logged
// for more than TIMEOUT_UNTIL_LOGGER_SUPPRESSION seconds, the logger holds lines back until
// another source logs.

#include "framework/util/Stopwatch.hpp"

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace framework {
class Logger;
}

namespace vehiclelink {

class TesmaroLogger {
public:
    static constexpr std::array<std::string_view, 4> LOG_METHODS_TO_SUPPRESS{"CurrentDemand", "storeEVStat",
                                                                              "sendTCP", "rcvTCP"};
    static constexpr int TIMEOUT_UNTIL_LOGGER_SUPPRESSION = 10;
    static constexpr const char* HEADER = "Date;Time;RngTime;Function;Message;exiCode";

    using Data = std::optional<std::span<const std::uint8_t>>;
    enum class Level { Debug, Info };

    // `now` gives the running time in seconds (the loop's clock).
    TesmaroLogger(const std::string& name, std::function<double()> now);

    bool isDebugLevel() const;
    void info(std::string_view func, std::string_view message, Data optionalData = std::nullopt);
    void debug(std::string_view func, std::string_view message, Data optionalData = std::nullopt);
    void resetCache();
    void _log(std::string_view func, std::string_view message, Data optionalData, Level level = Level::Info);

    const std::shared_ptr<framework::Logger>& logger() const { return _logger; }
    bool suppressionWatching() const { return _supressLogSW.running(); }

    // The line's text: the source padded or cut to 10 characters, ";", the message, and with
    // data ";" and its lowercase hex (the message then cut to 20 characters).
    static std::string composeLine(std::string_view func, std::string_view message, Data optionalData);

private:
    std::shared_ptr<framework::Logger> _logger;
    std::map<std::string, std::string, std::less<>> _lastLogStatement;
    framework::Stopwatch _supressLogSW;
};

}  // namespace vehiclelink
