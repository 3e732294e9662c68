/*
 * Exercises the task manager: periodic, delayed, anonymous, tracked and shutdown tasks, looked up
 * and cancelled by name. Tasks are registered first and then driven by moving a virtual clock, so
 * call counts and start times are exact. Errors thrown by tasks are observed through a log
 * handler, since they do not leave the loop. Shutdown tasks wait until shutdown() runs them one
 * after another.
 */
#include "framework/async/Loop.hpp"
#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/taskmanagement/TaskManager.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace asio = boost::asio;
using framework::Loop;
using framework::TaskManager;

namespace {

struct Tasks : ::testing::Test {
    Loop loop{Loop::Mode::Virtual};
    // Declared after the loop it refers to, so it is destroyed first.
    TaskManager tm{loop, "Test"};
};

}  // namespace

TEST_F(Tasks, PeriodicTaskRunsFiveTimesPerSimulatedSecond) {
    int calls = 0;
    tm.registerTask("CPC-MaintainTask", [&] { ++calls; }, {.interval = 0.2});
    loop.runReady();
    EXPECT_EQ(calls, 1);  // first call at once
    loop.advance(1.0);
    // Besides the first call, ticks fall at 0.2, 0.4, 0.6, 0.8 and 1.0, the last one included: 1 +
    // 5 = 6. Nine more seconds add 45 and make 51.
    EXPECT_EQ(calls, 6);
    loop.advance(9.0);
    EXPECT_EQ(calls, 51);
    EXPECT_TRUE(tm.isTaskActive("CPC-MaintainTask"));
}

TEST_F(Tasks, PeriodicTaskSurvivesAnErrorInOneCall) {
    int calls = 0;
    tm.registerTask("Flaky", [&] {
        if (++calls == 2) throw std::runtime_error("once");
    }, {.interval = 1.0});
    loop.advance(3.5);
    // Calls fall at 0, 1, 2 and 3 s. The one at 1 s throws, and the schedule goes on from there.
    EXPECT_EQ(calls, 4);
    EXPECT_TRUE(tm.isTaskActive("Flaky"));
}

namespace {

struct Capture : framework::LogHandler {
    std::vector<std::string> errors;
    void handle(const framework::LogRecord& r) override {
        // Takes Error and the levels above it, so a more severe report would be collected too.
        if (r.level >= framework::LogLevel::Error) errors.emplace_back(r.text);
    }
};

}  // namespace

TEST_F(Tasks, ErrorsInTasksAreLoggedAndTheLoopKeepsRunning) {
    auto capture = std::make_shared<Capture>();
    // Loggers are shared by name, so this reaches the manager's own messages. For the same reason
    // the handler is removed again below, or it would go on collecting from later tests.
    framework::getLogger("TaskManager")->addHandler(capture);
    int later = 0;
    tm.registerTask("Broken-Periodic", [] { throw std::runtime_error("periodic boom"); }, {.interval = 1});
    // Naming AsyncFunction registers the lambda as a coroutine to be awaited, not as a plain call.
    // Without an interval it runs once.
    tm.registerTask("Broken-Once", TaskManager::AsyncFunction([]() -> asio::awaitable<void> {
        throw std::runtime_error("once boom");
        co_return;
    }));
    tm.registerAnonymousTask("Later", [&] { ++later; }, 2);
    loop.advance(2.5);
    framework::getLogger("TaskManager")->removeHandler(capture);
    EXPECT_EQ(later, 1);
    auto has = [&](const std::string& needle) {
        return std::any_of(capture->errors.begin(), capture->errors.end(),
                           [&](const std::string& e) { return e.find(needle) != std::string::npos; });
    };
    EXPECT_TRUE(has("Task 'Broken-Periodic' failed: periodic boom"));
    EXPECT_TRUE(has("Task 'Broken-Once' ended with an error: once boom"));
    // An error ends only the one call of a periodic task; the task itself stays registered.
    EXPECT_TRUE(tm.isTaskActive("Broken-Periodic"));
}

TEST_F(Tasks, AsyncPeriodicTaskThatOverrunsSkipsMissedTicks) {
    std::vector<double> starts;
    tm.registerTask("Slow", TaskManager::AsyncFunction([&]() -> asio::awaitable<void> {
        // Starts stay on the 0.2 grid. The first run lasts from 0 to 0.5 and misses 0.2 and 0.4,
        // so the next start is 0.6; that run ends at 1.1, and the third starts at 1.2. Runs never
        // overlap, and missed ticks are not made up.
        starts.push_back(loop.monotonic());
        co_await loop.sleep(0.5);
    }), {.interval = 0.2});
    loop.advance(1.2);
    ASSERT_EQ(starts.size(), 3u);
    EXPECT_NEAR(starts[1], 0.6, 1e-9);
    EXPECT_NEAR(starts[2], 1.2, 1e-9);
}

TEST_F(Tasks, DelayedTaskFiresOnceAfterItsDelay) {
    int calls = 0;
    tm.registerTask("Later", [&] { ++calls; }, {.delay = 900});
    loop.advance(899);
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(tm.isTaskActive("Later"));
    loop.advance(1);
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(tm.isTaskActive("Later"));
}

TEST_F(Tasks, AnonymousTasksOfOneNameArePendingTogether) {
    std::vector<int> fired;
    tm.registerAnonymousTask("CPC-checkActionAnswer(STOP)", [&] { fired.push_back(1); }, 2);
    // A second anonymous task does not replace the first of the same name: they fire at 2 s and 10
    // s. The name counts as active until the last one has fired.
    tm.registerAnonymousTask("CPC-checkActionAnswer(STOP)", [&] { fired.push_back(2); }, 10);
    loop.advance(3);
    EXPECT_EQ(fired, (std::vector<int>{1}));
    EXPECT_TRUE(tm.isTaskActive("CPC-checkActionAnswer(STOP)"));
    loop.advance(10);
    EXPECT_EQ(fired, (std::vector<int>{1, 2}));
    EXPECT_FALSE(tm.isTaskActive("CPC-checkActionAnswer(STOP)"));
}

TEST_F(Tasks, CancelTaskCompletesOnceTheTaskHasEnded) {
    int calls = 0;
    tm.registerTask("Endless", [&] { ++calls; }, {.interval = 1});
    loop.advance(2.5);
    bool cancelled = false;
    auto canceller = framework::Task::create(loop, [](TaskManager& m, bool& c) -> asio::awaitable<void> {
        co_await m.cancelTask("Endless");
        c = true;
    }(tm, cancelled));
    // cancelTask completes without the clock moving, so it waits for the task to unwind and not
    // for its next tick.
    loop.runReady();
    EXPECT_TRUE(cancelled);
    EXPECT_FALSE(tm.isTaskActive("Endless"));
    int before = calls;
    loop.advance(5);
    EXPECT_EQ(calls, before);
}

TEST_F(Tasks, TrackedLoopTaskIsVisibleByName) {
    auto t = framework::Task::create(loop, [](Loop& l) -> asio::awaitable<void> { co_await l.sleep(10); }(loop),
                                     "CPC-AwaitingScheduledShutdownTask");
    // The manager did not create this task and finds it by the name given to Task::create. It
    // stops being active by itself when the sleep ends.
    tm.trackTask(t);
    EXPECT_TRUE(tm.isTaskActive("CPC-AwaitingScheduledShutdownTask"));
    loop.advance(10);
    EXPECT_FALSE(tm.isTaskActive("CPC-AwaitingScheduledShutdownTask"));
}

TEST_F(Tasks, ShutdownTasksRunInRegistrationOrderEachAwaited) {
    std::vector<std::string> trace;
    bool activeDuringRun = false;
    tm.registerShutdownTask("CPC-ShutdownTask", [&](const framework::ShutdownExecutionNotificationMsg*) -> asio::awaitable<void> {
        trace.push_back("cpc start");
        // While it runs, a shutdown task is found by name like any other task, which is what makes
        // cancelling it by name possible.
        activeDuringRun = tm.isTaskActive("CPC-ShutdownTask");
        co_await loop.sleep(5);
        trace.push_back("cpc end");
    });
    tm.registerShutdownTask("Failing", [&](const framework::ShutdownExecutionNotificationMsg*) -> asio::awaitable<void> {
        trace.push_back("failing");
        throw std::runtime_error("broken");
        co_return;
    });
    tm.registerShutdownTask("Config-ShutdownTask", [&](const framework::ShutdownExecutionNotificationMsg*) -> asio::awaitable<void> {
        trace.push_back("config");
        co_return;
    });
    bool finished = false;
    auto runner = framework::Task::create(loop, [](TaskManager& m, bool& f) -> asio::awaitable<void> {
        // The null message is passed on as the argument of the shutdown tasks, which ignore it
        // here.
        co_await m.shutdown(nullptr);
        f = true;
    }(tm, finished));
    loop.advance(1);
    EXPECT_EQ(trace, (std::vector<std::string>{"cpc start"}));
    EXPECT_TRUE(activeDuringRun);
    // The clock is now at 6 s. The first task ended at 5 s, and only then did the others run; the
    // one that throws does not keep "config" from its turn.
    loop.advance(5);
    EXPECT_TRUE(finished);
    EXPECT_EQ(trace, (std::vector<std::string>{"cpc start", "cpc end", "failing", "config"}));
}

TEST_F(Tasks, ShutdownTaskCancelledByNameLetsTheNextOneRun) {
    std::vector<std::string> trace;
    tm.registerShutdownTask("CPC-ShutdownTask", [&](const framework::ShutdownExecutionNotificationMsg*) -> asio::awaitable<void> {
        co_await loop.sleep(1000);
        trace.push_back("never");
    });
    tm.registerShutdownTask("Next", [&](const framework::ShutdownExecutionNotificationMsg*) -> asio::awaitable<void> {
        trace.push_back("next");
        co_return;
    });
    auto runner = framework::Task::create(loop, tm.shutdown(nullptr));
    loop.advance(1);
    // Ends only the shutdown task that is sleeping, not the shutdown itself: the next task runs,
    // and the runner finishes about 999 s before the sleep would have.
    auto canceller = framework::Task::create(loop, tm.cancelTask("CPC-ShutdownTask"));
    loop.advance(1);
    EXPECT_EQ(trace, (std::vector<std::string>{"next"}));
    EXPECT_TRUE(runner->done());
}

TEST_F(Tasks, ReferenceHolderKeepsATaskUntilItEnds) {
    framework::AsyncTaskReferenceHolder holder;
    // The test keeps no TaskPtr of its own, so the holder is what keeps the task referenced; it
    // drops the entry once the task has ended.
    holder.registerTask(framework::Task::create(loop, [](Loop& l) -> asio::awaitable<void> { co_await l.sleep(1); }(loop)));
    EXPECT_EQ(holder.size(), 1u);
    loop.advance(2);
    EXPECT_EQ(holder.size(), 0u);
}
