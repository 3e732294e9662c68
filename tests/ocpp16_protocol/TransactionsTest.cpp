// StartTransaction, StopTransaction and MeterValues: the messages, the outcome tables with their
// retries, the hand-over of the transaction id, and the limit of open MeterValues requests.

#include "ProtocolFixture.hpp"

#include "ocpp/ocpp16/model/LocalEMVSettlementRequest.hpp"

#include <set>

namespace ocpp::testing {
namespace {

class TransactionsTest : public ProtocolFixture {
  protected:
    void SetUp() override {
        set("OCPP/ConfigurationParameters/TransactionMessageAttempts", 3);
        set("OCPP/ConfigurationParameters/TransactionMessageRetryInterval", 10);
        set("OCPP/ConfigurationParameters/MeterValueSampleInterval", 60);
        make();
        bootAccepted();
        link.sent.clear();
    }
    // What the caller's deferred result fired with.
    struct Caller {
        framework::Deferred d;
        std::vector<std::shared_ptr<domain::Session>> fired;
        Caller() {
            d.addCallback([this](std::any v) {
                fired.push_back(std::any_cast<std::shared_ptr<domain::Session>>(v));
            });
        }
    };
    OCPPRequestPtr queued(std::string_view type) {
        for (const auto& r : handler->getRequests())
            if (r->reqMsg->className() == type) return r;
        return nullptr;
    }
    static Json packed() {
        return Json{{"connectorId", 1},
                    {"timestamp", "2024-05-01T10:30:00Z"},
                    {"valuesList",
                     Json::array({Json{{"measurand", "Energy.Active.Import.Register"},
                                       {"value", 12345.5},
                                       {"unit", "Wh"}}})}};
    }
};

TEST_F(TransactionsTest, StartMessageAndTheIdHandedToTheSessionsRequests) {
    auto s = session("S1");
    s->connectorId = std::nullopt;
    s->reservationId = 17;
    Caller caller;
    protocol->startTransactionOCPP(s, caller.d);
    EXPECT_EQ(s->connectorId, 1);  // filled in from the plug
    EXPECT_TRUE(tasks.isTaskActive("OCPProtocol-SampledMeterOnConId:1"));
    // A stop queued before the answer waits without dispatcher.
    protocol->stopTransactionOCPP(s);
    EXPECT_TRUE(lines->contains("!!! TRIED TO SEND STOP TRANSACTION, BUT NOT YET READY"));
    EXPECT_FALSE(tasks.isTaskActive("OCPProtocol-SampledMeterOnConId:1"));
    run(5);
    ASSERT_EQ(link.open("StartTransaction").size(), 1u);
    const auto& start = dynamic_cast<const StartTransactionRequest&>(*link.last().message);
    EXPECT_EQ(start.meterStart().json(), 12345);
    EXPECT_EQ(start.reservationId().json(), 17);
    EXPECT_EQ(start.idTag().text(), "TAG1");
    EXPECT_EQ(start.timestamp().text(), "2024-05-01T10:00:00Z");
    run(20);
    EXPECT_EQ(link.count("StopTransaction"), 0u);

    FakeConnection::answer(*link.open("StartTransaction").front(), startResponse("1234", "Invalid"));
    ASSERT_EQ(caller.fired.size(), 1u);
    EXPECT_NE(caller.fired[0], s);  // a copy: answered by the central system
    EXPECT_EQ(caller.fired[0]->transactionId, 1234);
    EXPECT_EQ(caller.fired[0]->user->status, "Invalid");
    EXPECT_EQ(caller.fired[0]->user->backendIdTag, "TAG1");
    const auto stop = queued("StopTransactionRequest");
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->ocppTransactionId, 1234);
    EXPECT_EQ(stop->reqMsg->field("transactionId").json(), 1234);
    run(5);
    EXPECT_EQ(link.count("StopTransaction"), 1u);
}

// An answer without a valid id, for a session without one, used to fail the id hand-over so the
// caller never heard of the answer.
TEST_F(TransactionsTest, AnAnswerWithoutAValidIdStillReachesTheCaller) {
    auto s = session("S1");
    Caller caller;
    protocol->startTransactionOCPP(s, caller.d);
    run(5);
    FakeConnection::answer(*link.open("StartTransaction").front(), startResponse(""));
    ASSERT_EQ(caller.fired.size(), 1u);
    EXPECT_NE(caller.fired[0], s);
    EXPECT_FALSE(caller.fired[0]->transactionId.has_value());
    EXPECT_TRUE(lines->contains("!!! NO VALID TRANSACTION-ID: , TRYING TO PROCEED"));
    EXPECT_EQ(handler->size(), 0u);  // COMPLETE
}

TEST_F(TransactionsTest, StartOutcomes) {
    struct Case {
        std::string name;
        std::function<void(Sent&)> answer;
        bool firedWithTheRecord;
        bool firedAtAll;
        OCPPRequest::Status statusAfter;  // of the queued request; COMPLETED: gone
        int iRetry;
        // Sent on a link the central system has answered nothing on yet.
        bool freshLink = false;
    };
    const auto gone = OCPPRequest::COMPLETED;
    const std::vector<Case> cases{
        {"call error, retry granted: the caller waits for the re-send",
         [](Sent& s) { FakeConnection::callError(s); }, false, false, OCPPRequest::RETRYING, 1},
        {"time-out on a link that answered: counted",
         [](Sent& s) { FakeConnection::timeOut(s); }, false, false, OCPPRequest::RETRYING, 1},
        {"link lost after answers on it: counted", [](Sent& s) { FakeConnection::drop(s); },
         false, false, OCPPRequest::RETRYING, 1},
        {"link lost before any answer on it: not counted",
         [](Sent& s) { FakeConnection::drop(s); }, false, false, OCPPRequest::RETRYING, 0, true},
        {"time-out before any answer on the link: not counted",
         [](Sent& s) { FakeConnection::timeOut(s); }, false, false, OCPPRequest::RETRYING, 0,
         true},
        {"flushed as the link was about to close: not counted",
         [](Sent& s) { FakeConnection::silence(s, "Connection is about to close!"); }, false,
         false, OCPPRequest::RETRYING, 0},
        {"another answer", [](Sent& s) { FakeConnection::answer(s, std::make_shared<HeartbeatResponse>()); },
         true, true, gone, 0},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto s = session("S" + std::to_string(++n));
        Caller caller;
        if (c.freshLink) protocol->bootOCPP();  // a new link
        protocol->startTransactionOCPP(s, caller.d);
        run(5);
        auto open = link.open("StartTransaction");
        ASSERT_EQ(open.size(), 1u);
        const auto request = queued("StartTransactionRequest");
        c.answer(*open.front());
        EXPECT_EQ(caller.fired.size(), c.firedAtAll ? 1u : 0u);
        if (c.firedWithTheRecord && !caller.fired.empty()) {
            EXPECT_EQ(caller.fired[0], s);
        }
        if (c.statusAfter == gone) {
            EXPECT_EQ(handler->size(), 0u);
        } else {
            EXPECT_EQ(request->status, c.statusAfter);
            EXPECT_EQ(request->iRetry, c.iRetry);
            EXPECT_TRUE(request->errorString().empty() || c.iRetry == 1);
        }
        handler->removeRequest(request);
        protocol->stopSamplingMeterValuesOnConnector(1);
        if (c.freshLink) relink();
    }
}

TEST_F(TransactionsTest, CallErrorsAreRetriedAfterGrowingDelaysThenGivenUp) {
    auto s = session("S1");
    Caller caller;
    protocol->startTransactionOCPP(s, caller.d);
    std::vector<double> sentAt;
    for (int i = 0; i < 4; ++i) {
        // Up to the next pass after the scheduled re-send.
        for (int k = 0; k < 400 && link.open("StartTransaction").empty(); ++k) run(0.5);
        ASSERT_EQ(link.open("StartTransaction").size(), 1u) << i;
        sentAt.push_back(loop.monotonic());
        FakeConnection::callError(*link.open("StartTransaction").front());
    }
    // Re-sent 10 s, 20 s and 30 s after the call errors (plus the wait for the queue's pass);
    // the fourth call error, of the third re-send, gives it up.
    for (int i = 1; i < 4; ++i) {
        EXPECT_GE(sentAt[i] - sentAt[i - 1], 10.0 * i) << i;
        EXPECT_LT(sentAt[i] - sentAt[i - 1], 10.0 * i + 5.01) << i;
    }
    EXPECT_TRUE(lines->contains(
        "    [x] TRANSACTION RELATED MESSAGE StartTransactionRequest DELETED AFTER 4 / 3 RETRIES"));
    run(200);
    EXPECT_EQ(link.count("StartTransaction"), 4u);
    EXPECT_EQ(handler->size(), 0u);
    EXPECT_EQ(caller.fired.size(), 1u);
}

// A call error's answer stayed on the request: the time-outs of the re-sends after it counted as
// call errors, and the third attempt discarded the stop.
TEST_F(TransactionsTest, ACallErrorThenTimeOutsThenAnAnswerDeliverTheStopOnce) {
    auto s = session("S1");
    s->transactionId = 4711;
    protocol->stopTransactionOCPP(s);
    run(5);
    ASSERT_EQ(link.open("StopTransaction").size(), 1u);
    FakeConnection::callError(*link.open("StopTransaction").front());
    run(15);  // re-sent 10 s later
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(link.open("StopTransaction").size(), 1u) << "silence " << i;
        // The first is flushed as the link closes (not counted); the second times out (counted).
        if (i == 0)
            FakeConnection::silence(*link.open("StopTransaction").front(),
                                    "Connection is about to close!");
        else
            FakeConnection::timeOut(*link.open("StopTransaction").front());
        run(5);
        EXPECT_TRUE(link.open("StopTransaction").empty());  // until the link answers again
        relink();
        run(5);
    }
    ASSERT_EQ(link.open("StopTransaction").size(), 1u);
    FakeConnection::answer(*link.open("StopTransaction").front(),
                           std::make_shared<StopTransactionResponse>());
    run(60);
    EXPECT_EQ(link.count("StopTransaction"), 4u);
    EXPECT_EQ(handler->size(), 0u);
    EXPECT_FALSE(lines->contains("REACHED -> DISCARD REQUEST"));
    ASSERT_EQ(controller.sessionUpdates.size(), 1u);
    EXPECT_EQ(controller.sessionUpdates[0].transactionId, 4711);
}

// A lost link counted as a silence, so three drops gave a transaction message up; then a
// message the central system never took held every other one, and no attempt counted. A time-out
// or a lost link counts when the central system had answered on that link before the message
// went; the message goes again only once the central system answers on a link again.
TEST_F(TransactionsTest, SilencesOnLinksTheCentralSystemAnsweredOnCount) {
    struct Kind {
        std::string action;
        std::function<void(const std::shared_ptr<domain::Session>&)> send;
        std::function<MessagePtr()> response;
    };
    const std::vector<Kind> kinds{
        {"StartTransaction", [this](const auto& s) { protocol->startTransactionOCPP(s); },
         [] { return startResponse(4711); }},
        {"StopTransaction",
         [this](const auto& s) {
             s->transactionId = 4711;
             protocol->stopTransactionOCPP(s);
         },
         [] { return std::make_shared<StopTransactionResponse>(); }},
        {"MeterValues",
         [this](const auto& s) {
             s->transactionId = 4711;
             protocol->meterValuesOCPP(s, packed(), 1714559400.0);
         },
         [] { return std::make_shared<MeterValuesResponse>(); }},
    };
    struct Case {
        std::string name;
        void (*silence)(Sent&);
        // The attempt that is not made any more: the message was given up before it.
        int givenUpBefore;
    };
    const std::vector<Case> cases{
        // 3 is TransactionMessageAttempts: the third counted silence gives the message up.
        {"lost links", &FakeConnection::drop, 4},
        {"time-outs", &FakeConnection::timeOut, 4},
        {"flushed as the link was about to close",
         [](Sent& s) { FakeConnection::silence(s, "Connection is about to close!"); }, 0},
    };
    int n = 0;
    for (const Kind& kind : kinds) {
        for (const Case& c : cases) {
            SCOPED_TRACE(kind.action + ": " + c.name);
            auto s = session("S" + std::to_string(++n));
            kind.send(s);
            bool givenUp = false;
            for (int attempt = 1; attempt <= 6; ++attempt) {
                run(5);
                const auto open = link.open(kind.action);
                if (attempt == c.givenUpBefore) {
                    EXPECT_TRUE(open.empty());
                    givenUp = true;
                    break;
                }
                ASSERT_EQ(open.size(), 1u) << "attempt " << attempt;
                c.silence(*open.front());
                run(30);
                ASSERT_TRUE(link.open(kind.action).empty()) << "attempt " << attempt;
                relink();
            }
            if (!givenUp) {
                run(5);
                ASSERT_EQ(link.open(kind.action).size(), 1u);
                FakeConnection::answer(*link.open(kind.action).front(), kind.response());
            }
            EXPECT_EQ(givenUp, lines->contains("DELETED AFTER 3 / 3 RETRIES"));
            EXPECT_EQ(handler->size(), 0u);
            lines->lines.clear();
            protocol->stopSamplingMeterValuesOnConnector(1);
        }
    }
}

// A transaction message that came back unanswered went again at once, ahead of everything else:
// it goes again once the central system answers on a new link, after the requests that are no
// transaction messages, and still ahead of its session's later messages.
TEST_F(TransactionsTest, AMessageGoingAgainLetsOthersGoFirstAndKeepsItsSessionsOrder) {
    auto s = session("S1");
    s->transactionId = 4711;
    protocol->meterValuesOCPP(s, packed(), 1714559400.0);
    run(5);
    ASSERT_EQ(link.open("MeterValues").size(), 1u);
    FakeConnection::drop(*link.open("MeterValues").front());
    protocol->stopTransactionOCPP(s);
    run(5);
    EXPECT_TRUE(link.open().empty());
    protocol->shutdownOCPP();
    protocol->bootOCPP();
    protocol->sendRequestsOnConnectionEstablished(false);
    run(1);
    EXPECT_TRUE(link.open().empty());
    protocol->sendHeartbeatOCPP();
    run(0.1);
    ASSERT_EQ(link.open().size(), 1u);
    FakeConnection::answer(*link.open().front(), std::make_shared<HeartbeatResponse>());
    protocol->sendFirmwareStatusOCPP("Idle");
    for (int i = 0; i < 3; ++i) {
        run(5);
        const auto open = link.open();
        ASSERT_EQ(open.size(), 1u) << i;
        const std::string action = open.front()->action();
        FakeConnection::answer(
            *open.front(),
            action == "FirmwareStatusNotification"
                ? MessagePtr(std::make_shared<FirmwareStatusNotificationResponse>())
            : action == "MeterValues" ? MessagePtr(std::make_shared<MeterValuesResponse>())
                                      : MessagePtr(std::make_shared<StopTransactionResponse>()));
    }
    std::vector<std::string> order;
    for (std::size_t k = 1; k < link.sent.size(); ++k) order.push_back(link.sent[k].action());
    EXPECT_EQ(order, (std::vector<std::string>{"Heartbeat", "FirmwareStatusNotification",
                                               "MeterValues", "StopTransaction"}))
        << ::testing::PrintToString(order);
    EXPECT_EQ(handler->size(), 0u);
}

// A meter value waiting out its call-error delay was overtaken by its session's stop; then the
// stop waited for the sample's retries, however long their interval. The refused sample leaves
// with the stop: the stop goes at once, and nothing of the session comes after it.
TEST_F(TransactionsTest, AStopTakesOutItsSessionsRefusedMeterValuesAndGoesAtOnce) {
    set("OCPP/ConfigurationParameters/TransactionMessageRetryInterval", 120);
    auto s = session("S1");
    s->transactionId = 4711;
    auto other = session("S2", 2);
    other->transactionId = 4712;
    protocol->meterValuesOCPP(s, packed(), 1714559400.0);
    protocol->meterValuesOCPP(other, packed(), 1714559400.0);
    run(5);
    ASSERT_EQ(link.open("MeterValues").size(), 1u);
    FakeConnection::callError(*link.open("MeterValues").front());  // re-sent in 120 s
    run(5);
    // Another session's sample does not wait.
    ASSERT_EQ(link.open("MeterValues").size(), 1u);
    EXPECT_EQ(link.open("MeterValues").front()->message->field("transactionId").json(), 4712);
    FakeConnection::callError(*link.open("MeterValues").front());
    protocol->stopTransactionOCPP(s);
    run(5);
    ASSERT_EQ(link.open("StopTransaction").size(), 1u);
    EXPECT_EQ(link.open("StopTransaction").front()->message->field("transactionId").json(), 4711);
    EXPECT_TRUE(lines->contains(
        "1 MeterValuesRequest DROPPED AFTER A REFUSAL: StopTransactionRequest OF SESSION [S1] GOES"));
    FakeConnection::answer(*link.open("StopTransaction").front(),
                           std::make_shared<StopTransactionResponse>());
    run(130);
    // The other session's refused sample goes again; the stopped one's never.
    ASSERT_EQ(link.open("MeterValues").size(), 1u);
    EXPECT_EQ(link.open("MeterValues").front()->message->field("transactionId").json(), 4712);
    EXPECT_EQ(link.count("MeterValues"), 3u);
}

TEST_F(TransactionsTest, RetryCountsAndLimits) {
    struct Case {
        std::string name;
        int attempts;
        bool callError;
        std::vector<bool> verdicts;
    };
    const std::vector<Case> cases{
        {"call errors up to the limit", 3, true, {true, true, true, false}},
        {"call errors with no attempts", 0, true, {false}},
        {"silences below the limit", 3, false, {true, true, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set("OCPP/ConfigurationParameters/TransactionMessageAttempts", c.attempts);
        auto r = std::make_shared<OCPPRequest>(std::nullopt, "r", std::make_shared<StopTransactionRequest>());
        for (std::size_t i = 0; i < c.verdicts.size(); ++i) {
            const bool v = c.callError ? protocol->_manageRetryOnOCPPErrorMessage(r)
                                       : protocol->_manageRetryNoAnswerFromBackend(r);
            EXPECT_EQ(v, c.verdicts[i]) << i;
            EXPECT_EQ(r->iRetry, static_cast<int>(i + 1));
        }
    }
    EXPECT_TRUE(lines->contains(
        "    [~] TRANSACTION RELATED MESSAGE StopTransactionRequest SENT 1 / 3 TIMES, RETRYING TO "
        "SEND MESSAGE IN 10s"));
    EXPECT_TRUE(lines->contains(
        "    [x] TRANSACTION RELATED MESSAGE StopTransactionRequest DELETED AFTER 3 / 3 RETRIES"));
}

TEST_F(TransactionsTest, StopMessageAndOutcomes) {
    auto s = session("S1");
    s->transactionId = 4711;
    s->stopReason = "";
    s->userLastAction = std::make_shared<domain::User>();
    s->userLastAction->backendIdTag = "OTHER";
    Caller caller;
    protocol->stopTransactionOCPP(s, caller.d, std::nullopt, packed());
    run(5);
    ASSERT_EQ(link.open("StopTransaction").size(), 1u);
    const auto& stop = dynamic_cast<const StopTransactionRequest&>(*link.last().message);
    EXPECT_EQ(stop.reason().text(), "Local");
    EXPECT_EQ(stop.meterStop().json(), 23456);
    EXPECT_EQ(stop.idTag().text(), "OTHER");
    EXPECT_EQ(stop.transactionId().json(), 4711);
    const Json payload = stop.toPayload();
    EXPECT_EQ(payload["transactionData"][0]["sampledValue"][0]["context"], "Transaction.End");
    EXPECT_EQ(payload["transactionData"][0]["sampledValue"][0]["value"], "12345.5");
    const auto request = queued("StopTransactionRequest");
    // A call error counts once.
    FakeConnection::callError(*link.open("StopTransaction").front());
    EXPECT_EQ(request->iRetry, 1);
    ASSERT_EQ(caller.fired.size(), 1u);
    EXPECT_EQ(caller.fired[0], s);
    // The re-send after 10 s; its answer goes through the re-send handling.
    run(15);
    ASSERT_EQ(link.open("StopTransaction").size(), 1u);
    auto answer = std::make_shared<StopTransactionResponse>();
    FakeConnection::answer(*link.open("StopTransaction").front(), answer);
    EXPECT_EQ(handler->size(), 0u);
    ASSERT_EQ(controller.sessionUpdates.size(), 1u);
    EXPECT_EQ(controller.sessionUpdates[0].sessionId, "S1");
}

// The central system reads meterStop - meterStart as the transaction's energy: a stop without
// its reading, or one below the start, goes out as the start's register.
TEST_F(TransactionsTest, AMeterStopIsNeverBelowItsMeterStart) {
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"no stop reading", std::nullopt}, {"below the start", 100.0}, {"zero", 0.0}};
    int n = 0;
    for (const auto& [name, stopEnergy] : cases) {
        SCOPED_TRACE(name);
        auto s = session("S" + std::to_string(++n));
        s->transactionId = 4711 + n;
        s->transactionStop.energy = stopEnergy;
        protocol->stopTransactionOCPP(s);
        run(1);
        ASSERT_FALSE(link.open("StopTransaction").empty());
        const auto& stop = dynamic_cast<const StopTransactionRequest&>(*link.last().message);
        EXPECT_EQ(stop.meterStop().json(), 12345);
        FakeConnection::answer(*link.open("StopTransaction").front(),
                               std::make_shared<StopTransactionResponse>());
        run(1);
    }
    // A transaction started without a register reported 0: its stop reports the session's
    // energy on that base, never the meter's lifetime total.
    auto s = session("S9");
    s->transactionId = 4799;
    s->transactionStart.energy.reset();
    s->transactionStop.energy = 1234833.0;
    s->energy = 833.0;
    protocol->stopTransactionOCPP(s);
    run(1);
    ASSERT_FALSE(link.open("StopTransaction").empty());
    EXPECT_EQ(dynamic_cast<const StopTransactionRequest&>(*link.last().message).meterStop().json(),
              833);
}

TEST_F(TransactionsTest, MeterValuesKindsAndTheOpenLimit) {
    auto s = session("S1");
    s->transactionId = 1234;
    protocol->meterValuesOCPP(s, packed(), 1714559400.0);
    auto mv = queued("MeterValuesRequest");
    ASSERT_TRUE(mv);
    EXPECT_TRUE(mv->bPersistent);
    EXPECT_TRUE(mv->dispatch);
    EXPECT_EQ(mv->reqMsg->toPayload()["meterValue"][0]["sampledValue"][0]["context"],
              "Sample.Periodic");
    EXPECT_EQ(mv->reqMsg->toPayload()["meterValue"][0]["timestamp"], "2024-05-01T10:30:00Z");
    // The sample re-armed the connector's single run.
    EXPECT_TRUE(tasks.isTaskActive("OCPProtocol-SampledMeterOnConId:1"));
    handler->removeRequest(mv);

    // Triggered: no transaction, not persisted, COMPLETE even without an answer.
    protocol->meterValuesOCPP(nullptr, packed(), 1714559400.0, {.triggered = true, .connectorId = 2});
    mv = queued("MeterValuesRequest");
    ASSERT_TRUE(mv);
    EXPECT_FALSE(mv->bPersistent);
    EXPECT_EQ(mv->reqMsg->toPayload()["connectorId"], 2);
    run(5);
    FakeConnection::silence(*link.open("MeterValues").front());
    EXPECT_EQ(handler->size(), 0u);
    protocol->meterValuesOCPP(nullptr, packed(), 0, {.triggered = true, .connectorId = 0});
    protocol->meterValuesOCPP(s, packed(), 0, {.clockAligned = true});  // no clock-aligned interval: periodic
    EXPECT_EQ(handler->size(), 1u);

    // Offline: the session keeps its oldest and newest 30 requests.
    handler->stopRequestHandling();
    for (int i = 0; i < 40; ++i) protocol->meterValuesOCPP(s, packed(), 1714559400.0 + i);
    const auto open = handler->getRequests({.messageType = MessageType::of<MeterValuesRequest>()});
    EXPECT_EQ(open.size(), 31u);
    EXPECT_TRUE(lines->contains("**** Deleted second oldest offline meterValues msg, because "
                                "offloading for transaction (1234) too big (>30) !!!!"));
}

// A periodic sample that got no answer waits under its id and goes out again unchanged; the
// readings it was made from are not needed any more.
TEST_F(TransactionsTest, SilencedMeterValuesGoOutAgainUnderTheirId) {
    auto s = session("S1");
    s->transactionId = 1234;
    protocol->meterValuesOCPP(s, packed(), 1714559400.0);
    const auto mv = queued("MeterValuesRequest");
    ASSERT_TRUE(mv);
    const std::string id = mv->uuidRequest;
    const Json payload = mv->reqMsg->toPayload();
    run(5);
    ASSERT_EQ(link.open("MeterValues").size(), 1u);
    FakeConnection::silence(*link.open("MeterValues").front());
    const auto waiting = handler->getRequests({.uuidReq = id});
    ASSERT_EQ(waiting.size(), 1u);
    EXPECT_EQ(waiting[0]->status, OCPPRequest::RETRYING);
    relink();
    EXPECT_EQ(waiting[0]->status, OCPPRequest::OPEN);
    EXPECT_TRUE(waiting[0]->dispatch);
    run(5);
    const auto again = link.open("MeterValues");
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0]->message->toPayload(), payload);
    FakeConnection::answer(*again[0], std::make_shared<MeterValuesResponse>());
    EXPECT_EQ(handler->size(), 0u);
}

TEST_F(TransactionsTest, SamplingTasksPerConnector) {
    auto s1 = session("S1", 1);
    auto s2 = session("S2", 2);
    protocol->startSamplingMeterValuesOnConnector(s1, 1);
    protocol->startSamplingMeterValuesOnConnector(s2, 2);
    protocol->startSamplingMeterValuesOnConnector(s2, 1);  // active: unchanged
    run(120.5);
    std::size_t runs1 = 0, runs2 = 0;
    for (const auto& r : controller.samplingRuns) (r.transaction == s1 ? runs1 : runs2)++;
    EXPECT_EQ(runs1, 3u);  // at once, 60, 120
    EXPECT_EQ(runs2, 3u);
    protocol->stopSamplingMeterValuesOnConnector(1);
    run(60);
    std::size_t after1 = 0;
    for (const auto& r : controller.samplingRuns) after1 += r.transaction == s1;
    EXPECT_EQ(after1, 3u);
    // Interval 0: no task.
    set("OCPP/ConfigurationParameters/MeterValueSampleInterval", 0);
    protocol->startSamplingMeterValuesOnConnector(s1, 1);
    EXPECT_FALSE(tasks.isTaskActive("OCPProtocol-SampledMeterOnConId:1"));
}

// A sample without any reading (a billing meter that has given none yet) sends nothing: a
// meter value holds one sampled value at least. Sampling goes on, and a triggered sample of no
// reading is not sent either.
TEST_F(TransactionsTest, ASampleWithoutAnyReadingIsNotSent) {
    auto s = session("S1");
    s->transactionId = 4711;
    Json none = packed();
    none["valuesList"] = Json::array();
    protocol->meterValuesOCPP(s, none, 1714559400.0);
    protocol->meterValuesOCPP(nullptr, none, 1714559400.0, {.triggered = true, .connectorId = 1});
    run(5);
    EXPECT_EQ(link.count("MeterValues"), 0u);
    EXPECT_EQ(handler->size(), 0u);
    EXPECT_TRUE(tasks.isTaskActive("OCPProtocol-SampledMeterOnConId:1"));
    protocol->meterValuesOCPP(s, packed(), 1714559460.0);
    run(5);
    ASSERT_EQ(link.open("MeterValues").size(), 1u);
    const Json payload = link.open("MeterValues").front()->message->toPayload();
    EXPECT_EQ(payload["meterValue"][0]["sampledValue"].size(), 1u);
}

TEST_F(TransactionsTest, PersistentDataTransfersAreRetriedAfterASilence) {
    auto s = session("S1");
    auto message = std::make_shared<DataTransferRequest>();
    message->vendorId() = "com.example";
    const std::string uuid = protocol->sendDataTransferOCPP(message, s, false, true);
    run(5);
    FakeConnection::silence(*link.open("DataTransfer").front());
    const auto request = handler->getRequests({.uuidReq = uuid});
    ASSERT_EQ(request.size(), 1u);
    EXPECT_EQ(request[0]->status, OCPPRequest::RETRYING);
    relink();
    EXPECT_EQ(request[0]->status, OCPPRequest::OPEN);
    run(5);
    ASSERT_EQ(link.open("DataTransfer").size(), 1u);
    FakeConnection::answer(*link.open("DataTransfer").front(), std::make_shared<DataTransferResponse>());
    EXPECT_EQ(handler->size(), 0u);
    // Not persistent: one silence ends it.
    protocol->sendDataTransferOCPP(message, s, false, false);
    run(5);
    FakeConnection::silence(*link.open("DataTransfer").front());
    EXPECT_EQ(handler->size(), 0u);
    // Refused arguments.
    EXPECT_FALSE(protocol->_sendMidDataTransferOCPP(5, "m", "d"));
    EXPECT_TRUE(protocol->_sendMidDataTransferOCPP("generalConfiguration", "setMeterConfiguration",
                                                   "{}", 2));
}

// A lost link hands back the call it carried; a DataTransfer is a kind the central system sends
// too, and was once taken for its own answer and deleted: a settlement sent as the link dropped
// never arrived.
TEST_F(TransactionsTest, ABillingDataTransferOnALinkThatDropsGoesAgainOnTheNextLink) {
    auto s = session("S1");
    auto message = std::make_shared<DataTransferRequest>();
    message->vendorId() = "com.example";
    message->messageId() = "LocalEMVSettlementRequest";
    const std::string uuid = protocol->sendDataTransferOCPP(message, s, false, true);
    run(5);
    ASSERT_EQ(link.open("DataTransfer").size(), 1u);
    FakeConnection::drop(*link.open("DataTransfer").front());
    const auto request = handler->getRequests({.uuidReq = uuid});
    ASSERT_EQ(request.size(), 1u);
    EXPECT_EQ(request[0]->status, OCPPRequest::RETRYING);
    EXPECT_EQ(request[0]->respMsg, nullptr);
    relink();
    run(5);
    ASSERT_EQ(link.open("DataTransfer").size(), 1u);
    EXPECT_EQ(link.count("DataTransfer"), 2u);
    FakeConnection::answer(*link.open("DataTransfer").front(), std::make_shared<DataTransferResponse>());
    EXPECT_EQ(handler->size(), 0u);
    run(300);
    EXPECT_EQ(link.count("DataTransfer"), 2u);
}

// A billing transfer was deleted at its first call error. It follows the transaction message
// rules: re-sent after growing delays, given up after its attempts.
TEST_F(TransactionsTest, ABillingDataTransferIsRetriedAfterACallError) {
    auto s = session("S1");
    s->transactionId = 4711;
    auto message = std::make_shared<TotalCostsRequest>();
    message->vendorId() = "com.example";
    message->transactionId() = 4711;
    protocol->sendDataTransferOCPP(message, s, false, true);
    for (int attempt = 1; attempt <= 4; ++attempt) {
        for (int k = 0; k < 80 && link.open("DataTransfer").empty(); ++k) run(0.5);
        ASSERT_EQ(link.open("DataTransfer").size(), 1u) << attempt;
        FakeConnection::callError(*link.open("DataTransfer").front());
        EXPECT_EQ(handler->size(), attempt < 4 ? 1u : 0u) << attempt;
    }
    EXPECT_TRUE(lines->contains("TRANSACTION RELATED MESSAGE TotalCostsRequest DELETED AFTER 4 / 3"));
    run(100);
    EXPECT_EQ(link.count("DataTransfer"), 4u);
    // Answered on a re-send: done.
    protocol->sendDataTransferOCPP(message, s, false, true);
    run(1);
    FakeConnection::callError(*link.open("DataTransfer").front());
    run(15);
    ASSERT_EQ(link.open("DataTransfer").size(), 1u);
    FakeConnection::answer(*link.open("DataTransfer").front(), std::make_shared<DataTransferResponse>());
    EXPECT_EQ(handler->size(), 0u);
    // A transfer that is no billing message still ends at its call error.
    auto plain = std::make_shared<DataTransferRequest>();
    plain->vendorId() = "com.example";
    protocol->sendDataTransferOCPP(plain, s, false, true);
    run(1);
    FakeConnection::callError(*link.open("DataTransfer").front());
    EXPECT_EQ(handler->size(), 0u);
}

// A triggered sample without a session matched every queued MeterValues: it took the place of
// other sessions' readings and was kept in the file as a transaction message.
TEST_F(TransactionsTest, ATriggeredSampleLeavesTheSessionsReadings) {
    auto s = session("S1");
    s->transactionId = 1234;
    auto other = session("S2", 2);
    other->transactionId = 1235;
    handler->stopRequestHandling();
    for (int i = 0; i < 16; ++i) protocol->meterValuesOCPP(s, packed(), 1714559400.0 + i);
    for (int i = 0; i < 15; ++i) protocol->meterValuesOCPP(other, packed(), 1714559400.0 + i);
    for (int connector : {1, 2, 1, 2})
        protocol->meterValuesOCPP(nullptr, packed(), 1714559500.0,
                                  {.triggered = true, .connectorId = connector});
    const auto readings = handler->getRequests({.messageType = MessageType::of<MeterValuesRequest>(),
                                                .sessionId = std::string("S1")});
    EXPECT_EQ(readings.size(), 16u);
    // One waiting trigger per connector, neither stored nor a transaction message.
    const auto all = handler->getRequests({.messageType = MessageType::of<MeterValuesRequest>()});
    ASSERT_EQ(all.size(), 33u);
    for (const auto& r : all) {
        if (r->sessionId) continue;
        EXPECT_FALSE(r->bTransactionRelated);
    }
    EXPECT_EQ(handler->_getExportRequestQueue().find("Trigger"), std::string::npos);
}

// A start given up after its call errors never told its caller and left its stop queued and in
// the file for ever.
TEST_F(TransactionsTest, AGivenUpStartLeavesNoStopBehindAndSaysSo) {
    auto charge = std::make_shared<Lines>();
    auto warnings = std::make_shared<Lines>();
    framework::getLogger("ChargeLog")->addHandler(charge);
    framework::getLogger("WarningLog")->addHandler(warnings);
    link.autoAnswer = [](const Node& m) -> MessagePtr {
        if (isOwnClass<HeartbeatRequest>(m)) return std::make_shared<HeartbeatResponse>();
        return nullptr;
    };
    struct Case {
        std::string name;
        bool stopQueued;
        // The charger restarts before the session stops: the promise of the charge-log line
        // must not live in memory only.
        bool restart = false;
    };
    int n = 0;
    for (const Case& c : {Case{"stopped before", true}, Case{"still charging", false},
                          Case{"still charging across a restart", false, true}}) {
        SCOPED_TRACE(c.name);
        charge->lines.clear();
        warnings->lines.clear();
        auto s = session("S" + std::to_string(++n));
        Caller caller;
        protocol->startTransactionOCPP(s, caller.d);
        if (c.stopQueued) protocol->stopTransactionOCPP(s);
        for (int attempt = 1; attempt <= 4; ++attempt) {
            for (int k = 0; k < 200 && link.open("StartTransaction").empty(); ++k) run(0.5);
            ASSERT_EQ(link.open("StartTransaction").size(), 1u) << attempt;
            FakeConnection::callError(*link.open("StartTransaction").front());
            // The caller hears of the start once, when it is given up.
            EXPECT_EQ(caller.fired.size(), attempt < 4 ? 0u : 1u) << attempt;
        }
        ASSERT_EQ(caller.fired.size(), 1u);
        EXPECT_EQ(caller.fired[0], s);
        run(5);
        if (c.restart) {
            protocol.reset();
            handler.reset();
            make();
        }
        if (!c.stopQueued) {
            // Its later samples and its stop are not queued.
            if (!c.restart) protocol->meterValuesOCPP(s, packed(), 1714559400.0);
            protocol->stopTransactionOCPP(s);
        }
        EXPECT_EQ(handler->size(), 0u);
        EXPECT_EQ(handler->_getExportRequestQueue(), "{}");
        EXPECT_EQ(warnings->count("StartTransaction of session " + s->sessionId + " not taken"), 1u);
        ASSERT_EQ(charge->lines.size(), 1u);
        EXPECT_NE(charge->lines[0].find("Transaction not reported to the central system: 11111 Wh"),
                  std::string::npos)
            << charge->lines[0];
        run(3600);
        EXPECT_EQ(link.count("StopTransaction"), 0u);
        link.sent.clear();
    }
    framework::getLogger("ChargeLog")->removeHandler(charge);
    framework::getLogger("WarningLog")->removeHandler(warnings);
}

// A start given up took every queued message of its session with it, a card's settlement too:
// what the card paid never reached the central system.
TEST_F(TransactionsTest, AGivenUpStartLeavesItsSessionsSettlementToGo) {
    link.autoAnswer = [](const Node& m) -> MessagePtr {
        if (isOwnClass<HeartbeatRequest>(m)) return std::make_shared<HeartbeatResponse>();
        return nullptr;
    };
    auto s = session("S1");
    protocol->startTransactionOCPP(s);
    protocol->stopTransactionOCPP(s);
    auto settlement = std::make_shared<LocalEMVSettlementRequest>();
    settlement->vendorId() = "com.example";
    settlement->messageId() = "LocalEMVSettlementRequest";
    settlement->field("paymentData") = Json{{"sessionId", s->sessionId}, {"TotalPrice", 0.47}};
    protocol->sendDataTransferOCPP(settlement, s, false, true);
    for (int attempt = 1; attempt <= 4; ++attempt) {
        for (int k = 0; k < 200 && link.open("StartTransaction").empty(); ++k) run(0.5);
        ASSERT_EQ(link.open("StartTransaction").size(), 1u) << attempt;
        FakeConnection::callError(*link.open("StartTransaction").front());
    }
    for (int k = 0; k < 20 && link.open("DataTransfer").empty(); ++k) run(0.5);
    ASSERT_EQ(link.open("DataTransfer").size(), 1u);
    const Json payload = link.open("DataTransfer").front()->message->toPayload();
    EXPECT_EQ(payload["messageId"], "LocalEMVSettlementRequest");
    FakeConnection::answer(*link.open("DataTransfer").front(), std::make_shared<DataTransferResponse>());
    EXPECT_EQ(handler->size(), 0u);
    run(3600);
    EXPECT_EQ(link.count("StopTransaction"), 0u);
    EXPECT_EQ(link.count("DataTransfer"), 1u);
}

// A stop given up after its attempts named its energy in the charge log but not its transaction:
// the central system, which knows the transaction by its id, had no line to match. The warning
// and the charge-log line both name the transaction and what is not reported.
TEST_F(TransactionsTest, AStopGivenUpNamesItsTransactionAndEnergy) {
    auto charge = std::make_shared<Lines>();
    auto warnings = std::make_shared<Lines>();
    framework::getLogger("ChargeLog")->addHandler(charge);
    framework::getLogger("WarningLog")->addHandler(warnings);
    struct Case {
        std::string name;
        void (*fail)(Sent&);
    };
    const std::vector<Case> cases{
        {"call errors", &FakeConnection::callError},
        {"time-outs", &FakeConnection::timeOut},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        charge->lines.clear();
        warnings->lines.clear();
        auto s = session("S" + std::to_string(++n));
        s->transactionId = 4711;
        protocol->stopTransactionOCPP(s);
        for (int attempt = 1; attempt <= 6 && handler->size() > 0; ++attempt) {
            for (int k = 0; k < 200 && link.open("StopTransaction").empty(); ++k) run(0.5);
            ASSERT_EQ(link.open("StopTransaction").size(), 1u) << attempt;
            c.fail(*link.open("StopTransaction").front());
            run(35);
            if (handler->size() > 0 && link.open("StopTransaction").empty()) relink();
        }
        EXPECT_EQ(handler->size(), 0u);
        EXPECT_EQ(warnings->count("StopTransaction of transaction 4711 (session " + s->sessionId +
                                  ") given up"),
                  1u);
        ASSERT_EQ(charge->lines.size(), 1u);
        EXPECT_NE(charge->lines[0].find("Transaction 4711 not reported to the central system: 11111 Wh"),
                  std::string::npos)
            << charge->lines[0];
        link.sent.clear();
    }
    framework::getLogger("ChargeLog")->removeHandler(charge);
    framework::getLogger("WarningLog")->removeHandler(warnings);
}

// A start re-sent after a call error had its answer handled as a replayed one: the caller never
// heard of it (no energy limit for an invalid id, no vehicle id, no cache update).
TEST_F(TransactionsTest, ARetriedStartsAnswerReachesTheCaller) {
    auto s = session("S1");
    Caller caller;
    protocol->startTransactionOCPP(s, caller.d);
    protocol->stopTransactionOCPP(s);
    run(1);
    FakeConnection::callError(*link.open("StartTransaction").front());
    EXPECT_TRUE(caller.fired.empty());
    run(15);
    ASSERT_EQ(link.open("StartTransaction").size(), 1u);
    FakeConnection::answer(*link.open("StartTransaction").front(), startResponse(4711, "Invalid"));
    ASSERT_EQ(caller.fired.size(), 1u);
    EXPECT_NE(caller.fired[0], s);  // the central system's answer
    EXPECT_EQ(caller.fired[0]->transactionId, 4711);
    EXPECT_EQ(caller.fired[0]->user->status, "Invalid");
    // Handled once, by the start's own handling (the replay's would update the session itself).
    EXPECT_TRUE(controller.sessionUpdates.empty());
    run(5);
    ASSERT_EQ(link.open("StopTransaction").size(), 1u);
    EXPECT_EQ(link.open("StopTransaction").front()->message->field("transactionId").json(), 4711);
}

// A central system that does not take a session's samples (call errors, or no answer while the
// link answers): each sample held the session's later messages for its attempts, samples queued
// faster than they went, and the StopTransaction waited behind all of them. A sample given up
// takes the session's waiting samples with it; a refused one (even with a long retry interval)
// holds only the samples: the stop takes them out at once and goes next. Another session's
// sample stays.
TEST_F(TransactionsTest, ASampleGivenUpTakesItsSessionsWaitingSamplesAndTheStopGoesNext) {
    struct Case {
        const char* name;
        void (*refuse)(Sent&);
        // The time-out's probe is answered: the link stays and the call counts as unanswered.
        bool probed;
        int retryInterval;
        const char* dropped;
        // Virtual seconds from the first sample sent to the stop sent, at most.
        double stopWithin;
    };
    const Case cases[] = {
        {"call errors", &FakeConnection::callError, false, 120,
         "4 MeterValuesRequest DROPPED AFTER A REFUSAL: StopTransactionRequest OF SESSION [S-", 6.0},
        {"time-outs", &FakeConnection::timeOut, true, 10,
         "3 WAITING MeterValuesRequest OF SESSION [S-", 200.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set("OCPP/ConfigurationParameters/TransactionMessageRetryInterval", c.retryInterval);
        auto s = session(std::string("S-") + c.name);
        s->transactionId = 4711;
        auto other = session(std::string("O-") + c.name, 2);
        other->transactionId = 4712;
        for (int i = 0; i < 4; ++i)
            protocol->meterValuesOCPP(s, packed(), 1714559400.0 + 60.0 * i);
        protocol->meterValuesOCPP(other, packed(), 1714559400.0);
        protocol->stopTransactionOCPP(s);
        std::set<std::string> samplesSent;
        std::size_t otherSamples = 0;
        std::optional<double> firstSample;
        for (int step = 0; step < 200 && link.open("StopTransaction").empty(); ++step) {
            run(1);
            for (Sent* sent : link.open("MeterValues")) {
                const Json id = sent->message->field("transactionId").json();
                if (id == 4712) {
                    ++otherSamples;
                    FakeConnection::answer(*sent, std::make_shared<MeterValuesResponse>());
                    continue;
                }
                if (!firstSample) firstSample = loop.monotonic();
                samplesSent.insert(sent->message->toPayload()["meterValue"].dump());
                c.refuse(*sent);
                if (c.probed) protocol->linkAnswered();
            }
        }
        ASSERT_EQ(link.open("StopTransaction").size(), 1u);
        ASSERT_TRUE(firstSample);
        EXPECT_LE(loop.monotonic() - *firstSample, c.stopWithin);
        EXPECT_EQ(samplesSent.size(), 1u) << "only the first sample went";
        EXPECT_EQ(otherSamples, 1u);
        EXPECT_TRUE(lines->contains(c.dropped));
        FakeConnection::answer(*link.open("StopTransaction").front(),
                               std::make_shared<StopTransactionResponse>());
        run(5);
        // Nothing of the session comes after its stop.
        EXPECT_EQ(handler->size(), 0u);
        run(30);
        EXPECT_TRUE(link.open("MeterValues").empty());
        lines->lines.clear();
        link.sent.clear();
        protocol->stopSamplingMeterValuesOnConnector(1);
        protocol->stopSamplingMeterValuesOnConnector(2);
    }
}

TEST_F(TransactionsTest, AuthorizeAndFirmwareStatus) {
    auto user = std::make_shared<domain::User>();
    user->backendIdTag = "TAG9";
    user->status = "Accepted";
    framework::Deferred d;
    int fired = 0;
    d.addCallback([&](std::any) { ++fired; });
    protocol->authorizeOCPP(user, d);
    ASSERT_EQ(link.open("Authorize").size(), 1u);  // sent at once, past the queue
    auto answer = std::make_shared<AuthorizeResponse>();
    answer->idTagInfo().status() = "Blocked";
    answer->idTagInfo().parentIdTag() = "P1";
    FakeConnection::answer(*link.open("Authorize").front(), answer);
    EXPECT_EQ(user->status, "Blocked");
    EXPECT_EQ(user->parentIdTag, "P1");
    EXPECT_FALSE(user->bIsLocalAuthorized);
    EXPECT_EQ(fired, 1);
    // No link: decided locally at once, the earlier status kept.
    link.available = false;
    protocol->authorizeOCPP(user, d);
    EXPECT_TRUE(user->bIsLocalAuthorized);
    EXPECT_EQ(user->status, "Blocked");
    EXPECT_EQ(fired, 1);  // d has fired already
    EXPECT_EQ(handler->size(), 0u);
    // Held for the central system's request: not judged offline, sent afterwards.
    link.available = true;
    controller.csRequestOngoing = true;
    auto second = std::make_shared<domain::User>();
    framework::Deferred d2;
    int fired2 = 0;
    d2.addCallback([&](std::any) { ++fired2; });
    protocol->authorizeOCPP(second, d2);
    EXPECT_EQ(fired2, 0);
    controller.csRequestOngoing = false;
    protocol->centralSystemRequestHandled();
    run(5);
    ASSERT_EQ(link.open("Authorize").size(), 1u);
    FakeConnection::answer(*link.open("Authorize").front(), answer);
    EXPECT_EQ(fired2, 1);
    EXPECT_FALSE(second->bIsLocalAuthorized);

    // Firmware status: acknowledged, call error.
    std::vector<bool> verdicts;
    for (int i = 0; i < 2; ++i) {
        framework::Deferred fd;
        fd.addCallback([&](std::any v) { verdicts.push_back(std::any_cast<bool>(v)); });
        protocol->sendFirmwareStatusOCPP("", fd);
        run(5);
        auto& sent = *link.open("FirmwareStatusNotification").front();
        EXPECT_EQ(sent.message->field("status").text(), "Idle");
        if (i == 0)
            FakeConnection::answer(sent, std::make_shared<FirmwareStatusNotificationResponse>());
        else
            FakeConnection::callError(sent);
    }
    EXPECT_EQ(verdicts, (std::vector<bool>{true, false}));
    EXPECT_EQ(handler->size(), 0u);
}

}  // namespace
}  // namespace ocpp::testing
