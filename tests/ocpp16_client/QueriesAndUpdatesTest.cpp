// Queries and in-place updates of queued requests, the transaction id rewrite and the tidy-up.

#include "QueueFixture.hpp"

#include <gmock/gmock.h>

using namespace ocpp;
using namespace ocpp::testing;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Status = OCPPRequest::Status;

namespace {

// Stands for a type one step below a listed message type. The transaction id rewrite must skip it,
// while the type filter of getRequests does match derived types.
class DerivedStop : public StopTransactionRequest {
    OCPP_RECORD(DerivedStop, StopTransactionRequest)
};

// The handler is built in the constructor, so each test starts with an empty queue. make() without
// arguments leaves the handling paused: no pass runs, and a request changes state just where a
// test makes it do so.
struct OcppClientQueue : QueueFixture {
    OcppClientQueue() { make(); }
};

}  // namespace

OCPP_RECORD_CLASS(DerivedStop)

TEST_F(OcppClientQueue, GetRequestsFiltersCombineAndReturnTheQueuedObjects) {
    auto stopA = add(stopMessage(7), {.transaction = session("A")});
    auto meterA = add(meterMessage("7"), {.transaction = session("A")});
    auto statusB = add(statusMessage(1), {.transaction = session("B")});
    auto heartbeat = add(heartbeatMessage());
    // Set directly on the queued record. It takes meterA out of the OPEN cases below, and makes
    // "id and state" find nothing although the id exists.
    meterA->status = Status::PENDING;
    heartbeat->bOfflineRequest = true;
    heartbeat->bMutateMsgAllowed = false;

    using F = RequestFilter;
    struct Case {
        std::string name;
        F filter;
        std::vector<OCPPRequestPtr> expected;
    };
    // Set fields narrow the result together, and matches come back in queue order. For "state and
    // offline", OPEN alone gives stopA, statusB and heartbeat, and the offline flag leaves
    // heartbeat. Json(7) and Json("7") are different ids: the number finds the stop, the text
    // finds the meter values.
    const std::vector<Case> cases{
        {"none", F{}, {stopA, meterA, statusB, heartbeat}},
        {"id", F{.uuidReq = statusB->uuidRequest}, {statusB}},
        {"id and state", F{.uuidReq = meterA->uuidRequest, .status = Status::OPEN}, {}},
        {"state", F{.status = Status::OPEN}, {stopA, statusB, heartbeat}},
        {"offline", F{.bOfflineRequest = true}, {heartbeat}},
        {"state and offline", F{.status = Status::OPEN, .bOfflineRequest = true}, {heartbeat}},
        {"session", F{.sessionId = "A"}, {stopA, meterA}},
        {"type and session",
         F{.messageType = MessageType::of<MeterValuesRequest>(), .sessionId = "A"},
         {meterA}},
        {"base type matches derived",
         F{.messageType = MessageType::of<ChargeboxMessage>()},
         {stopA, meterA, statusB, heartbeat}},
        {"transaction id by value and kind", F{.transactionId = Json(7)}, {stopA}},
        {"transaction id text", F{.transactionId = Json("7")}, {meterA}},
        {"changeable", F{.bMutateMsgAllowed = false}, {heartbeat}},
        {"first match only", F{.sessionId = "A", .onlyFirstMatch = true}, {stopA}},
    };
    // The vectors hold shared pointers, so this compares identity. A copy of a queued record with
    // the same contents would fail.
    for (const Case& c : cases) EXPECT_EQ(handler->getRequests(c.filter), c.expected) << c.name;

    // The elements are the queued records: a change through one is a change of the queue.
    handler->getRequests({.uuidReq = statusB->uuidRequest, .onlyFirstMatch = true})[0]->status =
        Status::CALLED;
    EXPECT_EQ(handler->getRequests({.status = Status::CALLED}), std::vector{statusB});
}

// The result tells whether the request is out of the queue afterwards, not whether this call took
// it out: false for a CALLED request, which stays, and true for one that was already gone.
TEST_F(OcppClientQueue, RemoveRequestRefusesCalledRequestsAndLeavesDeferredResultsAlone) {
    auto called = add(heartbeatMessage());
    called->status = Status::CALLED;
    EXPECT_FALSE(handler->removeRequest(called));
    EXPECT_EQ(handler->size(), 1u);

    auto stored = add(stopMessage(3), {.transaction = session("S")});
    // Lets the write caused by queuing go out first, so that the count taken next grows by the
    // removal alone.
    loop.runReady();
    const auto writesBefore = writes.size();
    EXPECT_TRUE(handler->removeRequest(stored));
    EXPECT_EQ(stored->status, Status::COMPLETED);
    // Removal sets the state to COMPLETED but does not fire the deferred result. Whoever waits on
    // it gets no outcome from a removal.
    EXPECT_FALSE(stored->defer->called());
    loop.runReady();
    EXPECT_EQ(writes.size(), writesBefore + 1);
    // The CALLED heartbeat is still in the queue at this point, yet the stored object is empty: a
    // heartbeat queued this way is not persisted.
    EXPECT_EQ(lastWrite(), "{}");

    // Not queued (any more): true, and no write.
    EXPECT_TRUE(handler->removeRequest(stored));
    loop.runReady();
    EXPECT_EQ(writes.size(), writesBefore + 1);
}

// Three requests cover the three outcomes: a is offline and idle and goes, b is offline but CALLED
// and stays with a log line, and the third is not offline and is left alone.
TEST_F(OcppClientQueue, DeleteOfflineRequestsLogsTheOnesBeingSent) {
    auto a = add(heartbeatMessage());
    auto b = add(heartbeatMessage());
    auto online = add(heartbeatMessage());
    a->bOfflineRequest = b->bOfflineRequest = true;
    b->status = Status::CALLED;
    handler->deleteOfflineRequests();
    EXPECT_THAT(handler->getRequests(), ElementsAre(b, online));
    EXPECT_TRUE(log->contains("    [i] FAILED TO DELETE REQUEST: OCPPRequest(uuidRequest='" +
                              b->uuidRequest.str() + "', status=CALLED"));
}

// A PENDING request was refused by its dispatcher and still has its deferred result, so opening it
// is enough for another try. A RETRYING one has used its deferred result up and needs an update
// first, so it must keep its state here.
TEST_F(OcppClientQueue, ReDispatchReopensRefusedRequestsOnly) {
    auto pending = add(heartbeatMessage());
    auto retrying = add(heartbeatMessage());
    pending->status = Status::PENDING;
    retrying->status = Status::RETRYING;
    handler->reDispatchOffloadedRequests();
    EXPECT_EQ(pending->status, Status::OPEN);
    EXPECT_EQ(retrying->status, Status::RETRYING);
}

// Re-arming needs three things: a known id, a new deferred result, and an old one that has fired
// on a request that is not CALLED. The steps below break one condition at a time and check that a
// refusal changes nothing.
TEST_F(OcppClientQueue, UpdateOCPPRequestReArmsOnlyWhatMayBeReArmed) {
    EXPECT_EQ(handler->updateOCPPRequest("nope", issuer.make(), dispatcher.fn()),
              (std::pair<bool, std::string>{false, "has not key"}));

    auto request = add(heartbeatMessage());
    // Its deferred result has not fired: it cannot be replaced.
    EXPECT_FALSE(handler->updateOCPPRequest(request->uuidRequest, issuer.make(), {}).first);
    // The refused call passed an empty dispatcher. Had it been taken over before the check, the
    // request would have lost its own and later passes would skip it.
    EXPECT_TRUE(request->dispatch);

    // The outcome counts at the moment the deferred result fires, so setting it after the request
    // was queued still works. Trigger makes the request CALLED, the answer fires the result, and
    // RETRY leaves it queued as RETRYING.
    issuer.outcome = OCPPRequestHandler::RETRY;
    handler->triggerRequestCallback(request->uuidRequest);
    FakeDispatcher::answer(request);
    ASSERT_EQ(request->status, Status::RETRYING);

    // No new deferred result: refused, nothing changes.
    EXPECT_FALSE(
        handler->updateOCPPRequest(request->uuidRequest, std::nullopt, dispatcher.fn()).first);
    // The RETRY outcome has already taken the dispatcher away, and the refused update must not put
    // the new one in.
    EXPECT_FALSE(request->dispatch);

    // Without reset the state stays.
    EXPECT_EQ(handler->updateOCPPRequest(request->uuidRequest, issuer.make(), dispatcher.fn()),
              (std::pair<bool, std::string>{true, "good"}));
    EXPECT_EQ(request->status, Status::RETRYING);
    EXPECT_TRUE(request->dispatch);

    // A CALLED request keeps its deferred result even when that has fired.
    auto called = add(heartbeatMessage());
    // Fired by hand without a dispatch, then put into CALLED. This separates the two conditions:
    // the result has fired, so the state alone is what refuses the update.
    called->defer->callback(called);  // fired; RETRY keeps it queued
    called->status = Status::CALLED;
    const auto before = called->defer;
    EXPECT_FALSE(handler->updateOCPPRequest(called->uuidRequest, issuer.make(), {}).first);
    EXPECT_TRUE(called->defer == before);
}

// A replaced deferred result has to be connected to the handler again. Otherwise its outcome would
// reach the caller but never complete or remove the request.
TEST_F(OcppClientQueue, ANewDeferredResultIsLinkedToTheOutcomeMapping) {
    issuer.outcome = OCPPRequestHandler::RETRY;
    auto request = add(heartbeatMessage());
    handler->triggerRequestCallback(request->uuidRequest);
    FakeDispatcher::answer(request);
    // Switched from RETRY so that firing the new result has a visible effect: the request leaves
    // the queue.
    issuer.outcome = OCPPRequestHandler::COMPLETE;
    framework::Deferred next = issuer.make();
    EXPECT_TRUE(handler->updateOCPPRequestDefer(request, next));
    EXPECT_TRUE(*request->defer == next);
    // Fires through the local handle, not through the request. Both share one state, so the
    // handler's mapping runs and takes the request out as COMPLETED.
    next.callback(request);
    EXPECT_EQ(handler->size(), 0u);
    EXPECT_EQ(request->status, Status::COMPLETED);
}

// Being queued is enough for a message to be replaced, even with bMutateMsgAllowed off. A request
// outside the queue needs the flag. A null request or a missing deferred result is refused.
TEST_F(OcppClientQueue, UpdateOCPPRequestMsgReplacesMessagesOfQueuedOrChangeableRequests) {
    issuer.outcome = OCPPRequestHandler::RETRY;
    auto request = add(heartbeatMessage());
    request->defer->callback(request);  // fired; RETRY keeps it queued
    request->bMutateMsgAllowed = false;
    auto replacement = statusMessage(3);
    EXPECT_TRUE(handler->updateOCPPRequestMsg(request, replacement, issuer.make()));
    // Compares pointers: the request now holds the very message object that was passed in.
    EXPECT_EQ(request->reqMsg, replacement);

    auto outside = std::make_shared<OCPPRequest>(std::nullopt, "outside", heartbeatMessage());
    outside->bMutateMsgAllowed = false;
    EXPECT_FALSE(handler->updateOCPPRequestMsg(outside, replacement, issuer.make()));
    outside->bMutateMsgAllowed = true;
    EXPECT_TRUE(handler->updateOCPPRequestMsg(outside, replacement, issuer.make()));
    EXPECT_FALSE(handler->updateOCPPRequestMsg(nullptr, replacement, issuer.make()));
    EXPECT_FALSE(handler->updateOCPPRequestMsg(outside, replacement, std::nullopt));
}

// The rewrite works in steps. The session selects the requests, and those whose message has a
// transactionId field get the new dispatcher. The id itself is written just where the type is
// listed exactly and the message may be changed. One request is queued for each way to drop out.
TEST_F(OcppClientQueue, TransactionIdRewrite) {
    auto start = add(startMessage(), {.transaction = session("S")});
    auto stop = add(stopMessage(""), {.transaction = session("S")});
    auto meter = add(meterMessage(""), {.transaction = session("S")});
    auto locked = add(meterMessage("old"), {.transaction = session("S")});
    locked->bMutateMsgAllowed = false;
    // A type derived from a listed one is not listed itself.
    auto other = add(std::make_shared<DerivedStop>(), {.transaction = session("S")});
    auto otherSession = add(stopMessage(""), {.transaction = session("T")});

    // Null and "12a" are not valid ids. The check comes before any change, so the stop still has
    // its empty id afterwards.
    EXPECT_FALSE(handler->updateTransactionIdOnOCPPRequestsMessages("S", Json(), dispatcher.fn()));
    EXPECT_FALSE(handler->updateTransactionIdOnOCPPRequestsMessages("S", "12a", dispatcher.fn()));
    EXPECT_EQ(stop->reqMsg->field("transactionId").json(), "");

    int sent = 0;
    // Counts its calls and reports success each time. The count shows which requests carry this
    // dispatcher and which kept the one they were queued with.
    Dispatcher newDispatcher = [&](const OCPPRequestPtr&) { return ++sent > 0; };
    EXPECT_TRUE(handler->updateTransactionIdOnOCPPRequestsMessages("S", "4711", newDispatcher));
    for (const auto& r : {stop, meter}) {
        EXPECT_EQ(r->ocppTransactionId, Json("4711"));  // the text itself
        EXPECT_EQ(r->reqMsg->field("transactionId").json(), Json("4711"));
        r->dispatch(r);
    }
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(locked->reqMsg->field("transactionId").json(), "old");
    // The id kept on the request follows the message: where the message is not rewritten, this
    // stays null too.
    EXPECT_TRUE(locked->ocppTransactionId.is_null());
    EXPECT_EQ(other->reqMsg->field("transactionId").json(), "");
    locked->dispatch(locked);
    other->dispatch(other);
    EXPECT_EQ(sent, 4);  // both got the dispatcher all the same
    // Untouched: the start (no transactionId field) and the other session.
    start->dispatch(start);
    otherSession->dispatch(otherSession);
    EXPECT_EQ(sent, 4);
    EXPECT_EQ(otherSession->reqMsg->field("transactionId").json(), "");

    // Without dispatcher the ids are rewritten and the dispatchers stay.
    EXPECT_TRUE(handler->updateTransactionIdOnOCPPRequestsMessages("S", 99));
    EXPECT_EQ(stop->reqMsg->field("transactionId").json(), Json(99));
    stop->dispatch(stop);
    EXPECT_EQ(sent, 5);

    handler.reset();
    make();
    // True means that the id was valid, not that a request was found and changed.
    EXPECT_TRUE(handler->updateTransactionIdOnOCPPRequestsMessages("S", 1));  // empty queue
}

// A number passes even with a fraction, and so does a boolean. Text must be a whole number, with
// blanks around it allowed: 12.7 is valid, "12.5" is not. Null, arrays and objects are not valid.
TEST_F(OcppClientQueue, ValidTransactionIds) {
    struct Case {
        Json value;
        bool valid;
    };
    for (const Case& c :
         {Case{12, true}, Case{-3, true}, Case{"12", true}, Case{" 7 ", true}, Case{true, true},
          Case{12.7, true}, Case{"12.5", false}, Case{"", false}, Case{"abc", false},
          Case{Json(), false}, Case{Json::array(), false}, Case{Json::object(), false}}) {
        EXPECT_EQ(OCPProtocol::isValidOCPPTransactionId(c.value), c.valid) << c.value.dump();
    }
}

// --- tidy-up

namespace {

// Does not call make() itself, because each test picks its own limit and batch size, the first two
// arguments. plain() gives a request without a session, tx() a meter sample that belongs to one.
struct OcppClientTidyUp : QueueFixture {
    OCPPRequestPtr plain() { return add(heartbeatMessage()); }
    OCPPRequestPtr tx(const std::string& sessionId) {
        return add(meterMessage(1), {.transaction = session(sessionId)});
    }
};

}  // namespace

// The limit is inclusive: three queued with a limit of three is not yet too many.
TEST_F(OcppClientTidyUp, AtTheLimitNothingHappens) {
    make(3, 10);
    plain();
    plain();
    plain();
    handler->_tidyUpRequestQueue();
    EXPECT_EQ(handler->size(), 3u);
    EXPECT_FALSE(log->contains("STARTING REMOVAL"));
}

// Queuing runs the tidy-up itself, so the third add already drops the oldest. The direct call then
// finds two requests at a limit of two and must leave them.
TEST_F(OcppClientTidyUp, OneAboveTheLimitRemovesTheOldestPlainRequest) {
    make(2, 1);
    auto oldest = plain();
    auto b = plain();
    auto c = plain();
    handler->_tidyUpRequestQueue();
    EXPECT_THAT(handler->getRequests(), ElementsAre(b, c));
    EXPECT_TRUE(log->contains(
        "     [!!] HANDLED 1 OPEN OCPP REQUESTS TO DELETE FROM QUEUE (SUC/FAIL: 1/0)"));
    EXPECT_FALSE(log->contains("TRANSACTION RELATED"));
}

// Above the limit the sessions' samples go first, oldest first; then what is neither a
// transaction message nor kept; a start or stop only once no sample is left, its whole session
// with it, named in the charge log. Before, the oldest session went whole, samples of later
// sessions staying.
TEST_F(OcppClientTidyUp, SamplesGoFirstThenWholeSessionsNamedInTheChargeLog) {
    auto charge = std::make_shared<CapturedLog>();
    // The logger is looked up by name and outlives the test, so the handler added here has to be
    // removed at the end or it would go on collecting from later tests.
    framework::getLogger("ChargeLog")->addHandler(charge);
    make(4, 1);
    auto s1 = session("S1");
    auto s2 = session("S2");
    auto start1 = add(startMessage(), {.transaction = s1, .persistent = true});
    auto mv1 = add(meterMessage(), {.transaction = s1});
    auto stop1 = add(stopMessage(), {.transaction = s1, .persistent = true});
    auto start2 = add(startMessage(), {.transaction = s2, .persistent = true});
    auto mv2 = add(meterMessage(), {.transaction = s2});  // five: the oldest sample goes
    EXPECT_THAT(handler->getRequests(), ElementsAre(start1, stop1, start2, mv2));
    auto beat = add(heartbeatMessage());
    // Five again. The sample mv2 goes and the new heartbeat stays, since samples come before other
    // requests whatever the batch still allows.
    EXPECT_THAT(handler->getRequests(), ElementsAre(start1, stop1, start2, beat));
    auto stop2 = add(stopMessage(), {.transaction = s2, .persistent = true});
    EXPECT_THAT(handler->getRequests(), ElementsAre(start1, stop1, start2, stop2));
    // Two samples and a heartbeat have gone by now without an entry: the charge log is for lost
    // starts and stops.
    EXPECT_TRUE(charge->lines.empty());
    // No sample and nothing else left: the oldest session goes whole, with its energy.
    auto start3 = add(startMessage(), {.transaction = session("S3"), .persistent = true});
    // One request is over the limit and the batch is one, yet two go. A session is not split,
    // because a stop without its start, or the reverse, would be left behind.
    EXPECT_THAT(handler->getRequests(), ElementsAre(start2, stop2, start3));
    ASSERT_EQ(charge->lines.size(), 1u);
    EXPECT_NE(charge->lines[0].text.find("Plug1"), std::string::npos);
    EXPECT_NE(charge->lines[0].text.find("Transaction not reported to the central system: 200 Wh"),
              std::string::npos)
        << charge->lines[0].text;
    EXPECT_TRUE(log->contains("SESSION-IDs: ['S1']"));
    framework::getLogger("ChargeLog")->removeHandler(charge);
    (void)mv1;
}

// A session whose start the central system took leaves only its stop queued: dropped, it is
// named by the transaction id the central system knows it by, in the warning and the charge log.
TEST_F(OcppClientTidyUp, ADroppedStopNamesItsTransaction) {
    auto charge = std::make_shared<CapturedLog>();
    auto warnings = std::make_shared<CapturedLog>();
    framework::getLogger("ChargeLog")->addHandler(charge);
    framework::getLogger("WarningLog")->addHandler(warnings);
    // Room for one request, so queuing the second start pushes out the stop of S1. With no start
    // beside it there is no energy to work out, and the entry gives the stop's meter reading
    // instead.
    make(1, 1);
    add(stopMessage(4711), {.transaction = session("S1"), .persistent = true});
    auto start2 = add(startMessage(), {.transaction = session("S2"), .persistent = true});
    EXPECT_THAT(handler->getRequests(), ElementsAre(start2));
    ASSERT_EQ(charge->lines.size(), 1u);
    EXPECT_NE(charge->lines[0].text.find(
                  "Transaction 4711 stop not reported to the central system: meter at 1200 Wh"),
              std::string::npos)
        << charge->lines[0].text;
    ASSERT_EQ(warnings->lines.size(), 1u);
    EXPECT_NE(warnings->lines[0].text.find("transaction 4711 of session S1 dropped with its "
                                           "StopTransaction"),
              std::string::npos)
        << warnings->lines[0].text;
    framework::getLogger("ChargeLog")->removeHandler(charge);
    framework::getLogger("WarningLog")->removeHandler(warnings);
}

// Three queued at a limit of two with a batch of three: each of them is tried. The two idle ones
// go, the CALLED one counts as a failure, which gives 2/1.
TEST_F(OcppClientTidyUp, ARequestOnTheWireStays) {
    make(2, 3);
    auto sending = tx("S1");
    sending->status = Status::CALLED;
    auto a = tx("S2");
    auto b = plain();
    EXPECT_THAT(handler->getRequests(), ElementsAre(sending));
    EXPECT_TRUE(log->contains("SUC/FAIL: 2/1"));
    (void)a, (void)b;
}

// The eleventh sample sets off a removal of four and leaves seven. The queue then grows back to
// ten before the next removal, so its size moves between seven and ten.
TEST_F(OcppClientTidyUp, TheBoundHoldsWhileTheLinkIsDown) {
    make(10, 4);  // paused: no pass runs
    ASSERT_FALSE(handler->isRequestHandlingActive());
    for (int i = 0; i < 50; ++i) tx("S1");
    EXPECT_LE(handler->size(), 10u);
    EXPECT_GE(handler->size(), 6u);  // one batch below the limit at most
}

// The number to remove is the larger of the excess and the batch. With batch 0 the excess of one
// still goes. With batch 50 the removal ends when the queue is empty, which takes the request just
// queued as well.
TEST_F(OcppClientTidyUp, BatchSizesZeroAndBeyondTheQueue) {
    make(1, 0);
    plain();
    plain();
    // The excess goes whatever the batch.
    EXPECT_EQ(handler->size(), 1u);

    make(1, 50);
    plain();
    plain();
    EXPECT_EQ(handler->size(), 0u);
}

// The removals of a tidy-up are written with the request that caused it: to the journal, then,
// none being left, the file is rewritten and the journal emptied.
TEST_F(OcppClientTidyUp, EveryRemovalOfAStoredRequestIsWrittenAtOnce) {
    make(2, 5);
    tx("S1");
    tx("S2");
    // Flushes the writes of the first two samples, so that clearing the list leaves just those
    // caused by the third.
    loop.runReady();
    writes.clear();
    tx("S3");  // above the limit: all three samples go
    loop.runReady();
    EXPECT_EQ(handler->size(), 0u);
    ASSERT_EQ(writes.size(), 4u);
    EXPECT_EQ(writes[0].path, handler->storageFile() + ".journal");
    EXPECT_EQ(writes[0].mode, framework::FileWritingMode::WRITE_TEXT_APPEND_BUFFERED);  // MeterValues
    // The file gets the new state before the journal is emptied. In that order the removals are at
    // no point missing from both.
    EXPECT_EQ(writes[1].path, handler->storageFile());
    EXPECT_EQ(writes[1].data, "{}");
    EXPECT_EQ(writes[2].mode, framework::FileWritingMode::WRITE_TEXT_TRUNCATE_BUFFERED);
    EXPECT_EQ(writes[3].mode, framework::FileWritingMode::WRITE_TEXT_APPEND);
}
