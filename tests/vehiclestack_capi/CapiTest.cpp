// The C interface linked directly: its export list, failure values for null handles and
// pointers, callbacks never registered, the receive buffer's limits and a whole DIN session on
// virtual time through plain C callbacks.

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>

#include "framework/async/Loop.hpp"
#include "sim/ev/SimEv.hpp"
#include "tests/vehiclestack_capi/CHost.hpp"

namespace capitest {
namespace {

// Makes the linked functions look like members, so that CHost can use them as it would a run-time
// binding. The leading :: is needed because the member has the same name as the function it points
// to. A setter used by CHost but missing from this list is a compile error.
struct LinkedApi {
#define LINKED(name) decltype(&::name) name = &::name;
  LINKED(QRXSetSessionId) LINKED(QRXSetChargingMode) LINKED(QRXSetDCStatusCode) LINKED(QRXSetIsolationStatus)
  LINKED(QRXSetSupportedPaymentOptions) LINKED(QRXCertificateChainValidationResult) LINKED(QRXSetEVSEProcessing)
  LINKED(QRXSetEVSEMaxVoltage) LINKED(QRXSetEVSEMinVoltage) LINKED(QRXSetEVSEMaxCurrent) LINKED(QRXSetEVSEMinCurrent)
  LINKED(QRXSetEVSEMaxPower) LINKED(QRXSetEVSEPeakCurrentRipple) LINKED(QRXAddPMaxSchedule)
  LINKED(QRXSetEVSEPresentVoltage) LINKED(QRXSetEVSEPresentCurrent)
#undef LINKED
#define LINKED_SETTER(name, result, args) decltype(&::set_venv_##name) set_venv_##name = &::set_venv_##name;
  PELLINOR_CALLBACKS(LINKED_SETTER)
#undef LINKED_SETTER
};

const uint8_t kMac[6] = {0, 1, 2, 3, 4, 5};

// Owns the handle: created with the object and deleted at the end of its scope, also when an
// ASSERT leaves the test early.
struct Instance {
  void* h = CreateInstance("fe80::1", 0, kMac, "49A89A6F", "DE*ZPD*E1234");
  ~Instance() { DeleteInstance(h); }
};

// These tests use socket 1 for the SDP datagrams and socket 2 for the stream. The result is that
// of receive().
bool send(void* h, const sim::Bytes& frame, int32_t socket) {
  return receive(h, reinterpret_cast<const char*>(frame.data()), static_cast<uint32_t>(frame.size()), socket);
}

TEST(CInterface, ExportsTheCFunctionsAndNothingElse) {
  const char* names[] = {"test", "CreateInstance", "DeleteInstance", "receive", "receiveEthernet", "mainFunction",
      "delayNextMessage", "triggerDelayedMessage", "onSLACStarted", "onSLACFinished", "QRXGetChargingMode",
      "QRXGetEVErrorCode", "QRXGetSupportedAppProtocolReqNamespace", "QRXGetSupportedAppProtocolReqVersionNrMajor",
      "QRXGetSupportedAppProtocolReqVersionNrMinor", "QRXGetSupportedAppProtocolReqSchemaID",
      "QRXGetSupportedAppProtocolReqPriority", "QRXGetTargetNamespace", "QRXGetTargetVersionMajor",
      "QRXGetTargetVersionMinor", "QRXGetSessionSetupReqEVID", "QRXGetChargingSession", "QRXGetEVMaxPower",
      "QRXGetEVMaxVoltage", "QRXGetEVMaxCurrent", "QRXGetEVMinCurrent", "QRXGetMeteringReceiptReqData",
      "QRXGetServiceDiscoveryReqServiceScope", "QRXGetServiceDiscoveryReqServiceType",
      "QRXGetServicePaymentSelectionReqServiceID", "QRXGetServicePaymentSelectionReqParameterSetID", "QRXGetFullSOC",
      "QRXGetBulkSOC", "QRXGetChargingProfileStart", "QRXGetChargingProfileMaxPower",
      "QRXGetChargingProfileSAScheduleTupleID", "QRXGetRemainingTimeToFullSOC", "QRXGetRemainingTimeToBulkSOC",
      "QRXSetRCD", "QRXSetSessionId", "QRXSetResponseCode", "QRXStopSession", "QRXEnablePredefinedVAS",
      "QRXEnablePredefinedParamSet", "SendCertificateResMsg", "QRXCertificateChainValidationResult",
      "QRXAddSignatureToMessage", "QRXAddPMaxSchedule", "QRXGetSessionId", "QRXSetDCStatusCode",
      "QRXResetDCStatusCode", "QRXSetIsolationStatus", "QRXSetChargingMode", "QRXSetEVSEMaxPower",
      "QRXSetEVSEMaxVoltage", "QRXSetEVSEMaxCurrent", "QRXSetEVSEMinVoltage", "QRXSetEVSEMinCurrent",
      "QRXSetEVSEPeakCurrentRipple", "QRXSetEVSEPresentVoltage", "QRXSetEVSEPresentCurrent",
      "QRXSetEVSEEnergyToBeDelivered", "QRXSetEVSEProcessing", "QRXSetEVSENotification", "QRXSetNotificationMaxDelay",
      "QRXSetNumToggles", "QRXSetNmkAndNid", "QRXSetLinkStatePollingInterval", "QRXGetLinkState", "QRXSetListenPort",
      "QRXSetTransportLayerSecurity", "QRXSetServiceListService", "QRXSetServiceListParameterSet",
      "QRXSetServiceListParameterSetParameter", "QRXSetSupportedPaymentOptions", "QRXSetServiceDiscoveryFreeService",
      "QRXSetServiceDiscoveryServiceScope", "QRXSetEVSECurrentRegulationTolerance", "QRXSetSchemaToChoose",
      // optional rows of the binding present in the library
      "QRXGetMaxEntriesSaScheduleTuple", "QRXGetChargingProfileMaxNumberOfPhasesInUse", "QRXSetReceiptRequired",
      "QRXAddSalesTariff", "QRXSetMeterID", "QRXSetMeterReading"};
  std::set<std::string> expected(std::begin(names), std::end(names));
  // Guards the list itself. A name entered twice, or a lost comma that joins two strings into one,
  // would make the set smaller than 85.
  ASSERT_EQ(expected.size(), 85u);
// Builds a setter's name from the callback's, so Send becomes "set_venv_Send". The callback table
// adds 42 names to the 85 above, which gives the 127 checked below.
#define EXPECT_SETTER(name, result, args) expected.insert("set_venv_" #name);
  PELLINOR_CALLBACKS(EXPECT_SETTER)
#undef EXPECT_SETTER
  ASSERT_EQ(expected.size(), 127u);

  // Lists the dynamic symbols the library defines, leaving out those it imports. The quotes keep a
  // path with spaces in one piece.
  const std::string cmd = std::string("nm -D --defined-only '") + PELLINOR_PATH + "'";
  // pclose is the deleter, so the pipe is closed on every way out of the test.
  std::unique_ptr<FILE, int (*)(FILE*)> nm(popen(cmd.c_str(), "r"), pclose);
  ASSERT_TRUE(nm);
  std::set<std::string> exported;
  char line[512];
  while (fgets(line, sizeof line, nm.get())) {
    char address[64], kind[8], name[256];
    // The widths are one less than the arrays, which leaves room for the terminator. Lines without
    // address, kind and name are skipped.
    if (std::sscanf(line, "%63s %7s %255s", address, kind, name) == 3) exported.insert(name);
  }
  // Compares in both directions: a function missing from the library fails the test, and so does
  // an extra symbol such as a mangled C++ name.
  EXPECT_EQ(exported, expected);
}

TEST(CInterface, NullHandlesAndPointersGiveTheFailureValue) {
  char text[64] = {};
  // Starts at a value other than 0, so the later check for 0.0 shows that a call wrote to it.
  double out = 7;
  uint8_t bytes[64] = {};
  EXPECT_FALSE(receive(nullptr, "x", 1, 2));
  EXPECT_EQ(QRXGetChargingMode(nullptr, text), -1);
  EXPECT_EQ(QRXGetSupportedAppProtocolReqSchemaID(nullptr, 0), -1);
  EXPECT_EQ(QRXGetEVMaxPower(nullptr, &out), 0.0);
  EXPECT_EQ(QRXGetSessionId(nullptr), 0u);
  EXPECT_EQ(QRXGetLinkState(nullptr), 255);
  EXPECT_FALSE(QRXSetEVSEMaxPower(nullptr, 1, 1000));
  EXPECT_FALSE(QRXSetNmkAndNid(nullptr, bytes, bytes, false, false));
  EXPECT_FALSE(QRXGetMeteringReceiptReqData(nullptr, bytes, bytes));
  QRXGetTargetNamespace(nullptr, text);
  EXPECT_STREQ(text, "");
  // These three return nothing, so the test is that they come back without a crash.
  mainFunction(nullptr, 100);
  set_venv_Write(nullptr, nullptr);
  DeleteInstance(nullptr);
  EXPECT_EQ(CreateInstance(nullptr, 0, kMac, "a", "b"), nullptr);

  // From here the handle is good, and what fails is a null pointer argument or a call made in the
  // wrong state of the session.
  Instance i;
  ASSERT_TRUE(i.h);
  EXPECT_FALSE(receive(i.h, nullptr, 10, 2));
  EXPECT_EQ(QRXGetEVMaxPower(i.h, nullptr), 0.0);
  EXPECT_EQ(QRXGetEVMaxPower(i.h, &out), 0.0) << "outside the parameter states";
  EXPECT_EQ(out, 0.0);
  EXPECT_FALSE(QRXSetResponseCode(i.h, 1, nullptr));
  EXPECT_FALSE(QRXSetSchemaToChoose(i.h, nullptr, 2, 0));
  EXPECT_FALSE(QRXSetNmkAndNid(i.h, nullptr, bytes, false, false));
  QRXGetTargetNamespace(i.h, text);
  EXPECT_STREQ(text, "") << "before the handshake";
}

TEST(CInterface, CallbacksNeverRegisteredAreSkipped) {
  Instance i;
  // The SDP answer and the handshake response go nowhere: Send answers 0. A response that did
  // not go out ends the protocol: no protocol is agreed.
  send(i.h, sim::EvMessages::sdpRequest(), 1);
  sim::EvMessages ev;
  send(i.h, ev.handshake({{"urn:din:70121:2012:MsgDef", 2, 0, 1, 1}}), 2);
  // 50 steps of 100 ms give the stack 5 s to act on its input before the namespace is read.
  for (int n = 0; n < 50; ++n) mainFunction(i.h, 100);
  char text[32] = {};
  QRXGetTargetNamespace(i.h, text);
  EXPECT_STREQ(text, "");
}

TEST(CInterface, ReceiveBufferLimits) {
  Instance i;
  HostState state;
  state.instance = i.h;
  LinkedApi api;
  CHost<0, LinkedApi>::attach(api, state);
  // An empty receive counts as success on both sockets, unlike the null pointer with length 10 in
  // the test above.
  EXPECT_TRUE(receive(i.h, "", 0, 2)) << "nothing received";
  EXPECT_TRUE(receive(i.h, "", 0, 1));
  // A datagram larger than the buffer is refused, and nothing is answered.
  sim::Bytes big = sim::EvMessages::sdpRequest();
  // One byte more than the 5,120-byte buffer holds.
  big.resize(5121);
  EXPECT_FALSE(send(i.h, big, 1));
  EXPECT_TRUE(state.datagrams.empty());
  // The same request in its normal size is answered, so the refusal above was due to the size and
  // left the instance usable.
  EXPECT_TRUE(send(i.h, sim::EvMessages::sdpRequest(), 1));
  EXPECT_EQ(state.datagrams.size(), 1u);

  // Stream writes above the buffer size reach the entity piece by piece: a 7,000-byte write
  // made of the handshake split across the piece boundary is answered once.
  sim::EvMessages ev;
  const sim::Bytes hs = ev.handshake({{"urn:din:70121:2012:MsgDef", 2, 0, 1, 1}});
  int responses = 0;
  // Counts the stream frames the stack sends. The handshake and its response are the only exchange
  // here, so a second frame would mean that a piece was handled twice.
  state.onStream = [&](const uint8_t*, uint32_t) { ++responses; };
  sim::Bytes longWrite;
  // A frame with a payload of 5,100 unknown bytes (type 0x8001 EXI) precedes the handshake, so
  // the handshake starts before and ends after the 5,120-byte piece boundary.
  const uint32_t junk = 5100;
  // Header of the first frame: version 0x01 and its inverse 0xFE, the type, then the payload
  // length with the highest byte first. 5100 is 0x13EC, so the last four bytes are 00 00 13 EC.
  longWrite = {0x01, 0xFE, 0x80, 0x01, uint8_t(junk >> 24), uint8_t(junk >> 16), uint8_t(junk >> 8), uint8_t(junk)};
  // The frame takes 8 + 5,100 = 5,108 bytes, which leaves 12 bytes of the first 5,120 for the
  // start of the handshake. The rest of it arrives in the next piece, so the stack has to join the
  // two.
  longWrite.resize(8 + junk, 0);
  longWrite.insert(longWrite.end(), hs.begin(), hs.end());
  send(i.h, longWrite, 2);
  char text[32] = {};
  QRXGetTargetNamespace(i.h, text);
  EXPECT_STREQ(text, "urn:din:70121:2012:MsgDef");
  // Exactly one answer: the unknown payload gets none, and the split handshake is recognised once.
  EXPECT_EQ(responses, 1);
}

// A DIN session on virtual time: SimEv's bytes go to receive() on the loop, the stack's stream
// frames back to the vehicle; mainFunction every 0.1 s.
struct LinkedSession : ::testing::Test {
  framework::Loop loop{framework::Loop::Mode::Virtual};
  Instance i;
  HostState state;
  LinkedApi api;
  framework::DelayedCall ticker;
  std::unique_ptr<sim::SimEv> ev;
  struct Pipe : sim::BytePipe {
    LinkedSession* t;
    void write(const uint8_t* data, size_t length) override {
      // Copied because the posted call runs after write() has returned, when the caller's buffer
      // may be gone. The shared pointer keeps the bytes alive until then.
      auto chunk = std::make_shared<sim::Bytes>(data, data + length);
      // Posted and not called directly, so receive() runs from the loop and not from within the
      // vehicle's own call.
      t->loop.post([s = t, chunk] { send(s->i.h, *chunk, 2); });
    }
  } pipe;

  // The state gets the handle first, as attach() reads it from there. The ticker starts last,
  // because its first tick() runs at once and already calls into the stack.
  LinkedSession() {
    pipe.t = this;
    state.instance = i.h;
    CHost<0, LinkedApi>::attach(api, state);
    state.onStream = [this](const uint8_t* data, uint32_t length) {
      auto copy = std::make_shared<sim::Bytes>(data, data + length);
      // Also posted, so the vehicle does not answer while the stack is still inside its Send
      // callback. ev is null until the test creates it, so no stream data may flow before that.
      loop.post([this, copy] { ev->onBytes(copy->data(), copy->size()); });
    };
    tick();
  }
  // Cancels the pending call, which holds a pointer to this fixture.
  ~LinkedSession() override { ticker.cancel(); }
  // Moves the voltage, lets the stack work for 100 ms and then books the next call 0.1 s later.
  // Both the voltage model and the stack therefore advance by the time the loop does; changing one
  // interval means changing all three.
  void tick() {
    state.tick();
    mainFunction(i.h, 100);
    ticker = loop.callLater(0.1, [this] { tick(); });
  }
};

TEST_F(LinkedSession, DinSessionWithAllSixtyFourSessionIdBitsAndScheduleIdMinusOne) {
  // All eight bytes differ, so a cut to 32 bits would show as 0x05060708 and a swapped byte order
  // would show as well.
  state.forcedSessionId = 0x0102030405060708ull;
  // The discovery comes before the vehicle exists. Its answer goes to state.datagrams and not
  // through onStream, so ev is not needed yet.
  ASSERT_TRUE(send(i.h, sim::EvMessages::sdpRequest(), 1));
  ev = std::make_unique<sim::SimEv>(loop, pipe, sim::SimEvConfig{.protocol = sim::SimEvConfig::Protocol::Din});
  ev->start();
  // The limit of 300 s is virtual time. It ends a session that hangs, and the outcome check below
  // then reports the step it reached.
  loop.runUntil([this] { return ev->done(); }, 300);
  ASSERT_EQ(ev->result().outcome, sim::SimEvResult::Outcome::Finished) << ev->result().step;
  EXPECT_EQ(ev->result().sessionId, 0x0102030405060708ull);
  const std::vector<std::string> expected = {"IndSECCDiscovery", "IndSupportedAppProtocol", "IndSessionSetup",
      "IndServiceDiscovery", "IndServicePaymentSelection", "IndContractAuthentication",
      "IndChargeParameterDiscoveryDC", "IndCableCheck", "IndPreCharge", "IndPowerDeliveryDC", "IndCurrentDemand",
      "IndPowerDeliveryDC", "IndWeldingDetection", "IndSessionStop", "IndProtocolFinished"};
  // IndPowerDeliveryDC appears twice, before and after the current demand loop. distinct() has
  // already merged the repeated requests of the polling phases.
  EXPECT_EQ(state.distinct(), expected) << "the five callbacks without an operation are never called";
  // The SessionSetupReq itself carries the vehicle's 0; every later request the host's id.
  for (size_t n = 3; n < state.sessionIds.size(); ++n) EXPECT_EQ(state.sessionIds[n], 0x0102030405060708ull) << n;
  // One entry for the PowerDelivery that starts the charging and one for the PowerDelivery that
  // ends it.
  ASSERT_EQ(state.scheduleIds.size(), 2u);
  EXPECT_EQ(state.scheduleIds[0], -1) << "DIN PowerDelivery without a charging profile";
  char text[32] = {};
  QRXGetTargetNamespace(i.h, text);
  EXPECT_STREQ(text, "urn:din:70121:2012:MsgDef");
}

}  // namespace
}  // namespace capitest
