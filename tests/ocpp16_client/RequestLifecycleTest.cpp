// Request creation, takeover, dispatch and the mapping of outcomes onto queued requests.

#include "QueueFixture.hpp"

#include <gmock/gmock.h>

using namespace ocpp;
using namespace ocpp::testing;
using ::testing::ElementsAre;
using Status = OCPPRequest::Status;

namespace {

// Each test starts with an empty queue and handling paused: make() runs with its defaults, so a
// request goes out when the test calls triggerRequestCallback() or runs a pass with
// _processOpenRequests().
struct OcppClientLifecycle : QueueFixture {
    OcppClientLifecycle() { make(); }
};

// Update function for takeover: two queued messages of the same class that yield equal keys count
// as the same request. The result of find() is dereferenced unchecked, so use it with messages
// that carry a connectorId; a heartbeat has none.
Json connectorKey(const Node& message) {
    return message.find("connectorId")->json();
}

}  // namespace

TEST_F(OcppClientLifecycle, NoQueueRequestRefusedByItsDispatcherIsQueuedPendingAndChangeable) {
    dispatcher.mode = FakeDispatcher::Mode::Refuse;
    // newRequest() is called directly because add() drops the second half of the pair, which
    // reports the refusal.
    auto [request, ok] = handler->newRequest(statusMessage(1), issuer.make(),
                                             {.dispatcher = dispatcher.fn(), .noQueue = true});
    EXPECT_FALSE(ok);
    EXPECT_EQ(dispatcher.calls.size(), 1u);
    EXPECT_EQ(request->status, Status::PENDING);
    EXPECT_TRUE(request->bMutateMsgAllowed);
    EXPECT_THAT(queueIds(), ElementsAre(request->uuidRequest));
}

TEST_F(OcppClientLifecycle, NoQueueWithoutDispatcherQueuesWithoutDispatching) {
    // add() would fill in the fake dispatcher, so it can't be used to queue a request that has
    // none.
    auto [request, ok] = handler->newRequest(statusMessage(1), issuer.make(), {.noQueue = true});
    EXPECT_TRUE(ok);
    EXPECT_TRUE(dispatcher.calls.empty());
    EXPECT_EQ(request->status, Status::OPEN);
    // The id is a textual UUID: 32 hex digits plus 4 hyphens make 36 characters. Index 14 follows
    // 8 digits, a hyphen, 4 digits and a hyphen, and holds the version, 4 for a random UUID.
    EXPECT_EQ(request->uuidRequest.view().size(), 36u);
    EXPECT_EQ(request->uuidRequest.view()[14], '4');
}

TEST_F(OcppClientLifecycle, EquivalentRequestTakesOverAQueuedOneInItsPlace) {
    for (Status queuedState : {Status::OPEN, Status::PENDING}) {
        // The second round needs an empty queue. The request for connector 2 left from the first
        // round would otherwise be taken over in its old place, ahead of the new one for connector
        // 1, and the order checked below would be reversed.
        for (auto& r : handler->getRequests()) handler->removeRequest(r);
        auto first = add(statusMessage(1, "Available"), {.f = connectorKey});
        auto middle = add(statusMessage(2, "Available"), {.f = connectorKey});
        first->status = queuedState;
        bool oldFired = false;
        // Probe on the old record's chain, for results and failures alike. It passes the value on
        // so that the chain behaves as it would without it.
        first->defer->addBoth([&](std::any v) {
            oldFired = true;
            return v;
        });
        auto replacement = add(statusMessage(1, "Charging"), {.f = connectorKey});
        // The id and the position stay while the record changes: the queue still reads connector
        // 1, connector 2. As both records share the id, only the pointer comparison below tells
        // them apart.
        EXPECT_EQ(replacement->uuidRequest, first->uuidRequest);
        EXPECT_THAT(queueIds(), ElementsAre(first->uuidRequest, middle->uuidRequest));
        EXPECT_EQ(handler->getRequests({.uuidReq = first->uuidRequest})[0], replacement);
        EXPECT_FALSE(oldFired);
        EXPECT_FALSE(first->defer->called());
        // The replacement's outcome is the one mapped for the id.
        FakeDispatcher::answer(replacement);
        EXPECT_THAT(queueIds(), ElementsAre(middle->uuidRequest));
    }
}

TEST_F(OcppClientLifecycle, NoTakeoverOfACalledRequestOrWithoutUpdateFunctionOrAcrossClasses) {
    auto called = add(statusMessage(1), {.f = connectorKey});
    // Set by hand to stand for a request already handed over. Its message may be on the wire, so
    // the equal key must not replace it.
    called->status = Status::CALLED;
    auto second = add(statusMessage(1), {.f = connectorKey});
    EXPECT_NE(second->uuidRequest, called->uuidRequest);
    auto third = add(statusMessage(1));  // no update function
    EXPECT_NE(third->uuidRequest, second->uuidRequest);
    // Same key, other message class.
    auto meter = add(meterMessage(), {.f = connectorKey});
    // Nothing was merged: called, second, third and meter make 4 entries, although all four are
    // for connector 1.
    EXPECT_EQ(handler->size(), 4u);
    EXPECT_NE(meter->uuidRequest, second->uuidRequest);
}

TEST_F(OcppClientLifecycle, AnAnswerInsideTheDispatcherIsMappedBeforeItReturns) {
    dispatcher.mode = FakeDispatcher::Mode::AnswerAtOnce;
    struct Case {
        std::string outcome;
        bool queuedAfter;
        Status stateAfter;
    };
    // ERROR takes the request out of the queue without giving it a final status, so it still reads
    // OPEN. RETRY is the one row that leaves it queued.
    for (const Case& c : {Case{std::string(OCPPRequestHandler::COMPLETE), false, Status::COMPLETED},
                          Case{std::string(OCPPRequestHandler::ERROR), false, Status::OPEN},
                          Case{std::string(OCPPRequestHandler::RETRY), true, Status::RETRYING}}) {
        issuer.outcome = c.outcome;
        auto request = add(heartbeatMessage());
        EXPECT_TRUE(handler->triggerRequestCallback(request->uuidRequest)) << c.outcome;
        EXPECT_EQ(request->status, c.stateAfter) << c.outcome;
        EXPECT_EQ(!handler->getRequests({.uuidReq = request->uuidRequest}).empty(), c.queuedAfter);
        // The answer came before the dispatcher returned true. Marking the request as running
        // after that return would leave the flag set on a finished request.
        EXPECT_FALSE(request->bDispatchRunning);
        if (c.queuedAfter) handler->removeRequest(request);
    }
}

TEST_F(OcppClientLifecycle, HandedOverRequestIsCalledAndNeverDispatchedAgain) {
    auto request = add(heartbeatMessage());
    EXPECT_TRUE(handler->triggerRequestCallback(request->uuidRequest));
    EXPECT_EQ(request->status, Status::CALLED);
    EXPECT_FALSE(request->bMutateMsgAllowed);
    EXPECT_TRUE(request->bDispatchRunning);
    // A request that is out, an unknown id and a call without an id while nothing is open all
    // return false, and the dispatcher count stays at 1.
    EXPECT_FALSE(handler->triggerRequestCallback(request->uuidRequest));
    EXPECT_FALSE(handler->triggerRequestCallback(std::string("not-queued")));
    EXPECT_FALSE(handler->triggerRequestCallback());
    EXPECT_EQ(dispatcher.calls.size(), 1u);
}

TEST_F(OcppClientLifecycle, CompleteReopensEveryRefusedRequest) {
    auto a = add(statusMessage(1));
    auto b = add(statusMessage(2));
    // Both get the status a refusing dispatcher leaves behind. The completion of an unrelated
    // heartbeat is what opens them again.
    a->status = Status::PENDING;
    b->status = Status::PENDING;
    auto done = add(heartbeatMessage());
    handler->triggerRequestCallback(done->uuidRequest);
    FakeDispatcher::answer(done);
    EXPECT_EQ(a->status, Status::OPEN);
    EXPECT_EQ(b->status, Status::OPEN);
    EXPECT_EQ(done->status, Status::COMPLETED);
}

TEST_F(OcppClientLifecycle, RetryKeepsTheRequestOutOfDispatchUntilReArmed) {
    issuer.outcome = OCPPRequestHandler::RETRY;
    auto request = add(heartbeatMessage());
    handler->triggerRequestCallback(request->uuidRequest);
    FakeDispatcher::answer(request);
    EXPECT_EQ(request->status, Status::RETRYING);
    EXPECT_FALSE(request->dispatch);
    // A pass skips the request while its dispatch flag is off, so the count stays at 1.
    handler->_processOpenRequests();
    EXPECT_EQ(dispatcher.calls.size(), 1u);

    issuer.outcome = OCPPRequestHandler::COMPLETE;
    // The first deferred result has already fired, so another attempt needs a fresh one along with
    // its dispatcher.
    EXPECT_EQ(
        handler->updateOCPPRequest(request->uuidRequest, issuer.make(), dispatcher.fn(), true),
        (std::pair<bool, std::string>{true, "good"}));
    EXPECT_EQ(request->status, Status::OPEN);
    handler->_processOpenRequests();
    ASSERT_EQ(dispatcher.calls.size(), 2u);
    // Fires the chain installed by the update, which ends in COMPLETE and empties the queue.
    FakeDispatcher::answer(request);
    EXPECT_EQ(handler->size(), 0u);
}

TEST_F(OcppClientLifecycle, UnexpectedOutcomeMarksTheRequestForRemovalAtTheNextPass) {
    // The three ways to miss a known code: an empty value, logged as None, an exception in the
    // issuer's callback, and an unknown string.
    for (std::string outcome : {"<none>", "<failure>", "SOMETHING_ELSE"}) {
        issuer.outcome = outcome;
        auto request = add(heartbeatMessage());
        handler->triggerRequestCallback(request->uuidRequest);
        FakeDispatcher::answer(request);
        EXPECT_EQ(request->status, Status::ERROR_INTERNAL) << outcome;
        // The outcome only marks the request; it stays queued until the pass below removes it.
        EXPECT_EQ(handler->size(), 1u);
        handler->_processOpenRequests();
        EXPECT_EQ(handler->size(), 0u) << outcome;
    }
    EXPECT_TRUE(
        log->contains("!!!  UNEXPECTED RETURN VALUE None IN REQUEST-HANDLER, SET REQUEST "));
    EXPECT_TRUE(log->contains("UNEXPECTED RETURN VALUE SOMETHING_ELSE"));
    EXPECT_TRUE(log->contains("issuer failed"));
}

TEST_F(OcppClientLifecycle, ASecondOutcomeForTheSameIdIsOnlyLogged) {
    auto request = add(heartbeatMessage());
    // Outcomes are passed in directly, bypassing the deferred chain. The first uses up the id, and
    // a count of exactly 1 shows that just the second was reported.
    handler->answeredRequest(std::string(OCPPRequestHandler::COMPLETE), request->uuidRequest);
    handler->answeredRequest(std::string(OCPPRequestHandler::COMPLETE), request->uuidRequest);
    EXPECT_EQ(
        log->count("***  OCPP-Request " + request->uuidRequest.str() + " ALREADY HANDLED OR UNKNOWN ***"),
        1u);
}

TEST_F(OcppClientLifecycle, AlreadyFiredDeferredResultStillFindsItsRequest) {
    framework::Deferred fired = issuer.make();
    auto request = std::make_shared<OCPPRequest>(fired, "id-1", heartbeatMessage());
    fired.callback(request);
    // A callback added to a fired chain runs immediately, so the outcome arrives while
    // addRequest() is still working. The request has to be registered before that, or its id would
    // be reported as unknown.
    EXPECT_EQ(handler->addRequest(request, "id-1"), (std::pair<bool, std::string>{true, ""}));
    EXPECT_EQ(handler->size(), 0u);  // completed at once
    EXPECT_FALSE(log->contains("ALREADY HANDLED"));
}

TEST_F(OcppClientLifecycle, AddingAQueuedIdIsRefused) {
    auto request = add(heartbeatMessage());
    auto other =
        std::make_shared<OCPPRequest>(std::nullopt, request->uuidRequest, heartbeatMessage());
    EXPECT_EQ(handler->addRequest(other, request->uuidRequest),
              (std::pair<bool, std::string>{false, "Request already in queue"}));
    // The refused record must not displace the queued one. Their ids are equal, so the pointers
    // are compared.
    EXPECT_EQ(handler->getRequests()[0], request);
}

TEST_F(OcppClientLifecycle, OutcomesAfterTheHandlerIsGoneAreIgnored) {
    auto request = add(stopMessage(7), {.transaction = session("S")});
    handler->triggerRequestCallback(request->uuidRequest);
    ASSERT_EQ(request->status, Status::CALLED);
    handler.reset();
    // Lets work already scheduled finish first, so that writes from before the destruction count
    // towards the baseline.
    loop.runReady();
    const auto writesBefore = writes.size();
    log->lines.clear();
    FakeDispatcher::answer(request);  // must not touch the destroyed handler
    loop.runReady();
    // The issuer has its answer; nothing else happens: no dispatch, no file write, no state
    // change of the request and no log line of a handler that no longer exists.
    EXPECT_THAT(issuer.answered, ElementsAre(request->uuidRequest));
    EXPECT_EQ(dispatcher.calls.size(), 1u);
    EXPECT_EQ(writes.size(), writesBefore);
    // A mapped COMPLETE would have changed this to COMPLETED.
    EXPECT_EQ(request->status, Status::CALLED);
    EXPECT_TRUE(log->lines.empty());
}

TEST_F(OcppClientLifecycle, NoAnswerIsLeftToTheIssuersOutcome) {
    issuer.outcome = OCPPRequestHandler::RETRY;
    auto request = add(stopMessage(3), {.transaction = session("S")});
    handler->triggerRequestCallback(request->uuidRequest);
    FakeDispatcher::fail(request);
    // fail() set NO_ANSWER before firing the chain. The issuer's RETRY then replaces that status,
    // while the error text stays on the record.
    EXPECT_EQ(request->status, Status::RETRYING);
    EXPECT_EQ(request->errorString(), "connection lost");
    EXPECT_THAT(issuer.answered, ElementsAre(request->uuidRequest));
}

// A request's issuer may queue its successor while the outcome of a call left unanswered is
// still on its way: the successor is a request of its own, never the one being taken out.
TEST_F(OcppClientLifecycle, ARequestWhoseOutcomeIsOnItsWayIsNotTakenOver) {
    for (const std::string_view outcome : {OCPPRequestHandler::COMPLETE, OCPPRequestHandler::ERROR}) {
        for (auto& r : handler->getRequests()) handler->removeRequest(r);
        OCPPRequestPtr successor;
        framework::Deferred d;
        // Runs inside fail(), when the old request is still queued with status NO_ANSWER and has
        // the same key as the new one. A takeover here would give the successor the old id, and
        // the outcome returned next would then remove it.
        d.addCallback([&](std::any) -> std::any {
            successor = add(statusMessage(1, "Faulted"), {.f = connectorKey});
            // Returned as std::string, the type FakeIssuer also yields, because std::any matches
            // exact types and a string_view would not be recognised as one.
            return std::string(outcome);
        });
        auto timedOut =
            handler->newRequest(statusMessage(1, "Preparing"), d,
                                {.dispatcher = dispatcher.fn(), .f = connectorKey})
                .first;
        handler->triggerRequestCallback(timedOut->uuidRequest);
        ASSERT_EQ(timedOut->status, Status::CALLED);
        FakeDispatcher::fail(timedOut);
        ASSERT_TRUE(successor) << outcome;
        EXPECT_NE(successor->uuidRequest, timedOut->uuidRequest) << outcome;
        EXPECT_THAT(queueIds(), ElementsAre(successor->uuidRequest)) << outcome;
        EXPECT_EQ(successor->status, Status::OPEN) << outcome;
    }
}
