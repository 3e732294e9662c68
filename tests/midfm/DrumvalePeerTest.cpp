// Fiscal meter module links against a local wss server (Node's ws behind https) that requires
// a client certificate.

#include "midfm/DrumvaleTestSupport.hpp"
#include "net_ocppws/NodePeer.hpp"

#include "mid/midfm/Drumvale.hpp"
#include "mid/midfm/FmDefinitions.hpp"

#include "framework/async/Loop.hpp"

#include <gtest/gtest.h>

using mid::Drumvale;
using mid::FmD;
using mid::testing::FmWorkDir;
using net::testing::NodePeer;

namespace {

// Gives each test a module certificate, a client certificate and a Drumvale built from them. A
// test calls startModule() first, since link() dials the port stored there, then opens the link
// and waits on opened, lost or received, which the link callbacks fill while the loop runs.
class DrumvalePeer : public ::testing::Test {
  protected:
    void SetUp() override {
        // Two separate authorities: the module's server certificate chains to one, the client
        // certificate to the other, so neither side can pass its check with the wrong root.
        moduleRoot = dir.pki.makeCa({.commonName = "Module Root"});
        chargerCa = dir.pki.makeCa({.commonName = "Charger CA"});
        moduleCert = dir.pki.makeLeaf({.commonName = "fiscal-meter", .ipAddresses = {"127.0.0.1"}},
                                      moduleRoot);
        client = dir.pki.makeLeaf({.commonName = "charger-client", .clientAuth = true}, chargerCa);
        // Both files must be in place, and the archive written with the same password, before
        // Drumvale is constructed, because its constructor reads them.
        dir.put(FmD::CLIENT_CERT, dir.pki.writePkcs12(client, "pw", "client.p12"));
        dir.put(FmD::ROOT_CERT, moduleRoot.certFile);
        drumvale = std::make_unique<Drumvale>(loop, dir.logger, "pw");
        ASSERT_TRUE(drumvale->hasValidCertificates);
    }
    void TearDown() override {
        // Links go first because their callbacks write to vectors that are declared later and so
        // destroyed earlier. The predicate never holds, so the loop runs for the full 0.2 s and
        // pending work can finish.
        links.clear();
        loop.runUntil([] { return false; }, 0.2);
    }
    std::unique_ptr<NodePeer> startModule(const security::testing::IssuedCertificate& serverCert) {
        // Port 0 lets the system pick a free port, which is read back into port for link().
        auto peer = std::make_unique<NodePeer>(
            "ocpp/ws_peer.js", nlohmann::json{{"port", 0},
                                              {"tls",
                                               {{"cert", serverCert.certFile.string()},
                                                {"key", serverCert.keyFile.string()},
                                                {"ca", chargerCa.certFile.string()}}}});
        port = peer->port();
        return peer;
    }
    // The vector owns the factory through a unique_ptr, so the returned reference stays valid when
    // a later call grows links; it ends in TearDown().
    mid::WSReconnectingClientFactory& link(const std::string& channel) {
        links.push_back(drumvale->createFactoryForChannelType(
            "127.0.0.1:" + std::to_string(port), channel, 1, false,
            [this](const std::string& name) { opened.push_back(name); },
            [this](const std::string& name, const std::string& reason) {
                lost.push_back(name + ": " + reason);
            },
            [this](const std::string& name, const std::string& data) {
                received.push_back(name + ": " + data);
            }));
        return *links.back();
    }

    framework::Loop loop;
    FmWorkDir dir;
    security::testing::IssuedCertificate moduleRoot, chargerCa, moduleCert, client;
    std::unique_ptr<Drumvale> drumvale;
    unsigned short port = 0;
    std::vector<std::unique_ptr<mid::WSReconnectingClientFactory>> links;
    std::vector<std::string> opened, lost, received;
};

}  // namespace

TEST_F(DrumvalePeer, TransactionChannelPresentsTheClientCertificate) {
    auto module = startModule(moduleCert);
    auto& tx = link(std::string(FmD::TX_CONNECTION));
    ASSERT_TRUE(drumvale->openProtocolOnConnection(tx, true));
    ASSERT_TRUE(loop.runUntil([&] { return opened.size() == 1; }, 5.0))
        << module->process().output();
    EXPECT_EQ(opened[0], FmD::TX_CONNECTION);
    // The peer reports from its own process, so its event can arrive after the client side has
    // opened and needs its own wait.
    ASSERT_TRUE(loop.runUntil([&] { return module->count("connection") == 1; }, 5.0));
    const auto connection = module->events("connection").at(0);
    EXPECT_EQ(connection["clientCertificate"], "charger-client");
    EXPECT_EQ(connection["url"], "/1");
    EXPECT_EQ(connection["headers"]["sec-websocket-protocol"], FmD::TRANSACTION_SUB_PROTOCOL);
    ASSERT_TRUE(tx.sendMessage("{\"get\":\"transaction\"}"));
    ASSERT_TRUE(loop.runUntil([&] { return received.size() == 1; }, 5.0));
    EXPECT_EQ(received[0], std::string(FmD::TX_CONNECTION) + ": {\"get\":\"transaction\"}");
}

TEST_F(DrumvalePeer, RealTimeChannelPresentsNoClientCertificate) {
    auto module = startModule(moduleCert);
    auto& rt = link(std::string(FmD::RT_CONNECTION));
    // Without the second argument the link offers no certificate, so the server that demands one
    // ends the attempt and the link is reported lost.
    ASSERT_TRUE(drumvale->openProtocolOnConnection(rt));
    ASSERT_TRUE(loop.runUntil([&] { return !lost.empty(); }, 5.0));
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(module->count("connection"), 0u);
}

TEST_F(DrumvalePeer, ModuleCertificateFromAnotherRootIsRefused) {
    auto otherRoot = dir.pki.makeCa({.commonName = "Other Root"});
    auto impostor = dir.pki.makeLeaf({.commonName = "fiscal-meter"}, otherRoot);
    auto module = startModule(impostor);
    for (const auto& channel : {FmD::TX_CONNECTION, FmD::CONFIG_TIME_CONNECTION_NAME}) {
        auto& l = link(std::string(channel));
        // Only the transaction link uses the client certificate, so both ways of opening are shown
        // to check the server against the module root.
        ASSERT_TRUE(drumvale->openProtocolOnConnection(l, channel == FmD::TX_CONNECTION));
    }
    ASSERT_TRUE(loop.runUntil([&] { return lost.size() >= 2; }, 5.0));
    EXPECT_TRUE(opened.empty());
    for (const auto& reason : lost)
        EXPECT_NE(reason.find("certificate verify failed"), std::string::npos) << reason;
    EXPECT_EQ(module->count("connection"), 0u);
}
