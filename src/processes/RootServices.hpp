#pragma once
// Start-up services every process root sets up the same way.

#include "framework/process/ProcessRoot.hpp"

#include <boost/system/system_error.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {
class ConfigBase;
class LoggerLike;
class Router;
class TaskManager;
class YappiProfiler;
}  // namespace framework
namespace hal {
class HardwareWatchdog;
}

namespace processes {

// Registers the task "Mail-Processing-<process>" that delivers the router's mail; the router
// must be registered at its mail office already (its process name names the task).
void registerMailProcessing(framework::TaskManager& taskManager, framework::Router& router);

// The web interface's profiling requests (YappiProfilingMsg) that name this process
// (router.processName()) start and stop a recording of `profiler`; others are ignored. Nothing
// happens once `alive` has expired.
void followProfilingRequests(framework::Router& router, framework::YappiProfiler& profiler,
                             std::weak_ptr<bool> alive);

// Registers the task `taskName` that feeds the hardware watchdog every
// SYSTEM_HARDWARE_WATCHDOG_RESET_FREQ_S seconds; without a watchdog nothing is registered.
void registerWatchdogFeeding(framework::TaskManager& taskManager, hal::HardwareWatchdog* watchdog,
                             const std::string& taskName);

// Connections each of the root's HTTP listeners (web interface, REST, display pages) holds at
// once: "System/HttpMaxConnections", at least 1.
std::size_t httpConnectionLimit(const framework::ConfigBase& config);

// Writes each warning there is to `logger` and to the warning log; gives the warnings the root's
// web status page shows.
std::vector<std::string> reportStartWarnings(const std::vector<std::optional<std::string>>& warnings,
                                             framework::LoggerLike& logger);
// The configuration store's notice of this start (restored from the backup, started from the
// defaults, a newer version, a stopped migration); none when there is none.
std::optional<std::string> configurationNotice(const framework::ConfigBase& config);

// Settings of listener ports that no service of their own reads.
inline constexpr std::string_view HUB_PORT_KEY = "ControlHub/Port";
inline constexpr std::string_view DISPLAY_PAGE_PORT_KEY = "Dispenser/UI/DisplayPagePort";

// The port in setting `key`, `fallback` when absent. A value that is no port (below 0 or above
// 65535) is refused with a warning naming the key, and `fallback` is used. 0 lets a listener
// take any free port.
std::uint16_t configuredPort(const framework::ConfigBase& config, std::string_view key, std::uint16_t fallback,
                             framework::LoggerLike& logger);

// The control hub's WebSocket port: `given`, else "ControlHub/Port", else the hub's default.
std::uint16_t hubPort(const framework::ConfigBase& config, std::optional<std::uint16_t> given,
                      framework::LoggerLike& logger);

// Sets each hub-link port a root was not given: the hub's (hubPort) and the power-flow UDP port
// ("ControlHub/PowerFlowPort", else the power-flow server's default).
void resolveHubLinkPorts(const framework::ConfigBase& config, std::optional<std::uint16_t>& hub,
                         std::optional<std::uint16_t>& powerFlow, framework::LoggerLike& logger);

// Runs `open`, which opens the listener of setting `key` on `address`:`port`, and returns what it
// returns. A socket error ends the assembly as a ListenError naming the key, the address and the
// port: the process ends rather than run without the listener.
template <class Open>
decltype(auto) openListener(std::string_view key, std::string_view address, std::uint16_t port, Open&& open) {
    try {
        return std::forward<Open>(open)();
    } catch (const boost::system::system_error& e) {
        throw framework::ListenError::of(key, address, port, e);
    }
}

}  // namespace processes
