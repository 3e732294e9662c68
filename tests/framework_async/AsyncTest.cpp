/*
 * Exercises the event loop and the tasks, events, mutexes, queues, watchdogs, worker pools and
 * gather built on it. Apart from the RealLoop tests the clock is virtual: advance moves it and
 * fires due timers on the way, while runReady runs what is ready without moving it. Creating a
 * task only schedules its coroutine, so a test has to drive the loop before it can look at what
 * the coroutine left in local variables. The last tests destroy the loop while coroutines still
 * wait, and check what becomes of their frames and handlers.
 */
#include "framework/async/AsyncEvent.hpp"
#include "framework/async/AsyncMutex.hpp"
#include "framework/async/AsyncQueue.hpp"
#include "framework/async/Gather.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/async/Watchdog.hpp"
#include "framework/async/WorkerPool.hpp"

#include <boost/asio/this_coro.hpp>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace asio = boost::asio;
using framework::Loop;
using framework::Task;

namespace {

// The loop is a fixture member, so it outlives the tasks, events and other locals of a test body
// that refer to it.
struct VirtualLoop : ::testing::Test {
    Loop loop{Loop::Mode::Virtual};
};

}  // namespace

TEST_F(VirtualLoop, DueTimersFireInOrderOfDueTimeThenCreation) {
    std::vector<std::string> trace;
    loop.callLater(2.0, [&] { trace.push_back("b"); });
    loop.callLater(1.0, [&] { trace.push_back("a"); });
    loop.callLater(2.0, [&] { trace.push_back("c"); });
    loop.callLater(3.0, [&] { trace.push_back("late"); });
    // "b" and "c" are both due at 2.0 and keep their order of creation. The clock ends at the
    // requested 2.5, not at the last timer that fired.
    loop.advance(2.5);
    EXPECT_EQ(trace, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_DOUBLE_EQ(loop.monotonic(), 2.5);
}

TEST_F(VirtualLoop, TimerCreatedByTimerFiresWithinTheSameAdvance) {
    std::vector<double> at;
    // While a timer runs, the clock stands at its due time, not at the end of the advance. The
    // inner timer is therefore due at 1.0 + 1.0 = 2.0, still inside the 5 seconds.
    loop.callLater(1.0, [&] {
        at.push_back(loop.monotonic());
        loop.callLater(1.0, [&] { at.push_back(loop.monotonic()); });
    });
    loop.advance(5);
    EXPECT_EQ(at, (std::vector<double>{1.0, 2.0}));
}

TEST_F(VirtualLoop, DelayedCallCancelAndReset) {
    int fired = 0;
    auto call = loop.callLater(1.0, [&] { ++fired; });
    EXPECT_TRUE(call.active());
    EXPECT_DOUBLE_EQ(call.getTime(), 1.0);
    // The new delay replaces the old one, so passing the first due time of 1.0 in the next advance
    // fires nothing.
    call.reset(3.0);
    EXPECT_DOUBLE_EQ(call.getTime(), 3.0);
    loop.advance(2.0);
    EXPECT_EQ(fired, 0);
    call.cancel();
    EXPECT_FALSE(call.active());
    loop.advance(5.0);
    EXPECT_EQ(fired, 0);
    call.cancel();  // harmless twice
    auto other = loop.callLater(0.5, [&] { ++fired; });
    loop.advance(1.0);
    EXPECT_EQ(fired, 1);
    // A call that has fired is no longer active, just like a cancelled one.
    EXPECT_FALSE(other.active());
}

TEST_F(VirtualLoop, NineHundredSecondSleepNeedsNoRealWaiting) {
    bool woke = false;
    // The coroutine takes what it needs as parameters, not as captures. The lambda object is a
    // temporary that is gone after this statement, and captures would go with it, while parameters
    // live in the coroutine frame until it ends. The references still need their targets to
    // outlive the task.
    auto t = Task::create(loop, [](Loop& l, bool& w) -> asio::awaitable<void> {
        co_await l.sleep(900);
        w = true;
    }(loop, woke));
    loop.advance(899.9);
    EXPECT_FALSE(woke);
    loop.advance(0.1);
    EXPECT_TRUE(woke);
    EXPECT_TRUE(t->done());
}

TEST_F(VirtualLoop, TaskStartsOnlyAfterTheCreatorReturns) {
    bool started = false;
    auto t = Task::create(loop, [](bool& s) -> asio::awaitable<void> {
        s = true;
        co_return;
    }(started));
    // Nothing of the body runs inside Task::create, so a creator can finish its own setup, such as
    // adding a done callback, before the task's first step.
    EXPECT_FALSE(started);
    loop.runReady();
    EXPECT_TRUE(started);
    EXPECT_TRUE(t->done());
    EXPECT_FALSE(t->exception());
}

TEST_F(VirtualLoop, TaskErrorIsKeptOnTheTaskAndTheLoopGoesOn) {
    auto failing = Task::create(loop, []() -> asio::awaitable<void> {
        throw std::runtime_error("boom");
        // Never reached, but it makes the lambda a coroutine. Without it the exception would be
        // thrown by the call itself, before Task::create had anything to keep.
        co_return;
    }(), "Failing");
    std::string seen;
    // The callback is added before the loop runs, so it is in place when the task fails.
    failing->addDoneCallback([&](Task& t) { seen = t.exceptionText(); });
    int ticks = 0;
    loop.callLater(1.0, [&] { ++ticks; });
    loop.advance(2.0);
    EXPECT_TRUE(failing->done());
    EXPECT_EQ(seen, "boom");
    EXPECT_EQ(ticks, 1);
}

TEST_F(VirtualLoop, CancelUnwindsASleepingTask) {
    bool cleanedUp = false;
    auto t = Task::create(loop, [](Loop& l, bool& c) -> asio::awaitable<void> {
        // A local whose destructor reports that the frame was really unwound at the co_await, not
        // just abandoned.
        struct Cleanup {
            bool& c;
            ~Cleanup() { c = true; }
        } cleanup{c};
        co_await l.sleep(100);
    }(loop, cleanedUp));
    loop.advance(1);
    EXPECT_EQ(loop.pendingTimers(), 1u);
    t->cancel();
    // cancel() is followed by a turn of the loop in which the task unwinds; the clock need not
    // move, although 99 seconds of the sleep remain.
    loop.runReady();
    EXPECT_TRUE(t->done());
    EXPECT_TRUE(t->cancelled());
    // Cancellation is not recorded as an error: cancelled() is true while exception() stays empty.
    EXPECT_FALSE(t->exception());
    EXPECT_TRUE(cleanedUp);
    EXPECT_EQ(loop.pendingTimers(), 0u);  // the sleep's timer went with it
}

// A task cancelled before its first step never enters its body, yet still ends as cancelled.
TEST_F(VirtualLoop, CancelBeforeStartRunsNothing) {
    bool ran = false;
    auto t = Task::create(loop, [](bool& r) -> asio::awaitable<void> {
        r = true;
        co_return;
    }(ran));
    t->cancel();
    loop.runReady();
    EXPECT_FALSE(ran);
    EXPECT_TRUE(t->cancelled());
}

TEST_F(VirtualLoop, WaitingForATaskCompletesWhenItEnds) {
    auto worker = Task::create(loop, [](Loop& l) -> asio::awaitable<void> { co_await l.sleep(5); }(loop));
    bool joined = false;
    // The joiner holds the worker's TaskPtr by value, so the task it waits for stays alive as long
    // as its own frame.
    auto joiner = Task::create(loop, [](framework::TaskPtr w, bool& j) -> asio::awaitable<void> {
        co_await w->wait();
        j = true;
    }(worker, joined));
    loop.advance(4);
    EXPECT_FALSE(joined);
    loop.advance(1);
    EXPECT_TRUE(joined);
}

// Covers waits with and without a time limit on one event. The limit of 1.0 has passed when the
// clock reaches 2, so that wait returns false; set() then wakes the other three, and the wait
// limited to 10.0 returns true. The event stays set until clear().
TEST_F(VirtualLoop, EventWakesAllWaitersAndTimesOut) {
    framework::AsyncEvent ev(loop);
    int woken = 0;
    std::vector<bool> results;
    auto waiter = [](framework::AsyncEvent& e, int& w) -> asio::awaitable<void> {
        co_await e.wait();
        ++w;
    };
    auto limited = [](framework::AsyncEvent& e, std::vector<bool>& r, double t) -> asio::awaitable<void> {
        r.push_back(co_await e.wait(t));
    };
    auto t1 = Task::create(loop, waiter(ev, woken));
    auto t2 = Task::create(loop, waiter(ev, woken));
    auto t3 = Task::create(loop, limited(ev, results, 1.0));
    auto t4 = Task::create(loop, limited(ev, results, 10.0));
    loop.advance(2);
    EXPECT_EQ(results, (std::vector<bool>{false}));
    EXPECT_EQ(woken, 0);
    ev.set();
    EXPECT_TRUE(ev.is_set());
    loop.runReady();
    EXPECT_EQ(woken, 2);
    EXPECT_EQ(results, (std::vector<bool>{false, true}));
    loop.advance(20);  // the cancelled time limit must not fire later
    EXPECT_EQ(results.size(), 2u);
    ev.clear();
    EXPECT_FALSE(ev.is_set());
}

TEST_F(VirtualLoop, MutexGrantsTheLockInArrivalOrder) {
    framework::AsyncMutex mutex(loop);
    std::vector<int> order;
    // The guard lives in the coroutine frame, so the lock is kept across the sleep and released
    // when the coroutine ends. That is why each id is followed by its own negative before the next
    // id appears.
    auto worker = [](Loop& l, framework::AsyncMutex& m, std::vector<int>& o, int id) -> asio::awaitable<void> {
        auto guard = co_await m.lock();
        o.push_back(id);
        co_await l.sleep(1);
        o.push_back(-id);
    };
    std::vector<framework::TaskPtr> tasks;
    for (int i = 1; i <= 3; ++i) tasks.push_back(Task::create(loop, worker(loop, mutex, order, i)));
    loop.advance(10);
    EXPECT_EQ(order, (std::vector<int>{1, -1, 2, -2, 3, -3}));
    EXPECT_FALSE(mutex.locked());
}

TEST_F(VirtualLoop, CancelledMutexWaiterLeavesTheLine) {
    framework::AsyncMutex mutex(loop);
    std::vector<int> order;
    auto worker = [](Loop& l, framework::AsyncMutex& m, std::vector<int>& o, int id) -> asio::awaitable<void> {
        auto guard = co_await m.lock();
        o.push_back(id);
        co_await l.sleep(1);
    };
    auto a = Task::create(loop, worker(loop, mutex, order, 1));
    auto b = Task::create(loop, worker(loop, mutex, order, 2));
    auto c = Task::create(loop, worker(loop, mutex, order, 3));
    loop.advance(0.5);
    // At 0.5 the first worker holds the lock and the second waits ahead of the third. When the
    // lock is released at 1.0 it has to pass over the cancelled second worker; handing it to that
    // one would leave the third waiting for good.
    b->cancel();
    loop.advance(5);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
    EXPECT_FALSE(mutex.locked());
}

TEST_F(VirtualLoop, QueueDeliversInOrderAndKeepsItemsOfACancelledGetter) {
    framework::AsyncQueue<int> queue(loop);
    std::vector<int> got;
    auto cancelledGetter = Task::create(loop, [](framework::AsyncQueue<int>& q, std::vector<int>& g) -> asio::awaitable<void> {
        g.push_back(co_await q.get());
    }(queue, got));
    loop.runReady();
    // The getter is cancelled while it waits on an empty queue. Its place must be gone before the
    // puts, or item 1 would be handed to a coroutine that no longer takes it.
    cancelledGetter->cancel();
    loop.runReady();
    queue.put(1);
    queue.put(2);
    auto getter = Task::create(loop, [](framework::AsyncQueue<int>& q, std::vector<int>& g) -> asio::awaitable<void> {
        // Items 1 and 2 are already there and are taken without waiting; the third get() suspends
        // until put(3).
        for (int i = 0; i < 3; ++i) g.push_back(co_await q.get());
    }(queue, got));
    loop.runReady();
    queue.put(3);
    loop.runReady();
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
}

TEST_F(VirtualLoop, WatchdogFiresOnceAndCanBeRearmed) {
    int fired = 0;
    framework::Watchdog wd(loop, 2.0, [&] { ++fired; });
    EXPECT_FALSE(wd.running());
    wd.start();
    loop.advance(1.5);
    // Started at 0 the watchdog was due at 2.0; reset at 1.5 moves that to 3.5. It is therefore
    // quiet at 3.0 and has fired at 4.0.
    wd.reset();  // full timeout again
    loop.advance(1.5);
    EXPECT_EQ(fired, 0);
    loop.advance(1.0);
    EXPECT_EQ(fired, 1);
    EXPECT_FALSE(wd.running());
    loop.advance(10);
    EXPECT_EQ(fired, 1);
    // A timeout given to start() is used in place of the one from the constructor. stop() before
    // it runs out prevents the call, and a second stop() is harmless.
    wd.start(0.5);
    wd.stop();
    wd.stop();
    loop.advance(1);
    EXPECT_EQ(fired, 1);
    wd.start(0.5);
    loop.advance(1);
    EXPECT_EQ(fired, 2);
}

TEST_F(VirtualLoop, WaitingForIoRunsWorkFromOtherThreadsWithTheClockStandingStill) {
    framework::WorkerPool pool(1);
    bool timerFired = false;
    loop.callLater(0.5, [&] { timerFired = true; });
    EXPECT_EQ(loop.nextTimerDue(), 0.5);
    int result = 0;
    std::function<int()> work = [] { return 42; };
    auto t = Task::create(loop, [](framework::WorkerPool& p, std::function<int()> w,
                                   int& r) -> asio::awaitable<void> {
        r = co_await p.run<int>(w);
    }(pool, work, result));
    // The limit of 10.0 is in real time, since the result comes from another thread. Virtual time
    // does not move meanwhile, so the timer due at 0.5 stays pending until the advance below.
    EXPECT_TRUE(loop.waitForIo([&] { return t->done(); }, 10.0));
    EXPECT_EQ(result, 42);
    EXPECT_FALSE(timerFired);
    EXPECT_EQ(loop.monotonic(), 0.0);
    // Nothing to wait for: false once the real-time limit passed, the clock still standing.
    EXPECT_FALSE(loop.waitForIo([] { return false; }, 0.05));
    EXPECT_EQ(loop.monotonic(), 0.0);
    loop.advance(0.5);
    EXPECT_TRUE(timerFired);
    EXPECT_EQ(loop.nextTimerDue(), std::nullopt);
}

TEST(RealLoop, SleepAndWorkerPoolResumeOnTheLoopThread) {
    Loop loop;
    framework::WorkerPool pool(1);
    // runUntil runs the loop on the calling thread, so this is the thread on which the coroutine
    // must resume after the pool's thread has done the work.
    std::thread::id loopThread = std::this_thread::get_id();
    std::thread::id resumedOn;
    int result = 0;
    auto t = Task::create(loop, [](Loop& l, framework::WorkerPool& p, int& r, std::thread::id& on) -> asio::awaitable<void> {
        co_await l.sleep(0.01);
        r = co_await p.run<int>([] { return 42; });
        on = std::this_thread::get_id();
    }(loop, pool, result, resumedOn));
    EXPECT_TRUE(loop.runUntil([&] { return t->done(); }, 5.0));
    EXPECT_EQ(result, 42);
    EXPECT_EQ(resumedOn, loopThread);
    EXPECT_GE(loop.monotonic(), 0.01);
}

TEST(RealLoop, WorkerErrorReachesTheAwaiter) {
    Loop loop;
    framework::WorkerPool pool(1);
    std::string error;
    auto t = Task::create(loop, [](framework::WorkerPool& p, std::string& e) -> asio::awaitable<void> {
        try {
            // Thrown on the pool's thread and rethrown at the co_await, so the coroutine handles
            // it with an ordinary catch.
            co_await p.run<void>([] { throw std::runtime_error("disk full"); });
        } catch (const std::exception& ex) {
            e = ex.what();
        }
    }(pool, error));
    EXPECT_TRUE(loop.runUntil([&] { return t->done(); }, 5.0));
    EXPECT_EQ(error, "disk full");
}

namespace {

asio::awaitable<void> sleepThen(Loop& loop, double seconds, std::vector<int>& ended, int id, bool fail) {
    co_await loop.sleep(seconds);
    // Recorded before the throw, so a failing part shows up in the order of endings as well.
    ended.push_back(id);
    if (fail) throw std::runtime_error("part " + std::to_string(id) + " failed");
}

}  // namespace

TEST_F(VirtualLoop, GatherRunsSideBySideAndRethrowsTheFirstFailureOnceAllEnded) {
    std::vector<int> ended;
    std::vector<asio::awaitable<void>> parts;
    parts.push_back(sleepThen(loop, 3, ended, 1, false));
    parts.push_back(sleepThen(loop, 2, ended, 2, true));
    parts.push_back(sleepThen(loop, 1, ended, 3, true));
    auto all = Task::create(loop, framework::gather(loop, std::move(parts)));
    // Part 3 has failed at 1 s and part 2 at 2 s, but part 1 sleeps until 3 s, and gather does not
    // finish before its last part.
    loop.advance(2.5);
    EXPECT_FALSE(all->done());
    loop.advance(1);
    ASSERT_TRUE(all->done());
    EXPECT_EQ(ended, (std::vector<int>{3, 2, 1}));
    // "First" means first in the list of parts, not in time: part 3 failed a second earlier, yet
    // the error of part 2 is the one rethrown.
    EXPECT_EQ(all->exceptionText(), "part 2 failed");
}

TEST_F(VirtualLoop, CancellingGatherCancelsEveryPart) {
    std::vector<int> ended;
    std::vector<asio::awaitable<void>> parts;
    parts.push_back(sleepThen(loop, 5, ended, 1, false));
    parts.push_back(sleepThen(loop, 5, ended, 2, false));
    auto all = Task::create(loop, framework::gather(loop, std::move(parts)));
    loop.advance(1);
    all->cancel();
    // Runs well past the 5 s at which the parts would have ended; an empty list shows that their
    // sleeps were cancelled too, not only the gathering task.
    loop.advance(10);
    EXPECT_TRUE(all->cancelled());
    EXPECT_TRUE(ended.empty());
}

namespace {

// Owns the primitives a coroutine of its own waits on; its destructor is the observable end.
struct WaitOwner {
    explicit WaitOwner(Loop& l, bool& f) : event(l), mutex(l), queue(l), freed(f) {}
    ~WaitOwner() { freed = true; }
    framework::AsyncEvent event;
    framework::AsyncMutex mutex;
    framework::AsyncQueue<int> queue;
    framework::TaskPtr other;
    // Declared after the mutex and so destroyed before it: a guard still held here is released
    // while its mutex exists.
    framework::AsyncMutex::Guard held;
    bool& freed;
};

}  // namespace

// A coroutine that holds the object it waits on is a reference cycle through the wait's
// handler: stopping the loop before the wake-up must not keep it (LeakSanitizer sees a leak).
TEST(LoopTeardown, ACoroutineThatOwnsWhatItWaitsOnIsFreedWithTheLoop) {
    using Owner = std::shared_ptr<WaitOwner>;
    struct Case {
        const char* name;
        // The owner is passed by value, so the coroutine frame keeps its own share of it.
        std::function<asio::awaitable<void>(Owner)> body;
    };
    const std::vector<Case> cases = {
        {"event", [](Owner o) -> asio::awaitable<void> { co_await o->event.wait(); }},
        {"event with a time limit",
         [](Owner o) -> asio::awaitable<void> { (void)co_await o->event.wait(3600.0); }},
        {"mutex held by its owner",
         [](Owner o) -> asio::awaitable<void> {
             // The guard is stored in the owner, so the second lock() waits for a lock that nobody
             // else will release.
             o->held = co_await o->mutex.lock();
             auto second = co_await o->mutex.lock();
         }},
        {"queue", [](Owner o) -> asio::awaitable<void> { (void)co_await o->queue.get(); }},
        {"a task it owns",
         [](Owner o) -> asio::awaitable<void> {
             // The loop is found through the coroutine's executor. The inner coroutine holds the
             // owner too, and the owner holds the inner task, which closes a second cycle.
             o->other = Task::create(Loop::of(co_await asio::this_coro::executor),
                                     [](Owner w) -> asio::awaitable<void> { co_await w->event.wait(); }(o));
             co_await o->other->wait();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool freed = false;
        {
            Loop loop(Loop::Mode::Virtual);
            auto owner = std::make_shared<WaitOwner>(loop, freed);
            auto task = Task::create(loop, c.body(owner));
            // From here on only coroutine frames keep the owner alive, so its destructor can run
            // only once they are destroyed.
            owner.reset();
            // Enough to bring the coroutines to their waits, and far short of the 3600 s limit of
            // the timed one.
            loop.advance(1);
            EXPECT_FALSE(task->done());
            EXPECT_FALSE(freed);
        }
        EXPECT_TRUE(freed);
    }
}

// A wait released after its loop has gone does nothing (the handler went with the loop).
TEST(LoopTeardown, AnEventThatOutlivesItsLoopWakesNobody) {
    bool resumed = false;
    // The optional lets the event be built inside the scope, where the loop exists, and live on
    // after it.
    std::optional<framework::AsyncEvent> event;
    {
        Loop loop(Loop::Mode::Virtual);
        event.emplace(loop);
        auto task = Task::create(loop, [](framework::AsyncEvent& e, bool& r) -> asio::awaitable<void> {
            co_await e.wait();
            r = true;
        }(*event, resumed));
        loop.runReady();
    }
    // Both set() and the destructor run without a loop here; neither may reach into it or resume
    // the coroutine.
    event->set();
    event.reset();
    EXPECT_FALSE(resumed);
}
