/*
 * Connects a process's shared services at start-up and reads their settings with defaults and
 * limits. The register functions hand periodic or looping work to the task manager, and the
 * profiling function adds a router handler. These keep references or raw pointers to what they are
 * given, so the router, profiler and watchdog must outlive the tasks and handlers. The port
 * functions build on each other: resolveHubLinkPorts calls hubPort, and both fall back to
 * configuredPort.
 */
#include "processes/RootServices.hpp"

#include "framework/config/ConfigBase.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/LoggerLike.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/YappiProfiler.hpp"
#include "domain/WebCommandMessages.hpp"
#include "hal/watchdog/HardwareWatchdog.hpp"
#include "net/DravonWebsocketData.hpp"
#include "net/HttpServer.hpp"
#include "net/PowerFlowLink.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace processes {

void registerMailProcessing(framework::TaskManager& taskManager, framework::Router& router) {
    if (router.processName().empty())
        throw std::logic_error("registerMailProcessing: the router is not registered at a mail office");
    // The loop is created when the task runs the function, not at registration.
    taskManager.registerTask("Mail-Processing-" + router.processName(),
                             framework::TaskManager::AsyncFunction([&router] { return router.getMailProcessorLoop(); }));
}

void followProfilingRequests(framework::Router& router, framework::YappiProfiler& profiler,
                             std::weak_ptr<bool> alive) {
    router.registerHandler<domain::YappiProfilingMsg>(
        [&router, &profiler, alive = std::move(alive)](const domain::YappiProfilingMsg& request) {
            // Checked before router and profiler are used, since both are captured by reference
            // and may be gone once alive has expired.
            if (!alive.lock()) return;
            const auto& names = request.processList;
            if (std::find(names.begin(), names.end(), router.processName()) == names.end()) return;
            // Any other action is ignored.
            if (request.action == domain::ProfilerActions::START)
                profiler.startRecording(request.recordingName);
            else if (request.action == domain::ProfilerActions::STOP)
                profiler.stopRecording();
        });
}

void registerWatchdogFeeding(framework::TaskManager& taskManager, hal::HardwareWatchdog* watchdog,
                             const std::string& taskName) {
    if (!watchdog) return;
    taskManager.registerTask(taskName, [watchdog] { watchdog->feed(); },
                             {.interval = hal::SYSTEM_HARDWARE_WATCHDOG_RESET_FREQ_S});
}

std::vector<std::string> reportStartWarnings(const std::vector<std::optional<std::string>>& warnings,
                                             framework::LoggerLike& logger) {
    std::vector<std::string> shown;
    // Empty entries are skipped and the order is kept, so the result can be shorter than the
    // input.
    for (const auto& warning : warnings) {
        if (!warning) continue;
        logger.warning(*warning);
        framework::logToWarnings(*warning);
        shown.push_back(*warning);
    }
    return shown;
}

// Turns the empty string into nullopt, which reportStartWarnings skips.
std::optional<std::string> configurationNotice(const framework::ConfigBase& config) {
    std::string notice = config.notice();
    if (notice.empty()) return std::nullopt;
    return notice;
}

std::size_t httpConnectionLimit(const framework::ConfigBase& config) {
    const auto limit = config.getInt("System/HttpMaxConnections",
                                     static_cast<std::int64_t>(net::HttpServerOptions::DEFAULT_MAX_CONNECTIONS));
    // The limit is raised to 1 while still signed: a setting of -1 gives 1, whereas casting it
    // first would give a huge unsigned number.
    return static_cast<std::size_t>(std::max<std::int64_t>(limit, 1));
}

std::uint16_t configuredPort(const framework::ConfigBase& config, std::string_view key, std::uint16_t fallback,
                             framework::LoggerLike& logger) {
    const std::int64_t value = config.getInt(key, fallback);
    // The range is checked on the 64-bit value, before the cast could wrap: 65536 would become 0,
    // a valid request for any free port. 70000 is refused and gives the fallback, while 0 passes.
    if (value < 0 || value > std::numeric_limits<std::uint16_t>::max()) {
        logWarning(logger, "{} is {}, which is no port (0 to 65535): using {}", key, value, fallback);
        return fallback;
    }
    return static_cast<std::uint16_t>(value);
}

std::uint16_t hubPort(const framework::ConfigBase& config, std::optional<std::uint16_t> given,
                      framework::LoggerLike& logger) {
    // A given 0 counts as given, because the test is for presence and not for the value.
    return given ? *given : configuredPort(config, HUB_PORT_KEY, net::DravonWebsocketData::DEFAULT_SERVER_PORT, logger);
}

// Both optionals hold a value afterwards. Ports already given are kept, without their settings
// being read.
void resolveHubLinkPorts(const framework::ConfigBase& config, std::optional<std::uint16_t>& hub,
                         std::optional<std::uint16_t>& powerFlow, framework::LoggerLike& logger) {
    hub = hubPort(config, hub, logger);
    if (!powerFlow)
        powerFlow = configuredPort(config, net::PowerFlowServer::PORT_KEY, net::PowerFlowServer::SERVER_PORT, logger);
}

}  // namespace processes
