#pragma once
// The process host: what every charger process runs on before and around its root. It owns
// the real loop, the mail office of the device, the signal handling and the log files, reads
// what the launcher handed over (the system description document, the watchdog descriptor),
// builds the root on the running loop (awaiting its create()) and carries out the shutdown road
// through the root's task manager.
//
//   framework::ProcessRuntime host(framework::parseProcessArguments(argc, argv, defaults));
//   return host.run(std::make_unique<MyRoot>(host.loop(), host.mailOffice(), ...));
//
// Shutdown: SIGINT, SIGTERM, SIGHUP, SIGQUIT, a ShutdownRequestMsg, the end of the launcher,
// or an exception out of a handler of the loop (exit code 1) starts it; the root's task
// manager runs its shutdown tasks in registration order (each awaited, all bounded by
// `shutdownLimit`), then the loop stops.

#include <nlohmann/json.hpp>

#include <sys/types.h>

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

namespace framework {

class Config;
class ConfigReadOnly;
class Loop;
class MailOffice;
class ProcessRoot;
class Router;

// Longest time a process's shutdown tasks may take before it stops anyway. The launcher waits
// longer than this before it kills a process.
inline constexpr double PROCESS_SHUTDOWN_LIMIT_S = 30.0;
// Exit code of a process that stopped cleanly because the device asked for a restart of its
// software or a reboot (ShutdownRequestMsg, e.g. an OCPP Reset): the launcher starts again.
inline constexpr int RESTART_EXIT_CODE = 3;
// The file-creation mask of every charger process: what it creates is its owner's alone (a
// file 0600, a folder 0700) unless it sets a wider mode itself.
inline constexpr mode_t PROCESS_UMASK = 077;
// Sets PROCESS_UMASK; the launcher does it first, a process host again as it starts.
void restrictFileCreation();

struct ProcessOptions {
    // Text form of the process identifier (OstrivelProcesses::CONTROL, ...): names the process
    // in the host's own log lines.
    std::string processName;
    // The device's mail broker; none: this process exchanges mail with nobody else.
    std::optional<std::string> mailSocket = std::nullopt;
    bool dev = false;
    // Longest time the shutdown tasks may take before the process stops anyway.
    double shutdownLimit = PROCESS_SHUTDOWN_LIMIT_S;
    // Name of the process's log file.
    std::string logName = "charger";
    // Inherited descriptor holding the hand-over document (read to its end at start).
    std::optional<int> handOverFd = std::nullopt;
    // Inherited descriptor of the hardware watchdog (only the feeding root's process).
    std::optional<int> watchdogFd = std::nullopt;
    // The launcher: when it ends, this process takes its shutdown road.
    std::optional<pid_t> launcherPid = std::nullopt;
};

class ProcessRuntime {
public:
    explicit ProcessRuntime(ProcessOptions options);
    ~ProcessRuntime();
    ProcessRuntime(const ProcessRuntime&) = delete;
    ProcessRuntime& operator=(const ProcessRuntime&) = delete;

    const ProcessOptions& options() const { return options_; }
    Loop& loop();
    MailOffice& mailOffice();
    // The document the launcher handed over; null when none was (or it could not be read).
    const nlohmann::ordered_json& handOver() const;
    // The root given to run(); null before.
    ProcessRoot* root();

    // Builds `root` on the running loop and runs until a shutdown was carried out. An error of
    // the root's create() is logged (process log, warning log, standard error) and the process
    // goes on with what the root had built. Returns the process's exit code.
    int run(std::unique_ptr<ProcessRoot> root);
    // Starts the shutdown (from the loop's thread).
    void requestShutdown(bool hardReset = false);

private:
    struct Impl;
    void setUpLogging();
    void readHandOver();
    void attachRoot();
    void runLoop();
    void onLoopFailure(const std::string& what, std::size_t failures);
    ProcessOptions options_;
    std::unique_ptr<Impl> impl_;
};

// A writable configuration store whose writes are announced on the router, so read-only views in
// the other processes reload.
void shareConfig(Router& router, Config& config);
// A read-only view that reloads whenever the device's writable store wrote its file.
void followConfig(Router& router, ConfigReadOnly& view);

// Command line of a process main: --root DIR, --mail SOCKET, --dev, --hand-over FD,
// --watchdog FD, --launcher PID. Sets the Paths root.
ProcessOptions parseProcessArguments(int argc, char** argv, ProcessOptions defaults);

}  // namespace framework
