// Replay of the requests a previous run left in the open-request file: one offline request on
// the wire at a time, provisional ids mended from the StartTransaction answer, and the answer
// handling of re-sent requests.

#include "ProtocolFixture.hpp"

#include "framework/io/AtomicFile.hpp"
#include "ocpp/ocpp16/model/DataTransferResponse.hpp"
#include "ocpp/ocpp16/model/LocalEMVSettlementRequest.hpp"

#include <cstdint>

namespace ocpp::testing {
namespace {

class ReplayTest : public ProtocolFixture {
  protected:
    // The file a previous run left: StartTransaction, StopTransaction and MeterValues of one
    // session whose transaction id had not arrived.
    void previousRun(const std::string& sessionId = "S1") {
        framework::Environment previousEnv = env;
        OCPPRequestHandler previous(previousEnv, router, framework::getLogger("OCPP"), 1000, 100,
                                    (dir / "previous.json").string());
        previous.stopRequestHandling();
        auto s = session(sessionId);
        auto start = std::make_shared<StartTransactionRequest>();
        start->connectorId() = 1;
        start->idTag() = "TAG1";
        start->meterStart() = 1000;
        start->timestamp() = "2024-05-01T09:00:00Z";
        auto stop = std::make_shared<StopTransactionRequest>();
        stop->idTag() = "TAG1";
        stop->timestamp() = "2024-05-01T10:00:00Z";
        stop->meterStop() = 2000;
        stop->reason() = "Local";
        auto mv = std::make_shared<MeterValuesRequest>();
        mv->connectorId() = 1;
        MeterValuesRequest::MeterValueList list;
        list.timestamp() = "2024-05-01T09:30:00Z";
        MeterValuesRequest::MeterValueList::SampledValue value;
        value.value() = "1500";
        value.measurand() = "Energy.Active.Import.Register";
        value.unit() = "Wh";
        value.context() = "Sample.Periodic";
        list.sampledValue() = Value::List{Value(value)};
        mv->meterValue() = Value::List{Value(list)};
        for (MessagePtr m : std::vector<MessagePtr>{start, mv, stop})
            previous.newRequest(m, framework::Deferred(), {.transaction = s, .persistent = true});
        framework::writeFileAtomic(dir / "data/openRequests.json",
                                   previous._getExportRequestQueue());
    }
    std::vector<std::string> sentActions() const {
        std::vector<std::string> out;
        for (const auto& s : link.sent) out.push_back(s.action());
        return out;
    }
};

TEST_F(ReplayTest, OneAtATimeWithTheCentralSystemsIdMendedIn) {
    previousRun();
    make();
    ASSERT_EQ(handler->size(), 3u);
    bootAccepted();
    link.sent.clear();
    lines->lines.clear();
    protocol->refreshOCPPRequestFromFile();
    EXPECT_EQ(lines->count("    SET UP 1 OFFLINE REQUESTS FOR RESENDING"), 1u);
    run(5);
    ASSERT_EQ(sentActions(), std::vector<std::string>{"StartTransaction"});
    EXPECT_TRUE(protocol->bRunningOneOfflineRequest);

    FakeConnection::answer(link.sent[0], startResponse(4711));
    EXPECT_FALSE(protocol->bRunningOneOfflineRequest);
    EXPECT_EQ(lines->count("    SET UP 2 OFFLINE REQUESTS FOR RESENDING"), 1u);
    ASSERT_EQ(controller.sessionUpdates.size(), 1u);
    EXPECT_EQ(controller.sessionUpdates[0].transactionId, 4711);
    // The meter values go first (queue order); the stop waits for their answer.
    run(5);
    ASSERT_EQ(link.sent.size(), 2u);
    EXPECT_EQ(link.sent[1].message->field("transactionId").json(), 4711);
    run(20);
    EXPECT_EQ(link.sent.size(), 2u);
    FakeConnection::answer(link.sent[1], std::make_shared<MeterValuesResponse>());
    run(5);
    ASSERT_EQ(link.sent.size(), 3u);
    EXPECT_EQ(link.sent[2].action(), "StopTransaction");
    EXPECT_EQ(link.sent[2].message->field("transactionId").json(), 4711);
    FakeConnection::answer(link.sent[2], std::make_shared<StopTransactionResponse>());
    run(5);
    EXPECT_EQ(handler->size(), 0u);
    std::string file;
    for (const auto& w : writes)
        if (w.path == handler->storageFile()) file = w.data;
    EXPECT_EQ(file, "{}");
}

// A replayed request the central system never took was re-sent at once after every silence,
// without end. Its silences follow the transaction message rules too.
TEST_F(ReplayTest, SilencesGoAgainOnAnAnsweringLinkAndCountAsCallErrorsDo) {
    set("OCPP/ConfigurationParameters/TransactionMessageAttempts", 3);
    set("OCPP/ConfigurationParameters/TransactionMessageRetryInterval", "10");
    previousRun();
    make();
    bootAccepted();
    link.sent.clear();
    protocol->refreshOCPPRequestFromFile();
    run(5);
    ASSERT_EQ(link.open().size(), 1u);
    FakeConnection::silence(*link.open().front(), "Connection is about to close!");
    run(5);
    EXPECT_TRUE(link.open().empty());
    relink();
    run(5);
    ASSERT_EQ(link.open().size(), 1u);  // re-sent, uncounted
    FakeConnection::callError(*link.open().front());
    EXPECT_TRUE(lines->contains("MESSAGE SENT 1/3 TIMES, RETRYING TO SEND MESSAGE IN 10S"));
    run(9);
    EXPECT_TRUE(link.open().empty());
    run(6);
    ASSERT_EQ(link.open().size(), 1u);
    // A time-out of the re-send is a silence, not the call error before it once more; on a link
    // the central system answered on, it counts.
    FakeConnection::timeOut(*link.open().front());
    EXPECT_FALSE(lines->contains("MESSAGE SENT 2/3 TIMES"));
    EXPECT_TRUE(lines->contains("StartTransactionRequest SENT 2 / 3 TIMES, RETRYING TO RESEND"));
    relink();
    run(5);
    ASSERT_EQ(link.open().size(), 1u);
    FakeConnection::callError(*link.open().front());
    EXPECT_FALSE(lines->contains("MESSAGE SENT 3/3 TIMES"));
    EXPECT_TRUE(lines->contains("    [~] MAXIMUM NUMBERS OF RETRIES 3 REACHED -> DISCARD REQUEST"));
    // The start is given up, and with it its stop and meter values, which no id could reach.
    EXPECT_EQ(handler->size(), 0u);
}

// A persistent vehicle id transfer and a triggered sample of an earlier run were neither replayed
// nor removed: they stayed in the file for ever.
TEST_F(ReplayTest, APersistentTransferGoesAgainAndATriggeredSampleLeaves) {
    {
        framework::Environment previousEnv = env;
        OCPPRequestHandler previous(previousEnv, router, framework::getLogger("OCPP"), 1000, 100,
                                    (dir / "previous.json").string());
        previous.stopRequestHandling();
        auto transfer = std::make_shared<DataTransferRequest>();
        transfer->vendorId() = "com.example";
        transfer->messageId() = "VehicleID";
        previous.newRequest(transfer, framework::Deferred(), {.persistent = true});
        auto sample = std::make_shared<MeterValuesRequest>();
        sample->connectorId() = 2;
        sample->transactionId() = "";
        MeterValuesRequest::MeterValueList list;
        list.timestamp() = "2024-05-01T09:30:00Z";
        MeterValuesRequest::MeterValueList::SampledValue value;
        value.value() = "1500";
        value.context() = "Trigger";
        list.sampledValue() = Value::List{Value(value)};
        sample->meterValue() = Value::List{Value(list)};
        auto [triggered, queued] = previous.newRequest(sample, framework::Deferred());
        // As an earlier run stored it: a transaction message without a session.
        triggered->bTransactionRelated = true;
        framework::writeFileAtomic(dir / "data/openRequests.json",
                                   previous._getExportRequestQueue());
    }
    make();
    ASSERT_EQ(handler->size(), 2u);
    bootAccepted();
    link.sent.clear();
    protocol->refreshOCPPRequestFromFile();
    EXPECT_EQ(handler->size(), 1u);
    run(5);
    ASSERT_EQ(sentActions(), std::vector<std::string>{"DataTransfer"});
    FakeConnection::answer(link.sent[0], std::make_shared<DataTransferResponse>());
    run(5);
    EXPECT_EQ(handler->size(), 0u);
    handler->writeStoredRequests();
    run(1);
    std::string file;
    for (const auto& w : writes)
        if (w.path == handler->storageFile()) file = w.data;
    EXPECT_EQ(file, "{}");
}

// A not-accepted id tag in any answer used to stop whatever charged on the connector by then.
TEST_F(ReplayTest, OnlyAStartOfASessionStillRunningIsStoppedForAnInvalidIdTag) {
    struct Case {
        std::string name;
        bool running;
        std::string status;
        std::size_t stops;
    };
    for (const Case& c : {Case{"running, invalid", true, "Invalid", 1},
                          Case{"no longer running", false, "Invalid", 0},
                          Case{"accepted", true, "Accepted", 0}}) {
        SCOPED_TRACE(c.name);
        protocol.reset();
        handler.reset();
        controller.stops.clear();
        controller.running.clear();
        std::filesystem::remove(dir / "data/openRequests.json");
        previousRun();
        make();
        bootAccepted();
        link.sent.clear();
        auto other = session("OTHER");
        controller.running.push_back(other);  // a later session on the same connector
        if (c.running) controller.running.push_back(session("S1"));
        protocol->refreshOCPPRequestFromFile();
        run(5);
        FakeConnection::answer(link.sent[0], startResponse(4711, c.status));
        ASSERT_EQ(controller.stops.size(), c.stops);
        if (c.stops) {
            EXPECT_EQ(controller.stops[0].reason, "DeAuthorized");
        }
        // The stop's answer with the same verdict never stops anything.
        run(5);
        FakeConnection::answer(link.sent[1], std::make_shared<MeterValuesResponse>());
        run(5);
        auto stopAnswer = std::make_shared<StopTransactionResponse>();
        stopAnswer->idTagInfo().status() = "Invalid";
        FakeConnection::answer(link.sent[2], stopAnswer);
        EXPECT_EQ(controller.stops.size(), c.stops);
    }
}

TEST_F(ReplayTest, ValidityOfTransactionIds) {
    struct Case {
        Json value;
        bool valid;
    };
    for (const Case& c : {Case{12, true}, Case{"12", true}, Case{" -7 ", true}, Case{12.9, true},
                          Case{"12a", false}, Case{"", false}, Case{nullptr, false},
                          Case{Json::array(), false}}) {
        EXPECT_EQ(OCPProtocol::isValidOCPPTransactionId(c.value), c.valid) << c.value.dump();
    }
    EXPECT_EQ(OCPProtocol::transactionIdValue(12.9), 12);
    // Ids as the central system sent them, 64-bit signed; none beyond.
    EXPECT_EQ(OCPProtocol::transactionIdValue(Json(3000000000)), 3000000000);
    EXPECT_EQ(OCPProtocol::transactionIdValue(Json(INT64_MAX)), INT64_MAX);
    EXPECT_EQ(OCPProtocol::transactionIdValue(Json(INT64_MIN)), INT64_MIN);
    EXPECT_EQ(OCPProtocol::transactionIdValue(Json(static_cast<std::uint64_t>(INT64_MAX) + 1)),
              std::nullopt);
    EXPECT_EQ(OCPProtocol::transactionIdValue(Json(UINT64_MAX)), std::nullopt);
    EXPECT_FALSE(OCPProtocol::isValidOCPPTransactionId(Json(UINT64_MAX)));
}

// A billing transfer of a payment without a transaction (a given-up start, a payment with no
// transaction), stored while offline: the replay dropped it as an orphan at the restart. It
// goes as it is.
TEST_F(ReplayTest, AStoredSettlementWithoutATransactionGoesAfterARestart) {
    {
        framework::Environment previousEnv = env;
        OCPPRequestHandler previous(previousEnv, router, framework::getLogger("OCPP"), 1000, 100,
                                    (dir / "previous.json").string());
        previous.stopRequestHandling();
        auto settlement = std::make_shared<LocalEMVSettlementRequest>();
        settlement->vendorId() = "Zarvel";
        settlement->messageId() = "LocalEMVSettlementRequest";
        settlement->field("transactionId") = Json();
        settlement->field("paymentData") = Json{{"TotalPrice", 12.5}, {"ConnectorId", 1}};
        previous.newRequest(settlement, framework::Deferred(),
                            {.transaction = session("S9"), .persistent = true});
        framework::writeFileAtomic(dir / "data/openRequests.json",
                                   previous._getExportRequestQueue());
    }
    auto warnings = std::make_shared<Lines>();
    framework::getLogger("WarningLog")->addHandler(warnings);
    make();
    ASSERT_EQ(handler->size(), 1u);
    bootAccepted();
    link.sent.clear();
    protocol->refreshOCPPRequestFromFile();
    run(5);
    framework::getLogger("WarningLog")->removeHandler(warnings);
    ASSERT_EQ(sentActions(), std::vector<std::string>{"DataTransfer"});
    EXPECT_EQ(link.sent[0].message->className(), "LocalEMVSettlementRequest");
    EXPECT_EQ(warnings->count("dropped"), 0u);
    FakeConnection::answer(link.sent[0], std::make_shared<DataTransferResponse>());
    run(5);
    EXPECT_EQ(handler->size(), 0u);
}

}  // namespace
}  // namespace ocpp::testing
