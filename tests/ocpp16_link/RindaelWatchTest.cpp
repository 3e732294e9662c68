#include "ocpp16_link/RindaelFixture.hpp"

#include "security/Nimbrel.hpp"
#include "security/support/TestPki.hpp"

#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include "net/TlsClientContext.hpp"

#include <boost/asio/ssl/context.hpp>

using namespace ocpp;
using namespace ocpp::testing;

namespace {

class RindaelWatch : public RindaelFixture {
  protected:
    Rindael& started(const std::string& url = "ws://127.0.0.1:1/ocpp/CP-1") {
        make(url);
        link->startNetworkChannel(protocolClient);
        return *link;
    }
    void internetUp() {
        router.send(InternetConnectionStatusMsg{});
        deliver();
    }
};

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
    internetUp();
    EXPECT_EQ(link->tlsManager, manager);
    EXPECT_TRUE(capture->lines.empty());
    EXPECT_EQ(controller.requestedStates, std::vector<std::string>{"OCPP_READY"});
}

TEST_F(RindaelWatch, InternetStatusOutsideInitChangesNothing) {
    started();
    controller.state = "CS_RUNNING";
    capture->lines.clear();
    internetUp();
    EXPECT_FALSE(link->factory->isConnecting());
    EXPECT_TRUE(capture->lines.empty());
}

TEST_F(RindaelWatch, PlainUrlLogsOnlyTheAddress) {
    controller.configuration.CsAddress = "ws://127.0.0.1:1/ocpp";
    started();
    capture->lines.clear();
    internetUp();
    EXPECT_EQ(capture->lines,
              std::vector<std::string>{"*** CONNECTING TO CS ADDRESS ws://127.0.0.1:1/ocpp ***"});
    EXPECT_FALSE(link->tlsManager->isStrong());
}

TEST_F(RindaelWatch, SecureUrlWithoutStrongTlsUsesTheDefaultContext) {
    started("wss://cs.example.com/ocpp/CP-1");
    capture->lines.clear();
    internetUp();
    EXPECT_TRUE(capture->contains("    [~] SECURE CONNECTION WITH TLS over WEBSOCKET"));
    EXPECT_FALSE(capture->contains("    [~] Set RED/CRA compliant SSL context."));
    EXPECT_FALSE(link->tlsManager->isStrong());
    EXPECT_EQ(link->tlsManager->hostname(), "cs.example.com");
}

TEST_F(RindaelWatch, StrongTlsWithoutRootsKeepsThePlatformAuthorities) {
    controller.configuration.strongTLS = true;
    started("wss://cs.example.com/ocpp/CP-1");
    capture->lines.clear();
    internetUp();
    EXPECT_EQ(capture->lines,
              (std::vector<std::string>{"*** CONNECTING TO CS ADDRESS ws://cs.example.com/ocpp ***",
                                        "    [~] SECURE CONNECTION WITH TLS over WEBSOCKET",
                                        "    [~] hostname for SNI (strong TLS): cs.example.com",
                                        "    [~] Set RED/CRA compliant SSL context."}));
    EXPECT_TRUE(link->tlsManager->isStrong());
    EXPECT_EQ(link->tlsManager->getCertifiedSSLContext()->serverName(), "cs.example.com");
}

TEST_F(RindaelWatch, StrongTlsTrustsExactlyTheCentralSystemRoots) {
    security::testing::TempDir tmp;
    security::testing::TestPki pki(tmp.path());
    controller.roots = {
        security::X509Certificate::fromPem(pki.makeCa({.commonName = "A"}).certPem),
        security::X509Certificate::fromPem(pki.makeCa({.commonName = "B"}).certPem)};
    controller.configuration.strongTLS = true;
    started("wss://cs.example.com/ocpp/CP-1");
    internetUp();
    EXPECT_EQ(trustedCount(*link), 2);
}

TEST_F(RindaelWatch, ObserverAsksForAResetOnceAt900sWhileInit) {
    started();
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
    loop.advance(900);
    deliver();
    EXPECT_EQ(resets, 0);
}

TEST_F(RindaelWatch, ModemIdentityOverwritesBothValues) {
    started();
    router.send(ModemStatusMsg{"262011234567890", "89490200001234567890"});
    router.send(ModemStatusMsg{"", ""});
    deliver();
    EXPECT_EQ(controller.configuration.imsi, "");
    EXPECT_EQ(controller.configuration.iccid, "");
}

TEST_F(RindaelWatch, DisruptionReachesFactoryAndNetworkObject) {
    started();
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
    EXPECT_EQ(controller.state, RindaelController::READY);
    EXPECT_FALSE(link->linkOpened());
    EXPECT_TRUE(capture->contains("!!! OPENING THE LINK TO THE CENTRAL SYSTEM FAILED"));
    // The key is corrected; the retry builds the factory and opens the link.
    controller.configuration.AuthorizationKey = "A0B1";
    loop.advance(30);
    EXPECT_TRUE(link->linkOpened());
    ASSERT_NE(link->factory, nullptr);
    EXPECT_TRUE(link->factory->isConnecting());
}
