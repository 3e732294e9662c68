#pragma once
// A peer program run by a test: its stdin is a pipe the test writes lines to, its stdout a pipe
// the test polls without blocking. The process is killed when the object goes.
//
// pumpUntil() runs a virtual loop's real I/O (sockets) without moving its clock until a
// condition holds or a real-time limit passes, polling the peers' output on the way.

#include "framework/async/Loop.hpp"

#include <boost/asio/io_context.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace net::test {

class PeerProcess {
  public:
    explicit PeerProcess(std::vector<std::string> argv) {
        int in[2];
        int out[2];
        if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
        pid_ = fork();
        if (pid_ < 0) throw std::runtime_error("fork failed");
        if (pid_ == 0) {
            dup2(in[0], STDIN_FILENO);
            dup2(out[1], STDOUT_FILENO);
            close(in[0]);
            close(in[1]);
            close(out[0]);
            close(out[1]);
            std::vector<char*> args;
            for (auto& a : argv) args.push_back(a.data());
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        stdin_ = in[1];
        stdout_ = out[0];
        fcntl(stdout_, F_SETFL, fcntl(stdout_, F_GETFL) | O_NONBLOCK);
    }
    ~PeerProcess() {
        kill();
        if (stdin_ >= 0) close(stdin_);
        if (stdout_ >= 0) close(stdout_);
    }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // Lines printed so far (poll() collects them).
    const std::vector<std::string>& lines() const { return lines_; }
    void poll() {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(stdout_, buffer, sizeof buffer);
            if (n <= 0) break;
            partial_.append(buffer, static_cast<std::size_t>(n));
        }
        for (auto pos = partial_.find('\n'); pos != std::string::npos; pos = partial_.find('\n')) {
            lines_.push_back(partial_.substr(0, pos));
            partial_.erase(0, pos + 1);
        }
    }
    void send(const std::string& line) {
        const std::string text = line + "\n";
        if (write(stdin_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("writing to the peer failed");
    }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    bool running() {
        if (pid_ <= 0) return false;
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) pid_ = -1;
        return pid_ > 0;
    }

  private:
    pid_t pid_ = -1;
    int stdin_ = -1;
    int stdout_ = -1;
    std::string partial_;
    std::vector<std::string> lines_;
};

// The scripted hub client of tests/peers/hub; `extra`: further options ("--no-credential").
inline std::vector<std::string> hubClientCommand(std::uint16_t port, const std::string& clientId,
                                                 const std::string& bootJson, bool silent = false,
                                                 const std::vector<std::string>& extra = {}) {
    std::vector<std::string> argv{
        "/usr/bin/python3",
        std::string(CHARGER_SOURCE_DIR) + "/tests/peers/hub/hub_client.py",
        "--url",
        "ws://127.0.0.1:" + std::to_string(port),
        "--client-id",
        clientId,
        "--boot",
        bootJson};
    if (silent) argv.emplace_back("--silent");
    argv.insert(argv.end(), extra.begin(), extra.end());
    return argv;
}

// Runs the loop's ready handlers and real I/O until `done()` or `realSeconds` pass.
inline bool pumpUntil(framework::Loop& loop, const std::function<bool()>& done, double realSeconds,
                      const std::vector<PeerProcess*>& peers = {}) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(realSeconds));
    for (;;) {
        loop.runReady();
        for (auto* peer : peers) peer->poll();
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        loop.io().restart();
        loop.io().run_one_for(std::chrono::milliseconds(5));
    }
}

}  // namespace net::test
