#pragma once
// The device's shared logs: the warning log and the charge log, one each for all processes of
// the device. Any process writes to them with logToWarnings / logToCharge; both return at once.
//
// The process wiring installs a forwarder that sends each entry over the router; the process
// whose CentralLogUnit manages the log writes it (CentralLogUnit::write). Without a forwarder
// (tests, a single process) entries are written locally through the logger of the log's name.
//
//   SharedLogs::setForwarder([&router](const std::string& log, const std::string& text,
//                                      LogLevel level) { router.send(LogEntryMsg{...}); });
//   logToCharge(chargeLine("Plug1", "Authorization successful"));  // "Plug1:   Authorization..."

#include "framework/logging/LogLevel.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace framework {

inline constexpr char WARNING_LOGGER_NAME[] = "WarningLog";
inline constexpr char CHARGE_LOGGER_NAME[] = "ChargeLog";

class SharedLogs {
public:
    using Forwarder =
        std::function<void(const std::string& logName, const std::string& text, LogLevel level)>;

    // An empty forwarder returns to writing locally.
    static void setForwarder(Forwarder forwarder);
    static bool hasForwarder();
    // One entry for the device log `logName`: to the forwarder, or written locally. A forwarder
    // that throws has the entry written locally instead.
    static void write(std::string_view logName, std::string_view text, LogLevel level);
};

// One WARNING entry in the device's warning log.
void logToWarnings(std::string_view text);
// One INFO entry in the device's charge log.
void logToCharge(std::string_view text);
// A charge-log line about a plug: the plug name, a colon, three blanks and the text.
std::string chargeLine(std::string_view plug, std::string_view text);

}  // namespace framework
