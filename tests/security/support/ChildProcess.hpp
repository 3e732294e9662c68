#pragma once
// A peer program started by a test: stdin is a pipe kept open until stop() (peers such as
// `openssl s_server` end when their input ends), stdout and stderr are read line by line with a
// real-time limit. The destructor kills it (SIGKILL) and reaps it.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace security::testing {

class ChildProcess {
  public:
    explicit ChildProcess(std::vector<std::string> argv, std::vector<std::string> env = {});
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The first output line containing `text`, waiting at most `seconds`; none when the program
    // ended or the time ran out.
    std::optional<std::string> waitForLineContaining(const std::string& text,
                                                     double seconds = 10.0);
    // Whatever the program printed until now plus what arrives within `seconds`.
    const std::string& drainOutput(double seconds = 0.0);
    // The complete output lines that arrived since the last call, without waiting.
    std::vector<std::string> readAvailableLines();
    // Writes to the program's stdin.
    void writeInput(const std::string& data);
    // Stops it: SIGKILL (or `signal`) and wait.
    void stop(int signal = 9);
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }
    // The read end of its stdout and stderr (-1 once it ended), to wait on with a loop.
    int outputFd() const { return out_; }

  private:
    bool readMore(int timeoutMs);
    pid_t pid_ = -1;
    int in_ = -1;
    int out_ = -1;
    std::string buffer_;
    std::string output_;
};

}  // namespace security::testing
