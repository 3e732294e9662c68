// ./run and scripts/bootstrap as a developer meets them, each on a copy of the scripts in a folder
// of the test's own (never the tree's tests/peers/node_modules or devroot): npm's registry is a
// closed port the test chose, the build is a stand-in that prints a line, and each script runs in
// a session of its own, as from a terminal, where Ctrl-C is SIGINT to its process group.

#include "support/ProcessWatch.hpp"
#include "security/support/TestPorts.hpp"
#include "support/ScratchDir.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using testsupport::slurp;
using testsupport::waitFor;

// The lines of `text`, without empty ones.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) out.push_back(line);
    return out;
}

// The pids and command lines of the processes in session `sid`.
std::vector<std::pair<pid_t, std::string>> sessionProcesses(pid_t sid) {
    std::vector<std::pair<pid_t, std::string>> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const auto name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        const auto stat = slurp(entry.path() / "stat");
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 1));
        std::string state;
        long ppid = 0, group = 0, session = 0;
        fields >> state >> ppid >> group >> session;
        if (session != sid || state == "Z") continue;
        auto cmdline = slurp(entry.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        out.emplace_back(static_cast<pid_t>(std::stol(name)), cmdline);
    }
    return out;
}

// A script run in a session and process group of its own, its output (stdout and stderr) in a
// file; whatever is left of the session is killed at the end.
class ScriptRun {
  public:
    ScriptRun(const std::vector<std::string>& argv,
              const std::vector<std::string>& extraEnvironment, fs::path outputFile,
              bool separateStderr = false)
        : outputFile_(std::move(outputFile)) {
        std::vector<std::string> environment = extraEnvironment;
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const auto name = entry.substr(0, entry.find('=') + 1);
            if (std::none_of(extraEnvironment.begin(), extraEnvironment.end(),
                             [&](const std::string& x) { return x.starts_with(name); }))
                environment.push_back(entry);
        }
        std::vector<char*> env;
        for (auto& e : environment) env.push_back(e.data());
        env.push_back(nullptr);
        auto args = argv;
        std::vector<char*> raw;
        for (auto& a : args) raw.push_back(a.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 1, outputFile_.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const auto errors = outputFile_.string() + ".err";
        if (separateStderr)
            ::posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(),
                                               O_WRONLY | O_CREAT | O_TRUNC, 0600);
        else
            ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
        posix_spawnattr_t attr;
        ::posix_spawnattr_init(&attr);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGINT);
        sigaddset(&defaults, SIGTERM);
        ::posix_spawnattr_setsigmask(&attr, &none);
        ::posix_spawnattr_setsigdefault(&attr, &defaults);
        ::posix_spawnattr_setflags(
            &attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        const int rc = ::posix_spawn(&pid_, raw[0], &actions, &attr, raw.data(), env.data());
        ::posix_spawnattr_destroy(&attr);
        ::posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
    }
    ~ScriptRun() {
        if (!status_) {
            ::kill(-pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        for (const auto& [pid, cmdline] : sessionProcesses(pid_)) ::kill(pid, SIGKILL);
    }
    ScriptRun(const ScriptRun&) = delete;
    ScriptRun& operator=(const ScriptRun&) = delete;

    pid_t pid() const { return pid_; }
    std::string output() const { return slurp(outputFile_); }
    std::string errors() const { return slurp(outputFile_.string() + ".err"); }
    bool waitForOutput(const std::string& text, std::chrono::milliseconds limit = 60s) const {
        return waitFor([&] { return output().find(text) != std::string::npos; }, limit);
    }
    // Ctrl-C at the terminal.
    void interrupt() const { ::kill(-pid_, SIGINT); }
    // The script's wait status once it ended within `limit`.
    std::optional<int> waitExit(std::chrono::milliseconds limit) {
        waitFor(
            [&] {
                int status = 0;
                if (!status_ && ::waitpid(pid_, &status, WNOHANG) == pid_) status_ = status;
                return status_.has_value();
            },
            limit);
        return status_;
    }

  private:
    fs::path outputFile_;
    pid_t pid_ = -1;
    std::optional<int> status_;
};

std::string describe(const std::vector<std::pair<pid_t, std::string>>& processes) {
    std::string out;
    for (const auto& [pid, cmdline] : processes) out += std::to_string(pid) + " " + cmdline + "\n";
    return out;
}

// A copy of the tree's files `paths` (files or folders) under `clone`.
void copyFromTree(const fs::path& clone, const std::vector<std::string>& paths) {
    for (const auto& path : paths) {
        const fs::path from = fs::path(CHARGER_SOURCE_DIR) / path;
        fs::create_directories((clone / path).parent_path());
        fs::copy(from, clone / path, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    }
}

void writeExecutable(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text;
    fs::permissions(file, fs::perms::owner_all, fs::perm_options::replace);
}

// npm toward a registry on a closed port, with a cache and user configuration of the test's own
// (a cache would serve the packages without the registry).
std::vector<std::string> offlineNpm(const testsupport::ScratchDir& scratch) {
    return {"npm_config_registry=http://127.0.0.1:" +
                std::to_string(security::testing::unassignedPort()) + "/",
            "npm_config_cache=" + (scratch / "npm-cache").string(),
            "npm_config_userconfig=" + (scratch / "npmrc").string()};
}

// A listening socket on a free loopback port: a port in use.
class TakenPort {
  public:
    explicit TakenPort(int backlog = 4) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
            ::listen(fd_, backlog) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            throw std::runtime_error("cannot listen on a free port");
        port_ = ntohs(address.sin_port);
    }
    ~TakenPort() { ::close(fd_); }
    TakenPort(const TakenPort&) = delete;
    TakenPort& operator=(const TakenPort&) = delete;
    unsigned short port() const { return port_; }
    int fd() const { return fd_; }

  private:
    int fd_ = -1;
    unsigned short port_ = 0;
};

// A copy of ./run with what it runs before the build, the tree's test peers installed (copied),
// and a build that prints "build: done" in place of cmake; the launcher prints its arguments.
class RunClone {
  public:
    explicit RunClone(const testsupport::ScratchDir& scratch)
        : dir_(scratch / "clone"), bin_(scratch / "bin") {
        const fs::path peers = fs::path(CHARGER_SOURCE_DIR) / "tests/peers";
        if (!fs::exists(peers / "node_modules/ocpp-rpc/package.json"))
            throw std::runtime_error("the test peers are not installed: run scripts/bootstrap");
        copyFromTree(dir_,
                     {"run", "scripts/bootstrap", "scripts/dev-standin", "scripts/ccache-env",
                      "data/dev", "tests/peers/package.json", "tests/peers/package-lock.json",
                      "tests/peers/ocpp16-rpc.js", "tests/peers/ocpp", "tests/peers/node_modules"});
        writeExecutable(bin_ / "cmake",
                        "#!/bin/sh\n[ \"$1\" = --build ] && echo 'build: done'\nexit 0\n");
        writeExecutable(dir_ / "build/release/apps/charger/charger",
                        "#!/bin/sh\necho \"launcher: $*\"\n");
    }
    const fs::path& dir() const { return dir_; }
    // ./run with `args` and PATH leading to the stand-in build.
    std::unique_ptr<ScriptRun> start(const std::vector<std::string>& args,
                                     const testsupport::ScratchDir& scratch) const {
        std::vector<std::string> argv{(dir_ / "run").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        auto env = offlineNpm(scratch);
        env.push_back("PATH=" + bin_.string() + ":" + std::getenv("PATH"));
        return std::make_unique<ScriptRun>(argv, env, scratch / "run.out");
    }
    // A seed of the test's own: the central system at `csPort`, the web interface at `webPort`,
    // no Modbus meter.
    fs::path seed(unsigned short csPort, unsigned short webPort) const {
        const auto file = dir_ / "test-seed.json";
        std::ofstream(file) << nlohmann::json{
            {"OCPP/ConnectionParameters/CsAddress",
             "ws://127.0.0.1:" + std::to_string(csPort) + "/ocpp"},
            {"System/WebInterface/Port", webPort},
            {"Dispenser/Plugs/Plug0/MeterAddress",
             ""}}.dump();
        return file;
    }

  private:
    fs::path dir_;
    fs::path bin_;
};

}  // namespace

// Without the npm registry npm waits for it; Ctrl-C ends the install at once, with every process
// it started, and the empty package folders npm left behind are no finished install: the next
// bootstrap installs again.
TEST(Bootstrap, CtrlCEndsTheInstallWithoutTheRegistryAndTheNextRunInstallsAgain) {
    testsupport::ScratchDir scratch("bootstrap");
    const fs::path clone = scratch / "clone";
    copyFromTree(
        clone, {"scripts/bootstrap", "tests/peers/package.json", "tests/peers/package-lock.json"});
    const auto env = offlineNpm(scratch);
    const std::vector<std::string> bootstrap{(clone / "scripts/bootstrap").string()};
    const fs::path modules = clone / "tests/peers/node_modules";
    {
        ScriptRun run(bootstrap, env, scratch / "first.out");
        ASSERT_TRUE(run.waitForOutput("bootstrap: installing test peers")) << run.output();
        // npm has laid out its package folders and waits for the registry.
        ASSERT_TRUE(waitFor([&] { return fs::is_directory(modules / "ocpp-rpc"); }, 60s))
            << run.output() << describe(sessionProcesses(run.pid()));
        ASSERT_TRUE(waitFor(
            [&] {
                const auto processes = sessionProcesses(run.pid());
                return std::any_of(processes.begin(), processes.end(),
                                   [](const auto& p) { return p.second.starts_with("npm ci"); });
            },
            60s))
            << describe(sessionProcesses(run.pid()));
        EXPECT_FALSE(run.waitExit(0ms)) << run.output();
        run.interrupt();
        const auto status = run.waitExit(2s);
        ASSERT_TRUE(status) << "still running 2 s after Ctrl-C:\n"
                            << describe(sessionProcesses(run.pid())) << run.output();
        EXPECT_TRUE(WIFSIGNALED(*status) ? WTERMSIG(*status) == SIGINT : WEXITSTATUS(*status) != 0)
            << *status;
        EXPECT_TRUE(waitFor([&] { return sessionProcesses(run.pid()).empty(); }, 2s))
            << describe(sessionProcesses(run.pid()));
        EXPECT_NE(run.output().find("the next run installs them again"), std::string::npos)
            << run.output();
    }
    // What the interrupted npm left: package folders, newer than the lock file.
    ASSERT_TRUE(fs::is_directory(modules / "ocpp-rpc"));
    EXPECT_FALSE(fs::exists(modules / "ocpp-rpc/package.json"));
    ScriptRun again(bootstrap, env, scratch / "second.out");
    EXPECT_TRUE(again.waitForOutput("bootstrap: installing test peers", 30s) || again.waitExit(0ms))
        << again.output();
    EXPECT_NE(again.output().find("bootstrap: installing test peers"), std::string::npos)
        << again.output();
    again.interrupt();
    EXPECT_TRUE(again.waitExit(2s)) << again.output();
}

// A registry that takes the connection and never answers (a stalled network, not a refused
// port): Ctrl-C ends the install within a second or so with its "stopped" line, signalled as a
// terminal does (the whole group) or to the script alone, also when the script was started with
// SIGINT ignored (a job in the background of another script).
// Takes every connection on a free loopback port and never answers on it.
class StalledRegistry {
  public:
    StalledRegistry() {
        acceptor_ = std::thread([this] {
            for (;;) {
                const int client = ::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC);
                if (client < 0) return;  // shut down
                std::lock_guard lock(mutex_);
                clients_.push_back(client);
            }
        });
    }
    ~StalledRegistry() {
        ::shutdown(listener_.fd(), SHUT_RDWR);
        acceptor_.join();
        for (const int c : clients_) ::close(c);
    }
    StalledRegistry(const StalledRegistry&) = delete;
    StalledRegistry& operator=(const StalledRegistry&) = delete;
    unsigned short port() const { return listener_.port(); }
    std::size_t connections() {
        std::lock_guard lock(mutex_);
        return clients_.size();
    }

  private:
    TakenPort listener_{16};
    std::thread acceptor_;
    std::mutex mutex_;
    std::vector<int> clients_;
};

TEST(Bootstrap, CtrlCEndsTheInstallOnARegistryThatNeverAnswers) {
    struct Case {
        const char* name;
        bool group;
        bool startedIgnoringInterrupt;
    };
    for (const Case c : {Case{"the group", true, false}, Case{"the script alone", false, false},
                         Case{"the group, started ignoring SIGINT", true, true},
                         Case{"the script alone, started ignoring SIGINT", false, true}}) {
        SCOPED_TRACE(c.name);
        StalledRegistry stalled;
        testsupport::ScratchDir scratch("bootstrap-stalled");
        const fs::path clone = scratch / "clone";
        copyFromTree(clone, {"scripts/bootstrap", "tests/peers/package.json", "tests/peers/package-lock.json"});
        const std::vector<std::string> env{
            "npm_config_registry=http://127.0.0.1:" + std::to_string(stalled.port()) + "/",
            "npm_config_cache=" + (scratch / "npm-cache").string(),
            "npm_config_userconfig=" + (scratch / "npmrc").string()};
        const std::string script = (clone / "scripts/bootstrap").string();
        ScriptRun run({"/bin/sh", "-c", c.startedIgnoringInterrupt ? "trap '' INT; exec \"$0\"" : "exec \"$0\"", script},
                      env, scratch / "out");
        ASSERT_TRUE(waitFor(
            [&] {
                const auto processes = sessionProcesses(run.pid());
                return std::any_of(processes.begin(), processes.end(),
                                   [](const auto& p) { return p.second.starts_with("npm ci"); });
            },
            60s))
            << run.output() << describe(sessionProcesses(run.pid()));
        // npm is connected to the registry and waits for its answer.
        ASSERT_TRUE(waitFor([&] { return stalled.connections() > 0; }, 60s)) << run.output();
        const auto sent = std::chrono::steady_clock::now();
        if (c.group)
            run.interrupt();
        else
            ::kill(run.pid(), SIGINT);
        const auto status = run.waitExit(3s);
        ASSERT_TRUE(status) << "still running 3 s after Ctrl-C:\n"
                            << describe(sessionProcesses(run.pid())) << run.output();
        const auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - sent).count();
        RecordProperty(std::string("seconds, ") + c.name, std::to_string(took));
        EXPECT_NE(run.output().find("installing the test peers was stopped"), std::string::npos) << run.output();
        EXPECT_EQ(run.output().find("failed or took more than"), std::string::npos) << run.output();
        EXPECT_TRUE(waitFor([&] { return sessionProcesses(run.pid()).empty(); }, 2s))
            << describe(sessionProcesses(run.pid()));
    }
}

// The central-system stand-in cannot listen (its port is taken): ./run says so with node's
// reason as its last line and stops before the build.
TEST(Run, AStandInThatCannotStartStopsRunWithItsReason) {
    testsupport::ScratchDir scratch("run-standin");
    const RunClone clone(scratch);
    const TakenPort taken;
    const auto run = clone.start(
        {"--seed", clone.seed(taken.port(), security::testing::unassignedPort()).string()},
        scratch);
    const auto status = run->waitExit(120s);
    ASSERT_TRUE(status) << run->output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 1) << *status << "\n"
                                                                 << run->output();
    const auto out = lines(run->output());
    ASSERT_FALSE(out.empty());
    const std::string port = std::to_string(taken.port());
    EXPECT_NE(out.back().find("Central-system stand-in for ws://127.0.0.1:" + port +
                              "/ocpp did not start"),
              std::string::npos)
        << run->output();
    EXPECT_NE(out.back().find("EADDRINUSE"), std::string::npos) << run->output();
    EXPECT_EQ(run->output().find("Central-system stand-in at"), std::string::npos) << run->output();
    EXPECT_EQ(run->output().find("build: done"), std::string::npos) << run->output();
    EXPECT_TRUE(waitFor([&] { return sessionProcesses(run->pid()).empty(); }, 10s))
        << describe(sessionProcesses(run->pid()));
}

// A first run prints the web interface's password before the build's output and again after it,
// with the address, right before the charger starts.
TEST(Run, TheWebAddressAndPasswordFollowTheBuild) {
    testsupport::ScratchDir scratch("run-password");
    const RunClone clone(scratch);
    const auto csPort = security::testing::unassignedPort();
    const auto webPort = security::testing::unassignedPort();
    const auto run = clone.start({"--seed", clone.seed(csPort, webPort).string()}, scratch);
    const auto status = run->waitExit(120s);
    ASSERT_TRUE(status) << run->output();
    EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << *status << "\n"
                                                                 << run->output();
    const auto out = lines(run->output());
    const auto at = [&](const std::string& text) {
        return std::find_if(out.begin(), out.end(), [&](const std::string& l) {
            return l.find(text) != std::string::npos;
        });
    };
    const auto first = at("Service web interface accounts vorn, debug and service: password ");
    ASSERT_NE(first, out.end()) << run->output();
    const std::string password = first->substr(first->rfind(' ') + 1);
    ASSERT_FALSE(password.empty());
    const auto standIn =
        at("Central-system stand-in at ws://127.0.0.1:" + std::to_string(csPort) + "/ocpp");
    EXPECT_NE(standIn, out.end()) << run->output();
    const auto build = at("build: done");
    const auto again =
        at("Service web interface at http://127.0.0.1:" + std::to_string(webPort) + "/");
    const auto launcher = at("launcher: ");
    ASSERT_NE(build, out.end()) << run->output();
    ASSERT_NE(again, out.end()) << run->output();
    ASSERT_NE(launcher, out.end()) << run->output();
    EXPECT_LT(first, build);
    EXPECT_LT(build, again);
    EXPECT_LT(again, launcher);
    EXPECT_TRUE(again->ends_with("password " + password)) << *again;
    EXPECT_TRUE(waitFor([&] { return sessionProcesses(run->pid()).empty(); }, 10s))
        << describe(sessionProcesses(run->pid()));
}
