// Whole sessions through VenvDLL("Pellinor.so"): two instances side by side, each with its own
// set of C callbacks, driven on virtual time (mainFunction every 0.1 s) with the simulated
// vehicles' bytes handed over on the loop.

#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "framework/async/Loop.hpp"
#include "security/support/TestPki.hpp"
#include "sim/ev/SimEv.hpp"
#include "tests/vehiclestack_capi/CHost.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"
#include "vehiclestack/VCryptoModule.hpp"

namespace vehiclelink {
namespace {

using capitest::CHost;
using capitest::HostState;
using Outcome = sim::SimEvResult::Outcome;

// certificate and sub hold DER bytes. key holds the raw private key taken out of the key file's
// DER, so it can be handed to the vehicle as it is.
struct Contract {
  sim::Bytes certificate, sub, key;
};

// Binary mode keeps every byte of the DER. A file that cannot be opened gives an empty result,
// because the first iterator then already equals the end.
sim::Bytes readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return sim::Bytes(std::istreambuf_iterator<char>(in), {});
}

// Built on the first call and shared by later ones, so the keys are made and openssl is run once
// per test program. The leaf is issued by the root directly; the root itself therefore stands as
// the one sub-certificate.
const Contract& contract() {
  static Contract c = [] {
    // Static, so the directory with the PEM and DER files outlives the lambda that fills it.
    static security::testing::TempDir dir;
    security::testing::TestPki ca(dir.path());
    const auto root = ca.makeCa({.commonName = "V2G Root"});
    const auto leaf = ca.makeLeaf({.commonName = "DEXYZC123456789"}, root);
    // kind is the openssl subcommand that reads the input: x509 for the two certificates, ec for
    // the key. The call for leaf.der runs "openssl x509 -in '<leaf>' -outform DER -out
    // '<dir>/leaf.der'". The single quotes keep a path with spaces in one piece.
    auto der = [&](const std::filesystem::path& in, const char* out, const char* kind) {
      const auto path = dir.path() / out;
      const std::string cmd = std::string("openssl ") + kind + " -in '" + in.string() + "' -outform DER -out '" +
                              path.string() + "' 2>/dev/null";
      // EXPECT rather than ASSERT: a fatal assertion returns without a value, which a lambda that
      // returns bytes cannot do.
      EXPECT_EQ(std::system(cmd.c_str()), 0);
      return readFile(path);
    };
    Contract r;
    r.certificate = der(leaf.certFile, "leaf.der", "x509");
    r.sub = der(root.certFile, "root.der", "x509");
    const sim::Bytes keyDer = der(leaf.keyFile, "leaf.key.der", "ec");
    VCryptoModule crypto;
    const auto raw = crypto.BERDecodePrivateKey(VCryptoModule::Block(keyDer.data(), keyDer.size()));
    r.key.assign(raw.begin(), raw.end());
    return r;
  }();
  return c;
}

const uint8_t kMac[6] = {0, 1, 2, 3, 4, 5};

// One plug: an instance, its host state and its vehicle, wired through the loop.
struct Plug : sim::BytePipe {
  // Both references must outlive the plug, whose destructor still calls into the library.
  framework::Loop& loop;
  VenvDLL& dll;
  HostState state;
  std::unique_ptr<sim::SimEv> ev;

  // The stream callback captures this, so a plug must stay at the address where it was
  // constructed.
  Plug(framework::Loop& l, VenvDLL& d) : loop(l), dll(d) {
    state.instance = dll.CreateInstance("fe80::1", 0, kMac, "49A89A6F", "DE*ZPD*E1234");
    state.onStream = [this](const uint8_t* data, uint32_t length) {
      // The bytes are copied because the posted call runs after this callback has returned.
      // Posting also keeps the vehicle from answering into the library while the library is still
      // inside its callback. The posted call uses ev, which exists only after start().
      auto copy = std::make_shared<sim::Bytes>(data, data + length);
      loop.post([this, copy] { ev->onBytes(copy->data(), copy->size()); });
    };
  }
  ~Plug() override { dll.DeleteInstance(state.instance); }
  // The way from vehicle to host, the mirror of onStream: copied, posted, then handed to receive()
  // as socket 2, the stream. The SDP request in start() uses socket 1.
  void write(const uint8_t* data, size_t length) override {
    auto chunk = std::make_shared<sim::Bytes>(data, data + length);
    loop.post([this, chunk] {
      dll.receive(state.instance, reinterpret_cast<const char*>(chunk->data()), static_cast<uint32_t>(chunk->size()), 2);
    });
  }
  // The SDP request goes straight into the library, before the vehicle exists. ev is set before
  // its start() runs, so bytes that come back find a vehicle to take them.
  void start(sim::SimEvConfig config) {
    const sim::Bytes sdp = sim::EvMessages::sdpRequest();
    ASSERT_TRUE(dll.receive(state.instance, reinterpret_cast<const char*>(sdp.data()), static_cast<uint32_t>(sdp.size()), 1));
    ev = std::make_unique<sim::SimEv>(loop, *this, std::move(config));
    ev->start();
  }
};

// Member order matters. Members are destroyed in reverse, so both plugs delete their instances
// while dll is still loaded and the loop still exists.
struct BindingSession : ::testing::Test {
  framework::Loop loop{framework::Loop::Mode::Virtual};
  VenvDLL dll{"Pellinor.so"};
  Plug din{loop, dll};
  Plug iso{loop, dll};
  framework::DelayedCall ticker;

  // CHost<0> and CHost<1> are distinct types, so the two plugs share no static functions or data.
  // The callbacks are attached before the first tick, which already runs mainFunction.
  BindingSession() {
    CHost<0, VenvDLL>::attach(dll, din.state);
    CHost<1, VenvDLL>::attach(dll, iso.state);
    tick();
  }
  // The pending call holds this, so it is withdrawn before the fixture goes.
  ~BindingSession() override { ticker.cancel(); }
  // Runs once directly from the constructor and then puts itself back on the loop each time. The
  // 100 given to mainFunction is the 0.1 s between two ticks in milliseconds; change both
  // together, or the stack's time drifts from the loop's.
  void tick() {
    for (Plug* p : {&din, &iso}) {
      p->state.tick();
      dll.mainFunction(p->state.instance, 100);
    }
    ticker = loop.callLater(0.1, [this] { tick(); });
  }
};

TEST_F(BindingSession, DinAndIsoPlugAndChargeSideBySideEachWithItsOwnCallbacks) {
  // A recognisable id, so the checks below can tell the DIN session from the ISO one, whose id is
  // not forced here.
  din.state.forcedSessionId = 0x0102030405060708ull;
  // Contract payment is switched on at both ends: here for the host, and in the vehicle's
  // configuration below.
  iso.state.contract = true;
  din.start({.protocol = sim::SimEvConfig::Protocol::Din});
  iso.start({.protocol = sim::SimEvConfig::Protocol::Iso, .contract = true,
             .contractCertificate = contract().certificate, .subCertificates = {contract().sub},
             .contractKey = contract().key});
  // Ends when both vehicles are done or at the time limit. A vehicle that got stuck then fails the
  // outcome check, which prints the step it had reached.
  loop.runUntil([this] { return din.ev->done() && iso.ev->done(); }, 300);
  ASSERT_EQ(din.ev->result().outcome, Outcome::Finished) << din.ev->result().step;
  ASSERT_EQ(iso.ev->result().outcome, Outcome::Finished) << iso.ev->result().step;
  EXPECT_EQ(din.ev->result().currentDemandCycles, 100);
  EXPECT_EQ(iso.ev->result().currentDemandCycles, 100);

  // Each plug's callbacks saw only its own session.
  EXPECT_EQ(din.ev->result().sessionId, 0x0102030405060708ull);
  const uint64_t isoId = iso.ev->result().sessionId;
  EXPECT_NE(isoId, 0u);
  EXPECT_NE(isoId, din.ev->result().sessionId);
  // The first three recorded ids are left out of the comparison; from index 3 on, each must be the
  // plug's own. An id from the other plug would mean that callbacks had crossed.
  for (size_t n = 3; n < din.state.sessionIds.size(); ++n) ASSERT_EQ(din.state.sessionIds[n], 0x0102030405060708ull) << n;
  for (size_t n = 3; n < iso.state.sessionIds.size(); ++n) ASSERT_EQ(iso.state.sessionIds[n], isoId) << n;
  ASSERT_FALSE(din.state.scheduleIds.empty());
  EXPECT_EQ(din.state.scheduleIds.front(), -1) << "no charging profile: -1 arrives as -1";
  EXPECT_EQ(iso.state.scheduleIds.front(), 1) << "the tuple the vehicle chose";
  const auto& isoSeen = iso.state.indications;
  EXPECT_NE(std::find(isoSeen.begin(), isoSeen.end(), "IndPaymentDetails"), isoSeen.end());
  // The DIN vehicle has no contract configured, so a payment details indication here could only
  // have strayed over from the ISO plug.
  EXPECT_EQ(std::count(din.state.indications.begin(), din.state.indications.end(), "IndPaymentDetails"), 0);
  // The longer of the two names has 27 characters and needs 28 bytes with its terminator, so 32
  // are enough. The second call overwrites the first name.
  char text[32] = {};
  dll.QRXGetTargetNamespace(din.state.instance, text);
  EXPECT_STREQ(text, "urn:din:70121:2012:MsgDef");
  dll.QRXGetTargetNamespace(iso.state.instance, text);
  EXPECT_STREQ(text, "urn:iso:15118:2:2013:MsgDef");
}

}  // namespace
}  // namespace vehiclelink
