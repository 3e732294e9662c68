#pragma once
// Start-up services every process root sets up the same way.

#include <cstddef>
#include <string>

namespace framework {
class ConfigBase;
class Router;
class TaskManager;
}  // namespace framework
namespace hal {
class HardwareWatchdog;
}

namespace processes {

// Registers the task "Mail-Processing-<process>" that delivers the router's mail; the router
// must be registered at its mail office already (its process name names the task).
void registerMailProcessing(framework::TaskManager& taskManager, framework::Router& router);

// Registers the task `taskName` that feeds the hardware watchdog every
// SYSTEM_HARDWARE_WATCHDOG_RESET_FREQ_S seconds; without a watchdog nothing is registered.
void registerWatchdogFeeding(framework::TaskManager& taskManager, hal::HardwareWatchdog* watchdog,
                             const std::string& taskName);

// Connections each of the root's HTTP listeners (web interface, REST, display pages) holds at
// once: "System/HttpMaxConnections", at least 1.
std::size_t httpConnectionLimit(const framework::ConfigBase& config);

}  // namespace processes
