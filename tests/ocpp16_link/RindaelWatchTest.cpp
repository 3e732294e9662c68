/*
 * Drives a started link with router messages and virtual time and checks when it opens, retries or
 * asks for an internet reset. Settings go in first, then started() builds the link and starts its
 * channel, and only then are messages sent. Sent messages wait in the router until the loop runs,
 * which is why deliver() follows them. The peer never completes a handshake, so an opened link
 * stays in the connecting state throughout.
 */
#include "ocpp16_link/RindaelFixture.hpp"
#include "ocpp16_link/SilentPeer.hpp"

#include "security/Nimbrel.hpp"
#include "security/support/TestPki.hpp"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "net/TlsClientContext.hpp"

#include <boost/asio/ssl/context.hpp>

using namespace ocpp;
using namespace ocpp::testing;

namespace {

// The link connects to a central system of the test's own that never answers, so no
// connection outcome (a refusal, a name lookup failing) can log between two checks.
class RindaelWatch : public RindaelFixture {
  protected:
    // The peer is a member of this class and is gone before the base destructor runs. Dropping the
    // link and draining the loop here ends its tasks while the peer still listens; the base then
    // finds no link left.
    ~RindaelWatch() override {
        link.reset();
        loop.runReady();
    }
    std::string url(const std::string& scheme = "ws", const std::string& host = "127.0.0.1",
                    const std::string& path = "/ocpp/CP-1") const {
        return scheme + "://" + host + ":" + std::to_string(peer.port()) + path;
    }
    Rindael& started() { return started(url()); }
    Rindael& started(const std::string& serverUrl) {
        make(serverUrl);
        link->startNetworkChannel(protocolClient);
        return *link;
    }
    void internetUp() {
        router.send(InternetConnectionStatusMsg{});
        deliver();
    }

    SilentPeer peer;
};

// The OpenSSL getters used here lend their pointers, so nothing is freed. The count covers
// whatever the store has loaded, not just the roots a test supplied.
int trustedCount(const Rindael& link) {
    SSL_CTX* ctx = link.tlsManager->getCertifiedSSLContext()->context().native_handle();
    return sk_X509_OBJECT_num(X509_STORE_get0_objects(SSL_CTX_get_cert_store(ctx)));
}

}  // namespace

TEST_F(RindaelWatch, FirstInternetStatusOpensTheLinkOnce) {
    started();
    internetUp();
    EXPECT_EQ(controller.state, RindaelController::READY);
    EXPECT_TRUE(link->factory->isConnecting());
    EXPECT_TRUE(link->linkOpened());
    const auto manager = link->tlsManager;
    capture->lines.clear();
    // The second status finds the controller in READY, so it is ignored: no new log line and still
    // a single state request.
    internetUp();
    EXPECT_EQ(link->tlsManager, manager);
    EXPECT_TRUE(capture->lines.empty());
    EXPECT_EQ(controller.requestedStates, std::vector<std::string>{"OCPP_READY"});
}

TEST_F(RindaelWatch, InternetStatusOutsideInitChangesNothing) {
    started();
    // The controller's state alone decides. This link has never been opened, yet the status does
    // not open it.
    controller.state = "CS_RUNNING";
    capture->lines.clear();
    internetUp();
    EXPECT_FALSE(link->factory->isConnecting());
    EXPECT_TRUE(capture->lines.empty());
}

TEST_F(RindaelWatch, PlainUrlLogsOnlyTheAddress) {
    // The log shows this configured address, which lacks the identity, while the link itself
    // connects to the full URL given to started().
    controller.configuration.CsAddress = url("ws", "127.0.0.1", "/ocpp");
    started();
    capture->lines.clear();
    internetUp();
    EXPECT_EQ(capture->lines, std::vector<std::string>{"*** CONNECTING TO CS ADDRESS " +
                                                       url("ws", "127.0.0.1", "/ocpp") + " ***"});
    EXPECT_TRUE(link->factory->isConnecting());
    EXPECT_EQ(link->tlsManager, nullptr);  // no trust store read for a plain link
}

TEST_F(RindaelWatch, SecureUrlWithoutStrongTlsUsesTheDefaultContext) {
    started(url("wss", "localhost"));
    capture->lines.clear();
    internetUp();
    EXPECT_TRUE(capture->contains("    [~] SECURE CONNECTION WITH TLS over WEBSOCKET"));
    EXPECT_FALSE(capture->contains("    [~] Set RED/CRA compliant SSL context."));
    EXPECT_FALSE(link->tlsManager->isStrong());
    // The host name is taken from the link's URL without scheme, port or path.
    EXPECT_EQ(link->tlsManager->hostname(), "localhost");
}

TEST_F(RindaelWatch, StrongTlsWithoutRootsKeepsThePlatformAuthorities) {
    controller.configuration.strongTLS = true;
    started(url("wss", "localhost"));
    capture->lines.clear();
    internetUp();
    // The list is compared whole, so order counts. The first line shows the fake's default address
    // because only the link's URL was changed; the SNI name follows that URL.
    EXPECT_EQ(capture->lines,
              (std::vector<std::string>{"*** CONNECTING TO CS ADDRESS ws://cs.example.com/ocpp ***",
                                        "    [~] SECURE CONNECTION WITH TLS over WEBSOCKET",
                                        "    [~] hostname for SNI (strong TLS): localhost",
                                        "    [~] Set RED/CRA compliant SSL context."}));
    EXPECT_TRUE(link->tlsManager->isStrong());
    EXPECT_EQ(link->tlsManager->getCertifiedSSLContext()->serverName(), "localhost");
}

TEST_F(RindaelWatch, StrongTlsTrustsExactlyTheCentralSystemRoots) {
    security::testing::TempDir tmp;
    security::testing::TestPki pki(tmp.path());
    controller.roots = {
        security::X509Certificate::fromPem(pki.makeCa({.commonName = "A"}).certPem),
        security::X509Certificate::fromPem(pki.makeCa({.commonName = "B"}).certPem)};
    controller.configuration.strongTLS = true;
    started(url("wss", "localhost"));
    internetUp();
    // Exactly two means the platform's authorities were not added to the configured roots.
    EXPECT_EQ(trustedCount(*link), 2);
}

TEST_F(RindaelWatch, ObserverAsksForAResetOnceAt900sWhileInit) {
    started();
    // Stopping at 899 s and then adding 1 s pins the limit to 900 s. The further 1800 s would hold
    // two more such periods, and no second request comes.
    loop.advance(899);
    deliver();
    EXPECT_EQ(resets, 0);
    loop.advance(1);
    deliver();
    EXPECT_EQ(resets, 1);
    EXPECT_TRUE(
        capture->contains("!!!!!! OCPP COULD NOT CONNECT FOR SOME TIME NOW, MAYBE INTERNAL "
                          "MESSAGE MISSED -> RESET INTERNET CONNECTION"));
    loop.advance(1800);
    deliver();
    EXPECT_EQ(resets, 1);
}

TEST_F(RindaelWatch, ObserverDoesNothingOnceReady) {
    started();
    internetUp();
    // The handshake is still unanswered after 900 s, but the state is READY, and that is what
    // keeps the observer quiet.
    loop.advance(900);
    deliver();
    EXPECT_EQ(resets, 0);
}

TEST_F(RindaelWatch, ModemIdentityOverwritesBothValues) {
    started();
    // Both messages are handled in the order sent, and the empty values replace the earlier ones
    // instead of being skipped.
    router.send(ModemStatusMsg{.iccid = "89490200001234567890", .imsi = "262011234567890"});
    router.send(ModemStatusMsg{.iccid = "", .imsi = ""});
    deliver();
    EXPECT_EQ(controller.configuration.imsi, "");
    EXPECT_EQ(controller.configuration.iccid, "");
}

TEST_F(RindaelWatch, DisruptionReachesFactoryAndNetworkObject) {
    started();
    // The fake goes in after started(), because make() builds a new link with its own network
    // object and the fake needs that link's factory.
    FakeOcppJson& network = fakeNetwork();
    link->disruptConnection(true);
    EXPECT_TRUE(link->factory->bIsDisrupted());
    link->disruptConnection(false);
    EXPECT_FALSE(link->factory->bIsDisrupted());
    EXPECT_EQ(network.disrupts, (std::vector<bool>{true, false}));
}

TEST_F(RindaelWatch, FailedOpeningIsRetried) {
    controller.configuration.AuthorizationKey = "zz";  // not hexadecimal: the set-up fails
    controller.configuration.KeyInterpretation = "hexadecimal";
    controller.configuration.reConnect = 30;
    started();
    ASSERT_EQ(link->factory, nullptr);
    internetUp();
    // The state moves to READY although opening failed. A further internet status would then be
    // ignored, so recovery depends on the timed retry.
    EXPECT_EQ(controller.state, RindaelController::READY);
    EXPECT_FALSE(link->linkOpened());
    EXPECT_TRUE(capture->contains("!!! OPENING THE LINK TO THE CENTRAL SYSTEM FAILED"));
    // The key is corrected; the retry builds the factory and opens the link.
    controller.configuration.AuthorizationKey = "A0B1";
    // The wait equals the configured reconnect time of 30 s. The retry reads the configuration
    // again, which is how the corrected key takes effect without a new link object.
    loop.advance(30);
    EXPECT_TRUE(link->linkOpened());
    ASSERT_NE(link->factory, nullptr);
    EXPECT_TRUE(link->factory->isConnecting());
}
