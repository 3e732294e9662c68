#pragma once
// The auxiliary process's system log: `SystemLogger::gather` collects the controller's system
// values (key order = the log's columns) from the debug data container and /proc;
// `SystemLoggerTask` writes one entry of them every 60 s to the logger "SystemLogger" (values
// separated by ";", in the header's column order). A probe that is not set gives "None".

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace domain {
struct DebugDataContainer;
}
namespace framework {
class Logger;
class TaskManager;
}  // namespace framework

namespace processes {

struct SystemLogger {
    // "uptime", "backendAvailable", "plugStates", "memAvailableKiB", "loadAverage1", in this order.
    static nlohmann::ordered_json gather(const domain::DebugDataContainer& debugDataContainer);
    // The keys joined by ";" (the header) and the values joined the same way (an entry).
    static std::string header(const nlohmann::ordered_json& record);
    static std::string entry(const nlohmann::ordered_json& record);
};

class SystemLoggerTask {
  public:
    static constexpr double INTERVAL = 60.0;
    static inline const std::string TASK_NAME = "SystemLoggerTask-ReadSystemTask";

    // Registers the periodic task with `taskManager`; the container must outlive the task.
    SystemLoggerTask(framework::TaskManager& taskManager, const domain::DebugDataContainer& debugDataContainer);
    void _readSystem();

  private:
    std::shared_ptr<framework::Logger> systemLogger_;
    const domain::DebugDataContainer& debugDataContainer_;
};

}  // namespace processes
