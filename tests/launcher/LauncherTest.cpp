// Starts the real launcher with its two processes in dev mode and stops it like Ctrl-C does.

#include "support/ProcessWatch.hpp"
#include "security/support/TestPorts.hpp"
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the real charger binary on a temporary root folder and judges it from outside, by its log
// files, its exit status, /proc and the files it leaves. The fixture's start() writes a seed file
// with free ports and spawns the launcher as leader of a process group of its own. A test then
// waits for start-up lines in the logs, sends a signal and collects the exit status with waitExit.
// Once the launcher is reaped, the test sets pid to -1, because TearDown kills and waits for
// whatever pid still names.
extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using testsupport::slurp;
using testsupport::waitFor;

// Polls instead of blocking, so a process that hangs costs the test no more than the limit and
// yields an empty result. Success also reaps the child, so asking again for the same pid would run
// into the limit. The value is the raw wait status, to be read with WIFEXITED and WEXITSTATUS.
std::optional<int> waitExit(pid_t pid, std::chrono::milliseconds limit) {
    std::optional<int> status;
    waitFor([&] {
        int s = 0;
        // waitpid returns 0 while the child still runs and -1 on an error; both count as not
        // ended, and polling goes on.
        if (::waitpid(pid, &s, WNOHANG) == pid) status = s;
        return status.has_value();
    }, limit);
    return status;
}

struct Launcher : ::testing::Test {
    // The test program's pid keeps parallel runs apart. Tests within one run share the folder
    // name, which is why SetUp clears it first.
    fs::path root = fs::temp_directory_path() / ("launcher-test-" + std::to_string(::getpid()));
    fs::path logs = root / "var/log/charger";
    pid_t pid = -1;

    void SetUp() override { fs::remove_all(root); }
    void TearDown() override {
        if (pid > 0) {
            ::kill(-pid, SIGKILL);  // the whole group: launcher and processes
            ::waitpid(pid, nullptr, 0);
        }
        fs::remove_all(root);
        // The seed file lies beside the root, not in it, so removing the root does not reach it.
        fs::remove(root.string() + ".ports.json");
    }

    // Pid of the running process whose program is `program` and whose arguments name our root.
    pid_t findProcess(const std::string& program) {
        for (auto& entry : fs::directory_iterator("/proc")) {
            std::string cmdline = slurp(entry.path() / "cmdline");
            // The kernel separates the arguments with NUL bytes. After the replacement,
            // "/x/charger-control --root /tmp/launcher-test-42 " gives "/x/charger-control" as the
            // program, and its ending is compared with the name asked for. An entry with an empty
            // command line is too short to match.
            std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
            auto space = cmdline.find(' ');
            std::string exe = cmdline.substr(0, space);
            if (exe.size() >= program.size() &&
                exe.compare(exe.size() - program.size(), program.size(), program) == 0 &&
                cmdline.find(root.string()) != std::string::npos) {
                return static_cast<pid_t>(std::stol(entry.path().filename().string()));
            }
        }
        return -1;
    }

    // The device is taken by value because argv needs a pointer to writable characters.
    void start(std::string device = "chargebox") {
        std::string exe = CHARGER_BINARY_DIR "/apps/charger/charger";
        std::string rootArg = root.string();
        // argv holds bare pointers into exe, rootArg, device and later seedArg, so these strings
        // must live unchanged until posix_spawn has returned.
        std::vector<char*> argv{exe.data(), const_cast<char*>("--dev"), const_cast<char*>("--root"),
                                rootArg.data(), const_cast<char*>("--device"), device.data()};
        // The device's first store takes the seed: its listeners on free ports (the meter-control
        // store has only its web interface).
        std::string seedArg = root.string() + ".ports.json";
        using security::testing::unassignedPort;
        if (device != "metercontrol") {
            // The stream is a temporary: it is flushed and closed at the end of this statement, so
            // the file is complete before the launcher starts.
            std::ofstream(seedArg) << "{\"System/WebInterface/Port\": " << unassignedPort()
                                   << ", \"Dispenser/UI/DisplayPagePort\": " << unassignedPort()
                                   << ", \"ControlHub/Port\": " << unassignedPort()
                                   << ", \"ControlHub/PowerFlowPort\": " << unassignedPort() << "}";
        } else {
            std::ofstream(seedArg) << "{\"System/WebInterface/Port\": " << unassignedPort() << "}";
        }
        argv.insert(argv.end(), {const_cast<char*>("--seed"), seedArg.data()});
        // posix_spawn finds the end of the arguments by this null pointer, so it must be added
        // after the seed arguments.
        argv.push_back(nullptr);
        // Its own process group, as a terminal gives a foreground job.
        posix_spawnattr_t attr;
        posix_spawnattr_init(&attr);
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        // Group 0 means a new group whose id is the child's own pid. That is why kill(-pid)
        // reaches the launcher and the processes that stay in its group, but not the test program.
        posix_spawnattr_setpgroup(&attr, 0);
        int rc = ::posix_spawn(&pid, exe.c_str(), nullptr, &attr, argv.data(), environ);
        posix_spawnattr_destroy(&attr);
        ASSERT_EQ(rc, 0);
    }
};

}  // namespace

TEST_F(Launcher, BothProcessesStartShareTheDeviceLogsAndStopOnInterruptWithinASecond) {
    start();
    // The warning log is written after the charge log line: wait for both files.
    ASSERT_TRUE(waitFor([&] {
        std::string charge = slurp(logs / "ChargeLog.log");
        return charge.find("System: Device Started") != std::string::npos &&
               charge.find("Auxiliary process started") != std::string::npos &&
               slurp(logs / "WarningLog.log").find("No Rescue OS is installed!") != std::string::npos;
    }, std::chrono::seconds(20))) << slurp(logs / "ChargeLog.log") << slurp(logs / "WarningLog.log");

    auto stopAt = Clock::now();
    ::kill(-pid, SIGINT);  // Ctrl-C reaches every process of the foreground group
    // The limit is well above the one second checked below, so a launcher that needs 3 s is
    // reported as too slow rather than as not stopping.
    auto status = waitExit(pid, std::chrono::seconds(5));
    auto took = Clock::now() - stopAt;
    ASSERT_TRUE(status.has_value()) << "launcher did not stop";
    pid = -1;
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_NE(slurp(logs / "control.log").find("Shutdown: no plug is charging"), std::string::npos);
    EXPECT_NE(slurp(logs / "auxiliary.log").find("Configuration written at shutdown"), std::string::npos);
    EXPECT_FALSE(fs::exists(root / "run/charger/mailoffice.sock"));
}

TEST_F(Launcher, AProcessThatDiesTakesTheChargerDownWithAnError) {
    start();
    ASSERT_TRUE(waitFor([&] {
        return slurp(logs / "auxiliary.log").find("Auxiliary process started") != std::string::npos;
    }, std::chrono::seconds(20)));
    pid_t auxiliary = findProcess("charger-auxiliary");
    ASSERT_GT(auxiliary, 0);
    // SIGKILL cannot be caught, so the auxiliary process gets no chance to shut down or to choose
    // an exit code.
    ASSERT_EQ(::kill(auxiliary, SIGKILL), 0);
    auto status = waitExit(pid, std::chrono::seconds(10));
    ASSERT_TRUE(status.has_value());
    pid = -1;
    EXPECT_TRUE(WIFEXITED(*status));
    // Code 1 sets this end apart from the 0 that an ordinary interrupt gives.
    EXPECT_EQ(WEXITSTATUS(*status), 1);
}

TEST_F(Launcher, KilledLauncherLeavesNoProcessBehindAndEachTakesItsShutdownRoad) {
    // Orphans become our children, so we can see them end.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    start();
    ASSERT_TRUE(waitFor([&] {
        std::string charge = slurp(logs / "ChargeLog.log");
        return charge.find("System: Device Started") != std::string::npos &&
               charge.find("Auxiliary process started") != std::string::npos;
    }, std::chrono::seconds(20))) << slurp(logs / "ChargeLog.log");
    // Both pids are looked up while the launcher still runs, so that the test knows which
    // processes to wait for after its death.
    const pid_t control = findProcess("charger-control");
    const pid_t auxiliary = findProcess("charger-auxiliary");
    ASSERT_GT(control, 0);
    ASSERT_GT(auxiliary, 0);

    // The signal goes to pid and not to -pid: the launcher alone dies, and its processes get no
    // signal from the test.
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    ASSERT_TRUE(waitExit(pid, std::chrono::seconds(5)).has_value());
    pid = -1;
    // Each exits by its own shutdown road, well within its 30 s limit.
    for (pid_t child : {control, auxiliary}) {
        // waitpid accepts only children of the caller, so this works because the orphans were
        // re-parented to the test program as subreaper.
        auto status = waitExit(child, std::chrono::seconds(30));
        ASSERT_TRUE(status.has_value()) << "process " << child << " still runs";
        EXPECT_TRUE(WIFEXITED(*status));
    }
    EXPECT_NE(slurp(logs / "control.log").find("Shutdown: no plug is charging"), std::string::npos);
    EXPECT_NE(slurp(logs / "auxiliary.log").find("Configuration written at shutdown"), std::string::npos);
}

TEST_F(Launcher, EachDeviceStartsItsOwnProcessesAndStopsThem) {
    struct Case {
        const char* device;
        const char* log;
        const char* started;
        std::vector<const char*> migrated;
    };
    // Each case names the device, its log file, the line that shows it has started and the stores
    // that must exist by then.
    for (const auto& c : {Case{"powercabinet", "powercabinet.log", "Power cabinet process started", {"chargebox.json"}},
                          Case{"metercontrol", "metercontrol.log", "Meter-control process started",
                               {"meter.json", "chargebox.json"}}}) {
        SCOPED_TRACE(c.device);
        // Without this, the chargebox.json left by the first device would satisfy the check for
        // the second.
        fs::remove_all(root);
        start(c.device);
        ASSERT_TRUE(waitFor([&] { return slurp(logs / c.log).find(c.started) != std::string::npos; },
                            std::chrono::seconds(20))) << slurp(logs / c.log);
        // These two belong to the chargebox device, so neither may run here. The search matches on
        // the root folder too, so another charger on the same machine does not disturb it.
        EXPECT_EQ(findProcess("charger-control"), -1);
        EXPECT_EQ(findProcess("charger-auxiliary"), -1);
        // The launcher migrated the device's stores before the processes started.
        for (const char* store : c.migrated) EXPECT_TRUE(fs::exists(root / "data/config" / store)) << store;
        if (std::string(c.device) == "powercabinet") {
            EXPECT_FALSE(fs::exists(root / "data/config/meter.json"));
        }
        ::kill(-pid, SIGINT);
        auto status = waitExit(pid, std::chrono::seconds(10));
        ASSERT_TRUE(status.has_value());
        pid = -1;
        EXPECT_TRUE(WIFEXITED(*status));
        EXPECT_EQ(WEXITSTATUS(*status), 0);
    }
}

// An empty configuration file with a good backup and a hardware description of the wrong kinds:
// the charger starts on the backup without the described hardware, and says so in the
// launcher's log file and on the warning log.
TEST_F(Launcher, ARestoredConfigurationAndARefusedHardwareDescriptionAreReported) {
    using security::testing::unassignedPort;
    // In the JSON library, a braced list of pairs that each begin with a string becomes an object:
    // {{"Port", 8080}} is {"Port": 8080}. These ports form the config part of the backup below.
    const nlohmann::ordered_json ports = {
        {"System", {{"WebInterface", {{"Port", unassignedPort()}}}}},
        {"Dispenser", {{"UI", {{"DisplayPagePort", unassignedPort()}}}}},
        {"ControlHub", {{"Port", unassignedPort()}, {"PowerFlowPort", unassignedPort()}}}};
    fs::create_directories(root / "data/config");
    fs::create_directories(root / "etc/charger");
    // Opening the stream is enough to create a file of zero length, which is a different case from
    // a missing file.
    std::ofstream(root / "data/config/chargebox.json");  // empty
    std::ofstream(root / "data/config/chargebox.json.backup")
        << nlohmann::ordered_json{{"version", "2.0.2"}, {"fullyMigrated", true}, {"config", ports}}.dump();
    // The list itself is well formed, but its first element is a string. Hence the path /plugs/0
    // in the refusal expected below.
    std::ofstream(root / "etc/charger/hardware.json") << R"({"plugs": ["Plug0"]})";
    start();
    const std::string refused = "refused: /plugs/0: is string, not an object";
    // Both messages are awaited together, since the test does not rely on the order in which they
    // are written.
    ASSERT_TRUE(waitFor([&] {
        const std::string warnings = slurp(logs / "WarningLog.log");
        return warnings.find("restored from the backup") != std::string::npos &&
               warnings.find(refused) != std::string::npos;
    }, std::chrono::seconds(20))) << slurp(logs / "WarningLog.log") << slurp(logs / "launcher.log");
    const std::string launcherLog = slurp(logs / "launcher.log");
    EXPECT_NE(launcherLog.find("Hardware description " + (root / "etc/charger/hardware.json").string() + " " + refused),
              std::string::npos) << launcherLog;
    EXPECT_NE(launcherLog.find("restored from the backup"), std::string::npos) << launcherLog;
    ::kill(-pid, SIGINT);
    auto status = waitExit(pid, std::chrono::seconds(5));
    ASSERT_TRUE(status.has_value());
    pid = -1;
    EXPECT_TRUE(WIFEXITED(*status));
    EXPECT_EQ(WEXITSTATUS(*status), 0);
}
