/*
 * Runs a charger with its own root directory and ports, and lets system tests drive and observe it
 * from outside. The constructor picks the ports; start() merges them into a seed file and spawns
 * the launcher in its own process group, with its output appended to a console file that
 * waitForConsole() and childPid() read. ctl(), web() and the account helpers each run a short
 * program through runProgram(), which bounds its time. start() must come before the waits and
 * signals, which use the pid it stores.
 */
#include "system/DevCharger.hpp"

#include "security/support/TestPorts.hpp"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace system_tests {

namespace {

// A file that cannot be opened gives an empty string, so console() also works before the first
// start.
std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The pointers refer into args, so args must stay alive and unchanged until the spawn call is
// done; the null pointer ends the list.
std::vector<char*> argvOf(std::vector<std::string>& args) {
    std::vector<char*> out;
    for (auto& a : args) out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

}  // namespace

// done() is asked once more after the limit, so a limit of zero still gives one check. A slow
// done() can stretch the wait beyond the limit.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return done();
}

ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
    int pipeFds[2];
    // Close-on-exec leaves the child only the copies on 1 and 2. The parent closes its own write
    // end after the spawn, or read would never see the end of the output.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    ::posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    auto args = argv;
    auto raw = argvOf(args);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a path. It returns the error number
    // itself, hence strerror(rc) below.
    const int rc = ::posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    ProgramResult result;
    if (rc != 0) {
        ::close(pipeFds[0]);
        result.output = std::string("cannot start ") + argv[0] + ": " + std::strerror(rc);
        return result;
    }
    const auto end = Clock::now() + limit;
    char buffer[4096];
    // Output is drained before the exit is awaited, since a child that fills the pipe would block
    // and never end. What was read before an error or the limit is kept.
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        if (left <= 0) break;
        pollfd p{pipeFds[0], POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left)) <= 0) break;
        const ssize_t n = ::read(pipeFds[0], buffer, sizeof(buffer));
        if (n <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    // Only what is left of the same limit is used, clamped at zero so that one check still
    // happens. A child that still runs is killed and then reaped, so no zombie remains.
    if (!waitFor([&] { return ::waitpid(pid, &status, WNOHANG) == pid; },
                 std::chrono::duration_cast<std::chrono::milliseconds>(std::max(end - Clock::now(), Clock::duration(0))))) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return result;
    }
    // A signal is reported the way shells do: death by SIGKILL, signal 9, gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Replaces the whole accounts file with a single debug entry. Path and password travel as
// arguments, not inside the script text, so quotes in them cannot break it.
ProgramResult storeWebAccount(const fs::path& root, const std::string& password) {
    const auto file = root / "mnt/persistent-data/uiweb/accounts.json";
    fs::create_directories(file.parent_path());
    return runProgram({"/usr/bin/python3", "-c",
                       "import base64, hashlib, json, secrets, sys\n"
                       "salt = secrets.token_bytes(16)\n"
                       "dk = hashlib.pbkdf2_hmac('sha256', sys.argv[2].encode(), salt, 310000)\n"
                       "e = lambda b: base64.urlsafe_b64encode(b).decode().rstrip('=')\n"
                       "json.dump({'debug': 'pbkdf2_sha256$310000$%s$%s' % (e(salt), e(dk))}, "
                       "open(sys.argv[1], 'w'))\n",
                       file.string(), password});
}

// The body is dropped and only the HTTP status is printed, so output holds for example 200. curl
// exits with 0 on an HTTP error too, so callers must look at output, not just at exitCode.
ProgramResult postStopAllTransactions(std::uint16_t webPort, const std::string& password) {
    return runProgram({"/usr/bin/curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time",
                       "20", "-u", "debug:" + password, "-d", "StopAllTransactions=1",
                       "http://127.0.0.1:" + std::to_string(webPort) + "/control"});
}

// The process id keeps parallel test runs apart; two objects alive in one process need different
// names. consoleFile_ is built from root_, so root_ must be declared first in the class.
DevCharger::DevCharger(std::string name)
    : root_(fs::temp_directory_path() / ("charger-system-" + name + "-" + std::to_string(::getpid()))),
      consoleFile_(root_.string() + ".console") {
    fs::remove_all(root_);
    fs::create_directories(root_);
    using security::testing::unassignedPort;
    ownPorts_ = {{"System/WebInterface/Port", unassignedPort()},
                 {"Dispenser/UI/DisplayPagePort", unassignedPort()},
                 {"System/REST/Port", unassignedPort()},
                 {"Dispenser/Modbus/Port", unassignedPort()},
                 {"ControlHub/Port", unassignedPort()},
                 {"ControlHub/PowerFlowPort", unassignedPort()}};
    // Nobody answers there unless a test starts a peer on the port.
    ownPorts_["OCPP/ConnectionParameters/CsAddress"] = "ws://127.0.0.1:" + std::to_string(unassignedPort()) + "/ocpp";
    ownPorts_["Dispenser/Plugs/Plug0/MeterAddress"] = "127.0.0.1:" + std::to_string(unassignedPort()) + ":>1:Herholdt";
}

DevCharger::~DevCharger() {
    // The negative pid signals the whole group, so programs the launcher started in it go too.
    // Once waitExit() has reaped the launcher nothing is sent, as its number may belong to another
    // process by then.
    if (pid_ > 0 && !reaped_) {
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    std::error_code ec;
    fs::remove_all(root_, ec);
    fs::remove(consoleFile_, ec);
    fs::remove(root_.string() + ".ports.json", ec);
    fs::remove(seedFile(), ec);
}

void DevCharger::start(const std::vector<std::string>& extra) {
    fs::path seedFile = CHARGER_SOURCE_DIR "/data/dev/chargebox.json";
    bool ownSeedGiven = false;
    std::vector<std::string> rest;
    for (std::size_t i = 0; i < extra.size(); ++i) {
        // The launcher gets the merged copy, so --seed and its file are not passed on.
        if (extra[i] == "--seed" && i + 1 < extra.size()) {
            seedFile = extra[++i];
            ownSeedGiven = true;
        } else {
            rest.push_back(extra[i]);
        }
    }
    std::ifstream in(seedFile);
    if (!in) throw std::runtime_error("cannot open " + seedFile.string());
    auto seed = nlohmann::ordered_json::parse(in);
    // Without a seed from the test, the own ports win. With one, its values win and only absent
    // keys are filled: a seed that sets ControlHub/Port keeps it but still gets a free
    // System/REST/Port if it names none.
    for (const auto& [key, value] : ownPorts_.items())
        if (!ownSeedGiven || !seed.contains(key)) seed[key] = value;
    const fs::path ownSeed = root_.string() + ".ports.json";
    // The temporary stream closes at the end of this statement, so the file is written out before
    // the launcher starts.
    std::ofstream(ownSeed) << seed.dump(4);
    std::vector<std::string> args{CHARGER_BINARY_DIR "/apps/charger/charger", "--dev", "--root", root_.string(),
                                  "--seed", ownSeed.string()};
    args.insert(args.end(), rest.begin(), rest.end());
    auto raw = argvOf(args);
    // Must be taken before the spawn: the console file keeps the output of earlier starts, and
    // this marks where the new output begins.
    consoleStart_ = console().size();
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, consoleFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // Group 0 makes the child lead a new group whose id is its own pid, which interrupt() and the
    // destructor rely on when they signal -pid_.
    posix_spawnattr_t attr;
    ::posix_spawnattr_init(&attr);
    ::posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    ::posix_spawnattr_setpgroup(&attr, 0);
    reaped_ = false;
    const int rc = ::posix_spawn(&pid_, raw[0], &actions, &attr, raw.data(), environ);
    ::posix_spawnattr_destroy(&attr);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error(std::string("cannot start the launcher: ") + std::strerror(rc));
}

// An empty result means the process still runs at the limit. An exit code can be fetched once per
// start, since the process is reaped with it.
std::optional<int> DevCharger::waitExit(std::chrono::milliseconds limit) {
    std::optional<int> code;
    waitFor([&] {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_) code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return code.has_value();
    }, limit);
    if (code) reaped_ = true;
    return code;
}

std::optional<int> DevCharger::interrupt(std::chrono::milliseconds limit) {
    ::kill(-pid_, SIGINT);
    return waitExit(limit);
}

std::string DevCharger::console() const { return slurp(consoleFile_); }

std::string DevCharger::consoleOfThisStart() const {
    const auto all = console();
    return consoleStart_ < all.size() ? all.substr(consoleStart_) : std::string();
}

// Looks only at output since the latest start, so a message from an earlier run cannot satisfy the
// wait.
bool DevCharger::waitForConsole(const std::string& text, std::chrono::milliseconds limit) {
    return waitFor([&] { return consoleOfThisStart().find(text) != std::string::npos; }, limit);
}

ProgramResult DevCharger::ctl(const std::vector<std::string>& args) const {
    std::vector<std::string> argv{CHARGER_BINARY_DIR "/apps/ctl/charger-ctl", "--root", root_.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    // charger-ctl ends by its own limits (a card waits for its authorization).
    return runProgram(argv, std::chrono::seconds(60));
}

// Both accounts get the same password but their own salt, so the stored values differ. Unlike
// storeWebAccount(), a failure throws.
void DevCharger::storeWebAccounts(const std::string& password) const {
    const auto file = root_ / "mnt/persistent-data/uiweb/accounts.json";
    fs::create_directories(file.parent_path());
    const auto made =
        runProgram({"/usr/bin/python3", "-c",
                    "import base64, hashlib, json, secrets, sys\n"
                    "def stored(pw):\n"
                    "    salt = secrets.token_bytes(16)\n"
                    "    dk = hashlib.pbkdf2_hmac('sha256', pw.encode(), salt, 310000)\n"
                    "    e = lambda b: base64.urlsafe_b64encode(b).decode().rstrip('=')\n"
                    "    return 'pbkdf2_sha256$310000$%s$%s' % (e(salt), e(dk))\n"
                    "json.dump({'vorn': stored(sys.argv[2]), 'debug': stored(sys.argv[2])}, "
                    "open(sys.argv[1], 'w'))\n",
                    file.string(), password});
    if (made.exitCode != 0)
        throw std::runtime_error("cannot store the web accounts: " + made.output);
}

DevCharger::WebAnswer DevCharger::web(const std::string& path,
                                      const std::vector<std::string>& args) const {
    std::vector<std::string> argv{"/usr/bin/curl", "-s", "--max-time", "20", "-w",
                                  "\n%{http_code}"};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(port("System/WebInterface/Port")) + path);
    const auto result = runProgram(argv, std::chrono::seconds(30));
    // The body, then a line with the status.
    const auto end = result.output.rfind('\n');
    // Status 0 marks a request that got no HTTP answer; the body then holds whatever curl printed.
    if (result.exitCode != 0 || end == std::string::npos) return {0, result.output};
    // The last newline is the split point because the body may contain newlines itself: two lines
    // of text and then 200 give status 200 and both lines.
    return {std::atoi(result.output.c_str() + end + 1), result.output.substr(0, end)};
}

bool DevCharger::waitForStatus(const std::string& text, std::chrono::milliseconds limit) const {
    return waitFor([&] {
        // Each try is a full charger-ctl run, so the wait can last longer than limit.
        const auto r = ctl({"status"});
        return r.exitCode == 0 && r.output.find(text) != std::string::npos;
    }, limit);
}

std::vector<pid_t> DevCharger::processes() const {
    std::vector<pid_t> out;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const auto name = entry.path().filename().string();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::string cmdline = slurp(entry.path() / "cmdline");
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        // The root directory in the command line tells this charger from others on the machine;
        // charger-ctl is left out because it is given the same root.
        if (cmdline.find("charger") != std::string::npos && cmdline.find(root_.string()) != std::string::npos &&
            cmdline.find("charger-ctl") == std::string::npos)
            out.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return out;
}

std::optional<pid_t> DevCharger::childPid(const std::string& name) const {
    const auto console = consoleOfThisStart();
    // Including the bracket after the name keeps it from matching a longer name. For "(pid 812)"
    // stol reads 812 and stops at the bracket; the first match counts.
    const std::string marker = "Started process " + name + " (pid ";
    const auto at = console.find(marker);
    if (at == std::string::npos) return std::nullopt;
    return static_cast<pid_t>(std::stol(console.substr(at + marker.size())));
}

std::vector<std::string> DevCharger::listeningAddresses() const {
    std::set<std::string> inodes;
    for (pid_t pid : processes()) {
        std::error_code ec;
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
            const auto target = fs::read_symlink(fd.path(), ec).string();
            // Cuts the inode out of the link text: "socket:[12345]" has 14 characters, so 5 are
            // taken from position 8, giving 12345.
            if (target.rfind("socket:[", 0) == 0) inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    std::vector<std::string> out;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(slurp(table));
        std::string line;
        std::getline(lines, line);  // header
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            // The tables also list sockets of other programs, so the inode must be one collected
            // above; 0A is the kernel's code for a listening socket.
            if (state != "0A" || !inodes.count(inode)) continue;
            const auto address = local.substr(0, local.find(':'));
            if (address == "0100007F")
                out.push_back("127.0.0.1");
            else if (address == "00000000000000000000000001000000")
                out.push_back("::1");
            else
                out.push_back(local);
        }
    }
    return out;
}

}  // namespace system_tests
