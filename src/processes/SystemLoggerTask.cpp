/*
 * Samples the system at a fixed interval and logs each sample as one line of values separated by
 * semicolons. gather builds the record, and header and entry walk it in insertion order, so names
 * and values line up column by column. A source that is not set or cannot be read gives null
 * instead of dropping its column.
 */
#include "processes/SystemLoggerTask.hpp"

#include "domain/DebugDataContainer.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/Paths.hpp"
#include "framework/util/ValueText.hpp"

#include <fstream>
#include <sstream>

namespace processes {

using Json = nlohmann::ordered_json;

namespace {

// The first line of a /proc file under the Paths root (empty when unreadable).
std::ifstream openProc(std::string_view path) { return std::ifstream(framework::Paths::resolve(path)); }

Json memAvailableKiB() {
    auto in = openProc("/proc/meminfo");
    std::string name;
    long long value = 0;
    std::string unit;
    // Reads triples such as "MemAvailable: 2048 kB", which gives 2048. A line without a unit would
    // shift the triples, but MemAvailable stands near the top, before any such line.
    while (in >> name >> value >> unit)
        if (name == "MemAvailable:") return value;
    return nullptr;
}

Json loadAverage1() {
    auto in = openProc("/proc/loadavg");
    double load = 0.0;
    if (in >> load) return load;
    return nullptr;
}

}  // namespace

Json SystemLogger::gather(const domain::DebugDataContainer& data) {
    Json record = Json::object();
    // The callbacks are std::function-like members that may be unset, so each is tested before it
    // is called.
    record["uptime"] = data.uptime ? Json(data.uptime()) : Json(nullptr);
    record["backendAvailable"] = data.checkOCPPBackendAvailability ? Json(data.checkOCPPBackendAvailability()) : Json(nullptr);
    record["plugStates"] = data.plugStates ? Json(data.plugStates()) : Json(nullptr);
    record["memAvailableKiB"] = memAvailableKiB();
    record["loadAverage1"] = loadAverage1();
    return record;
}

std::string SystemLogger::header(const Json& record) {
    std::string out;
    for (auto it = record.begin(); it != record.end(); ++it) out += (out.empty() ? "" : ";") + it.key();
    return out;
}

std::string SystemLogger::entry(const Json& record) {
    std::string out;
    // A flag is used instead of testing out, because an empty first value would otherwise lose its
    // separator and shift the columns.
    bool first = true;
    for (const auto& value : record) {
        if (!first) out += ";";
        first = false;
        // Strings are written bare, without JSON quotes.
        out += value.is_string() ? value.get<std::string>() : framework::valueText(value);
    }
    return out;
}

SystemLoggerTask::SystemLoggerTask(framework::TaskManager& taskManager, const domain::DebugDataContainer& debugDataContainer)
    : systemLogger_(framework::getLogger("SystemLogger")), debugDataContainer_(debugDataContainer) {
    // The task calls back into this object, which must therefore live as long as the task can run.
    taskManager.registerTask(TASK_NAME, [this] { _readSystem(); }, framework::TaskOptions{.interval = INTERVAL});
}

// The view refers to a temporary string that lives until the info call has returned.
void SystemLoggerTask::_readSystem() { systemLogger_->info(std::string_view(SystemLogger::entry(SystemLogger::gather(debugDataContainer_)))); }

}  // namespace processes
