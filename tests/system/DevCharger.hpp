#pragma once
// The whole dev charger for system tests: the real launcher on a temporary root with the dev
// seed, in a process group of its own (as a terminal's foreground job), its console output in a
// file; charger-ctl runs as a separate program. Waits are on real time with bounded limits, on
// things the charger shows (log lines, charger-ctl answers). Every port the charger listens on,
// and the central system and meter it would reach, are free ports of this charger's own, added to
// the seed it starts with: charger tests run beside a developer's dev charger.

#include <chrono>
#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <sys/types.h>

namespace system_tests {

struct ProgramResult {
    int exitCode = -1;  // -1: did not end in time (killed)
    std::string output;  // stdout and stderr
};

// Runs a program to its end (at most `limit`), capturing its output.
ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit = std::chrono::seconds(20));

// Polls on real time until `done` or the limit.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

// Stores the web interface's account "debug" with `password` under `root`, as the dev charger
// keeps its accounts.
ProgramResult storeWebAccount(const std::filesystem::path& root, const std::string& password);
// The web interface's "Stop all transactions", as its control page posts it, as "debug"; the
// output is the HTTP status.
ProgramResult postStopAllTransactions(std::uint16_t webPort, const std::string& password);

class DevCharger {
  public:
    explicit DevCharger(std::string name);
    ~DevCharger();
    DevCharger(const DevCharger&) = delete;
    DevCharger& operator=(const DevCharger&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // Where a test writes a seed of its own for this charger (beside the root, removed with it).
    std::filesystem::path seedFile() const { return root_.string() + ".seed.json"; }
    // The settings of this charger's own ports ("System/WebInterface/Port": a free port, ...).
    const nlohmann::ordered_json& ownPorts() const { return ownPorts_; }
    std::uint16_t port(const std::string& key) const { return ownPorts_.at(key).get<std::uint16_t>(); }
    // Starts the launcher: --dev --root ROOT --seed SEED plus `extra`. SEED is
    // data/dev/chargebox.json with the own ports, or the seed that `extra` names (--seed FILE)
    // with the own ports for the settings it does not set.
    void start(const std::vector<std::string>& extra = {});
    // SIGINT to the whole group (Ctrl-C); the launcher's exit status within `limit`.
    std::optional<int> interrupt(std::chrono::milliseconds limit = std::chrono::seconds(40));
    // The launcher's exit status within `limit` (it ended by itself).
    std::optional<int> waitExit(std::chrono::milliseconds limit);
    pid_t pid() const { return pid_; }

    // What the launcher printed (its own lines and those of the processes it started), every
    // start; consoleOfThisStart: since the latest start.
    std::string console() const;
    std::string consoleOfThisStart() const;
    // Waits until the console shows `text` since the latest start.
    bool waitForConsole(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30));

    // charger-ctl --root ROOT <args>.
    ProgramResult ctl(const std::vector<std::string>& args) const;
    // Stores the web interface's accounts "vorn" and "debug" with `password`, as ./run stores
    // the dev charger's (before the start).
    void storeWebAccounts(const std::string& password) const;
    // curl <args> toward `path` of the web interface: its status (0: no answer) and body.
    struct WebAnswer {
        int status = 0;
        std::string body;
    };
    WebAnswer web(const std::string& path, const std::vector<std::string>& args = {}) const;
    // Waits until `charger-ctl status` answers and its output contains `text`.
    bool waitForStatus(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

    // The pids of the running processes of this charger (launcher and children).
    std::vector<pid_t> processes() const;
    // The pid the launcher reported for its process `name` ("control", "auxiliary") since the
    // latest start.
    std::optional<pid_t> childPid(const std::string& name) const;
    // Local addresses ("127.0.0.1", "::1", or the raw /proc text) of the TCP sockets the
    // charger's processes listen on.
    std::vector<std::string> listeningAddresses() const;

  private:
    std::filesystem::path root_;
    std::filesystem::path consoleFile_;
    nlohmann::ordered_json ownPorts_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    std::size_t consoleStart_ = 0;
};

}  // namespace system_tests
