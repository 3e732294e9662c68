/*
 * Starts a program with its standard streams on pipes and collects what it prints. readMore() is
 * the only reader and appends each chunk to two strings: buffer_, from which the line methods
 * remove what they have handled, and output_, which keeps everything. Callers of the line methods
 * therefore share one position in the stream, and a line taken by one is not seen by another.
 * stop() ends the program and closes the pipes, and may be called repeatedly.
 */
#include "security/support/ChildProcess.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace security::testing {

ChildProcess::ChildProcess(std::vector<std::string> argv, std::vector<std::string> env) {
    int inPipe[2];
    int outPipe[2];
    // Close-on-exec keeps the pipe ends out of started programs. A child holding the write end of
    // its own stdin would never see that input end. The dup2 copies on 0, 1 and 2 do not inherit
    // the flag.
    if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 2);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) environment.emplace_back(*e);
    environment.insert(environment.end(), env.begin(), env.end());
    std::vector<char*> envp;
    // These pointers refer into the strings of environment, which must not change again before the
    // spawn.
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Returns the error number directly instead of setting errno, hence strerror(rc) below.
    const int rc = posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(inPipe[0]);
    // While the parent held this write end, reading would never report the end of the output.
    close(outPipe[1]);
    in_ = inPipe[1];
    out_ = outPipe[0];
    if (rc != 0) {
        pid_ = -1;
        // The destructor does not run when a constructor throws, so the pipes are closed by hand.
        close(in_);
        close(out_);
        in_ = out_ = -1;
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    }
}

ChildProcess::~ChildProcess() {
    stop();
}

// False means the output has ended. True means carry on, and covers a timeout with nothing read as
// well as new data.
bool ChildProcess::readMore(int timeoutMs) {
    if (out_ < 0) return false;
    pollfd p{out_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return true;
    char chunk[4096];
    const ssize_t n = read(out_, chunk, sizeof(chunk));
    if (n <= 0) {
        close(out_);
        out_ = -1;
        return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    output_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::optional<std::string> ChildProcess::waitForLineContaining(const std::string& text,
                                                               double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        // Lines already buffered are searched before the time limit is checked. Lines passed over
        // leave buffer_ but remain in output_.
        for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            if (line.find(text) != std::string::npos) return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        if (!readMore(static_cast<int>(left.count()))) return std::nullopt;
    }
}

const std::string& ChildProcess::drainOutput(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    do {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!readMore(left.count() > 0 ? static_cast<int>(left.count()) : 0)) break;
    } while (std::chrono::steady_clock::now() < deadline);
    // Drops the pending lines, so a later wait sees only output that arrives after this call.
    buffer_.clear();
    return output_;
}

std::vector<std::string> ChildProcess::readAvailableLines() {
    while (out_ >= 0) {
        pollfd p{out_, POLLIN, 0};
        // Polls here first because readMore() also returns true when nothing arrived, which would
        // keep this loop running.
        if (poll(&p, 1, 0) <= 0) break;
        if (!readMore(0)) break;
    }
    std::vector<std::string> lines;
    for (auto nl = buffer_.find('\n'); nl != std::string::npos; nl = buffer_.find('\n')) {
        lines.push_back(buffer_.substr(0, nl));
        buffer_.erase(0, nl + 1);
    }
    // An unfinished last line stays in buffer_ until its newline arrives.
    return lines;
}

void ChildProcess::writeInput(const std::string& data) {
    if (in_ >= 0 && write(in_, data.data(), data.size()) < 0)
        throw std::runtime_error("cannot write to the peer");
}

void ChildProcess::stop(int signal) {
    // The guard matters: kill() with -1 would signal every process the user may signal.
    if (pid_ > 0) {
        kill(pid_, signal);
        int status = 0;
        // Waits without a time limit, so the signal must be one that ends the program.
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    in_ = out_ = -1;
}

}  // namespace security::testing
