// Dispatch: what may go out in which boot phase, one offline request at a time, requests held
// while a request of the central system is handled, and how answers and silences reach the
// request.

#include "ProtocolFixture.hpp"

namespace ocpp::testing {
namespace {

class DispatchTest : public ProtocolFixture {
  protected:
    // A request of `message` as the queue would offer it, with an issuer chain that records the
    // record it receives.
    framework::Deferred issuer() {
        framework::Deferred d;
        d.addCallback([this](std::any v) -> std::any {
            if (auto* r = std::any_cast<OCPPRequestPtr>(&v)) received.push_back(*r);
            return std::string(OCPPRequestHandler::COMPLETE);
        });
        return d;
    }
    OCPPRequestPtr request(MessagePtr message, bool offline = false) {
        auto r = std::make_shared<OCPPRequest>(issuer(), "req-" + std::to_string(++n),
                                               std::move(message));
        r->bOfflineRequest = offline;
        return r;
    }
    std::vector<OCPPRequestPtr> received;
    int n = 0;
};

TEST_F(DispatchTest, PhasesOfTheBoot) {
    make(true);
    struct Case {
        std::string name;
        bool pending, rejected, finalizing;
        MessagePtr message;
        bool handedOver;
        bool forcesBoot;
    };
    const std::vector<Case> cases{
        {"boot idle: a boot goes even without a link", false, false, false,
         std::make_shared<BootNotificationRequest>(), true, false},
        {"boot idle: a status forces a boot", false, false, false,
         std::make_shared<StatusNotificationRequest>(), false, true},
        {"pending: a status waits quietly", true, false, false,
         std::make_shared<StatusNotificationRequest>(), false, false},
        {"rejected: an authorize waits quietly", false, true, false,
         std::make_shared<AuthorizeRequest>(), false, false},
        {"finalising: a data transfer goes", true, false, true,
         std::make_shared<DataTransferRequest>(), true, false},
        {"finalising: an authorize waits", true, false, true, std::make_shared<AuthorizeRequest>(),
         false, false},
    };
    link.available = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        protocol->bBootPending = c.pending;
        protocol->bBootRejected = c.rejected;
        protocol->bBootFinalizeRunning = c.finalizing;
        const auto sentBefore = link.sent.size();
        const auto forcedBefore = lines->count("*** FORCE OUTSTANDING BOOT-NOTIFICATION");
        EXPECT_EQ(protocol->sendOCPPRequest(request(c.message)), c.handedOver);
        EXPECT_EQ(link.sent.size() - sentBefore, c.handedOver ? 1u : 0u);
        EXPECT_EQ(lines->count("*** FORCE OUTSTANDING BOOT-NOTIFICATION") - forcedBefore,
                  c.forcesBoot ? 1u : 0u);
    }
}

TEST_F(DispatchTest, BootedOneOfflineRequestAtATime) {
    make();
    bootAccepted();
    auto first = request(std::make_shared<StartTransactionRequest>(), true);
    auto second = request(std::make_shared<StartTransactionRequest>(), true);
    EXPECT_TRUE(protocol->sendOCPPRequest(first));
    EXPECT_TRUE(protocol->bRunningOneOfflineRequest);
    EXPECT_FALSE(protocol->sendOCPPRequest(second));
    // A request of this run still goes, unless the central system's request is being handled.
    EXPECT_TRUE(protocol->sendOCPPRequest(request(std::make_shared<HeartbeatRequest>())));
    controller.csRequestOngoing = true;
    EXPECT_FALSE(protocol->sendOCPPRequest(request(std::make_shared<HeartbeatRequest>())));
    controller.csRequestOngoing = false;
    // Without a link nothing goes, not even a boot.
    link.available = false;
    EXPECT_FALSE(protocol->sendOCPPRequest(request(std::make_shared<BootNotificationRequest>())));
    link.reconnecting = true;
    EXPECT_TRUE(protocol->sendOCPPRequest(request(std::make_shared<BootNotificationRequest>())));
}

TEST_F(DispatchTest, AnswersErrorsAndSilencesReachTheRequest) {
    make();
    bootAccepted();
    set("OCPP/ConfigurationParameters/HeartbeatInterval", 60);
    protocol->updateHeartbeat(true);
    // A call error is an answer: stored, heartbeat pushed back.
    run(30);
    auto r1 = request(std::make_shared<HeartbeatRequest>());
    ASSERT_TRUE(protocol->sendOCPPRequest(r1));
    FakeConnection::callError(link.last());
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(isInstance<Error>(*received[0]->respMsg));
    EXPECT_NEAR(protocol->_heartbeatHandler->getTime() - loop.monotonic(), 60.0, 1e-6);
    // A silence of the re-sent request leaves no earlier answer on it (one would count as
    // another call error), marks the request and stops the heartbeat.
    r1->defer = issuer();  // re-armed, as the queue does
    ASSERT_TRUE(protocol->sendOCPPRequest(r1));
    FakeConnection::silence(link.last(), "connection lost");
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(r1->respMsg, nullptr);
    EXPECT_EQ(r1->status, OCPPRequest::NO_ANSWER);
    EXPECT_EQ(r1->errorString(), "connection lost");
    EXPECT_EQ(r1->errorType(), "ocpp::RindaelError");
    EXPECT_FALSE(protocol->_heartbeatIsActive());
    // A value that is no central-system message is not stored and restarts nothing.
    auto r2 = request(std::make_shared<HeartbeatRequest>());
    ASSERT_TRUE(protocol->sendOCPPRequest(r2));
    FakeConnection::answer(link.last(), std::make_shared<HeartbeatRequest>());
    EXPECT_EQ(r2->respMsg, nullptr);
    EXPECT_FALSE(protocol->_heartbeatIsActive());
    // A request without deferred result is never handed over.
    auto bare = std::make_shared<OCPPRequest>(std::nullopt, "bare", std::make_shared<HeartbeatRequest>());
    EXPECT_FALSE(protocol->sendOCPPRequest(bare));
}

// A request held back while a request of the central system is handled, or behind one that got
// RETRY or ERROR, used to stop the queue until some request completed.
TEST_F(DispatchTest, HeldBackRequestsGoOnAfterEveryOutcomeAndAfterTheCentralSystemsRequest) {
    make();
    bootAccepted();
    controller.csRequestOngoing = true;
    protocol->sendHeartbeatOCPP();
    run(5);
    EXPECT_EQ(link.count("Heartbeat"), 0u);
    controller.csRequestOngoing = false;
    protocol->centralSystemRequestHandled();
    run(5);
    EXPECT_EQ(link.count("Heartbeat"), 1u);

    // Behind a request that ends with RETRY.
    FakeConnection::answer(*link.open("Heartbeat").front(), std::make_shared<HeartbeatResponse>());
    auto s = session("S1");
    protocol->startTransactionOCPP(s);
    run(5);
    ASSERT_EQ(link.open("StartTransaction").size(), 1u);
    controller.csRequestOngoing = true;
    protocol->sendHeartbeatOCPP();
    run(5);  // the heartbeat is refused: PENDING
    controller.csRequestOngoing = false;
    FakeConnection::callError(*link.open("StartTransaction").front());  // RETRY in 10 s
    run(5);
    EXPECT_EQ(link.count("Heartbeat"), 2u);
}

}  // namespace
}  // namespace ocpp::testing
