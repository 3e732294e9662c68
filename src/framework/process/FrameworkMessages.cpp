/*
 * Adds the framework's record types to a registry in one call; ProcessRuntime does this before it
 * creates its mail office.
 */
#include "framework/process/FrameworkMessages.hpp"

#include "framework/messaging/RecordRegistry.hpp"

namespace framework {

void registerFrameworkMessages(RecordRegistry& registry) {
    registry.add<ShutdownRequestMsg, ShutdownExecutionNotificationMsg, LoggerLogAllMsg,
                 LoggerClearAllMsg, LogEntryMsg, WriteToFile, ResetStatisticsMsg,
                 ConfigChangedMsg, ProcessEndedMsg>();
}

}  // namespace framework
