#include "ocpp16_link/LinkFakes.hpp"

#include "ocpp/ocpp16/client/OcppJson.hpp"
#include "ocpp/ocpp16/client/OcppJsonProtocol.hpp"
#include "ocpp/ocpp16/client/RindaelError.hpp"
#include "ocpp/ocpp16/model/BootNotificationRequest.hpp"
#include "ocpp/ocpp16/model/BootNotificationResponse.hpp"
#include "ocpp/ocpp16/model/ChangeConfigurationRequest.hpp"
#include "ocpp/ocpp16/model/ChangeConfigurationResponse.hpp"
#include "ocpp/ocpp16/model/DataTransferRequest.hpp"
#include "ocpp/ocpp16/model/DataTransferResponse.hpp"
#include "ocpp/ocpp16/model/Error.hpp"
#include "ocpp/ocpp16/model/HeartbeatRequest.hpp"
#include "ocpp/ocpp16/model/ResetRequest.hpp"
#include "ocpp/ocpp16/model/ResetResponse.hpp"

#include "framework/async/Loop.hpp"
#include "framework/process/Environment.hpp"
#include "framework/util/JsonParse.hpp"
#include "net/WebSocketReconnectingClientFactory.hpp"
#include "support/NestedJson.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include <set>

using namespace ocpp;
using namespace ocpp::testing;
using Json = nlohmann::ordered_json;

namespace {

// A protocol instance on a recording transport, and a network object using it.
struct OcppJsonFixture : ::testing::Test {
    OcppJsonFixture() {
        type = std::make_shared<OcppJsonProtocol::Type>(loop);
        type->connectionLostCallback = [this](auto, std::string reason) { lost.push_back(reason); };
        protocol = std::static_pointer_cast<OcppJsonProtocol>(type->buildProtocol());
        protocol->attach(transport, {.logFrames = true, .logger = log});
        log->addHandler(capture);
        network.client = protocol;
    }
    ~OcppJsonFixture() override { log->removeHandler(capture); }

    // Sends `message` and records its outcome.
    void send(MessagePtr message) {
        framework::Deferred d;
        d.addBoth([this](std::any v) {
            outcomes.push_back(std::move(v));
            return std::any();
        });
        network.send(message, d);
    }
    Json lastFrame() const { return Json::parse(transport->sent.back()); }
    void receive(const Json& frame) { protocol->onMessage(frame.dump(), false); }

    framework::Loop loop{framework::Loop::Mode::Virtual};
    std::shared_ptr<framework::Logger> log = framework::getLogger("OcppJsonTest");
    std::shared_ptr<LineCapture> capture = std::make_shared<LineCapture>();
    std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
    std::shared_ptr<OcppJsonProtocol::Type> type;
    std::shared_ptr<OcppJsonProtocol> protocol;
    FakeController controller;
    framework::Environment environment;
    net::WebSocketReconnectingClientFactory factory{loop, "ws://cs/cp"};
    OcppJson network{loop, controller, environment, factory};
    std::vector<std::any> outcomes;
    std::vector<std::string> lost;
};

MessagePtr boot() {
    auto request = std::make_shared<BootNotificationRequest>();
    request->chargePointVendor() = "Zarvel";
    request->chargePointModel() = "DC150";
    return request;
}

}  // namespace

TEST_F(OcppJsonFixture, CallFrameAndItsResultRecord) {
    send(boot());
    const Json frame = lastFrame();
    ASSERT_EQ(frame.size(), 4u);
    EXPECT_EQ(frame[0], 2);
    EXPECT_EQ(frame[1].get<std::string>().size(), 36u);
    EXPECT_EQ(frame[2], "BootNotification");
    EXPECT_EQ(frame[3], (Json{{"chargePointVendor", "Zarvel"}, {"chargePointModel", "DC150"}}));
    receive(Json::array(
        {3,
         frame[1],
         {{"status", "Accepted"}, {"currentTime", "2026-12-18T10:00:00Z"}, {"interval", 300}}}));
    ASSERT_EQ(outcomes.size(), 1u);
    const auto* response = std::any_cast<MessagePtr>(&outcomes[0]);
    ASSERT_NE(response, nullptr);
    auto* boot = dynamic_cast<BootNotificationResponse*>(response->get());
    ASSERT_NE(boot, nullptr);
    EXPECT_EQ(boot->status().json(), "Accepted");
    EXPECT_EQ(boot->interval().json(), 300);
    // One answer per call: a repeated answer changes nothing.
    receive(Json::array({3, frame[1], {{"status", "Rejected"}}}));
    EXPECT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(protocol->pendingCalls(), 0u);
}

TEST_F(OcppJsonFixture, UniqueIdsPerCall) {
    std::set<std::string> ids;
    for (int i = 0; i < 50; ++i) {
        send(std::make_shared<HeartbeatRequest>());
        ids.insert(lastFrame()[1].get<std::string>());
    }
    EXPECT_EQ(ids.size(), 50u);
    EXPECT_EQ(protocol->pendingCalls(), 50u);
}

TEST_F(OcppJsonFixture, CallErrorArrivesAsErrorRecord) {
    send(std::make_shared<HeartbeatRequest>());
    receive(Json::array({4, lastFrame()[1], "NotImplemented", "no heartbeat here", {{"a", 1}}}));
    ASSERT_EQ(outcomes.size(), 1u);
    const auto* response = std::any_cast<MessagePtr>(&outcomes[0]);
    ASSERT_NE(response, nullptr);
    auto* error = dynamic_cast<Error*>(response->get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->ErrorCode().json(), "NotImplemented");
    EXPECT_EQ(error->ErrorDescription().json(), "no heartbeat here");
}

TEST_F(OcppJsonFixture, SilenceEndsInTheTimeOutAndALateAnswerIsIgnored) {
    network.requestTimeout = 30;
    send(std::make_shared<HeartbeatRequest>());
    const Json id = lastFrame()[1];
    loop.advance(29.9);
    EXPECT_TRUE(outcomes.empty());
    loop.advance(0.2);
    ASSERT_EQ(outcomes.size(), 1u);
    const auto* failure = std::any_cast<framework::Failure>(&outcomes[0]);
    ASSERT_NE(failure, nullptr);
    EXPECT_EQ(failure->what(), OcppJsonProtocol::ERROR_REQUEST_TIMEOUT);
    EXPECT_FALSE(failure->check<RindaelError>());
    receive(Json::array({3, id, {{"currentTime", "2026-12-18T10:00:00Z"}}}));
    EXPECT_EQ(outcomes.size(), 1u);
}

TEST_F(OcppJsonFixture, NoConnectionAndLostConnectionFailWithRindaelError) {
    send(boot());
    protocol->onClose(false, std::nullopt, "connection reset");
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(std::any_cast<framework::Failure>(outcomes[0]).check<RindaelError>());
    EXPECT_EQ(lost, std::vector<std::string>{"connection reset"});
    // The lost instance carries nothing more; nor does a network object without client.
    send(boot());
    network.client.reset();
    send(boot());
    EXPECT_EQ(outcomes.size(), 1u);  // failures come on a later turn, not inside send
    loop.runReady();
    ASSERT_EQ(outcomes.size(), 3u);
    EXPECT_TRUE(std::any_cast<framework::Failure>(outcomes[1]).check<RindaelError>());
    EXPECT_TRUE(std::any_cast<framework::Failure>(outcomes[2]).check<RindaelError>());
}

TEST_F(OcppJsonFixture, DisruptedNetworkRefusesAndDropsTheConnection) {
    network.setDisrupt(true);
    EXPECT_EQ(transport->drops, 1);
    send(boot());
    loop.runReady();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(std::any_cast<framework::Failure>(outcomes[0]).check<RindaelError>());
    network.setDisrupt(false);
    transport->open = true;
    send(boot());
    EXPECT_EQ(transport->sent.size(), 1u);
}

TEST_F(OcppJsonFixture, IncomingRequestsGoToTheirHandlerAndAreAnsweredOnce) {
    std::vector<std::string> resetTypes;
    framework::Deferred pending;
    type->actionHandlers[&ResetRequest::kClass] = [&](MessagePtr request) {
        resetTypes.push_back(
            dynamic_cast<ResetRequest&>(*request).type().json().get<std::string>());
        return pending;
    };
    receive(Json::array({2, "cs-1", "Reset", {{"type", "Soft"}}}));
    EXPECT_EQ(resetTypes, std::vector<std::string>{"Soft"});
    EXPECT_TRUE(transport->sent.empty());
    auto response = std::make_shared<ResetResponse>();
    response->status() = "Accepted";
    pending.callback(MessagePtr(response));
    ASSERT_EQ(transport->sent.size(), 1u);
    EXPECT_EQ(lastFrame(), Json::array({3, "cs-1", {{"status", "Accepted"}}}));
}

TEST_F(OcppJsonFixture, IncomingRequestsWithoutHandlerOrWithFailuresGetCallErrors) {
    type->actionHandlers[&ResetRequest::kClass] = [](MessagePtr) {
        return framework::fail(framework::Failure(std::runtime_error("reset refused")));
    };
    type->actionHandlers[&ChangeConfigurationRequest::kClass] = [](MessagePtr) {
        auto error = std::make_shared<Error>();
        error->ErrorCode() = std::string(Error::ERRORCODE_NOT_SUPPORTED);
        error->ErrorDescription() = "read-only";
        return framework::succeed(MessagePtr(error));
    };
    receive(Json::array({2, "a", "Reset", {{"type", "Hard"}}}));
    receive(Json::array({2, "b", "ChangeConfiguration", {{"key", "X"}, {"value", "1"}}}));
    receive(Json::array({2, "c", "UnlockConnector", {{"connectorId", 1}}}));
    receive(Json::array({2, "d", "NoSuchAction", Json::object()}));
    receive(Json::array({2, "e", "Reset"}));
    ASSERT_EQ(transport->sent.size(), 5u);
    auto frame = [&](int i) { return Json::parse(transport->sent[i]); };
    EXPECT_EQ(frame(0)[0], 4);
    EXPECT_EQ(frame(0)[2], "InternalError");
    EXPECT_EQ(frame(1), Json::array({4, "b", "NotSupported", "read-only", Json::object()}));
    EXPECT_EQ(frame(2)[2], "NotImplemented");
    EXPECT_EQ(frame(3)[2], "NotImplemented");
    EXPECT_EQ(frame(4)[2], "FormationViolation");
}

// A frame nested deeper than any message needs never becomes a tree (copying one recurses once
// per level: 200,000 levels end the process): a CALL is refused with FormationViolation, an
// answer fails its call at once; the bound itself is read. With the frame log, which reads
// frames as a whole, and without it, which reads them in one pass.
TEST_F(OcppJsonFixture, FramesNestedTooDeepAreRefusedAndTheBoundIsRead) {
    using testsupport::nestedJson;
    const std::size_t bound = framework::kJsonMaxDepth;
    // The frame and the payload are two of the text's levels.
    const auto dataTransfer = [](std::string_view id, std::size_t depth) {
        return R"([2,")" + std::string(id) + R"(","DataTransfer",{"vendorId":"v","data":)" +
               nestedJson(depth) + "}]";
    };
    std::vector<Json> handled;
    type->actionHandlers[&DataTransferRequest::kClass] = [&handled](MessagePtr request) {
        handled.push_back(request->field("data").json());
        auto response = std::make_shared<DataTransferResponse>();
        response->status() = "Accepted";
        return framework::succeed(MessagePtr(response));
    };
    for (const bool logFrames : {true, false}) {
        SCOPED_TRACE(logFrames ? "with the frame log" : "without the frame log");
        auto link = std::make_shared<FakeTransport>();
        auto other = std::static_pointer_cast<OcppJsonProtocol>(type->buildProtocol());
        other->attach(link, {.logFrames = logFrames, .logger = log});
        other->onMessage(dataTransfer("deep", 200000), false);
        other->onMessage(dataTransfer("over", bound - 1), false);
        other->onMessage(dataTransfer("at", bound - 2), false);
        ASSERT_EQ(link->sent.size(), 3u);
        for (std::size_t i = 0; i < 2; ++i) {
            const Json refusal = Json::parse(link->sent[i]);
            EXPECT_EQ(refusal[0], 4);
            EXPECT_EQ(refusal[1], i == 0 ? "deep" : "over");
            EXPECT_EQ(refusal[2], "FormationViolation");
            EXPECT_NE(refusal[3].get<std::string>().find("nesting deeper than 256 levels"),
                      std::string::npos)
                << refusal;
        }
        EXPECT_EQ(Json::parse(link->sent[2]), Json::array({3, "at", {{"status", "Accepted"}}}));
    }
    const Json atTheBound = Json::parse(nestedJson(bound - 2));
    EXPECT_EQ(handled, (std::vector<Json>{atTheBound, atTheBound}));

    send(std::make_shared<HeartbeatRequest>());
    const std::string id = lastFrame()[1].get<std::string>();
    protocol->onMessage(R"([3,")" + id + R"(",{"currentTime":)" + nestedJson(200000) + "}]", false);
    ASSERT_EQ(outcomes.size(), 1u);
    const auto* failure = std::any_cast<framework::Failure>(&outcomes[0]);
    ASSERT_NE(failure, nullptr);
    EXPECT_NE(std::string(failure->what()).find("nesting deeper than 256 levels"),
              std::string::npos)
        << failure->what();
    EXPECT_EQ(protocol->pendingCalls(), 0u);
}

TEST_F(OcppJsonFixture, MalformedFramesAreIgnored) {
    send(boot());
    for (const char* text : {"not json", "{}", "[]", "[3]", "[9,\"x\",{}]", "[3,17,{}]", "[1e400]",
                             "[3,\"a\",{\"n\":-1e999}]"})
        protocol->onMessage(text, false);
    EXPECT_EQ(transport->sent.size(), 1u);
    EXPECT_TRUE(outcomes.empty());
    EXPECT_EQ(protocol->pendingCalls(), 1u);
}

// A number no double holds leaves a frame without a tree: where its head can be read, a CALL
// is refused with FormationViolation and an answer fails its call at once, with the frame log and
// without it; a frame without a readable head is ignored.
TEST_F(OcppJsonFixture, FramesWithANumberNoDoubleHoldsAreRefusedByTheirHead) {
    struct Case {
        const char* name;
        std::string text;
        // The id of the CALLERROR; none: nothing is sent.
        std::optional<std::string> refused;
    } cases[] = {
        {"in the payload", R"([2,"big","DataTransfer",{"vendorId":"v","extra":1e999}])", "big"},
        {"negative", R"([2,"neg","DataTransfer",{"vendorId":"v","extra":-1e400}])", "neg"},
        {"nested, just beyond the largest double",
         R"([2,"nest","DataTransfer",{"vendorId":"v","data":{"a":[1,2e308]}}])", "nest"},
        {"an action the charger does not take", R"([2,"other","Heartbeat",{"extra":1e999}])",
         "other"},
        {"as the type", R"([1e400,"x","Heartbeat",{}])", std::nullopt},
        {"as the id", R"([2,1e999,"Heartbeat",{}])", std::nullopt},
    };
    for (const bool logFrames : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (logFrames ? ", with the frame log" : ""));
            auto link = std::make_shared<FakeTransport>();
            auto other = std::static_pointer_cast<OcppJsonProtocol>(type->buildProtocol());
            other->attach(link, {.logFrames = logFrames, .logger = log});
            other->onMessage(c.text, false);
            if (!c.refused) {
                EXPECT_TRUE(link->sent.empty());
                continue;
            }
            ASSERT_EQ(link->sent.size(), 1u);
            const Json refusal = Json::parse(link->sent[0]);
            ASSERT_EQ(refusal.size(), 5u) << refusal;
            EXPECT_EQ(refusal[0], 4);
            EXPECT_EQ(refusal[1], *c.refused);
            EXPECT_EQ(refusal[2], "FormationViolation");
            EXPECT_EQ(refusal[3], "a number out of the range of a double");
        }
    }
    send(std::make_shared<HeartbeatRequest>());
    const std::string id = lastFrame()[1].get<std::string>();
    protocol->onMessage(R"([3,")" + id + R"(",{"currentTime":"2026-01-01T00:00:00Z","x":-1e999}])",
                        false);
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_NE(std::any_cast<framework::Failure>(&outcomes[0]), nullptr);
    EXPECT_EQ(protocol->pendingCalls(), 0u);
}

TEST_F(OcppJsonFixture, FrameLogMasksIdTagsAndTheAuthorizationKey) {
    receive(Json::array({2,
                         "k",
                         "ChangeConfiguration",
                         {{"key", "AuthorizationKey"}, {"value", "0011223344556677"}}}));
    const Json authorize =
        Json::array({2,
                     "x",
                     "Authorize",
                     {{"idTag", "04A2B3C4D5E6F7"}, {"idTagInfo", {{"parentIdTag", "P1"}}}}});
    const Json masked = OcppJsonProtocol::maskForLog(authorize);
    EXPECT_EQ(masked[3]["idTag"], "***");
    EXPECT_EQ(masked[3]["idTagInfo"]["parentIdTag"], "***");
    const Json list = OcppJsonProtocol::maskForLog(
        Json::array({3,
                     "y",
                     {{"configurationKey",
                       {{{"key", "AuthorizationKey"}, {"value", "ab"}},
                        {{"key", "HeartbeatInterval"}, {"value", "60"}}}}}}));
    EXPECT_EQ(list[2]["configurationKey"][0]["value"], "***");
    EXPECT_EQ(list[2]["configurationKey"][1]["value"], "60");
    EXPECT_TRUE(capture->contains("ChangeConfiguration"));
    EXPECT_FALSE(capture->contains("0011223344556677"));
}

// A diagnostics or firmware location may carry the peer's user and password and a pre-signed
// link's token: the frame log keeps neither.
TEST_F(OcppJsonFixture, FrameLogKeepsNoCredentialsOrQueryOfALocation) {
    receive(Json::array({2, "d", "GetDiagnostics",
                         {{"location", "ftp://diag:hunter2@files.example:21/up?X-Amz-Signature=feed#f"}}}));
    receive(Json::array({2, "f", "UpdateFirmware",
                         {{"location", "https://cdn.example/fw.bin?token=t0ps3cret"},
                          {"retrieveDate", "2026-01-01T00:00:00Z"}}}));
    EXPECT_TRUE(capture->contains("ftp://***@files.example:21/up?***"));
    EXPECT_TRUE(capture->contains("https://cdn.example/fw.bin?***"));
    for (const char* secret : {"hunter2", "diag:", "feed", "t0ps3cret"}) {
        SCOPED_TRACE(secret);
        EXPECT_FALSE(capture->contains(secret));
    }
}

// An answer to no open call names an id the central system chose: 10,000 control characters make
// one short line of escapes, no raw byte below 0x20.
TEST_F(OcppJsonFixture, AnAnswerToNoCallLogsItsIdCutAndEscaped) {
    std::string id;
    for (int n = 0; n < 10000; ++n) id.push_back(static_cast<char>(1 + n % 31));
    protocol->onMessage(Json::array({3, id, Json::object()}).dump(), false);
    std::string line;
    for (const auto& l : capture->lines)
        if (l.find("ANSWER TO NO OPEN REQUEST IGNORED") != std::string::npos) line = l;
    ASSERT_FALSE(line.empty());
    EXPECT_LT(line.size(), 1024u);
    EXPECT_NE(line.find("\\x01\\x02\\x03"), std::string::npos) << line;
    EXPECT_TRUE(std::none_of(line.begin(), line.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }))
        << line;
}
