// The processing loop on virtual time: which request a pass dispatches, what holds the queue
// back, the two intervals, pause and resume, and a failing pass.

#include "QueueFixture.hpp"

#include <gmock/gmock.h>

using namespace ocpp;
using namespace ocpp::testing;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Status = OCPPRequest::Status;

namespace {

struct OcppClientLoop : QueueFixture {
    // Requests that a pass skips (no dispatcher).
    void addSkipped(int n) {
        for (int i = 0; i < n; ++i) handler->newRequest(heartbeatMessage(), issuer.make());
    }
    // A request that records every pass that reaches it and is OPEN again right after.
    OCPPRequestPtr addProbe(int priority = 0) {
        return handler
            ->newRequest(heartbeatMessage(), issuer.make(),
                         {.priority = priority,
                          .dispatcher =
                              [this](const OCPPRequestPtr& r) {
                                  passes.push_back(loop.monotonic());
                                  loop.post([r] { r->status = OCPPRequest::OPEN; });
                                  return true;
                              }})
            .first;
    }
    std::vector<double> passes;
};

}  // namespace

TEST_F(OcppClientLoop, APassDispatchesTheFirstDispatchableRequestInPriorityOrder) {
    struct Row {
        int priority;
        Status status;
        bool dispatcher;
    };
    struct Case {
        std::string name;
        std::vector<Row> queue;
        int dispatched;  // index into queue, -1: none
        std::vector<int> remaining;
    };
    const std::vector<Case> cases{
        {"higher priority overtakes a request in flight",
         {{0, Status::CALLED, true}, {2, Status::OPEN, true}},
         1,
         {0, 1}},
        {"a request in flight holds back lower priorities",
         {{2, Status::CALLED, true}, {0, Status::OPEN, true}},
         -1,
         {0, 1}},
        {"a refused request holds back lower priorities",
         {{1, Status::PENDING, true}, {0, Status::OPEN, true}},
         -1,
         {0, 1}},
        {"equal priorities in queue order",
         {{0, Status::OPEN, true}, {0, Status::OPEN, true}},
         0,
         {0, 1}},
        {"a retrying request holds nothing back",
         {{5, Status::RETRYING, false}, {0, Status::OPEN, true}},
         1,
         {0, 1}},
        {"requests read from the file or without dispatcher are skipped",
         {{3, Status::READ_FROM_FILE, true},
          {2, Status::OPEN, false},
          {1, Status::NO_ANSWER, true},
          {0, Status::OPEN, true}},
         3,
         {0, 1, 2, 3}},
        {"finished entries are removed up to where the pass ends",
         {{3, Status::COMPLETED, false},
          {2, Status::ERROR_INTERNAL, false},
          {1, Status::CALLED, true},
          {0, Status::COMPLETED, false}},
         -1,
         {2, 3}},
        {"ties keep queue order across priorities",
         {{0, Status::OPEN, true},
          {1, Status::RETRYING, false},
          {1, Status::OPEN, true},
          {0, Status::OPEN, true}},
         2,
         {0, 1, 2, 3}},
    };
    for (const Case& c : cases) {
        make();
        dispatcher.calls.clear();
        std::vector<OCPPRequestPtr> queued;
        for (const Row& row : c.queue) {
            auto r =
                handler
                    ->newRequest(heartbeatMessage(), issuer.make(),
                                 {.priority = row.priority,
                                  .dispatcher = row.dispatcher ? dispatcher.fn() : Dispatcher{}})
                    .first;
            r->status = row.status;
            queued.push_back(r);
        }
        handler->_processOpenRequests();
        if (c.dispatched < 0) {
            EXPECT_TRUE(dispatcher.calls.empty()) << c.name;
        } else {
            ASSERT_EQ(dispatcher.calls.size(), 1u) << c.name;
            EXPECT_EQ(dispatcher.calls[0], queued[c.dispatched]) << c.name;
        }
        std::vector<std::string> expected;
        for (int i : c.remaining) expected.push_back(queued[i]->uuidRequest);
        EXPECT_THAT(queueIds(), ElementsAreArray(expected)) << c.name;
    }
}

TEST_F(OcppClientLoop, EqualPrioritiesGoOneAfterTheOtherAsEachLeavesCalled) {
    make();
    auto first = add(heartbeatMessage());
    auto second = add(heartbeatMessage());
    handler->_processOpenRequests();
    handler->_processOpenRequests();
    ASSERT_THAT(dispatcher.calls, ElementsAre(first));
    FakeDispatcher::answer(first);
    handler->_processOpenRequests();
    EXPECT_THAT(dispatcher.calls, ElementsAre(first, second));
}

TEST_F(OcppClientLoop, FiveQueuedRequestsWaitFiveSecondsSixHalfASecond) {
    for (int skipped : {4, 5}) {
        make();
        passes.clear();
        addSkipped(skipped);
        addProbe();
        const double t0 = loop.monotonic();
        handler->startRequestHandling();
        loop.runReady();
        const double interval = skipped == 4 ? 5.0 : 0.5;
        loop.advance(interval - 0.01);
        EXPECT_EQ(passes.size(), 1u) << skipped;
        loop.advance(0.01);
        loop.advance(interval);
        ASSERT_EQ(passes.size(), 3u) << skipped;
        EXPECT_DOUBLE_EQ(passes[0], t0);
        EXPECT_DOUBLE_EQ(passes[1], t0 + interval);
        EXPECT_DOUBLE_EQ(passes[2], t0 + 2 * interval);
    }
}

TEST_F(OcppClientLoop, ANewRequestGoesOutAfterTheTurnThatQueuedIt) {
    // Not inside the call that queues it: the answer to a central-system request, sent in that
    // turn, goes out before what its handling queued.
    make();
    handler->startRequestHandling();
    loop.runReady();
    loop.advance(1.0);
    auto start = add(heartbeatMessage());
    EXPECT_EQ(start->status, Status::OPEN);
    loop.runReady();
    EXPECT_EQ(start->status, Status::CALLED);
    EXPECT_THAT(dispatcher.callTimes, ElementsAre(1.0));
    // Paused, a new request waits for the resume.
    FakeDispatcher::answer(start);
    handler->stopRequestHandling();
    auto later = add(heartbeatMessage());
    loop.advance(10.0);
    EXPECT_EQ(later->status, Status::OPEN);
    handler->startRequestHandling();
    loop.runReady();
    EXPECT_EQ(later->status, Status::CALLED);
}

// A request queued behind one on the wire goes out once that one is answered or dropped, not
// at the next pass; a retried one keeps its place and wakes nothing.
TEST_F(OcppClientLoop, TheNextRequestGoesOutWhenTheOneBeforeHasLeftTheQueue) {
    for (std::string outcome :
         {std::string(OCPPRequestHandler::COMPLETE), std::string(OCPPRequestHandler::ERROR),
          std::string(OCPPRequestHandler::RETRY)}) {
        SCOPED_TRACE(outcome);
        make();
        dispatcher.callTimes.clear();
        issuer.outcome = outcome;
        handler->startRequestHandling();
        loop.runReady();
        const double t0 = loop.monotonic();
        auto first = add(heartbeatMessage());
        loop.runReady();
        ASSERT_EQ(first->status, Status::CALLED);
        loop.advance(2.0);
        auto stop = add(stopMessage(5), {.transaction = session("S1")});
        loop.runReady();
        EXPECT_EQ(stop->status, Status::OPEN);  // behind the one on the wire
        loop.advance(1.0);
        FakeDispatcher::answer(first);
        loop.runReady();
        if (outcome == OCPPRequestHandler::RETRY) {
            EXPECT_EQ(stop->status, Status::OPEN);
            loop.advance(4.0);  // the pass five seconds after the last (at the queuing)
            EXPECT_EQ(stop->status, Status::CALLED);
            EXPECT_THAT(dispatcher.callTimes, ElementsAre(t0, t0 + 7.0));
        } else {
            EXPECT_EQ(stop->status, Status::CALLED);
            EXPECT_THAT(dispatcher.callTimes, ElementsAre(t0, t0 + 3.0));
        }
    }
}

TEST_F(OcppClientLoop, PausedHandlingRunsNoPassUntilResumedAndThenAtOnce) {
    make();
    addProbe();
    handler->startRequestHandling();
    loop.runReady();
    ASSERT_EQ(passes.size(), 1u);
    loop.advance(1.0);
    handler->stopRequestHandling();  // during the sleep
    handler->stopRequestHandling();
    loop.advance(100.0);
    EXPECT_EQ(passes.size(), 1u);
    // New requests are still queued and persisted while paused.
    auto stop = add(stopMessage(5), {.transaction = session("S1")});
    loop.runReady();
    EXPECT_NE(lastWrite().find(stop->uuidRequest), std::string::npos);
    EXPECT_FALSE(handler->isRequestHandlingActive());
    handler->startRequestHandling();
    handler->startRequestHandling();
    loop.runReady();
    EXPECT_THAT(passes, ElementsAre(0.0, 101.0));
}

// A connection was made: what it queued (the BootNotification) goes out at once, not at the
// next pass.
TEST_F(OcppClientLoop, AResumeDuringTheSleepRunsAPassAtOnce) {
    make();
    addProbe();
    handler->startRequestHandling();
    loop.runReady();
    handler->stopRequestHandling();
    loop.advance(2.0);
    handler->startRequestHandling();
    loop.runReady();
    EXPECT_THAT(passes, ElementsAre(0.0, 2.0));
    loop.advance(4.9);
    EXPECT_EQ(passes.size(), 2u);
    loop.advance(0.1);
    EXPECT_THAT(passes, ElementsAre(0.0, 2.0, 7.0));
}

TEST_F(OcppClientLoop, AFailingPassIsLoggedAndTheLoopGoesOn) {
    make();
    int calls = 0;
    auto request = handler
                       ->newRequest(heartbeatMessage(), issuer.make(),
                                    {.dispatcher =
                                         [&](const OCPPRequestPtr& r) {
                                             if (++calls == 1)
                                                 throw std::runtime_error("socket went away");
                                             return dispatcher.dispatch(r);
                                         }})
                       .first;
    handler->startRequestHandling();
    loop.runReady();
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(log->contains("socket went away"));
    EXPECT_EQ(request->status, Status::OPEN);
    EXPECT_FALSE(request->bDispatchRunning);
    loop.advance(5.0);
    EXPECT_EQ(calls, 2);
    EXPECT_EQ(request->status, Status::CALLED);
    FakeDispatcher::answer(request);
    EXPECT_EQ(handler->size(), 0u);
    // Later requests are still handled.
    auto later = add(heartbeatMessage());
    loop.advance(5.0);
    EXPECT_EQ(later->status, Status::CALLED);
}

TEST_F(OcppClientLoop, TheLoopIsTheHandlersNamedTaskAndRunsFromConstruction) {
    make(1000, 100, /*paused=*/false);
    EXPECT_TRUE(handler->isRequestHandlingActive());
    auto request = add(heartbeatMessage());
    loop.advance(5.0);
    EXPECT_EQ(request->status, Status::CALLED);
    EXPECT_EQ(OCPPRequestHandler::OCPP_REQUEST_HANDLE_TASK_NAME,
              "OCPPRequestHandler-RequestHandleLoop");
}

TEST_F(OcppClientLoop, AnswersInsideTheDispatcherDrainTheQueueAtTheFastIntervalFirst) {
    make();
    dispatcher.mode = FakeDispatcher::Mode::AnswerAtOnce;
    std::vector<OCPPRequestPtr> queued;
    for (int i = 0; i < 7; ++i) queued.push_back(add(heartbeatMessage()));
    handler->startRequestHandling();
    loop.runReady();
    loop.advance(100.0);
    EXPECT_EQ(handler->size(), 0u);
    ASSERT_EQ(dispatcher.calls.size(), 7u);
    EXPECT_EQ(dispatcher.calls, queued);  // in queue order
    // 7 and 6 queued: 0.5 s; from 5 on, each as the one before is answered.
    EXPECT_THAT(dispatcher.callTimes, ElementsAre(0.0, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5));
}

// A request the dispatcher held back (PENDING) stops every pass at itself; only a COMPLETE used
// to reopen it, so a RETRY or ERROR left the queue stalled. Every outcome reopens it now.
TEST_F(OcppClientLoop, EveryOutcomeReopensHeldBackRequests) {
    for (std::string outcome : {std::string(OCPPRequestHandler::RETRY),
                                std::string(OCPPRequestHandler::ERROR),
                                std::string(OCPPRequestHandler::COMPLETE)}) {
        SCOPED_TRACE(outcome);
        make();
        issuer.outcome = outcome;
        auto first = add(statusMessage(1));
        handler->_processOpenRequests();
        ASSERT_EQ(first->status, OCPPRequest::CALLED);
        dispatcher.mode = FakeDispatcher::Mode::Refuse;
        auto held = add(statusMessage(2));
        handler->triggerRequestCallback(held->uuidRequest);
        ASSERT_EQ(held->status, OCPPRequest::PENDING);
        dispatcher.mode = FakeDispatcher::Mode::HandOver;
        FakeDispatcher::answer(first);
        EXPECT_EQ(held->status, OCPPRequest::OPEN);
        handler->_processOpenRequests();
        EXPECT_EQ(held->status, OCPPRequest::CALLED);
    }
}

TEST_F(OcppClientLoop, AWakeUpOnItsWayWhenTheHandlerGoesDoesNotTouchIt) {
    // Both waits of the loop: the pause after a pass, and the paused state.
    for (const bool paused : {false, true}) {
        make();
        addProbe();
        handler->startRequestHandling();
        loop.runReady();  // the first pass, then the pause
        if (paused) {
            handler->stopRequestHandling();
            loop.advance(5.0);  // the pause ends: the loop waits for a resume
        }
        handler->startRequestHandling();  // the loop's wake-up is posted, not yet run
        handler.reset();
        loop.advance(10.0);  // the frame resumes and ends without another pass
        EXPECT_EQ(passes.size(), 1u) << "paused " << paused;
        passes.clear();
    }
}
