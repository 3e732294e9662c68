#pragma once
// Runs an operating-system command as a child process: the program and each argument are
// separate texts handed to posix_spawnp (no shell, so no text can change what runs).
// PosixCommandRunner is the product's; SimulatedCommandRunner records the calls (dev mode and
// tests), so no developer machine restarts its network.

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <string>
#include <vector>

namespace hal {

class CommandRunner {
  public:
    virtual ~CommandRunner() = default;
    // Runs `argv` (argv[0] looked up on PATH) to its end; gives its exit status (128 + signal
    // when a signal ended it). Throws std::system_error when it cannot be started.
    virtual boost::asio::awaitable<int> run(std::vector<std::string> argv) = 0;
};

class PosixCommandRunner final : public CommandRunner {
  public:
    // The child is waited for on the worker pool; the loop keeps running.
    boost::asio::awaitable<int> run(std::vector<std::string> argv) override;
};

class SimulatedCommandRunner final : public CommandRunner {
  public:
    boost::asio::awaitable<int> run(std::vector<std::string> argv) override;
    const std::vector<std::vector<std::string>>& calls() const { return calls_; }
    // The exit status every call gives.
    int exitStatus = 0;

  private:
    std::vector<std::vector<std::string>> calls_;
};

// The simulated runner in dev mode, the real one on the target.
std::shared_ptr<CommandRunner> makeCommandRunner(bool devMode);

}  // namespace hal
