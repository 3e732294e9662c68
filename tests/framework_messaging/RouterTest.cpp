/*
 * Exercises the Router's queue on a loop with virtual time: send() only queues a record, and the
 * mail processor loop, run as a Task, passes it to the handlers once the Loop runs. The fixture
 * starts one processor for its router, so a typical test registers handlers, sends, calls
 * runReady() and then looks at what the handlers noted. Tests that need an idle, destroyed or
 * managed router build their own on the same loop.
 */
#include "LogCapture.hpp"
#include "TestRecords.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/taskmanagement/TaskManager.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using framework::Loop;
using framework::Router;
using framework::Task;
using namespace msgtest;

namespace {

// The member order matters: the router is built on the loop and the processor on both. Destruction
// goes backwards, so the task goes before the router and the loop it was created with.
struct RouterFixture : ::testing::Test {
    LogCapture log;
    Loop loop{Loop::Mode::Virtual};
    Router router{loop};
    std::shared_ptr<Task> processor =
        Task::create(loop, router.getMailProcessorLoop(), "Mail-Processing-TEST");
};

PingMsg ping(int seq, std::string text = {}) {
    PingMsg m;
    m.seq = seq;
    m.text = std::move(text);
    return m;
}

}  // namespace

using MessagingRouter = RouterFixture;

TEST_F(MessagingRouter, DeliversAfterSendReturnsInSendAndRegistrationOrder) {
    std::vector<std::string> trace;
    router.registerHandler<PingMsg>(
        [&](const PingMsg& m) { trace.push_back("a" + std::to_string(m.seq)); });
    router.registerHandler<PingMsg>(
        [&](const PingMsg& m) { trace.push_back("b" + std::to_string(m.seq)); });
    router.registerHandler<PongMsg>(
        [&](const PongMsg& m) { trace.push_back("p" + std::to_string(m.seq)); });

    router.send(ping(1));
    PongMsg pong;
    pong.seq = 1;
    router.send(pong);
    router.send(ping(2));
    EXPECT_TRUE(trace.empty());
    loop.runReady();
    // One queue serves all record types: the pong keeps its place between the pings, and both ping
    // handlers see record 1 before anything later is delivered.
    EXPECT_EQ(trace, (std::vector<std::string>{"a1", "b1", "p1", "a2", "b2"}));
}

TEST_F(MessagingRouter, HandlersShareOneCopyMadeAtSendTime) {
    std::vector<const PingMsg*> seen;
    std::vector<std::string> texts;
    for (int i = 0; i < 2; ++i)
        router.registerHandler<PingMsg>([&](const PingMsg& m) {
            seen.push_back(&m);
            texts.push_back(m.text);
        });
    PingMsg m = ping(1, "before");
    router.send(m);
    // The change comes after send() but before delivery, so a queue that kept a reference would
    // show "after".
    m.text = "after";
    loop.runReady();
    ASSERT_EQ(seen.size(), 2u);
    // Equal addresses prove that both handlers got the same object; the stored pointers are only
    // compared, since the record may be gone by now.
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_NE(seen[0], &m);
    EXPECT_EQ(texts, (std::vector<std::string>{"before", "before"}));

    // The counter is static and keeps its value between tests, so it is reset before each
    // measurement.
    Probe::copies = 0;
    router.registerHandler<ProbeMsg>([](const ProbeMsg&) {});
    ProbeMsg probe;
    router.send(probe);
    loop.runReady();
    EXPECT_EQ(Probe::copies, 1);
}

TEST_F(MessagingRouter, RecordWithoutHandlerIsNotCopied) {
    Probe::copies = 0;
    // ProbeMsg has no handler here, so the router must drop it without taking a copy for the
    // queue.
    router.send(ProbeMsg{});
    loop.runReady();
    EXPECT_EQ(Probe::copies, 0);
}

TEST_F(MessagingRouter, HandlerErrorIsLoggedAndDeliveryGoesOn) {
    std::vector<int> delivered;
    router.registerHandler<PingMsg>([](const PingMsg& m) {
        // The first handler throws for record 1 only. The second handler must still get that
        // record, and the processor must stay alive for later ones.
        if (m.seq == 1) throw std::runtime_error("boom");
    });
    router.registerHandler<PingMsg>([&](const PingMsg& m) { delivered.push_back(m.seq); });
    router.send(ping(1));
    router.send(ping(2));
    loop.runReady();
    EXPECT_EQ(delivered, (std::vector<int>{1, 2}));
    EXPECT_TRUE(log.has("PingMsg", "boom")) << log.all();
    EXPECT_FALSE(processor->done());

    router.send(ping(3));
    loop.runReady();
    EXPECT_EQ(delivered.back(), 3);
}

TEST_F(MessagingRouter, NothingIsDeliveredWhileTheProcessorDoesNotRun) {
    Router idle(loop);
    int count = 0;
    idle.registerHandler<PingMsg>([&](const PingMsg&) { ++count; });
    idle.send(ping(1));
    loop.advance(10);
    EXPECT_EQ(count, 0);
    // The record sent earlier has waited in the queue and is delivered as soon as a processor
    // starts.
    auto task = Task::create(loop, idle.getMailProcessorLoop());
    loop.runReady();
    EXPECT_EQ(count, 1);
    task->cancel();
    // The cancelled task needs another turn of the loop before it counts as done.
    loop.runReady();
    EXPECT_TRUE(task->done());
}

TEST_F(MessagingRouter, RecordsSentByHandlersDoNotStarveTheLoop) {
    int sent = 0;
    // The start value -1 tells "never ran" apart from "ran before the first delivery", which would
    // give 0.
    int sentWhenOtherWorkRan = -1;
    router.registerHandler<PingMsg>([&](const PingMsg& m) {
        if (++sent < 1000) router.send(ping(m.seq + 1));
    });
    router.send(ping(0));
    // This is posted while the chain of 1000 records is just beginning. It must get its turn
    // within the first few deliveries, so the processor may not drain the queue in one go.
    loop.post([&] { sentWhenOtherWorkRan = sent; });
    loop.runReady();
    EXPECT_EQ(sent, 1000);
    EXPECT_GE(sentWhenOtherWorkRan, 0);
    EXPECT_LT(sentWhenOtherWorkRan, 5);
}

TEST_F(MessagingRouter, HandlerRegisteredDuringDeliveryGetsLaterRecords) {
    std::vector<int> late;
    bool added = false;
    router.registerHandler<PingMsg>([&](const PingMsg&) {
        // The flag keeps record 2 from adding another handler, which would confuse the result.
        if (added) return;
        added = true;
        router.registerHandler<PingMsg>([&](const PingMsg& m) { late.push_back(m.seq); });
    });
    router.send(ping(1));
    router.send(ping(2));
    loop.runReady();
    // The new handler was added while record 1 was being delivered, so it sees only record 2.
    EXPECT_EQ(late, (std::vector<int>{2}));
}

TEST_F(MessagingRouter, SecondProcessorIsRefusedAndDestroyedRouterEndsTheFirst) {
    // The fixture's processor was created first and holds the router, so this one ends with an
    // exception.
    auto second = Task::create(loop, router.getMailProcessorLoop());
    loop.runReady();
    ASSERT_TRUE(second->done());
    EXPECT_NE(second->exceptionText().find("runs already"), std::string::npos);

    auto other = std::make_unique<Router>(loop);
    auto task = Task::create(loop, other->getMailProcessorLoop());
    loop.runReady();
    EXPECT_FALSE(task->done());
    other.reset();
    loop.runReady();
    EXPECT_TRUE(task->done());
    // Losing its router ends the waiting processor normally, not with an error.
    EXPECT_FALSE(task->exception());
}

TEST_F(MessagingRouter, RunsAsMailProcessingTaskOfTheTaskManager) {
    framework::TaskManager taskManager(loop, "Control");
    Router own(loop);
    int count = 0;
    own.registerHandler<PingMsg>([&](const PingMsg&) { ++count; });
    taskManager.registerTask(
        "Mail-Processing-CONTROL",
        framework::TaskManager::AsyncFunction([&own] { return own.getMailProcessorLoop(); }));
    own.send(ping(1));
    loop.advance(1);
    EXPECT_EQ(count, 1);
    EXPECT_TRUE(taskManager.isTaskActive("Mail-Processing-CONTROL"));
}

TEST_F(MessagingRouter, EmptyHandlerIsRefused) {
    // The null handler is refused at registration, not at the first delivery.
    EXPECT_THROW(router.registerHandler<PingMsg>(nullptr), std::invalid_argument);
}
