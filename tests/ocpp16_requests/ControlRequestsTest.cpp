// Reset, UnlockConnector, ChangeAvailability, TriggerMessage, DataTransfer, the minimal command
// set and the requests held back while a central-system request is answered.

#include "tests/ocpp16_requests/RequestsFixture.hpp"

#include "domain/CPCInterface.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace ocpp::testing {
namespace {

using domain::PLUG_ACTION;

class ControlRequests : public RequestsFixture {
  protected:
    void SetUp() override {
        addPlug("Plug1", 1);
        addPlug("Plug2", 2);
        set("OCPP/ConnectionParameters/VendorId", "Charger Co");
        startRecording();
        running();
        loop.runReady();
    }
    domain::SessionPtr charging(const std::string& plug, int connectorId) {
        auto s = std::make_shared<domain::Session>();
        s->sessionId = "S-" + plug;
        s->state = domain::Sessions::TRANSACTION_RUNNING_STATES.front();
        s->connectorId = connectorId;
        rec.sessions[plug] = s;
        return s;
    }
};

TEST_F(ControlRequests, ResetIsAnsweredThenShutsDown) {
    EXPECT_EQ(answerPayload("Reset", {{"type", "Soft"}}), Json({{"status", "Accepted"}}));
    EXPECT_EQ(controller->runningResetType, "Soft");
    EXPECT_TRUE(rec.shutdowns.empty());  // only after the answer
    loop.runReady();
    EXPECT_EQ(rec.shutdowns,
              std::vector<framework::ShutdownReasons>{framework::ShutdownReasons::OCPP_RESET_SOFT});
    // One reset at a time.
    EXPECT_EQ(answerPayload("Reset", {{"type", "Hard"}}), Json({{"status", "Rejected"}}));
}

TEST_F(ControlRequests, UnlockConnectorAnswersWithTheChargerOutcome) {
    struct Case {
        Json connectorId;
        std::optional<std::string> cpcAnswer;
        const char* status;
    };
    const Case cases[] = {
        {1, "Accepted", "Unlocked"},
        {2, "Rejected", "UnlockFailed"},
        {1, "NotSupported", "NotSupported"},
        {0, std::nullopt, "NotSupported"},
        {7, std::nullopt, "NotSupported"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connectorId.dump() + " " + c.status);
        rec.actionAnswer = c.cpcAnswer;
        EXPECT_EQ(answerPayload("UnlockConnector", {{"connectorId", c.connectorId}}),
                  Json({{"status", c.status}}));
    }
    // No answer from the charge point controller: failed after a bounded wait, and the request
    // counts as ongoing until then.
    rec.actionAnswer.reset();
    framework::Deferred d = dispatch("UnlockConnector", {{"connectorId", 1}});
    EXPECT_TRUE(controller->isCentralSystemRequestOngoing());
    run(ReceivedOcppMessageHandlers::UNLOCK_ANSWER_TIMEOUT + 1);
    MessagePtr answer;
    d.addCallback([&](std::any v) {
        answer = std::any_cast<MessagePtr>(v);
        return v;
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->toPayload(), Json({{"status", "UnlockFailed"}}));
    EXPECT_FALSE(controller->isCentralSystemRequestOngoing());
}

TEST_F(ControlRequests, HeldBackRequestsGoOnceTheLastAnswerIsSent) {
    // An unlock the charge point controller has not answered yet holds the queue back.
    framework::Deferred d = dispatch("UnlockConnector", {{"connectorId", 1}});
    ASSERT_TRUE(controller->isCentralSystemRequestOngoing());
    const std::size_t before = link.count("Heartbeat");
    controller->ocpProtocol->updateHeartbeat(false, true);
    run(OCPPRequestHandler::OPEN_REQUEST_INTERVAL + 1);
    EXPECT_EQ(link.count("Heartbeat"), before);
    rec.callbacks.back()("Accepted");
    EXPECT_FALSE(controller->isCentralSystemRequestOngoing());
    // Reopened once the answer has gone: the queue's next pass sends it (held requests no
    // longer stay pending for good).
    run(OCPPRequestHandler::OPEN_REQUEST_INTERVAL + 1);
    EXPECT_EQ(link.count("Heartbeat"), before + 1);
}

TEST_F(ControlRequests, ChangeAvailabilityIsCarriedOutAtOnceAndScheduledBehindATransaction) {
    using Actions = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(answerPayload("ChangeAvailability", {{"connectorId", 1}, {"type", "Inoperative"}}),
              Json({{"status", "Accepted"}}));
    EXPECT_TRUE(rec.actions.empty());
    loop.runReady();
    EXPECT_EQ(rec.actions, (Actions{{PLUG_ACTION::SET_UNAVAILABLE_ACTION, "Plug1"}}));
    rec.actions.clear();

    // Connector 0 is every plug; the charging one is told at once and leaves service once its
    // transaction has ended. Operative is no change while it charges.
    charging("Plug2", 2);
    EXPECT_EQ(answerPayload("ChangeAvailability", {{"connectorId", 0}, {"type", "Inoperative"}}),
              Json({{"status", "Scheduled"}}));
    loop.runReady();
    EXPECT_EQ(rec.actions, (Actions{{PLUG_ACTION::SET_UNAVAILABLE_ACTION, "Plug1"},
                                    {PLUG_ACTION::SET_UNAVAILABLE_ACTION, "Plug2"}}));
    rec.actions.clear();
    EXPECT_EQ(answerPayload("ChangeAvailability", {{"connectorId", 2}, {"type", "Operative"}}),
              Json({{"status", "Accepted"}}));
    loop.runReady();
    EXPECT_EQ(rec.actions, (Actions{{PLUG_ACTION::SET_AVAILABLE_ACTION, "Plug2"}}));

    for (const Json& bad : {Json({{"connectorId", 9}, {"type", "Operative"}}),
                            Json({{"connectorId", 1}, {"type", "Sideways"}})})
        EXPECT_EQ(answerPayload("ChangeAvailability", bad), Json({{"status", "Rejected"}}));
}

TEST_F(ControlRequests, TriggeredMessagesGoAfterTheAnswer) {
    struct Case {
        Json payload;
        const char* status;
        const char* sent;  // the message that goes after the answer ("" none)
    };
    const Case cases[] = {
        {{{"requestedMessage", "Heartbeat"}}, "Accepted", "Heartbeat"},
        {{{"requestedMessage", "StatusNotification"}, {"connectorId", 2}}, "Accepted",
         "StatusNotification"},
        {{{"requestedMessage", "FirmwareStatusNotification"}}, "Accepted",
         "FirmwareStatusNotification"},
        {{{"requestedMessage", "DiagnosticsStatusNotification"}}, "Accepted",
         "DiagnosticsStatusNotification"},
        {{{"requestedMessage", "BootNotification"}}, "Accepted", "BootNotification"},
        {{{"requestedMessage", "StatusNotification"}, {"connectorId", 5}}, "Rejected", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        const std::string sent = c.sent;
        const std::size_t before = sent.empty() ? 0 : link.count(sent);
        EXPECT_EQ(answerPayload("TriggerMessage", c.payload), Json({{"status", c.status}}));
        if (sent.empty()) continue;
        EXPECT_EQ(link.count(sent), before);
        // Queued behind what is still open: answered pass by pass.
        for (int pass = 0; pass < 4 && link.count(sent) == before; ++pass) {
            run(OCPPRequestHandler::OPEN_REQUEST_INTERVAL + 1);
            for (Sent* open : link.open()) FakeConnection::callError(*open);
        }
        EXPECT_GT(link.count(sent), before);
    }
}

TEST_F(ControlRequests, DataTransferVendorMessageAndData) {
    const Json tariff = {{"connectorId", 1}, {"currency", "EUR"}, {"preAuthAmount", 50},
                         {"tariff", {{"perKWh", 0.49}}}, {"timestamp", "2026-12-19T10:00:00Z"}};
    const Json receipt = {{"transactionId", 12}, {"receiptLink", "https://r.example/12"},
                          {"timestamp", "2026-12-19T11:00:00Z"}, {"text", "Thanks"}};
    struct Case {
        Json payload;
        const char* status;
    };
    const Case cases[] = {
        {{{"vendorId", "Other"}, {"messageId", "Receipt"}}, "UnknownVendorId"},
        {{{"vendorId", "Charger Co"}, {"messageId", "Weather"}}, "UnknownMessageId"},
        {{{"vendorId", "Charger Co"}, {"messageId", "Receipt"}, {"data", "{not json"}},
         "Rejected"},
        {{{"vendorId", "Charger Co"}, {"messageId", "TariffInformation"}, {"data", "{}"}},
         "Rejected"},
        {{{"vendorId", "Charger Co"}, {"messageId", "TariffInformation"}, {"data", tariff.dump()}},
         "Accepted"},
        {{{"vendorId", "Charger Co"}, {"messageId", "Receipt"}, {"data", receipt.dump()}},
         "Accepted"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        EXPECT_EQ(answerPayload("DataTransfer", c.payload), Json({{"status", c.status}}));
    }
    EXPECT_TRUE(rec.tariffs.empty());
    loop.runReady();
    EXPECT_EQ(rec.tariffs, std::vector<Json>{tariff});
    EXPECT_EQ(rec.receipts, std::vector<Json>{receipt});
}

// A receipt names the transaction by the integer the central system gave it, which may be larger
// than 32 bits; a number no 64-bit integer holds is refused and delivers nothing.
TEST_F(ControlRequests, DataTransferReceiptTransactionIds) {
    struct Case {
        const char* id;  // as written in the data text
        std::optional<std::int64_t> delivered;
    };
    const Case cases[] = {
        {"0", 0},
        {"2147483647", 2147483647},
        {"2147483648", 2147483648},
        {"3000000000", 3000000000},
        {"9007199254740992", 9007199254740992},
        {"-7", -7},
        {"-2147483649", -2147483649},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"18446744073709551615", std::nullopt},
        {"18446744073709551616", std::nullopt},
        {"-9223372036854775809", std::nullopt},
        {"3000000000.5", std::nullopt},
        {"\"3000000000\"", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        rec.receipts.clear();
        const std::string data =
            std::string(R"({"transactionId":)") + c.id +
            R"(,"receiptLink":"https://r.example/1","timestamp":"2026-12-19T11:00:00Z"})";
        EXPECT_EQ(
            answerPayload("DataTransfer",
                          {{"vendorId", "Charger Co"}, {"messageId", "Receipt"}, {"data", data}}),
            Json({{"status", c.delivered ? "Accepted" : "Rejected"}}));
        loop.runReady();
        if (!c.delivered) {
            EXPECT_TRUE(rec.receipts.empty());
            continue;
        }
        ASSERT_EQ(rec.receipts.size(), 1U);
        EXPECT_EQ(rec.receipts[0]["transactionId"].get<std::int64_t>(), *c.delivered);
    }
}

class MinimalSet : public RequestsFixture {};

TEST_F(MinimalSet, TwelveNotSupported) {
    env.authMaster = "ALLOW_ALL";
    addPlug("Plug1", 1);
    build();
    startRecording();
    ASSERT_TRUE(controller->useMinimalRemoteCommandSet);
    const char* notSupported[] = {"CancelReservation", "ClearCache", "ClearChargingProfile",
                                  "DataTransfer", "GetCompositeSchedule", "GetLocalListVersion",
                                  "RemoteStartTransaction", "RemoteStopTransaction", "ReserveNow",
                                  "SendLocalList", "SetChargingProfile", "TriggerMessage"};
    for (const char* action : notSupported) {
        SCOPED_TRACE(action);
        EXPECT_EQ(answerPayload(action, Json::object()), Json({{"ErrorCode", "NotSupported"}}));
    }
    EXPECT_EQ(answerPayload("GetConfiguration", {{"key", {"NumberOfConnectors"}}}),
              Json({{"configurationKey",
                     {{{"key", "NumberOfConnectors"}, {"readonly", true}, {"value", "1"}}}}}));
}

}  // namespace
}  // namespace ocpp::testing
