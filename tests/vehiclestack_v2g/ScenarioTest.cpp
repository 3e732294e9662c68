// Whole sessions on virtual time: the simulated vehicle against a real entity and a charger
// host that ticks MainFunction every 0.1 s of Loop time, bytes handed over on the loop.

#include <gtest/gtest.h>

#include <fstream>

#include "security/support/TestPki.hpp"
#include "sim/ev/SimEv.hpp"
#include "tests/vehiclestack_v2g/ChargerHost.hpp"

namespace vstest {
namespace {

using Outcome = sim::SimEvResult::Outcome;
using Fault = sim::SimEvConfig::Fault;

// Runs a simulated vehicle through whole charging sessions against a charger entity on virtual
// time and checks the outcome, the response codes and the indications the host received. The
// vehicle writes into a pipe that posts the bytes to the loop for the entity; the entity's frames
// reach the host, which posts them back to the vehicle. Each test configures host and vehicle and
// calls run, which does the discovery, builds a new vehicle and drives the loop until it is done.
// Entity and host live on between runs of one test, so a test that needs a fresh start stops the
// session and clears the host itself.
struct Pki {
  sim::Bytes certificate, sub, key;
};

// Binary mode keeps the DER bytes unchanged. A file that cannot be opened gives an empty result,
// not an error.
sim::Bytes readFile(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return sim::Bytes(std::istreambuf_iterator<char>(in), {});
}

// Builds the contract credentials on the first call and keeps them for the rest of the process, so
// the external openssl runs happen once at most and not at all if no session uses a contract.
const Pki& pki() {
  static Pki p = [] {
    // Static, so the directory outlives the lambda and is removed at process exit; the returned
    // credentials are held in memory and do not need it.
    static security::testing::TempDir dir;
    security::testing::TestPki ca(dir.path());
    const auto root = ca.makeCa({.commonName = "V2G Root"});
    const auto leaf = ca.makeLeaf({.commonName = "DEXYZC123456789"}, root);
    // Converts one PEM file to DER with the openssl command line and reads the result back. If the
    // command fails, the expectation records it and the conversion continues with whatever
    // readFile finds. Paths are quoted so that spaces in the temporary directory do no harm.
    auto der = [&](const std::filesystem::path& in, const char* out, const char* kind) {
      const auto path = dir.path() / out;
      const std::string cmd = std::string("openssl ") + kind + " -in '" + in.string() + "' -outform DER -out '" +
                              path.string() + "' 2>/dev/null";
      EXPECT_EQ(std::system(cmd.c_str()), 0);
      return readFile(path);
    };
    Pki r;
    r.certificate = der(leaf.certFile, "leaf.der", "x509");
    // The leaf is signed directly by the root, so the root takes the place of the sub-certificate
    // in the chain the vehicle sends.
    r.sub = der(root.certFile, "root.der", "x509");
    const sim::Bytes keyDer = der(leaf.keyFile, "leaf.key.der", "ec");
    VCryptoModule crypto;
    // The vehicle wants the bare private key, so it is taken out of the DER structure that openssl
    // wrote.
    const auto raw = crypto.BERDecodePrivateKey(VCryptoModule::Block(keyDer.data(), keyDer.size()));
    r.key.assign(raw.begin(), raw.end());
    return r;
  }();
  return p;
}

// Holds one charger and at most one vehicle at a time. The loop is declared first, so it is built
// before the members that schedule work on it and destroyed after them.
struct Scenario : ::testing::Test {
  framework::Loop loop{framework::Loop::Mode::Virtual};
  ChargerHost host;
  VV2GTPEntity entity{&host, 10, "fe80::1", EvseIdType{"49A89A6F", "DE*ZPD*E1234"}, ByteString{0, 1, 2, 3, 4, 5}};
  // Keeps the pending tick, so the destructor can cancel it.
  framework::DelayedCall ticker;
  // Null until the first run, and replaced in each one.
  std::unique_ptr<sim::SimEv> ev;

  struct ToCharger : sim::BytePipe {
    Scenario* self;
    void write(const uint8_t* data, size_t length) override {
      // The data belongs to the caller and may be gone by the time the loop runs the task, so the
      // task owns a copy.
      auto chunk = std::make_shared<sim::Bytes>(data, data + length);
      // Posting rather than calling keeps the entity from answering while the vehicle is still
      // inside its own write.
      self->loop.post([s = self, chunk] {
        VV2GRawMessage m;
        std::memcpy(m.data, chunk->data(), chunk->size());
        m.length = static_cast<uint32_t>(chunk->size());
        s->entity.Receive(&m, TCP);
      });
    }
  } pipe;
  // While true, frames from the charger are dropped at the moment they are sent; those already
  // posted still arrive.
  bool chargerSilent = false;

  Scenario() {
    pipe.self = this;
    host.entity = &entity;
    host.onStream = [this](const sim::Bytes& frame) {
      if (chargerSilent) return;
      auto copy = std::make_shared<sim::Bytes>(frame);
      loop.post([this, copy] {
        // The vehicle is looked up when the task runs, not when the frame was sent. Without the
        // check, replies that come before the first run would go through a null pointer.
        if (ev) ev->onBytes(copy->data(), copy->size());
      });
    };
    tick();
  }
  ~Scenario() override { ticker.cancel(); }

  // Ticks the host and schedules itself again 0.1 s later in virtual time, so one call from the
  // constructor keeps the charger running until the destructor cancels it.
  void tick() {
    host.tick();
    ticker = loop.callLater(0.1, [this] { tick(); });
  }

  sim::SimEvResult run(sim::SimEvConfig config, double limit = 300) {
    // A contract session without credentials gets the shared test ones; a test that brings its own
    // certificate keeps it.
    if (config.contract && config.contractCertificate.empty()) {
      config.contractCertificate = pki().certificate;
      config.subCertificates = {pki().sub};
      config.contractKey = pki().key;
    }
    // SECC discovery first, as a datagram.
    const sim::Bytes sdp = sim::EvMessages::sdpRequest();
    VV2GRawMessage m;
    std::memcpy(m.data, sdp.data(), sdp.size());
    m.length = static_cast<uint32_t>(sdp.size());
    // The discovery is handed over directly, not through the loop, and must be accepted before the
    // vehicle starts.
    EXPECT_TRUE(entity.Receive(&m, UDP));
    ev = std::make_unique<sim::SimEv>(loop, pipe, std::move(config));
    ev->start();
    // Ends when the vehicle is done or the limit is reached, whichever comes first, so a stuck
    // session cannot hang the test.
    loop.runUntil([this] { return ev->done(); }, limit);
    return ev->result();
  }

  // Folds immediate repeats into one: A, A, B, A becomes A, B, A. Polling rounds and the hundred
  // current demands therefore show once, while the two power deliveries around them remain
  // separate entries.
  std::vector<std::string> indications() const {
    std::vector<std::string> out;
    for (const auto& r : host.reports)
      if (out.empty() || out.back() != r.name) out.push_back(r.name);
    return out;
  }
};

TEST_F(Scenario, DinSessionFromDiscoveryToSessionStop) {
  const sim::SimEvResult r = run({.protocol = sim::SimEvConfig::Protocol::Din});
  ASSERT_EQ(r.outcome, Outcome::Finished) << r.step;
  // No cycle count is configured here, so 100 is the vehicle's default.
  EXPECT_EQ(r.currentDemandCycles, 100);
  const std::vector<std::string> expected = {"IndSECCDiscovery", "IndSupportedAppProtocol", "IndSessionSetup",
      "IndServiceDiscovery", "IndServicePaymentSelection", "IndContractAuthentication",
      "IndChargeParameterDiscoveryDC", "IndCableCheck", "IndPreCharge", "IndPowerDeliveryDC", "IndCurrentDemand",
      "IndPowerDeliveryDC", "IndWeldingDetection", "IndSessionStop", "IndProtocolFinished"};
  EXPECT_EQ(indications(), expected);
  // Response bodies and codes: OK_NewSessionEstablished, then OK.
  ASSERT_GE(r.responses.size(), 2u);
  EXPECT_EQ(r.responses[0], (std::pair<uint16_t, int>{Exi_SAP_supportedAppProtocolRes_ElementId, 0}));
  EXPECT_EQ(r.responses[1], (std::pair<uint16_t, int>{Exi_DIN_SessionSetupRes_ElementId, 1}));
  // Starts at 2 because the handshake and session setup responses are checked above, the latter
  // with a code of its own.
  for (size_t i = 2; i < r.responses.size(); ++i) EXPECT_EQ(r.responses[i].second, 0) << i;
  EXPECT_EQ(r.responses.back().first, Exi_DIN_SessionStopRes_ElementId);
}

TEST_F(Scenario, IsoSessionsExternalPaymentAndPlugAndCharge) {
  struct Case {
    const char* name;
    bool contract;
  } cases[] = {{"external payment", false}, {"Plug & Charge", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.clear();
    host.offerContract = c.contract;
    host.receiptRequired = c.contract;
    // One receipt after every 25 cycles gives 100 / 25 = 4, the number expected below on both the
    // vehicle's and the host's side.
    host.receiptEvery = 25;
    host.meterReading = c.contract ? 4711 : 0;
    host.cpdRounds = 1;
    host.cableCheckRounds = 1;
    host.verdictAfter = 1;
    const sim::SimEvResult r = run({.protocol = sim::SimEvConfig::Protocol::Iso, .contract = c.contract});
    ASSERT_EQ(r.outcome, Outcome::Finished) << r.step;
    EXPECT_EQ(r.currentDemandCycles, 100);
    EXPECT_EQ(host.count("IndCurrentDemand"), 100u);
    EXPECT_EQ(host.count("IndProtocolFinished"), 1u);
    if (c.contract) {
      EXPECT_EQ(host.count("IndPaymentDetails"), 1u);
      EXPECT_GE(host.count("IndContractAuthentication"), 2u) << "Ongoing until the verdict";
      EXPECT_EQ(r.receipts, 4);
      EXPECT_EQ(host.count("IndMeteringReceipt"), 4u);
    }
    for (size_t i = 2; i < r.responses.size(); ++i) EXPECT_EQ(r.responses[i].second, 0) << i;
  }
}

TEST_F(Scenario, PauseAndResumeThenRenegotiation) {
  const sim::SimEvResult first = run({.protocol = sim::SimEvConfig::Protocol::Iso, .currentDemandCycles = 5, .pause = true});
  ASSERT_EQ(first.outcome, Outcome::Finished);
  entity.QRX_StopSession(0, false);  // the connection ends
  // The second vehicle presents the first one's session id, and the same entity has to recognise
  // it.
  const sim::SimEvResult second = run({.protocol = sim::SimEvConfig::Protocol::Iso, .currentDemandCycles = 10,
                                       .renegotiateAfter = 4, .resumeSessionId = first.sessionId});
  ASSERT_EQ(second.outcome, Outcome::Finished) << second.step;
  // Index 0 is the handshake response, so index 1 is the answer to the session setup.
  EXPECT_EQ(second.responses[1], (std::pair<uint16_t, int>{Exi_ISO_SessionSetupRes_ElementId, 2})) << "OK_OldSessionJoined";
  EXPECT_EQ(second.sessionId, first.sessionId);
  EXPECT_EQ(second.renegotiations, 1);
}

TEST_F(Scenario, DelayedResponses) {
  // The host holds the SessionSetupRes and sends it 0.5 s later: inside the vehicle's 2 s.
  host.during = [this](const char* name) {
    if (std::string(name) == "IndSessionSetup") {
      // Called from inside the indication, before the response goes out, so it is the
      // SessionSetupRes that is held back.
      entity.DelayNextMessage();
      loop.callLater(0.5, [this] { entity.TriggerDelayedMessage(); });
    }
  };
  sim::SimEvResult r = run({.currentDemandCycles = 3});
  EXPECT_EQ(r.outcome, Outcome::Finished) << r.step;
  // Held for 2.5 s, the vehicle gives up.
  host.clear();
  host.during = [this](const char* name) {
    if (std::string(name) == "IndSessionSetup") {
      entity.DelayNextMessage();
      loop.callLater(2.5, [this] { entity.TriggerDelayedMessage(); });
    }
  };
  // Ends the session left over from the first run, so the second vehicle starts anew.
  entity.QRX_StopSession(0, false);
  r = run({.currentDemandCycles = 3});
  // 2.5 s is past the vehicle's 2 s limit, so it stops waiting in the session setup before the
  // held response is released.
  EXPECT_EQ(r.outcome, Outcome::Timeout);
  EXPECT_EQ(r.step, "SessionSetup");
}

TEST_F(Scenario, AbortInsideAnIndicationEndsTheProtocolAndTheVehicleTimesOut) {
  host.during = [this](const char* name) {
    // Stops the session while the request is still being handled. The vehicle then gets no
    // CableCheck answer, which is why the outcome is a timeout and not a failure code.
    if (std::string(name) == "IndCableCheck") entity.QRX_StopSession(0, false);
  };
  const sim::SimEvResult r = run({});
  EXPECT_EQ(r.outcome, Outcome::Timeout);
  EXPECT_EQ(r.step, "CableCheck");
  // The stop comes from within the entity's own processing, and the end must still be reported
  // exactly once.
  EXPECT_EQ(host.count("IndProtocolFinished"), 1u);
  EXPECT_EQ(entity.GetProtocol()->GetState(), 0);
}

TEST_F(Scenario, FaultKnobs) {
  struct Case {
    const char* name;
    sim::SimEvConfig::Protocol protocol;
    Fault fault;
    Outcome outcome;
    // Code 5 is a sequence error and 7 an unknown session, so a wrong SessionID has to end the
    // session without a sequence error being reported.
    int lastCode;  // -1: not checked
    size_t sequenceErrors;
  } cases[] = {
      {"DIN out of sequence", sim::SimEvConfig::Protocol::Din, Fault::OutOfSequence, Outcome::Failed, 5, 1},
      {"ISO out of sequence", sim::SimEvConfig::Protocol::Iso, Fault::OutOfSequence, Outcome::Failed, 5, 1},
      {"DIN current demand after the setup", sim::SimEvConfig::Protocol::Din, Fault::EarlyCurrentDemand, Outcome::Failed, 5, 1},
      {"ISO current demand after the setup", sim::SimEvConfig::Protocol::Iso, Fault::EarlyCurrentDemand, Outcome::Failed, 5, 1},
      {"DIN wrong SessionID", sim::SimEvConfig::Protocol::Din, Fault::WrongSessionId, Outcome::Failed, 7, 0},
      {"ISO wrong SessionID", sim::SimEvConfig::Protocol::Iso, Fault::WrongSessionId, Outcome::Failed, 7, 0},
      {"split frames", sim::SimEvConfig::Protocol::Iso, Fault::SplitFrames, Outcome::Finished, 0, 0},
      {"joined frames", sim::SimEvConfig::Protocol::Din, Fault::JoinFrames, Outcome::Finished, 0, 0},
      {"garbage first", sim::SimEvConfig::Protocol::Din, Fault::Garbage, Outcome::Finished, 0, 0},
      {"silence", sim::SimEvConfig::Protocol::Din, Fault::Silence, Outcome::Silent, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stop comes before clear, so indications caused by ending the previous case are not counted
    // in this one.
    entity.QRX_StopSession(0, false);
    host.clear();
    const sim::SimEvResult r = run({.protocol = c.protocol, .currentDemandCycles = 10, .fault = c.fault});
    EXPECT_EQ(r.outcome, c.outcome) << r.step;
    if (c.lastCode >= 0) {
      ASSERT_FALSE(r.responses.empty());
      EXPECT_EQ(r.responses.back().second, c.lastCode);
    }
    EXPECT_EQ(host.count("IndV2GSequenceError"), c.sequenceErrors);
    if (c.outcome == Outcome::Failed) {
      EXPECT_EQ(entity.GetProtocol()->GetState(), 0) << "the protocol ended";
      EXPECT_EQ(host.count("IndProtocolFinished"), 1u);
    }
  }
}

TEST_F(Scenario, ASilentChargerMakesTheVehicleTimeOutOnCurrentDemand) {
  host.during = [this](const char* name) {
    // The reply to the fifth current demand is the first one dropped, so the vehicle completes
    // four cycles and times out in the fifth.
    if (std::string(name) == "IndCurrentDemand" && host.count("IndCurrentDemand") == 5) chargerSilent = true;
  };
  const double before = loop.monotonic();
  const sim::SimEvResult r = run({});
  EXPECT_EQ(r.outcome, Outcome::Timeout);
  EXPECT_EQ(r.step, "CurrentDemand");
  EXPECT_EQ(r.currentDemandCycles, 4);
  // Measured in virtual time and well below the 300 s limit of run, which shows that the vehicle's
  // own timeout ended the session.
  EXPECT_LT(loop.monotonic() - before, 60.0);
}

}  // namespace
}  // namespace vstest

namespace vstest {
namespace {

TEST_F(Scenario, AfterSeededGarbageOnBothSocketsAWholeSessionRuns) {
  sim::EvMessages messages;
  // Starting from well-formed messages lets the altered ones get past the first checks more often
  // than random bytes would.
  const std::vector<sim::Bytes> seeds = {messages.handshake({{"urn:din:70121:2012:MsgDef", 2, 0, 1, 1}}),
                                         messages.din(Exi_DIN_SessionSetupReq_ElementId),
                                         messages.din(Exi_DIN_CurrentDemandReq_ElementId),
                                         sim::EvMessages::sdpRequest()};
  // A fixed, non-zero start value makes the xorshift sequence below the same on each run, so a
  // failure can be repeated. Zero would yield nothing but zeros.
  uint32_t x = 0xC0FFEE11;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (int i = 0; i < 2000; ++i) {
    sim::Bytes b = seeds[next() % seeds.size()];
    // Overwrites one to three bytes at random places. A place can be drawn twice or get its old
    // value back, so now and then a message goes through unchanged.
    for (int k = 0, edits = 1 + static_cast<int>(next() % 3); k < edits && !b.empty(); ++k)
      b[next() % b.size()] = static_cast<uint8_t>(next());
    VV2GRawMessage m;
    m.length = static_cast<uint32_t>(std::min<size_t>(b.size(), sizeof(m.data)));
    std::memcpy(m.data, b.data(), m.length);
    // The socket is drawn independently of the message, so a discovery request can arrive over TCP
    // and a session message over UDP.
    entity.Receive(&m, (next() & 1) ? TCP : UDP);
    // Every tenth message lets 0.1 s pass, 200 times 0.1 = 20 s in all, so host ticks and posted
    // replies are mixed in with the input. No vehicle exists yet, and replies are dropped.
    if (i % 10 == 0) loop.advance(0.1);
  }
  // Clears away whatever state the altered messages left behind, so the session that follows is
  // judged from a known start.
  entity.QRX_StopSession(0, false);
  host.clear();
  const sim::SimEvResult r = run({.currentDemandCycles = 20});
  EXPECT_EQ(r.outcome, Outcome::Finished) << r.step;
  EXPECT_EQ(r.currentDemandCycles, 20);
}

}  // namespace
}  // namespace vstest
