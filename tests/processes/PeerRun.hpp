#pragma once
// Running real peers beside a root on a virtual loop: the loop moves in small steps while the
// peer runs, within a real-time limit.

#include "framework/async/Loop.hpp"
#include "framework/util/Paths.hpp"
#include "uiweb/Pbkdf2.hpp"
#include "uiweb/WebAccountsFile.hpp"

#include <boost/asio/io_context.hpp>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace processes::test {

inline std::string slurp(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Runs real I/O while the virtual clock moves `step` seconds per turn, until `done()` or the
// real-time limit.
inline bool runUntil(framework::Loop& loop, const std::function<bool()>& done, double realSeconds,
                     double step = 0.01) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                              std::chrono::duration<double>(realSeconds));
    for (;;) {
        loop.advance(step);
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        loop.io().restart();
        loop.io().run_one_for(std::chrono::milliseconds(2));
    }
}

struct PeerOutcome {
    int exitCode = -1;
    std::string out;
};

// Runs `args` to its end with its standard output in a file while the loop serves, moving
// `step` virtual seconds per turn.
inline PeerOutcome runPeer(framework::Loop& loop, const std::filesystem::path& dir, std::vector<std::string> args,
                           double realSeconds = 20.0, double step = 0.01) {
    static int n = 0;
    const auto outFile = dir / ("peer-out-" + std::to_string(++n));
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(fd, 1);
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    const bool exited =
        runUntil(loop, [&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, realSeconds, step);
    if (!exited) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return {};
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(outFile)};
}

// A peer that runs until the test ends, its standard output in `outFile`; terminated and reaped
// at the end. `stdinPipe`: the peer reads commands from a pipe the test writes with `send`.
struct PeerProcessRun {
    PeerProcessRun(std::vector<std::string> args, const std::filesystem::path& outFile, bool stdinPipe = false) {
        int fds[2] = {-1, -1};
        if (stdinPipe && ::pipe(fds) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(fd, 1);
            if (stdinPipe) {
                ::dup2(fds[0], 0);
                ::close(fds[1]);
            }
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            ::execvp(argv[0], argv.data());
            ::_exit(127);
        }
        if (stdinPipe) {
            ::close(fds[0]);
            input = fds[1];
        }
    }
    ~PeerProcessRun() { stop(); }
    void send(const std::string& line) {
        const std::string text = line + "\n";
        if (input >= 0) (void)!::write(input, text.data(), text.size());
    }
    void stop() {
        if (input >= 0) ::close(input);
        input = -1;
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    pid_t pid = -1;
    int input = -1;
};

// The device's web accounts: "vorn" with password "vornpw", "debug" with "debugpw" (a cheap
// derivation count), the service account with the access code "code42".
inline void writeWebAccounts() {
    const auto file = framework::Paths::resolveCreatingParents(uiweb::WebAccountsFile::PATH);
    const std::string salt = "0123456789abcdef";
    std::string hex;
    for (const unsigned char ch : salt) {
        static constexpr char digits[] = "0123456789abcdef";
        hex.push_back(digits[ch >> 4]);
        hex.push_back(digits[ch & 15]);
    }
    nlohmann::ordered_json accounts{{"vorn", uiweb::hashPasswordPbkdf2("vornpw", salt, 1000)},
                                    {"debug", uiweb::hashPasswordPbkdf2("debugpw", salt, 1000)},
                                    {"serviceAccountSalt", hex},
                                    {"accessCode", "code42"}};
    std::ofstream(file) << accounts.dump();
}

}  // namespace processes::test
