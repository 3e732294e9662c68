#pragma once
// A peer program the integration tests start and stop themselves: its output (stdout and
// stderr) is read line by line, with a real-time limit, until it reports it is ready. With
// enableStdin() before start() the test can send it lines (commands) on its stdin.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace utils::testing {

class PeerProcess {
  public:
    explicit PeerProcess(std::vector<std::string> argv) : argv_(std::move(argv)) {}
    ~PeerProcess() { stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // The next start() gives the peer a pipe as stdin (see writeLine).
    void enableStdin() { pipeStdin_ = true; }

    void start() {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        int input[2] = {-1, -1};
        if (pipeStdin_ && pipe2(input, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (pipeStdin_) {
            posix_spawn_file_actions_adddup2(&actions, input[0], 0);
            posix_spawn_file_actions_addclose(&actions, input[1]);
        }
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::vector<char*> args;
        for (auto& a : argv_) args.push_back(a.data());
        args.push_back(nullptr);
        const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (pipeStdin_) {
            close(input[0]);
            in_ = input[1];
        }
        if (rc != 0) {
            close(fds[0]);
            if (in_ >= 0) close(in_);
            in_ = -1;
            pid_ = -1;
            throw std::runtime_error("cannot start " + argv_[0]);
        }
        out_ = fds[0];
        buffer_.clear();
        output_.clear();
    }

    // The first output line that starts with `prefix`, waiting at most `seconds`; none when the
    // peer ended or the time ran out.
    std::optional<std::string> waitForLine(const std::string& prefix, double seconds = 10.0) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                output_ += line + "\n";
                if (line.rfind(prefix, 0) == 0) return line;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || out_ < 0) return std::nullopt;
            pollfd p{out_, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
            char chunk[4096];
            const ssize_t n = read(out_, chunk, sizeof(chunk));
            if (n <= 0) {
                close(out_);
                out_ = -1;
                return std::nullopt;
            }
            buffer_.append(chunk, static_cast<std::size_t>(n));
        }
    }

    // The first output line that contains `text`.
    std::optional<std::string> waitForLineContaining(const std::string& text,
                                                     double seconds = 10.0) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            const double left =
                std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
            if (left <= 0) return std::nullopt;
            auto line = waitForLine(std::string(), left);
            if (!line) return std::nullopt;
            if (line->find(text) != std::string::npos) return line;
        }
    }

    // Sends `line` and a newline to the peer's stdin; false when it cannot be written.
    bool writeLine(const std::string& line) {
        if (in_ < 0) return false;
        ::signal(SIGPIPE, SIG_IGN);  // a peer that died must fail the write, not the test
        const std::string text = line + "\n";
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
            if (n <= 0) return false;
            done += static_cast<std::size_t>(n);
        }
        return true;
    }

    // Ends the peer at once (SIGKILL) and reaps it.
    void stop() {
        if (in_ >= 0) {
            close(in_);
            in_ = -1;
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (out_ >= 0) {
            close(out_);
            out_ = -1;
        }
    }

    // Sends `signal` (SIGSTOP freezes the peer: the kernel still accepts its connections, but
    // nothing answers; SIGCONT lets it go on).
    void sendSignal(int signal) {
        if (pid_ > 0) kill(pid_, signal);
    }

    bool running() const { return pid_ > 0; }
    // For failure messages: "running" (a stopped peer too), or how the peer ended (reaped then).
    std::string state() {
        if (pid_ <= 0) return "stopped by the test";
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return "running";
        pid_ = -1;
        if (WIFSIGNALED(status)) return "ended by signal " + std::to_string(WTERMSIG(status));
        return "exited with code " + std::to_string(WEXITSTATUS(status));
    }
    // Everything the peer printed so far (for failure messages).
    const std::string& output() const { return output_; }

  private:
    std::vector<std::string> argv_;
    pid_t pid_ = -1;
    int out_ = -1;
    int in_ = -1;
    bool pipeStdin_ = false;
    std::string buffer_;
    std::string output_;
};

}  // namespace utils::testing
