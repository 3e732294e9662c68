// The central-system link against a real OCPP 1.6 central system (ocpp-rpc in strict mode,
// tests/peers/ocpp/central_system.js) on 127.0.0.1.

#include "net_ocppws/NodePeer.hpp"
#include "ocpp16_link/LinkFakes.hpp"

#include "ocpp/ocpp16/model/BootNotificationRequest.hpp"
#include "ocpp/ocpp16/model/BootNotificationResponse.hpp"
#include "ocpp/ocpp16/model/DataTransferRequest.hpp"
#include "ocpp/ocpp16/model/Error.hpp"
#include "ocpp/ocpp16/model/HeartbeatRequest.hpp"
#include "ocpp/ocpp16/model/ResetRequest.hpp"
#include "ocpp/ocpp16/model/ResetResponse.hpp"
#include "ocpp/ocpp16/client/Rindael.hpp"
#include "security/support/TestPki.hpp"
#include "support/ProcessLogFile.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/taskmanagement/TaskManager.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace ocpp;
using namespace ocpp::testing;
using net::testing::NodePeer;

namespace {

// Collects what a deferred delivers, value or failure alike, so a test can poll done() while the
// loop runs and then read the first entry.
struct Outcome {
    framework::Deferred d;
    std::vector<std::any> values;
    Outcome() {
        // The callback keeps a pointer to this object, so an Outcome must stay where it was built
        // and outlive the delivery. It returns an empty value, so a failure counts as handled
        // here.
        d.addBoth([this](std::any v) {
            values.push_back(v);
            return std::any();
        });
    }
    bool done() const { return !values.empty(); }
    // Throws std::bad_any_cast if a failure came instead of a record, and std::out_of_range if
    // nothing came yet, so wait for done() first.
    MessagePtr record() const { return std::any_cast<MessagePtr>(values.at(0)); }
    framework::Failure failure() const { return std::any_cast<framework::Failure>(values.at(0)); }
};

MessagePtr bootNotification() {
    auto boot = std::make_shared<BootNotificationRequest>();
    boot->chargePointVendor() = "Zarvel";
    boot->chargePointModel() = "DC150";
    boot->chargePointSerialNumber() = "0042";
    return boot;
}

// Runs the link on a real event loop against a peer process. A test sets the configuration, starts
// the peer, calls connect() and then lets waitFor() turn the loop until the expected state shows.
class CentralSystem : public ::testing::Test {
  protected:
    CentralSystem() {
        environment.reactor = &loop;
        environment.taskManager = &taskManager;
        controller.configuration.identity = "CP 1";
        // The retry tests count on this one-second delay: they wait for a second login or measure
        // the gap between attempts.
        controller.configuration.reConnect = 1;
        controller.configuration.maxBoot = 1;
        controller.configuration.boot = 5;
        controller.log->addHandler(capture);
        // With the first boot marked as done, an opened connection goes straight on to
        // CS_AVAILABLE, which connected() relies on.
        protocolClient.firstBootDone = true;
    }
    ~CentralSystem() override {
        // The link goes first, while the loop, the controller and the router it was given still
        // exist.
        link.reset();
        // The condition never holds, so the loop runs for the full 0.2 seconds and work left over
        // from closing the link can finish. The log handler is removed only after that.
        loop.runUntil([] { return false; }, 0.2);
        controller.log->removeHandler(capture);
    }

    std::unique_ptr<NodePeer> startCentralSystem(
        nlohmann::json options = nlohmann::json::object()) {
        // The first one picks a free port; a restarted one takes the same port again.
        options["port"] = port;
        auto peer = std::make_unique<NodePeer>("ocpp/central_system.js", options);
        // Kept for connect(), which builds the address from it, and for a later restart on the
        // same port.
        port = peer->port();
        return peer;
    }
    // Builds the link as the controller does and opens it with the internet status.
    Rindael& connect(const std::string& scheme = "ws", const std::string& host = "127.0.0.1") {
        // Needs the port of a running peer, so startCentralSystem() has to come before connect();
        // until then port is 0.
        controller.configuration.CsAddress =
            scheme + "://" + host + ":" + std::to_string(port) + "/ocpp";
        // The identity "CP 1" holds a space, so it must survive being put into a URL; the boot
        // test checks that the peer reads it back unchanged.
        link = std::make_unique<Rindael>(
            Rindael::formServerURL(controller.configuration.CsAddress,
                                   controller.configuration.identity, "SN"),
            controller, environment, router);
        // The channel must exist before the internet status arrives, since that status is what
        // opens the connection. Opening finishes later on the loop, so callers wait for
        // connected().
        link->startNetworkChannel(protocolClient);
        link->handleInternetConnectionStatus({});
        return *link;
    }
    // Turns the loop until the condition holds or the seconds run out. The result says which, so a
    // test asserts it before reading what it waited for.
    bool waitFor(const std::function<bool()>& done, double seconds = 8.0) {
        return loop.runUntil(done, seconds);
    }
    bool connected() { return link && link->centralSystemAvailable; }

    framework::Loop loop;
    framework::TaskManager taskManager{loop, "TEST"};
    framework::Router router{loop};
    framework::TaskPtr mail = framework::Task::create(loop, router.getMailProcessorLoop(), "mail");
    framework::Environment environment;
    FakeController controller;
    FakeProtocolClient protocolClient{controller.queue};
    std::shared_ptr<LineCapture> capture = std::make_shared<LineCapture>();
    unsigned short port = 0;
    // Declared last so that it would be destroyed before the members it works with, even without
    // the explicit reset in the destructor.
    std::unique_ptr<Rindael> link;
};

}  // namespace

TEST_F(CentralSystem, BootNotificationOverOcpp16WithUtf8Credentials) {
    controller.configuration.AuthorizationKey = "s3cret:key";
    // These are the bytes of the key above in hexadecimal. The 3a in the middle is its colon: in
    // Basic credentials only the first colon separates user and password, so one inside the
    // password must arrive intact.
    auto cs = startCentralSystem({{"passwordHex", "732903e6f14aaf48bbda"}});
    connect();
    ASSERT_TRUE(waitFor([&] { return connected(); })) << cs->process().output();
    const auto auth = cs->events("auth").at(0);
    EXPECT_EQ(auth["identity"], "CP 1");
    EXPECT_EQ(auth["endpoint"], "/ocpp");
    EXPECT_EQ(auth["protocols"], nlohmann::json::array({"ocpp1.6"}));
    // The peer is another process, so its event can reach the test later than the link's own
    // connected state; hence a wait instead of a direct check.
    ASSERT_TRUE(waitFor([&] { return cs->count("client") == 1; }));
    EXPECT_EQ(cs->events("client").at(0)["protocol"], "ocpp1.6");
    EXPECT_TRUE(capture->contains("*** CONNECTED ***"));
    // The parentheses around the vector keep the macro from splitting its braces at the comma.
    EXPECT_EQ(controller.requestedStates, (std::vector<std::string>{"OCPP_READY", "CS_AVAILABLE"}));

    Outcome boot;
    link->sendMsg(bootNotification(), boot.d);
    ASSERT_TRUE(waitFor([&] { return boot.done(); }));
    auto* response = dynamic_cast<BootNotificationResponse*>(boot.record().get());
    ASSERT_NE(response, nullptr);
    EXPECT_EQ(response->status().json(), "Accepted");
    EXPECT_EQ(response->interval().json(), 300);
    const auto call = cs->events("call").at(0);
    EXPECT_EQ(call["method"], "BootNotification");
    // The serial number has to arrive as text: as a number it would lose its leading zeros.
    EXPECT_EQ(call["params"]["chargePointSerialNumber"], "0042");
    EXPECT_EQ(cs->count("invalid"), 0u);
    // Looks for the first part of the key only, so a log line that shows just a piece of it fails
    // too.
    EXPECT_FALSE(capture->contains("s3cret"));
}

TEST_F(CentralSystem, HexadecimalKeyTravelsAsItsBytes) {
    // Ten hexadecimal digits in mixed case stand for five bytes. 00 and FF are among them, so
    // treating the key as ordinary text would not give the same password.
    controller.configuration.AuthorizationKey = "00FF10ab7E";
    controller.configuration.KeyInterpretation = "hexadecimal";
    auto cs = startCentralSystem({{"passwordHex", "00ff10ab7e"}});
    connect();
    ASSERT_TRUE(waitFor([&] { return connected(); })) << cs->process().output();
    EXPECT_EQ(cs->events("auth").at(0)["passwordHex"], "00ff10ab7e");
}

TEST_F(CentralSystem, WrongCredentialsAreRefusedAndRetried) {
    controller.configuration.AuthorizationKey = "wrong";
    auto cs = startCentralSystem({{"passwordHex", "00"}});
    connect();
    // The second login attempt proves the retry; the first alone would only show the refusal.
    ASSERT_TRUE(waitFor([&] { return cs->count("auth") >= 2; }));
    EXPECT_FALSE(connected());
    EXPECT_EQ(cs->count("client"), 0u);
}

TEST_F(CentralSystem, CallErrorArrivesAsErrorRecord) {
    auto cs = startCentralSystem({{"errors", {{"DataTransfer", "NotSupported"}}}});
    connect();
    ASSERT_TRUE(waitFor([&] { return connected(); }));
    auto transfer = std::make_shared<DataTransferRequest>();
    transfer->vendorId() = "Zarvel";
    transfer->messageId() = "Receipt";
    Outcome outcome;
    link->sendMsg(transfer, outcome.d);
    ASSERT_TRUE(waitFor([&] { return outcome.done(); }));
    // A CALLERROR reaches the caller as a value holding an Error record, not as a failure.
    // record() would throw if it came as a failure.
    auto* error = dynamic_cast<Error*>(outcome.record().get());
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->ErrorCode().json(), "NotSupported");
    EXPECT_EQ(error->ErrorDescription().json(), "DataTransfer refused by the test central system");
    // An error answer ends the request just as a result does, otherwise the calls behind it would
    // wait for good.
    EXPECT_FALSE(link->msgRequestRunning);
}

// A central system that leaves one kind of call unanswered: the call times out, the link
// answers its ping and stays, and the call behind goes.
TEST_F(CentralSystem, ASilentCallTimesOutAndTheLinkThatAnswersItsPingStays) {
    auto cs = startCentralSystem({{"silent", {"Heartbeat"}}});
    connect();
    ASSERT_TRUE(waitFor([&] { return connected(); }));
    // Set on the live protocol object after connecting and before the first call, so that the
    // heartbeat already runs with the short limit.
    link->networkProtocol->requestTimeout = 1.0;
    Outcome heartbeat, waiting;
    // The heartbeat takes the wire and the boot notification waits behind it, so the second can
    // only go out once the first has timed out.
    link->sendMsg(std::make_shared<HeartbeatRequest>(), heartbeat.d);
    link->sendMsg(bootNotification(), waiting.d);
    const double sent = loop.monotonic();
    ASSERT_TRUE(waitFor([&] { return heartbeat.done(); }));
    EXPECT_NEAR(loop.monotonic() - sent, 1.0, 0.3);
    EXPECT_EQ(heartbeat.failure().what(), OcppJsonProtocol::ERROR_REQUEST_TIMEOUT);
    ASSERT_TRUE(waitFor([&] { return waiting.done(); }));
    EXPECT_NE(dynamic_cast<BootNotificationResponse*>(waiting.record().get()), nullptr);
    EXPECT_TRUE(link->centralSystemAvailable);
    // One client and no disconnect mean that the boot answer came over the same connection, not
    // over a new one.
    EXPECT_EQ(cs->count("client"), 1u);
    EXPECT_EQ(cs->count("disconnect"), 0u);
}

TEST_F(CentralSystem, KilledCentralSystemIsReconnectedAtTheConfiguredDelay) {
    auto cs = startCentralSystem();
    connect();
    ASSERT_TRUE(waitFor([&] { return connected(); }));
    cs.reset();  // SIGKILL
    ASSERT_TRUE(waitFor([&] { return !connected(); }));
    // Attempts made up to here are the baseline, so only those after the loss are timed.
    const unsigned before = link->factory->connectionAttempts();
    std::vector<double> attempts;
    waitFor(
        [&] {
            // Adds one time stamp for each new attempt. With a baseline of 1, a count of 2 stores
            // the first stamp, and the next is stored only when the count reaches 3.
            if (link->factory->connectionAttempts() > before + attempts.size())
                attempts.push_back(loop.monotonic());
            return attempts.size() == 3;
        },
        6.0);
    // The result of the wait above is not used; this check reports a run that ended with too few
    // attempts.
    ASSERT_EQ(attempts.size(), 3u);
    EXPECT_NEAR(attempts[1] - attempts[0], 1.0, 0.3);
    EXPECT_NEAR(attempts[2] - attempts[1], 1.0, 0.3);
    // Takes the same port again, so the link's unchanged address leads to the new process.
    auto again = startCentralSystem();
    ASSERT_TRUE(waitFor([&] { return connected() && again->count("client") == 1; }, 4.0));
}

TEST_F(CentralSystem, CentralSystemRequestsReachTheirHandler) {
    // Handlers are looked up by the address of the request class's kClass. Only Reset gets one
    // here, so the UnlockConnector call below is answered with NotImplemented.
    controller.handlers[&ResetRequest::kClass] = [](MessagePtr request) {
        auto response = std::make_shared<ResetResponse>();
        response->status() =
            dynamic_cast<ResetRequest&>(*request).type().json() == "Soft" ? "Accepted" : "Rejected";
        return framework::succeed(MessagePtr(response));
    };
    auto cs = startCentralSystem();
    connect();
    ASSERT_TRUE(waitFor([&] { return connected(); }));
    ASSERT_TRUE(waitFor([&] { return cs->count("client") == 1; }));
    cs->command({{"cmd", "call"}, {"method", "Reset"}, {"params", {{"type", "Soft"}}}});
    cs->command({{"cmd", "call"}, {"method", "UnlockConnector"}, {"params", {{"connectorId", 1}}}});
    // One call ends in a result and the other in an error, in whichever order they arrive, so the
    // sum is awaited.
    ASSERT_TRUE(waitFor([&] { return cs->count("callResult") + cs->count("callError") == 2; }));
    EXPECT_EQ(cs->events("callResult").at(0)["result"], (nlohmann::json{{"status", "Accepted"}}));
    EXPECT_EQ(cs->events("callError").at(0)["code"], "NotImplemented");
}

// The central system sends 10,000 frames the link ignores (no JSON, malformed, of an unknown
// type, answering no call), with the frame log off and on, and with it on 20 frames of about a
// megabyte: the process log keeps its boot lines and grows by little, each line cut; the link
// still answers the call that follows them.
class CentralSystemFlood : public CentralSystem, public ::testing::WithParamInterface<bool> {};

TEST_P(CentralSystemFlood, TenThousandIgnoredFramesLeaveTheProcessLogItsHistory) {
    const bool frameLog = GetParam();
    controller.handlers[&ResetRequest::kClass] = [](MessagePtr) {
        auto response = std::make_shared<ResetResponse>();
        response->status() = "Accepted";
        return framework::succeed(MessagePtr(response));
    };
    controller.debug = frameLog;
    // Sent in turn, so each of the four texts goes out 2,500 times. The last is a result whose
    // long id matches no call.
    const std::vector<std::string> ignored = {"not json", "{}", "[9,\"x\",{}]",
                                              "[3,\"" + std::string(100, '7') + "\",{}]"};
    testsupport::ProcessLogFile log(loop);
    auto cs = startCentralSystem();
    connect();
    ASSERT_TRUE(waitFor([&] { return connected() && cs->count("client") == 1; }));
    // Twenty frames of a million characters come to about 20 MB, so writing them out in full would
    // break the growth limit below many times over.
    if (frameLog)
        for (int n = 0; n < 20; ++n)
            cs->command({{"cmd", "send"},
                         {"text", "[3,\"big" + std::to_string(n) + "\",{\"data\":\"" +
                                      std::string(1000 * 1000, 'x') + "\"}]"}});
    for (int n = 0; n < 10000; ++n)
        cs->command({{"cmd", "send"}, {"text", ignored[static_cast<std::size_t>(n) % ignored.size()]}});
    // Frames on one connection arrive in order, so the answer to this call shows that the link has
    // got through the flood before the log is read.
    cs->command({{"cmd", "call"}, {"method", "Reset"}, {"params", {{"type", "Soft"}}}});
    ASSERT_TRUE(waitFor([&] { return cs->count("callResult") == 1; }, 60.0))
        << cs->process().output().substr(0, 2000);
    const std::string text = log.text();
    EXPECT_TRUE(log.keepsBoot());
    EXPECT_LT(log.grown(), 256u * 1024) << log.grown();
    EXPECT_LT(testsupport::ProcessLogFile::longestLine(text), 4096u);
    EXPECT_LE(testsupport::ProcessLogFile::countOf(text, "MALFORMED FRAME IGNORED"), 5u);
    EXPECT_GE(testsupport::ProcessLogFile::countOf(text, "FRAME OF UNKNOWN TYPE IGNORED"), 1u);
    if (frameLog) {
        // Each big frame is logged once by its start, while the line length check above proves
        // that the rest was cut.
        EXPECT_EQ(testsupport::ProcessLogFile::countOf(text, "[3,\"big"), 20u);
    }
    // The connection's end sums up what was held back.
    link.reset();
    loop.runUntil([] { return false; }, 0.2);
    // One of the four texts falls under this message, 2,500 frames in all: five written in full
    // leave 2,495 for the summary line.
    EXPECT_EQ(testsupport::ProcessLogFile::countOf(
                  log.text(), "!!! OCPP-J: MALFORMED FRAME IGNORED from 127.0.0.1:" +
                                  std::to_string(port) + ": ... 2,495 more"),
              1u)
        << log.text().substr(0, 3000);
    EXPECT_LT(log.grown(), 256u * 1024) << log.grown();
}

INSTANTIATE_TEST_SUITE_P(FrameLog, CentralSystemFlood, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             // Gives the two runs the readable suffixes On and Off instead of an
                             // index.
                             return info.param ? "On" : "Off";
                         });

// Adds a private certificate authority and a server certificate for TLS. The certificate names
// only localhost, so these tests connect to that name and not to 127.0.0.1.
class SecureCentralSystem : public CentralSystem {
  protected:
    void SetUp() override {
        pki = std::make_unique<security::testing::TestPki>(tmp.path());
        ca = pki->makeCa({.commonName = "Central System Root"});
        cert = pki->makeLeaf({.commonName = "localhost", .dnsNames = {"localhost"}}, ca);
        // Points the default trust store at paths this fixture never creates, so only the roots a
        // test gives the controller can decide whether the peer is trusted. This must happen
        // before the link is built.
        setenv("SSL_CERT_FILE", (tmp.path() / "none.pem").c_str(), 1);
        setenv("SSL_CERT_DIR", (tmp.path() / "none").c_str(), 1);
    }
    void TearDown() override {
        // Environment variables belong to the whole process and would otherwise reach the tests
        // that run after this one.
        unsetenv("SSL_CERT_FILE");
        unsetenv("SSL_CERT_DIR");
    }
    nlohmann::json tlsOptions() {
        return {{"tls", {{"cert", cert.certFile.string()}, {"key", cert.keyFile.string()}}}};
    }
    // Declared before pki, which works in this directory, so the directory is also removed after
    // it.
    security::testing::TempDir tmp;
    std::unique_ptr<security::testing::TestPki> pki;
    security::testing::IssuedCertificate ca, cert;
};

TEST_F(SecureCentralSystem, StrongTlsWithTheCentralSystemRoot) {
    controller.configuration.strongTLS = true;
    controller.roots = {security::X509Certificate::fromPem(ca.certPem)};
    auto cs = startCentralSystem(tlsOptions());
    connect("wss", "localhost");
    ASSERT_TRUE(waitFor([&] { return connected(); })) << cs->process().output();
    Outcome boot;
    link->sendMsg(bootNotification(), boot.d);
    ASSERT_TRUE(waitFor([&] { return boot.done(); }));
    EXPECT_NE(dynamic_cast<BootNotificationResponse*>(boot.record().get()), nullptr);
    EXPECT_TRUE(capture->contains("    [~] Set RED/CRA compliant SSL context."));
}

TEST_F(SecureCentralSystem, UntrustedCentralSystemIsRefused) {
    // Neither the platform's (empty here) authorities nor another root trust the test CA.
    controller.configuration.strongTLS = true;
    controller.roots = {
        security::X509Certificate::fromPem(pki->makeCa({.commonName = "Other"}).certPem)};
    auto cs = startCentralSystem(tlsOptions());
    connect("wss", "localhost");
    // The refusal is read at the peer, which reports the broken handshake. Without a handshake no
    // HTTP request follows, so no login may be seen either.
    ASSERT_TRUE(waitFor([&] { return cs->count("tlsError") >= 1; }));
    EXPECT_FALSE(connected());
    EXPECT_EQ(cs->count("auth"), 0u);
}
