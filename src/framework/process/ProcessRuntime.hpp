#pragma once
// Everything one charger process runs on: its loop, router (registered at the device's mail
// office), task manager and environment. The process main builds the runtime, builds its root
// on it and calls run(), which returns once the process has shut down.
//
// Shutdown: SIGINT, SIGTERM or a ShutdownRequestMsg starts it; the task manager runs the
// shutdown tasks in registration order (each awaited), then the loop stops.

#include "framework/process/Environment.hpp"

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace framework {

class Config;
class ConfigReadOnly;
class Loop;
class MailOffice;
class Router;
class TaskManager;

struct ProcessOptions {
    // Text form of the process identifier ("CONTROL", "AUXILIARY").
    std::string processName;
    // Name of the task manager ("Control", "AUXILIARY").
    std::string taskManagerName;
    // The device's mail broker; none: this process exchanges mail with nobody else.
    std::optional<std::string> mailSocket = std::nullopt;
    bool dev = false;
    // Longest time the shutdown tasks may take before the process stops anyway.
    double shutdownLimit = 30.0;
    // The device logs (charge log, warning log) this process writes for all processes: log name
    // to file name. Empty: this process only forwards its entries.
    std::map<std::string, std::string> managedLogs = {};
    // Name of the process's log file.
    std::string logName = "charger";
};

class ProcessRuntime {
public:
    explicit ProcessRuntime(ProcessOptions options);
    ~ProcessRuntime();
    ProcessRuntime(const ProcessRuntime&) = delete;
    ProcessRuntime& operator=(const ProcessRuntime&) = delete;

    const ProcessOptions& options() const { return options_; }
    Loop& loop();
    Router& router();
    MailOffice& mailOffice();
    TaskManager& taskManager();
    Environment& environment();

    // The process's writable configuration store: every write of it is announced on the router,
    // so read-only views in other processes reload.
    void shareConfig(Config& config);
    // A read-only view that reloads whenever the writable store of the device wrote its file.
    void followConfig(ConfigReadOnly& view);

    // Runs until a shutdown was carried out. Returns the process's exit code.
    int run();
    // Starts the shutdown (from the loop's thread).
    void requestShutdown(bool hardReset = false);

private:
    struct Impl;
    void setUpLogging();
    boost::asio::awaitable<void> shutdownSequence(bool hardReset);
    ProcessOptions options_;
    std::unique_ptr<Impl> impl_;
};

// Command line of a process main: --root DIR, --mail SOCKET, --dev. Sets the Paths root.
ProcessOptions parseProcessArguments(int argc, char** argv, ProcessOptions defaults);

}  // namespace framework
