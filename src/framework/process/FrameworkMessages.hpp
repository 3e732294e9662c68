#pragma once
// Router records of the framework itself: shutdown, logging, file writing and statistics.

#include "framework/messaging/Record.hpp"

#include <optional>
#include <string>
#include <vector>

namespace framework {

class RecordRegistry;

enum class ShutdownReasons {
    UNKNOWN,
    SOFT_REBOOT_REQUESTED,
    HARD_REBOOT_REQUESTED,
    OCPP_UPDATE_FIRMWARE,
    OCPP_RESET_SOFT,
    OCPP_RESET_HARD,
    LOCAL_UPDATE,
    USER_REQUEST,
};
BOOST_DESCRIBE_ENUM(ShutdownReasons, UNKNOWN, SOFT_REBOOT_REQUESTED, HARD_REBOOT_REQUESTED,
                    OCPP_UPDATE_FIRMWARE, OCPP_RESET_SOFT, OCPP_RESET_HARD, LOCAL_UPDATE,
                    USER_REQUEST)

// Asks the device to restart its software (bHardReset false) or to reboot (true).
struct ShutdownRequestMsg {
    bool bHardReset = false;
    std::string issuer;
    std::optional<ShutdownReasons> reason = std::nullopt;
};
FW_RECORD(ShutdownRequestMsg, (), (bHardReset, issuer, reason));

// Handed to every shutdown task while the device shuts down.
struct ShutdownExecutionNotificationMsg {
    bool bHardReset = false;
    std::optional<ShutdownReasons> reason = std::nullopt;
};
FW_RECORD(ShutdownExecutionNotificationMsg, (), (bHardReset, reason));

// Writes `message` to every log of every process.
struct LoggerLogAllMsg {
    std::string message;
};
FW_RECORD(LoggerLogAllMsg, (), (message));

// Clears the device logs that can be cleared (charge and warning log).
struct LoggerClearAllMsg {
    bool bClear = true;
};
FW_RECORD(LoggerClearAllMsg, (), (bClear));

// One entry for a device log shared by all processes (charge log, warning log).
struct LogEntryMsg {
    std::string logName;
    std::string text;
    int level = 20;
    std::string process;
};
FW_RECORD(LogEntryMsg, (), (logName, text, level, process));

// WRITE_TEXT_APPEND flushes to disk; WRITE_TEXT_APPEND_BUFFERED leaves the flush to a later
// WRITE_TEXT_APPEND of the same file (an empty one only flushes). WRITE_TEXT_TRUNCATE_BUFFERED
// empties an existing file in place (`data` unused), also without a flush: only for a file whose
// old content becomes harmless once the files it refers to were replaced (a journal).
enum class FileWritingMode {
    WRITE_TEXT_OVERRIDE,
    WRITE_TEXT_APPEND,
    WRITE_TEXT_APPEND_BUFFERED,
    WRITE_TEXT_TRUNCATE_BUFFERED
};
BOOST_DESCRIBE_ENUM(FileWritingMode, WRITE_TEXT_OVERRIDE, WRITE_TEXT_APPEND,
                    WRITE_TEXT_APPEND_BUFFERED, WRITE_TEXT_TRUNCATE_BUFFERED)

// Asks the file writer of the sending process to write `data` to `path`.
struct WriteToFile {
    std::string path;
    std::string data;
    FileWritingMode mode = FileWritingMode::WRITE_TEXT_OVERRIDE;
};
FW_RECORD(WriteToFile, (), (path, data, mode));

struct ResetStatisticsMsg {
    bool onlyShutdownParams = false;
};
FW_RECORD(ResetStatisticsMsg, (), (onlyShutdownParams));

// The writable configuration store wrote these keys to its file.
struct ConfigChangedMsg {
    std::vector<std::string> keys;
};
FW_RECORD(ConfigChangedMsg, (), (keys));

// From the launcher: the charger process `process` (its process identifier) ended while no stop
// was asked for (killed or crashed); none of its mail will come any more.
struct ProcessEndedMsg {
    std::string process;
};
FW_RECORD(ProcessEndedMsg, (), (process));

// Registers the records above so they can cross processes.
void registerFrameworkMessages(RecordRegistry& registry);

}  // namespace framework
