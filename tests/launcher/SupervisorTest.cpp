// The launcher's supervisor and the process host, with real child processes.

#include "support/ProcessWatch.hpp"
#include "apps/charger/LauncherServices.hpp"
#include "apps/charger/Supervisor.hpp"
#include "framework/process/ZarvelDefinitions.hpp"
#include "framework/async/Loop.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

using testsupport::slurp;
// Drives charger::Supervisor with a real child program whose --mode argument picks its behaviour.
// The supervisor works on the fixture's own loop, so a test has to keep that loop running:
// waitForLog and waitForExit do so until a text appears in a log or reap() has marked the child as
// exited. The tests then read the child's wait status and the logs below a root folder of their
// own. Two tests start no child and check the grace period and the process identifiers instead.
// This helper moves on by one character after each hit, so overlapping matches count too.
std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (auto pos = text.find(what); pos != std::string::npos; pos = text.find(what, pos + 1)) ++n;
    return n;
}

struct SupervisedProcess : ::testing::Test {
    // Process id and test name together give each test its own folder, even when several run at
    // once.
    fs::path root = fs::temp_directory_path() /
                    ("supervisor-test-" + std::to_string(::getpid()) + "-" +
                     ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::path logs = root / "var/log/charger";
    framework::Loop loop;
    // Declared after the loop it was given, so it is destroyed before that loop.
    std::unique_ptr<charger::Supervisor> supervisor = std::make_unique<charger::Supervisor>(loop);

    void SetUp() override { fs::remove_all(root); }
    void TearDown() override {
        for (const auto& c : supervisor->children()) {
            // An exited child has already been reaped and its pid may have been reused, so it must
            // not be signalled.
            if (!c.exited) {
                ::kill(c.pid, SIGKILL);
                ::waitpid(c.pid, nullptr, 0);
            }
        }
        fs::remove_all(root);
    }

    void start(const std::string& mode) {
        const std::string exe = CHARGER_BINARY_DIR "/tests/launcher/charger-test-process";
        ASSERT_TRUE(supervisor->start("test", {exe, "--root", root.string(), "--mode", mode}));
    }
    bool waitForLog(const std::string& file, const std::string& text, double seconds) {
        return loop.runUntil([&] { return slurp(logs / file).find(text) != std::string::npos; }, seconds);
    }
    // The exited flag is refreshed by reap(), so it is called on every check. There has to be a
    // child already, because front() on an empty list is undefined.
    bool waitForExit(double seconds) {
        return loop.runUntil([&] {
            supervisor->reap();
            return supervisor->children().front().exited;
        }, seconds);
    }
};

}  // namespace

TEST(SupervisorGrace, OutlastsTheShutdownLimitOfAProcess) {
    framework::Loop loop;
    charger::Supervisor supervisor(loop);
    // If the grace period were the shorter one, the supervisor would kill a process that is still
    // within its own shutdown limit.
    EXPECT_GT(supervisor.gracePeriod(), framework::ProcessOptions{}.shutdownLimit);
}

TEST_F(SupervisedProcess, AShutdownTaskOfEightSecondsCompletesBeforeTheSupervisorKills) {
    start("slow-shutdown");
    ASSERT_TRUE(waitForLog("test.log", "Test process started", 20)) << slurp(logs / "test.log");
    const auto stopAt = Clock::now();
    supervisor->stopAll();
    // The wait is longer than the grace period, so a child killed at its end is reported as ended
    // by a signal and not as a timeout.
    ASSERT_TRUE(waitForExit(supervisor->gracePeriod() + 10));
    const auto took = Clock::now() - stopAt;
    const auto& child = supervisor->children().front();
    ASSERT_TRUE(WIFEXITED(child.status)) << "ended by signal " << WTERMSIG(child.status);
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
    // The clock was read before stopAll(), so an end in under 8 s would mean that the slow task
    // was cut short.
    EXPECT_GE(took, std::chrono::seconds(8));
    EXPECT_NE(slurp(logs / "test.log").find("Slow shutdown task done"), std::string::npos);
}

// The launcher's SIGTERM after a Ctrl-C can reach a process that is tearing its loop down, on
// any thread that takes it: the process still ends by itself, cleanly.
TEST_F(SupervisedProcess, ALateSignalDuringTheTeardownDoesNotKillTheProcess) {
    start("late-signal");
    ASSERT_TRUE(waitForLog("test.log", "Test process started", 20)) << slurp(logs / "test.log");
    supervisor->stopAll();
    ASSERT_TRUE(waitForExit(20));
    const auto& child = supervisor->children().front();
    // An unhandled SIGTERM would end the process by signal, and WIFEXITED would then be false.
    ASSERT_TRUE(WIFEXITED(child.status)) << "ended by signal " << WTERMSIG(child.status);
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
}

// A process that stopped because the device asked for a restart (a reset) ends with the
// restart code; the supervisor takes that for a restart, not for an unexpected end, and can
// start its processes again.
TEST_F(SupervisedProcess, ARequestedRestartEndsTheProcessWithTheRestartCode) {
    bool unexpected = false;
    // Registered before the child starts, so that even a very early exit would reach the callback.
    supervisor->onUnexpectedExit([&](const charger::Supervisor::Child&) { unexpected = true; });
    start("restart");
    ASSERT_TRUE(waitForExit(20)) << slurp(logs / "test.log");
    const auto& child = supervisor->children().front();
    ASSERT_TRUE(WIFEXITED(child.status)) << "ended by signal " << WTERMSIG(child.status);
    EXPECT_EQ(WEXITSTATUS(child.status), framework::RESTART_EXIT_CODE);
    EXPECT_TRUE(supervisor->restartRequested());
    EXPECT_FALSE(unexpected);
    // clear() has to forget the child and the restart request as well, or the next round of
    // processes would begin with the state of the last one.
    supervisor->clear();
    EXPECT_TRUE(supervisor->children().empty());
    EXPECT_FALSE(supervisor->restartRequested());
    EXPECT_FALSE(supervisor->stopping());
}

TEST_F(SupervisedProcess, ARootThatThrowsWhileItBuildsLeavesItsProcessRunning) {
    start("throwing");
    ASSERT_TRUE(waitForLog("WarningLog.log", "no such board", 20)) << slurp(logs / "test.log");
    // What the root registered before it failed goes on: its periodic task keeps ticking.
    const auto ticks = count(slurp(logs / "test.log"), "tick");
    // The baseline was counted after the failure message had appeared. With 5 ticks in the log by
    // then, the test waits for 8, and the later ones show that the task outlived the failure.
    ASSERT_TRUE(loop.runUntil([&] { return count(slurp(logs / "test.log"), "tick") >= ticks + 3; }, 10));
    supervisor->reap();
    EXPECT_FALSE(supervisor->children().front().exited);

    supervisor->stopAll();
    ASSERT_TRUE(waitForExit(20));
    const auto& child = supervisor->children().front();
    ASSERT_TRUE(WIFEXITED(child.status));
    EXPECT_EQ(WEXITSTATUS(child.status), 0);
    const std::string warnings = slurp(logs / "WarningLog.log");
    // One newline means one line in the warning log: the failure is reported once, and the
    // shutdown adds no warning.
    EXPECT_EQ(count(warnings, "\n"), 1u) << warnings;
    EXPECT_NE(warnings.find("ERROR"), std::string::npos) << warnings;
    EXPECT_NE(warnings.find("Building the TEST process failed: no such board"), std::string::npos);
    const std::string processLog = slurp(logs / "test.log");
    EXPECT_NE(processLog.find("Building the TEST process failed: no such board"), std::string::npos);
    EXPECT_NE(processLog.find("Test shutdown task done"), std::string::npos);
}

// The launcher names a process that ended to the others by the identifier its mail carries.
TEST(LauncherProcesses, EveryProgramOfEveryDeviceHasTheIdentifierOfItsMail) {
    const std::vector<std::pair<std::string, std::string_view>> expected = {
        {"control", framework::OstrivelProcesses::CONTROL},
        {"auxiliary", framework::OstrivelProcesses::AUXILIARY},
        {"powercabinet", framework::WexmorProcesses::CONTROL},
        {"metercontrol", framework::OstmireProcesses::CONTROL}};
    for (const char* device : {"chargebox", "powercabinet", "metercontrol"}) {
        const auto setup = charger::deviceSetup(device);
        ASSERT_TRUE(setup.has_value()) << device;
        for (const auto& program : setup->processes) {
            SCOPED_TRACE(program);
            const auto found = std::find_if(expected.begin(), expected.end(),
                                            [&](const auto& e) { return e.first == program; });
            // A program added to a device without an entry in the table above stops here, before
            // found is dereferenced.
            ASSERT_NE(found, expected.end());
            EXPECT_EQ(charger::processIdentifier(program), found->second);
        }
    }
    // An unknown program name yields an empty result, not some default identifier.
    EXPECT_EQ(charger::processIdentifier("ctl"), std::nullopt);
}

// A process that commands outputs switches them off at every end it can act on: an exception
// out of a handler of its loop (it ends with an error code) and each fatal signal it can catch.
TEST_F(SupervisedProcess, AnExceptionOrAFatalSignalTakesTheShutdownRoad) {
    struct Case {
        const char* what;
        const char* mode;
        int signal;  // 0: none sent
        int exitCode;
    } cases[] = {{"exception", "loop-exception", 0, 1},
                 {"SIGTERM", "power", SIGTERM, 0},
                 {"SIGHUP", "power", SIGHUP, 0},
                 {"SIGQUIT", "power", SIGQUIT, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The old child must leave the list, since front() is taken to be the new one. The folder
        // goes too: an old start line would end the wait early, and old log lines would spoil the
        // count of switch-offs.
        supervisor->clear();
        fs::remove_all(root);
        start(c.mode);
        ASSERT_TRUE(waitForLog("test.log", "Test process started", 20)) << slurp(logs / "test.log");
        // Sent straight to the child and not through stopAll(), so the process meets the signal
        // without the supervisor having asked it to stop.
        if (c.signal) ::kill(supervisor->children().front().pid, c.signal);
        ASSERT_TRUE(waitForExit(20)) << slurp(logs / "test.log");
        const auto& child = supervisor->children().front();
        ASSERT_TRUE(WIFEXITED(child.status)) << "ended by signal " << WTERMSIG(child.status);
        EXPECT_EQ(WEXITSTATUS(child.status), c.exitCode);
        const std::string log = slurp(logs / "test.log");
        // Exactly one: none would leave the outputs on, and two would mean that the shutdown ran
        // twice.
        EXPECT_EQ(count(log, "Outputs switched off"), 1u) << log;
        if (!c.signal) {
            EXPECT_NE(log.find("The TEST process failed: board lost: shutting down"), std::string::npos) << log;
            EXPECT_NE(slurp(logs / "WarningLog.log").find("board lost"), std::string::npos);
        }
    }
}
