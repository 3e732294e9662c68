// The simulated vehicle's TLS link against openssl s_server: TLS 1.2 with the ISO 15118-2
// suite and an EC certificate goes through with a V2GTP frame; a chain outside the V2G root
// and a server offering only other suites are refused.

#include <gtest/gtest.h>

#include "framework/async/Loop.hpp"
#include "security/support/TestPki.hpp"
#include "security/support/TlsProbe.hpp"
#include "sim/ev/EvTransport.hpp"

namespace {

using namespace security::testing;

struct EvTls : ::testing::Test {
  TempDir dir;
  TestPki pki{dir.path()};
  IssuedCertificate root = pki.makeCa({.commonName = "V2G Root"});
  IssuedCertificate secc = pki.makeLeaf({.commonName = "SECC"}, root);
  framework::Loop loop;

  // Connects, sends `frame` once connected, and waits until connected and sent or failed.
  std::unique_ptr<sim::EvStreamLink> connect(OpensslServer& server, const std::string& frame) {
    auto link = std::make_unique<sim::EvStreamLink>(loop, "127.0.0.1", server.port(),
                                                    sim::v2gTlsContext(root.certFile.string()), nullptr, 5.0);
    link->write(reinterpret_cast<const uint8_t*>(frame.data()), frame.size());
    loop.runUntil([&] { return link->connected() || link->failed(); }, 10.0);
    return link;
  }
};

TEST_F(EvTls, HandshakeAndAFrameGoThroughWithTheIsoSuite) {
  OpensslServer server(secc.certFile.string(), secc.keyFile.string(),
                       {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA256"});
  const std::string payload = "V2G-FRAME-PAYLOAD\n";
  std::string frame = {'\x01', '\xFE', '\x80', '\x01', 0, 0, 0, static_cast<char>(payload.size())};
  frame += payload;
  auto link = connect(server, frame);
  ASSERT_TRUE(link->connected()) << link->error();
  // The loop runs the write; s_server prints what it received.
  bool seen = false;
  loop.runUntil([&] { return seen = server.process().drainOutput(0.02).find(frame) != std::string::npos; },
                10.0);
  EXPECT_TRUE(seen) << server.process().output();
  EXPECT_NE(server.process().output().find("ECDHE-ECDSA-AES128-SHA256"), std::string::npos)
      << server.process().output();
}

TEST_F(EvTls, RefusesAChainOutsideItsRootAndAServerWithOtherSuites) {
  IssuedCertificate otherRoot = pki.makeCa({.commonName = "Other Root"});
  IssuedCertificate stranger = pki.makeLeaf({.commonName = "SECC"}, otherRoot);
  struct Case {
    const char* name;
    const IssuedCertificate* cert;
    std::vector<std::string> args;
  } cases[] = {
      {"chain outside the V2G root", &stranger, {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES128-SHA256"}},
      {"only other suites", &secc, {"-tls1_2", "-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"}},
      {"TLS 1.3 only", &secc, {"-tls1_3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpensslServer server(c.cert->certFile.string(), c.cert->keyFile.string(), c.args);
    auto link = connect(server, "x");
    EXPECT_TRUE(link->failed());
    EXPECT_FALSE(link->connected());
  }
}

}  // namespace
