/*
 * Checks the two bridges between coroutines and Deferreds on a virtual loop: a coroutine waiting
 * for a Deferred, and a Deferred fed by a coroutine. In the fixture tests a task runs waitFor,
 * which reads the fixture's Deferred and writes what it saw into the shared Outcome. The tests
 * turn the loop after starting the task and again after firing, since resumption happens on a
 * later turn.
 */
#include "framework/async/Deferred.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace asio = boost::asio;
using framework::Deferred;
using framework::Failure;
using framework::Loop;
using framework::Task;

namespace awaiterr {
// A named namespace gives the type a plain qualified name, which the last test compares with
// Failure::type().
struct LinkError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
}  // namespace awaiterr

namespace {

// `resumed` is set after a value or a LinkError. Any other exception leaves waitFor before that
// line, so a cancelled wait keeps it false.
struct Outcome {
    std::optional<std::string> value;
    std::string error;
    bool resumed = false;
};

// Takes the optional by reference because a Deferred copied into the coroutine frame would be
// another handle, and resetting the fixture's optional would no longer drop the last one.
asio::awaitable<void> waitFor(std::optional<Deferred>& holder, Outcome& out) {
    try {
        auto op = framework::awaitDeferred(*holder);
        std::any v = co_await std::move(op);
        out.value = v.has_value() ? std::any_cast<std::string>(v) : std::string("None");
    } catch (const awaiterr::LinkError& e) {
        out.error = std::string("LinkError: ") + e.what();
    }
    out.resumed = true;
}

struct DeferredAwait : ::testing::Test {
    Loop loop{Loop::Mode::Virtual};
    // Starts engaged with an unfired Deferred; a test may replace or reset it.
    std::optional<Deferred> d{Deferred()};
    Outcome out;

    std::shared_ptr<Task> start() { return Task::create(loop, waitFor(d, out), "awaiter"); }
};

}  // namespace

TEST_F(DeferredAwait, ResumesWithTheValueOnALaterTurn) {
    auto task = start();
    // Starts as true so that the later false proves the timer callback ran and found the coroutine
    // still suspended.
    bool resumedInsideCallback = true;
    loop.callLater(5.0, [&] {
        d->callback(std::string("answer"));
        resumedInsideCallback = out.resumed;
    });
    loop.advance(4.9);
    EXPECT_FALSE(out.resumed);
    loop.advance(0.1);
    EXPECT_FALSE(resumedInsideCallback);
    EXPECT_EQ(out.value, "answer");
    EXPECT_TRUE(task->done());
    EXPECT_EQ(task->exception(), nullptr);

    // The waiter took the result off the chain.
    std::string after;
    d->addCallback([&](std::any v) { after = v.has_value() ? "value" : "None"; });
    EXPECT_EQ(after, "None");
}

TEST_F(DeferredAwait, ThrowsTheFailuresOwnException) {
    auto task = start();
    loop.runReady();
    // The coroutine is already suspended here, and its catch clause matches only if the original
    // exception type is thrown, not a wrapper.
    d->errback(Failure(awaiterr::LinkError("link down")));
    loop.runReady();
    EXPECT_EQ(out.error, "LinkError: link down");
    EXPECT_FALSE(out.value);
    EXPECT_TRUE(task->done());
}

TEST_F(DeferredAwait, AlreadyFiredDeferredResumesAtOnce) {
    // Replaced before the task starts, so the coroutine finds a result waiting when it first
    // looks.
    d = framework::succeed(std::string("ready"));
    auto task = start();
    loop.runReady();
    EXPECT_EQ(out.value, "ready");
}

TEST_F(DeferredAwait, ValueAfterEarlierCallbacks) {
    // Added ahead of the waiter, so it turns "v" into "v+cb" before the coroutine sees the value.
    d->addCallback([](std::any v) -> std::any { return std::any_cast<std::string>(v) + "+cb"; });
    auto task = start();
    loop.runReady();
    d->callback(std::string("v"));
    loop.runReady();
    EXPECT_EQ(out.value, "v+cb");
}

TEST_F(DeferredAwait, CancelledAwaiterLeavesTheDeferredAlone) {
    auto task = start();
    loop.runReady();
    task->cancel();
    loop.runReady();
    EXPECT_TRUE(task->done());
    EXPECT_TRUE(task->cancelled());
    EXPECT_FALSE(out.resumed);
    EXPECT_FALSE(d->called());

    // Fired later, the result passes the dead waiter by unchanged.
    std::string seen;
    // This callback sits behind the cancelled waiter; an emptied result would make the any_cast
    // throw and leave `seen` blank.
    d->addCallback([&](std::any v) { seen = std::any_cast<std::string>(v); });
    d->callback(std::string("late"));
    loop.runReady();
    EXPECT_EQ(seen, "late");
    EXPECT_FALSE(out.resumed);
}

TEST_F(DeferredAwait, DroppedDeferredWakesTheAwaiter) {
    auto task = start();
    loop.runReady();
    d.reset();
    loop.runReady();
    EXPECT_TRUE(task->done());
    // The task was not cancelled itself: its body ended with a cancellation exception, which
    // waitFor does not catch.
    EXPECT_FALSE(task->cancelled());
    EXPECT_TRUE(framework::isCancellation(task->exception()));
}

namespace {

asio::awaitable<std::any> slowAnswer(Loop& loop, bool failIt) {
    co_await loop.sleep(2.0);
    if (failIt) throw awaiterr::LinkError("no answer");
    co_return std::string("done");
}

asio::awaitable<void> slowNothing(Loop& loop) {
    co_await loop.sleep(1.0);
}

}  // namespace

TEST(DeferredFromAwaitable, FiresWithTheCoroutinesResultOrError) {
    Loop loop{Loop::Mode::Virtual};
    std::string ok, bad, nothing;
    auto good = framework::fromAwaitable(loop, slowAnswer(loop, false));
    good.addCallback([&](std::any v) { ok = std::any_cast<std::string>(v); });
    auto failed = framework::fromAwaitable(loop, slowAnswer(loop, true));
    failed.addErrback([&](const Failure& f) { bad = f.type() + ": " + f.what(); });
    auto empty = framework::fromAwaitable(loop, slowNothing(loop));
    empty.addCallback([&](std::any v) { nothing = v.has_value() ? "value" : "None"; });

    // All three coroutines start at time 0. At 1.5 only the one-second sleep is over; another 0.5
    // reaches 2.0 and finishes both others.
    loop.advance(1.5);
    EXPECT_EQ(nothing, "None");
    EXPECT_FALSE(good.called());
    EXPECT_FALSE(failed.called());
    loop.advance(0.5);
    EXPECT_EQ(ok, "done");
    EXPECT_EQ(bad, "awaiterr::LinkError: no answer");
}
