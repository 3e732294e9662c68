/*
 * Drives the link against fakes to check how it queues requests, reacts to errors and timeouts,
 * and follows a connection as it opens and drops. A test passes messages to sendMsg(); the fake
 * network records each one with its deferred, and the test answers or fails it by its position,
 * which makes the link send the next waiting one. Connection tests call onOpen() and onClose() on
 * a protocol, or the link's own handlers, and then compare the recorded calls, requested states
 * and log lines. Effects of an answer are checked right after it, without running the loop.
 */
#include "ocpp16_link/RindaelFixture.hpp"

#include "ocpp/ocpp16/client/BasicAuthenticationHeader.hpp"
#include "ocpp/ocpp16/model/AuthorizeRequest.hpp"
#include "ocpp/ocpp16/model/HeartbeatRequest.hpp"
#include "ocpp/ocpp16/model/HeartbeatResponse.hpp"
#include "ocpp/ocpp16/client/RindaelError.hpp"

using namespace ocpp;
using namespace ocpp::testing;

namespace {

// One caller's request and what its deferred result received.
struct Caller {
    MessagePtr message = std::make_shared<HeartbeatRequest>();
    framework::Deferred d;
    std::vector<std::any> outcomes;
    // The callback points back to this object, so a Caller must not be copied or moved once built;
    // the tests pass pointers instead.
    Caller() {
        d.addBoth([this](std::any v) {
            outcomes.push_back(v);
            return std::any();
        });
    }
    // True only for exactly one outcome that is no failure. The pointer form of any_cast gives
    // null on another type instead of throwing.
    bool gotValue() const {
        return outcomes.size() == 1 && std::any_cast<framework::Failure>(&outcomes[0]) == nullptr;
    }
    MessagePtr value() const { return std::any_cast<MessagePtr>(outcomes.at(0)); }
    framework::Failure failure() const { return std::any_cast<framework::Failure>(outcomes.at(0)); }
};

class RindaelChannel : public RindaelFixture {
  protected:
    void SetUp() override {
        make();
        link->startNetworkChannel(protocolClient);
        // Can be fetched only once startNetworkChannel() has run. The pointer belongs to this
        // link, so a test that makes a new one must fetch it again before using it.
        network = &fakeNetwork();
    }
    MessagePtr response() { return std::make_shared<HeartbeatResponse>(); }
    // The index counts requests in the order they went out. The link reacts before this returns,
    // so sends may already hold the next request afterwards.
    void answer(std::size_t i, MessagePtr value) { network->sends.at(i).second.callback(value); }
    void fail(std::size_t i, framework::Failure f) { network->sends.at(i).second.errback(f); }
    // The link tells a timeout from other failures by this text: the same exception type with "bad
    // payload" goes to the caller as an ordinary failure.
    framework::Failure timeout() {
        return framework::Failure(
            std::runtime_error(std::string(OcppJsonProtocol::ERROR_REQUEST_TIMEOUT)));
    }
    FakeOcppJson* network = nullptr;
};

}  // namespace

TEST_F(RindaelChannel, IdleChannelSendsAtOnce) {
    Caller a;
    EXPECT_TRUE(link->sendMsg(a.message, a.d));
    ASSERT_EQ(network->sends.size(), 1u);
    EXPECT_EQ(network->sends[0].first, a.message);
    // Stays set until the answer comes, and this is what makes later requests wait.
    EXPECT_TRUE(link->msgRequestRunning);
}

TEST_F(RindaelChannel, OneRequestOnTheWireTheOthersInCallOrder) {
    Caller first, a, b, c;
    link->sendMsg(first.message, first.d);
    // These are accepted but only queued: sendMsg() returns true for a waiting request as well.
    for (Caller* x : {&a, &b, &c}) EXPECT_TRUE(link->sendMsg(x->message, x->d));
    EXPECT_EQ(network->sends.size(), 1u);
    EXPECT_EQ(link->_msgQueue.size(), 3u);
    std::size_t i = 0;
    for (Caller* x : {&first, &a, &b, &c}) {
        // Before answer i exactly i + 1 requests are out: one at the start, and each answer
        // releases one more. After the fourth answer the queue is empty and the count stays at 4.
        ASSERT_EQ(network->sends.size(), i + 1);
        EXPECT_EQ(network->sends[i].first, x->message);
        auto r = response();
        answer(i, r);
        EXPECT_TRUE(x->gotValue());
        EXPECT_EQ(x->value(), r);
        ++i;
    }
    EXPECT_EQ(network->sends.size(), 4u);
    EXPECT_FALSE(link->msgRequestRunning);
    // No connection was opened in this test; the answers alone make the central system count as
    // available.
    EXPECT_TRUE(link->centralSystemAvailable);
}

TEST_F(RindaelChannel, WaitingEntrySentFirstWhenNothingRuns) {
    Caller old, fresh;
    // Puts an entry straight into the queue to get a state with something waiting and nothing
    // running. The new request then has to line up behind it.
    link->_msgQueue.push_front({old.message, old.d, {}});
    link->sendMsg(fresh.message, fresh.d);
    ASSERT_EQ(network->sends.size(), 1u);
    EXPECT_EQ(network->sends[0].first, old.message);
    ASSERT_EQ(link->_msgQueue.size(), 1u);
    EXPECT_EQ(link->_msgQueue.back().reqMsg, fresh.message);
}

TEST_F(RindaelChannel, OtherVersionsSendEverythingAtOnce) {
    // The queue and the running flag apply only to the version the fixture sets up; under this one
    // requests go straight out and may be answered in any order.
    controller.version = "VERSION_15_SOAP";
    Caller a, b;
    link->sendMsg(a.message, a.d);
    link->sendMsg(b.message, b.d);
    EXPECT_EQ(network->sends.size(), 2u);
    EXPECT_TRUE(link->_msgQueue.empty());
    EXPECT_FALSE(link->msgRequestRunning);
    answer(1, response());
    EXPECT_FALSE(link->msgRequestRunning);
}

TEST_F(RindaelChannel, FromQueueSendsEvenWhileARequestRuns) {
    Caller a, b;
    link->sendMsg(a.message, a.d);
    // The third argument marks a request as coming from the queue. It skips the check for a
    // running one, otherwise it would be queued again.
    link->sendMsg(b.message, b.d, true);
    EXPECT_EQ(network->sends.size(), 2u);
    EXPECT_TRUE(link->_msgQueue.empty());
}

TEST_F(RindaelChannel, ConnectionErrorGivesTheRequestBackAndMovesOn) {
    Caller a, b;
    link->sendMsg(a.message, a.d);
    link->sendMsg(b.message, b.d);
    fail(0, framework::Failure(RindaelError("no connection")));
    EXPECT_TRUE(a.gotValue());
    // The caller gets its own request back as a value, not a failure, and can tell by that that it
    // was not answered.
    EXPECT_EQ(a.value(), a.message);
    EXPECT_FALSE(link->centralSystemAvailable);
    EXPECT_EQ(network->sends.size(), 2u);  // the next one went out at once
}

TEST_F(RindaelChannel, OtherFailuresReachTheCallerAndCountAsAnAnswer) {
    Caller a;
    link->sendMsg(a.message, a.d);
    fail(0, framework::Failure(std::runtime_error("bad payload")));
    ASSERT_EQ(a.outcomes.size(), 1u);
    EXPECT_EQ(a.failure().what(), "bad payload");
    // A failure that is neither a connection error nor a timeout still counts as a sign that the
    // central system is there.
    EXPECT_TRUE(link->centralSystemAvailable);
    EXPECT_FALSE(link->msgRequestRunning);
}

TEST_F(RindaelChannel, TimeOutFlushesTheQueueAndClosesTheConnection) {
    auto transport = std::make_shared<FakeTransport>();
    protocolClient.firstBootDone = true;
    auto protocol = connection(transport);
    protocol->onOpen();
    ASSERT_TRUE(link->centralSystemAvailable);
    // Opening the connection has already recorded calls; clearing them leaves only what the
    // timeout causes.
    controller.queue.calls.clear();
    Caller a, b, c;
    link->sendMsg(a.message, a.d);
    link->sendMsg(b.message, b.d);
    link->sendMsg(c.message, c.d);
    fail(0, timeout());
    EXPECT_EQ(a.failure().what(), OcppJsonProtocol::ERROR_REQUEST_TIMEOUT);
    for (Caller* x : {&b, &c}) {
        ASSERT_EQ(x->outcomes.size(), 1u);
        // The first request was sent and gets the timeout itself. The two behind it never went
        // out, so they get a different error that says so.
        EXPECT_TRUE(x->failure().check<RindaelError>());
        EXPECT_EQ(x->failure().what(), Rindael::ERROR_CONNECTION_ABOUT_TO_CLOSE);
    }
    EXPECT_EQ(controller.queue.count("stop"), 1u);
    EXPECT_EQ(network->sends.size(), 1u);
    EXPECT_FALSE(link->msgRequestRunning);
    EXPECT_TRUE(link->_msgQueue.empty());
    // The connection is closed so it can come back, and meanwhile it does not count.
    EXPECT_EQ(transport->closes.size(), 1u);
    EXPECT_FALSE(link->centralSystemAvailable);
    capture->lines.clear();
    // The link already counts as unavailable here, yet this close must still be logged and request
    // CS_LOST, unlike the loss of a connection that never became available.
    protocol->onClose(true, 1000, "closed");
    EXPECT_TRUE(capture->contains("!!! CONNECTION LOST TO CENTRAL SYSTEM!"));
    EXPECT_EQ(controller.requestedStates.back(), RindaelController::CS_LOST);
}

// A call the central system leaves unanswered says nothing of the link by itself: a ping does.
// Answered, the link stays and the next call goes, a driver's Authorize before the calls queued
// before it.
TEST_F(RindaelChannel, TimeOutWithAPongKeepsTheLinkAndTheAuthorizeGoesNext) {
    auto transport = std::make_shared<FakeTransport>();
    // Without a preset answer the fake keeps the ping open until the test calls the recorded
    // callback, so the state in between can be checked.
    transport->answerProbes = std::nullopt;
    protocolClient.firstBootDone = true;
    auto protocol = connection(transport);
    protocol->onOpen();
    controller.queue.calls.clear();
    Caller a, b, c;
    Caller first, second;
    // A Caller holds a heartbeat by default; these two become Authorize requests to show that they
    // overtake the others.
    first.message = std::make_shared<AuthorizeRequest>();
    second.message = std::make_shared<AuthorizeRequest>();
    link->sendMsg(a.message, a.d);
    link->sendMsg(b.message, b.d);
    link->sendMsg(first.message, first.d);
    link->sendMsg(c.message, c.d);
    link->sendMsg(second.message, second.d);
    fail(0, timeout());
    EXPECT_EQ(a.failure().what(), OcppJsonProtocol::ERROR_REQUEST_TIMEOUT);
    // While the ping waits for its pong, nothing else goes and nothing is flushed.
    EXPECT_TRUE(link->probing());
    EXPECT_TRUE(link->msgRequestRunning);
    EXPECT_EQ(network->sends.size(), 1u);
    ASSERT_EQ(transport->probes.size(), 1u);
    EXPECT_EQ(transport->probeTimeouts.at(0), 10.0);
    // Takes the callback out of the list before running it, so a ping started meanwhile would be
    // recorded afresh. True stands for a pong that came.
    std::exchange(transport->probes, {}).at(0)(true);
    EXPECT_FALSE(link->probing());
    EXPECT_EQ(protocolClient.count("linkAnswered"), 1u);
    EXPECT_TRUE(transport->closes.empty());
    EXPECT_TRUE(link->centralSystemAvailable);
    EXPECT_EQ(controller.queue.count("stop"), 0u);
    std::vector<MessagePtr> order;
    // Starts at 1 because send 0 is the call that timed out. Each answer must release exactly one
    // further request.
    for (std::size_t i = 1; i <= 4; ++i) {
        ASSERT_EQ(network->sends.size(), i + 1);
        order.push_back(network->sends.at(i).first);
        answer(i, response());
    }
    // Queued as b, first, c, second. Both Authorize requests move ahead, and within each kind the
    // order of the calls is kept.
    EXPECT_EQ(order, (std::vector<MessagePtr>{first.message, second.message, b.message, c.message}));
    EXPECT_FALSE(link->msgRequestRunning);
}

// No pong: the link is broken; the calls behind the silent one fail unsent and it is closed.
TEST_F(RindaelChannel, TimeOutWithoutAPongClosesTheLink) {
    auto transport = std::make_shared<FakeTransport>();
    transport->answerProbes = std::nullopt;
    protocolClient.firstBootDone = true;
    auto protocol = connection(transport);
    protocol->onOpen();
    Caller a, b;
    link->sendMsg(a.message, a.d);
    link->sendMsg(b.message, b.d);
    fail(0, timeout());
    ASSERT_EQ(transport->probes.size(), 1u);
    // Until the ping is decided the waiting call is neither sent nor failed.
    EXPECT_TRUE(b.outcomes.empty());
    // False stands for a ping without a pong, and only now is the waiting call given up and the
    // transport closed.
    std::exchange(transport->probes, {}).at(0)(false);
    EXPECT_EQ(b.failure().what(), Rindael::ERROR_CONNECTION_ABOUT_TO_CLOSE);
    EXPECT_EQ(transport->closes.size(), 1u);
    EXPECT_FALSE(link->centralSystemAvailable);
    EXPECT_FALSE(link->msgRequestRunning);
    EXPECT_EQ(protocolClient.count("linkAnswered"), 0u);
}

TEST_F(RindaelChannel, WaitingCallersFailOldestFirst) {
    Caller a;
    framework::Deferred b, c;
    std::vector<std::string> order;
    b.addErrback([&](framework::Failure) { order.push_back("b"); });
    c.addErrback([&](framework::Failure) { order.push_back("c"); });
    link->sendMsg(a.message, a.d);
    link->sendMsg(std::make_shared<HeartbeatRequest>(), b);
    link->sendMsg(std::make_shared<HeartbeatRequest>(), c);
    // No connection was opened, so there is no ping to wait for and the waiting calls fail before
    // this returns.
    fail(0, timeout());
    EXPECT_EQ(order, (std::vector<std::string>{"b", "c"}));
}

TEST_F(RindaelChannel, WithoutNetworkObjectRequestsComeBackUnanswered) {
    link->networkProtocol.reset();
    Caller a, b;
    link->sendMsg(a.message, a.d);
    link->sendMsg(b.message, b.d);
    // The requests are given back by way of the loop, so it has to run once before the results are
    // read.
    loop.runReady();
    EXPECT_EQ(a.value(), a.message);
    EXPECT_EQ(b.value(), b.message);
    // Had the flag stayed set, every later request would only be queued.
    EXPECT_FALSE(link->msgRequestRunning);
}

TEST_F(RindaelChannel, FirstConnectionBeforeTheFirstBoot) {
    auto protocol = connection();
    protocol->onOpen();
    EXPECT_EQ(network->client, protocol);
    // Before the first boot an opened connection only starts the boot and the queue. The link is
    // not yet reported as available.
    EXPECT_EQ(protocolClient.calls, std::vector<std::string>{"boot"});
    EXPECT_EQ(controller.queue.calls, std::vector<std::string>{"start"});
    EXPECT_FALSE(capture->contains("*** CONNECTED ***"));
    EXPECT_TRUE(controller.requestedStates.empty());
    // Delivers pending messages first, so that the empty list proves none was sent and not merely
    // that none had arrived.
    deliver();
    EXPECT_TRUE(established.empty());
}

TEST_F(RindaelChannel, ConnectionAfterTheFirstBoot) {
    protocolClient.firstBootDone = true;
    // Set by hand to show that a successful connection confirms changed parameters and clears the
    // flag.
    link->bConnectionParameterChanged = true;
    connection()->onOpen();
    EXPECT_TRUE(capture->contains("*** CONNECTED ***"));
    EXPECT_TRUE(link->centralSystemAvailable);
    EXPECT_FALSE(link->bConnectionParameterChanged);
    EXPECT_EQ(controller.requestedStates, std::vector<std::string>{"CS_AVAILABLE"});
    EXPECT_EQ(protocolClient.calls, (std::vector<std::string>{"boot", "sendRequests"}));
    EXPECT_EQ(controller.queue.calls, (std::vector<std::string>{"start", "reDispatch"}));
    deliver();
    EXPECT_EQ(established, std::vector<std::string>{"Rindael"});
    // Again while available: only the first two steps.
    capture->lines.clear();
    connection()->onOpen();
    EXPECT_FALSE(capture->contains("*** CONNECTED ***"));
    EXPECT_EQ(controller.requestedStates.size(), 1u);
    EXPECT_EQ(controller.queue.calls, (std::vector<std::string>{"start", "reDispatch", "start"}));
}

TEST_F(RindaelChannel, ReconnectionAttemptThenLoss) {
    protocolClient.firstBootDone = true;
    auto protocol = connection();
    // True marks this as an attempt to reconnect, so the loss that follows is logged as a failed
    // attempt with the time to the next try and not as a lost connection.
    link->connectionMadeCentralSystem(protocol, true);
    EXPECT_TRUE(link->bOngoingReconnection);
    EXPECT_TRUE(link->centralSystemAvailable);
    EXPECT_TRUE(capture->contains("***   TRYING TO RECONNECT NOW   ***"));
    link->connectionLostCentralSystem(protocol, "refused");
    EXPECT_TRUE(capture->contains("!!!   RE-CONNECT FAILED, NEXT TRY IN 30.0s  !!!"));
    EXPECT_FALSE(link->bOngoingReconnection);
    EXPECT_FALSE(capture->contains("!!! CONNECTION LOST TO CENTRAL SYSTEM!"));
    link->connectionMadeCentralSystem(connection(), false);
    EXPECT_TRUE(capture->contains("*** CONNECTED ***"));
}

TEST_F(RindaelChannel, LossWhileAvailable) {
    protocolClient.firstBootDone = true;
    auto protocol = connection();
    protocol->onOpen();
    capture->lines.clear();
    controller.queue.calls.clear();
    protocolClient.calls.clear();
    // No close code and an unclean end, as when the network drops without a WebSocket close
    // handshake.
    protocol->onClose(false, std::nullopt, "connection reset by peer");
    // Compares the whole list, so an extra line or another order fails too; the reason has to come
    // before the general message.
    EXPECT_EQ(capture->lines, (std::vector<std::string>{
                                  "!!! OCPP CONTROLLER LOST CONNECTION: connection reset by peer",
                                  "!!! CONNECTION LOST TO CENTRAL SYSTEM!"}));
    EXPECT_EQ(controller.requestedStates.back(), "CS_LOST");
    EXPECT_FALSE(link->centralSystemAvailable);
    EXPECT_EQ(controller.queue.calls, std::vector<std::string>{"stop"});
    EXPECT_EQ(protocolClient.calls, std::vector<std::string>{"shutdown"});
}

TEST_F(RindaelChannel, LossWhileNotAvailableLogsNothing) {
    auto protocol = connection();
    capture->lines.clear();
    link->connectionLostCentralSystem(protocol);
    EXPECT_TRUE(capture->lines.empty());
    // Queue and protocol client are stopped even if the link was never available; only the log
    // lines and the state request depend on that.
    EXPECT_EQ(controller.queue.calls, std::vector<std::string>{"stop"});
    EXPECT_EQ(protocolClient.calls, std::vector<std::string>{"shutdown"});
    EXPECT_TRUE(controller.requestedStates.empty());
}

TEST_F(RindaelChannel, FailedAttemptWithNewCredentialsRestoresTheOldOnes) {
    controller.configuration.AuthorizationKey = "old-key";
    // The link is built again so that its headers come from the old key, which the test needs as
    // its starting point.
    make();
    link->startNetworkChannel(protocolClient);
    const auto oldHeaders = link->factory->headers();
    controller.configuration.AuthorizationKey = "new-key";
    link->applyNewBasicAuthParameter();
    ASSERT_TRUE(link->bConnectionParameterChanged);
    capture->lines.clear();
    // While changed parameters are unconfirmed, a lost connection is taken as their rejection and
    // the previous ones return.
    link->connectionLostCentralSystem(connection(), "401");
    EXPECT_TRUE(capture->contains(
        "!!! RECONNECT WITH NEW CONNECTION PARAMETER FAILED, RESET TO OLD PARAMETER !!!"));
    EXPECT_EQ(controller.configuration.AuthorizationKey, "old-key");
    EXPECT_EQ(controller.configuration.identity, "CP-1");
    EXPECT_EQ(link->factory->headers(), oldHeaders);
    // The failed set is the backup now, and the restored one waits for confirmation.
    EXPECT_EQ(link->backUpConnectionParameter.at("headers"),
              base64EncodeBasicAuthenticationHeader(*controller.log, "CP-1", "new-key").first);
    EXPECT_TRUE(link->bConnectionParameterChanged);
}

TEST_F(RindaelChannel, FailedAttemptWithoutBackupOnlyResetsTheFlag) {
    // Sets the flag without going through applyNewBasicAuthParameter(), so there are no earlier
    // parameters to return to.
    link->bConnectionParameterChanged = true;
    link->connectionLostCentralSystem(connection(), "401");
    EXPECT_TRUE(capture->contains(
        "!!! RECONNECT WITH NEW CONNECTION PARAMETER FAILED, RESET TO OLD PARAMETER !!!"));
    EXPECT_FALSE(link->bConnectionParameterChanged);
    // With no backup, nothing may be written to the configuration, although the log line is the
    // same as for a real reset.
    EXPECT_TRUE(controller.configuration.entries.empty());
}
