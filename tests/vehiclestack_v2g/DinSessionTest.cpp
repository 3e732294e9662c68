// A whole DIN 70121 DC session, SDP to SessionStop, on a real entity: the vehicle's requests,
// the indications the host sees and the response codes, checked as tables.

#include <gtest/gtest.h>

#include "tests/vehiclestack_v2g/ChargerHost.hpp"
#include "vehiclestack/V2GClock.hpp"

namespace vstest {
namespace {

// Plays the vehicle's side of DIN 70121 sessions against a real entity and checks its answers, the
// indications and the protocol state. A request built by ev goes through exchange() into the
// entity, which calls the host's indications while it works on the request; the reply is then
// decoded and its response code filed in codes. The fixture's steps follow the charging sequence,
// so setupToCharge(), currentDemand() and stopAndEnd() belong in that order. Several later tests
// set host.during instead, which acts inside an indication and so before the response leaves.
constexpr const char* kDin = "urn:din:70121:2012:MsgDef";

void dcStatus(Exi_DIN_DC_EVStatusType& s, uint8_t soc) {
  s.EVReady = true;
  s.EVRESSSOC = soc;
  s.EVErrorCode = Exi_DIN_DC_EVErrorCodeType_NO_ERROR;
}
// The quantity is Value times ten to the Multiplier, so 4500 with -1 stands for 450 V. The unit is
// optional here, so its presence flag has to be set as well.
void pv(Exi_DIN_PhysicalValueType& p, int16_t value, int8_t multiplier, Exi_DIN_unitSymbolType unit) {
  p.Value = value;
  p.Multiplier = multiplier;
  p.Unit = unit;
  p.Unit_isUsed = true;
}

struct DinSession : ::testing::Test, V2GBench {
  std::vector<std::pair<std::string, int>> codes;  // response body and code, in order

  // Returns null and files nothing when ev finds no DIN response in the reply, so callers check
  // the pointer before they look at codes. The handshake goes through exchange() directly, which
  // makes the SessionSetup response the first entry.
  const Exi_DIN_V2G_Message* send(const sim::Bytes& request) {
    const sim::Bytes reply = exchange(request);
    const Exi_DIN_V2G_Message* res = ev.dinResponse(reply);
    if (!res) return nullptr;
    // Every DIN response starts with its ResponseCode.
    const int code = *reinterpret_cast<const uint8_t*>(&res->Body.BodyElement.CableCheckRes.ResponseCode);
    codes.emplace_back(std::to_string(res->Body.BodyElement.elementId), code);
    return res;
  }

  // SDP runs over UDP first, then the protocol is agreed on the stream. The 7 in the offer is the
  // schema ID that the charger must hand back. A failed ASSERT leaves only this method; the
  // calling test carries on.
  void handshake() {
    // Counted on each call, because a test that resumes a session shakes hands twice and the first
    // datagram is still there.
    const size_t answered = host.datagrams.size();
    ASSERT_TRUE(datagram(sim::EvMessages::sdpRequest()));
    ASSERT_EQ(host.datagrams.size(), answered + 1);
    const sim::Bytes reply = exchange(ev.handshake({{kDin, 2, 0, 7, 1}}));
    const auto* res = ev.handshakeResponse(reply);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->ResponseCode, Exi_SAP_responseCodeType_OK_SuccessfulNegotiation);
    ASSERT_TRUE(res->SchemaID_isUsed);
    EXPECT_EQ(res->SchemaID, 7);
  }

  // Ends with ReadyToChargeState true, after which CurrentDemand may follow. Three steps are
  // polled, each with a round limit, so a charger that never gets there fails the test instead of
  // hanging it.
  void setupToCharge() {
    handshake();
    ASSERT_TRUE(send(ev.din(Exi_DIN_SessionSetupReq_ElementId, [](auto& b) {
      b.SessionSetupReq.EVCCID.bytesLen = 6;
      for (uint8_t i = 0; i < 6; ++i) b.SessionSetupReq.EVCCID.bytes[i] = static_cast<uint8_t>(0x10 + i);
    })));
    ASSERT_NE(ev.sessionId, 0u);
    ASSERT_TRUE(send(ev.din(Exi_DIN_ServiceDiscoveryReq_ElementId)));
    ASSERT_TRUE(send(ev.din(Exi_DIN_ServicePaymentSelectionReq_ElementId, [](auto& b) {
      b.ServicePaymentSelectionReq.SelectedPaymentOption = Exi_DIN_paymentOptionType_ExternalPayment;
      b.ServicePaymentSelectionReq.SelectedServiceList.SelectedService.arrayLen = 1;
      b.ServicePaymentSelectionReq.SelectedServiceList.SelectedService.array[0].ServiceID = 1;
    })));
    ASSERT_TRUE(send(ev.din(Exi_DIN_ContractAuthenticationReq_ElementId)));
    // With cpdRounds at 1 the host answers Ongoing in round 0 and Finished in round 1. It adds its
    // schedule only when Finished, so the list is checked there.
    for (int round = 0;; ++round) {
      ASSERT_LT(round, 5);
      const auto* res = send(ev.din(Exi_DIN_ChargeParameterDiscoveryReq_ElementId, [](auto& b) {
        auto& r = b.ChargeParameterDiscoveryReq;
        r.EVRequestedEnergyTransferType = Exi_DIN_EVRequestedEnergyTransferType_DC_extended;
        r.EVChargeParameter.elementId = Exi_DIN_DC_EVChargeParameter_ElementId;
        auto& p = r.EVChargeParameter.DC_EVChargeParameter;
        dcStatus(p.DC_EVStatus, 30);
        pv(p.EVMaximumCurrentLimit, 125, 0, Exi_DIN_unitSymbolType_A);
        pv(p.EVMaximumVoltageLimit, 4500, -1, Exi_DIN_unitSymbolType_V);
      }));
      ASSERT_TRUE(res);
      if (res->Body.BodyElement.ChargeParameterDiscoveryRes.EVSEProcessing == Exi_DIN_EVSEProcessingType_Finished) {
        const auto& sched = res->Body.BodyElement.ChargeParameterDiscoveryRes.SASchedules;
        ASSERT_EQ(sched.elementId, Exi_DIN_SAScheduleList_ElementId);
        EXPECT_EQ(sched.SAScheduleList.SAScheduleTuple.arrayLen, 1);
        break;
      }
    }
    for (int round = 0;; ++round) {
      ASSERT_LT(round, 5);
      const auto* res = send(ev.din(Exi_DIN_CableCheckReq_ElementId, [](auto& b) { dcStatus(b.CableCheckReq.DC_EVStatus, 30); }));
      ASSERT_TRUE(res);
      if (res->Body.BodyElement.CableCheckRes.EVSEProcessing == Exi_DIN_EVSEProcessingType_Finished) break;
    }
    // PreCharge until the present voltage meets the target.
    for (int round = 0;; ++round) {
      // The host reports its voltage before the 0.1 s step that ends each exchange, so the first
      // answer shows 0 V. A step closes about 28 % of the gap to 380 V: 380, 272, 195 V and so on,
      // under 10 V after about a dozen rounds.
      ASSERT_LT(round, 60);
      const auto* res = send(ev.din(Exi_DIN_PreChargeReq_ElementId, [](auto& b) {
        dcStatus(b.PreChargeReq.DC_EVStatus, 30);
        pv(b.PreChargeReq.EVTargetVoltage, 3800, -1, Exi_DIN_unitSymbolType_V);
        pv(b.PreChargeReq.EVTargetCurrent, 2, 0, Exi_DIN_unitSymbolType_A);
      }));
      ASSERT_TRUE(res);
      const auto& v = res->Body.BodyElement.PreChargeRes.EVSEPresentVoltage;
      if (std::abs(v.Value * std::pow(10.0, v.Multiplier) - 380.0) < 10.0) break;
    }
    ASSERT_TRUE(send(ev.din(Exi_DIN_PowerDeliveryReq_ElementId, [](auto& b) {
      b.PowerDeliveryReq.ReadyToChargeState = true;
      b.PowerDeliveryReq.EVPowerDeliveryParameter_isUsed = true;
      b.PowerDeliveryReq.EVPowerDeliveryParameter.elementId = Exi_DIN_DC_EVPowerDeliveryParameter_ElementId;
      dcStatus(b.PowerDeliveryReq.EVPowerDeliveryParameter.DC_EVPowerDeliveryParameter.DC_EVStatus, 30);
    })));
  }

  // The voltage is given in tenths, so 3900 asks for 390 V; the current is in whole amperes. The
  // host reports the requested current back at once, without a ramp.
  const Exi_DIN_V2G_Message* currentDemand(int16_t amps, int16_t decivolts) {
    return send(ev.din(Exi_DIN_CurrentDemandReq_ElementId, [&](auto& b) {
      auto& r = b.CurrentDemandReq;
      dcStatus(r.DC_EVStatus, 40);
      pv(r.EVTargetCurrent, amps, 0, Exi_DIN_unitSymbolType_A);
      pv(r.EVTargetVoltage, decivolts, -1, Exi_DIN_unitSymbolType_V);
    }));
  }

  void stopAndEnd() {
    ASSERT_TRUE(send(ev.din(Exi_DIN_PowerDeliveryReq_ElementId, [](auto& b) {
      b.PowerDeliveryReq.ReadyToChargeState = false;
      b.PowerDeliveryReq.EVPowerDeliveryParameter_isUsed = true;
      b.PowerDeliveryReq.EVPowerDeliveryParameter.elementId = Exi_DIN_DC_EVPowerDeliveryParameter_ElementId;
      b.PowerDeliveryReq.EVPowerDeliveryParameter.DC_EVPowerDeliveryParameter.ChargingComplete = true;
    })));
    for (int i = 0; i < 2; ++i)
      ASSERT_TRUE(send(ev.din(Exi_DIN_WeldingDetectionReq_ElementId, [](auto& b) { dcStatus(b.WeldingDetectionReq.DC_EVStatus, 80); })));
    ASSERT_TRUE(send(ev.din(Exi_DIN_SessionStopReq_ElementId)));
  }

  // Drops a name only when it repeats the one before. A hundred CurrentDemand cycles or two
  // WeldingDetection requests give one entry, while IndPowerDeliveryDC gives two, before and after
  // charging. The expected list thus does not depend on how many rounds the polling took.
  std::vector<std::string> indicationNames() const {
    std::vector<std::string> out;
    for (const auto& r : host.reports)
      if (out.empty() || out.back() != r.name) out.push_back(r.name);
    return out;
  }
};

TEST_F(DinSession, FromDiscoveryToSessionStopWithOneHundredCurrentDemandCycles) {
  SetV2GClock([]() -> int64_t { return 4102444800; });  // 2100-01-01: past 2038 on the board
  setupToCharge();
  for (int cycle = 0; cycle < 100; ++cycle) {
    // Gains 5 A a cycle from 0 A and stays at 120 A from cycle 24 on.
    const int16_t amps = static_cast<int16_t>(std::min(cycle * 5, 120));  // ramp up
    const auto* res = currentDemand(amps, 3900);
    ASSERT_TRUE(res) << cycle;
    const auto& cd = res->Body.BodyElement.CurrentDemandRes;
    ASSERT_EQ(cd.ResponseCode, Exi_DIN_responseCodeType_OK) << cycle;
    EXPECT_EQ(cd.EVSEPresentCurrent.Value * std::pow(10.0, cd.EVSEPresentCurrent.Multiplier), amps);
  }
  stopAndEnd();
  SetV2GClock(nullptr);

  const std::vector<std::string> expected = {"IndSECCDiscovery", "IndSupportedAppProtocol", "IndSessionSetup",
      "IndServiceDiscovery", "IndServicePaymentSelection", "IndContractAuthentication",
      "IndChargeParameterDiscoveryDC", "IndCableCheck", "IndPreCharge", "IndPowerDeliveryDC", "IndCurrentDemand",
      "IndPowerDeliveryDC", "IndWeldingDetection", "IndSessionStop", "IndProtocolFinished"};
  EXPECT_EQ(indicationNames(), expected);
  EXPECT_EQ(host.count("IndCurrentDemand"), 100u);
  EXPECT_EQ(host.count("IndProtocolFinished"), 1u);
  // Response bodies and codes: new session, then OK throughout.
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes[0], (std::pair<std::string, int>{"51", 1}));
  for (size_t i = 1; i < codes.size(); ++i) EXPECT_EQ(codes[i].second, 0) << "response " << codes[i].first;
  EXPECT_EQ(codes.back().first, "53");
  EXPECT_EQ(entity.GetProtocol()->GetState(), 0);
}

TEST_F(DinSession, SessionSetupCarriesThePackedEvseIdAndThePinnedTime) {
  SetV2GClock([]() -> int64_t { return 4102444800; });
  handshake();
  const auto* res = send(ev.din(Exi_DIN_SessionSetupReq_ElementId, [](auto& b) { b.SessionSetupReq.EVCCID.bytesLen = 6; }));
  // Cleared before the first ASSERT below, which could leave the test early with the pinned clock
  // still set for the tests that follow.
  SetV2GClock(nullptr);
  ASSERT_TRUE(res);
  const auto& s = res->Body.BodyElement.SessionSetupRes;
  EXPECT_EQ(s.DateTimeNow, 4102444800);
  ASSERT_EQ(s.EVSEID.bytesLen, 4);
  // The bench gives the ID as the hex text 49A89A6F; the response carries two digits to a byte,
  // hence four bytes.
  EXPECT_EQ(std::vector<uint8_t>(s.EVSEID.bytes, s.EVSEID.bytes + 4), (std::vector<uint8_t>{0x49, 0xA8, 0x9A, 0x6F}));
}

TEST_F(DinSession, ARequestOutOfSequenceEndsTheProtocol) {
  handshake();
  ASSERT_TRUE(send(ev.din(Exi_DIN_SessionSetupReq_ElementId, [](auto& b) { b.SessionSetupReq.EVCCID.bytesLen = 6; })));
  // Skips everything from ServiceDiscovery to ChargeParameterDiscovery. The refusal still has to
  // be a CableCheckRes, the response type that belongs to the request.
  const auto* res = send(ev.din(Exi_DIN_CableCheckReq_ElementId, [](auto& b) { dcStatus(b.CableCheckReq.DC_EVStatus, 1); }));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Body.BodyElement.elementId, Exi_DIN_CableCheckRes_ElementId);
  EXPECT_EQ(res->Body.BodyElement.CableCheckRes.ResponseCode, Exi_DIN_responseCodeType_FAILED_SequenceError);
  EXPECT_EQ(host.count("IndV2GSequenceError"), 1u);
  EXPECT_EQ(host.count("IndProtocolFinished"), 1u) << "reported once";
  EXPECT_EQ(entity.GetProtocol()->GetState(), 0);
  EXPECT_TRUE(host.hasLine("Sequence error unexpected DIN V2G message received. EXI message ID: 4"));
}

TEST_F(DinSession, AbortInsideAnIndicationHoldsTheResponseAndTheNextHandshakeIsAnswered) {
  handshake();
  // Stops the session while the entity is still working on the request, that is, before its
  // response would go out.
  host.during = [&](const char* name) {
    if (std::string(name) == "IndSessionSetup") entity.QRX_StopSession(0, false);
  };
  const size_t before = host.stream.size();
  exchange(ev.din(Exi_DIN_SessionSetupReq_ElementId, [](auto& b) { b.SessionSetupReq.EVCCID.bytesLen = 6; }));
  EXPECT_EQ(host.stream.size(), before) << "no response after Abort";
  EXPECT_EQ(host.count("IndProtocolFinished"), 1u);
  host.during = nullptr;
  const auto* res = ev.handshakeResponse(exchange(ev.handshake({{kDin, 2, 0, 3, 1}})));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->ResponseCode, Exi_SAP_responseCodeType_OK_SuccessfulNegotiation);
}

TEST_F(DinSession, ADelayedResponseIsSentByTheTrigger) {
  handshake();
  host.during = [&](const char* name) {
    if (std::string(name) == "IndSessionSetup") entity.DelayNextMessage();
  };
  const size_t before = host.stream.size();
  exchange(ev.din(Exi_DIN_SessionSetupReq_ElementId, [](auto& b) { b.SessionSetupReq.EVCCID.bytesLen = 6; }));
  EXPECT_EQ(host.stream.size(), before);
  host.during = nullptr;
  entity.TriggerDelayedMessage();
  ASSERT_EQ(host.stream.size(), before + 1);
  // The trigger sends this frame outside any exchange(), so it is taken from the host's stream and
  // has no entry in codes.
  const auto* res = ev.dinResponse(host.stream.back());
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Body.BodyElement.SessionSetupRes.ResponseCode, Exi_DIN_responseCodeType_OK_NewSessionEstablished);
  ASSERT_TRUE(send(ev.din(Exi_DIN_ServiceDiscoveryReq_ElementId)));
  EXPECT_EQ(codes.back().second, 0);
}

// Unlike the held SessionSetup response, a held handshake response is lost: the trigger logs that
// it cannot reply and the stream stays empty.
TEST_F(DinSession, AHandshakeResponseHeldBackCannotBeTriggeredLater) {
  host.during = [&](const char* name) {
    if (std::string(name) == "IndSupportedAppProtocol") entity.DelayNextMessage();
  };
  EXPECT_TRUE(exchange(ev.handshake({{kDin, 2, 0, 7, 1}})).empty());
  host.during = nullptr;
  entity.TriggerDelayedMessage();
  EXPECT_TRUE(host.stream.empty());
  EXPECT_TRUE(host.hasLine("Unknown message - cannot reply"));
}

TEST_F(DinSession, TriggerWithoutADelayDoesNothing) {
  handshake();
  const size_t before = host.stream.size();
  entity.TriggerDelayedMessage();
  EXPECT_EQ(host.stream.size(), before);
}

// ev still holds the first session's ID when it sets up again, and SessionStop has not made the
// charger forget it. The answer must report the join and keep the ID.
TEST_F(DinSession, PauseAndResumeJoinsTheOldSession) {
  handshake();
  ASSERT_TRUE(send(ev.din(Exi_DIN_SessionSetupReq_ElementId, [](auto& b) { b.SessionSetupReq.EVCCID.bytesLen = 6; })));
  const uint64_t first = ev.sessionId;
  ASSERT_TRUE(send(ev.din(Exi_DIN_SessionStopReq_ElementId)));
  handshake();
  const auto* res = send(ev.din(Exi_DIN_SessionSetupReq_ElementId, [](auto& b) { b.SessionSetupReq.EVCCID.bytesLen = 6; }));
  ASSERT_TRUE(res);
  EXPECT_EQ(res->Body.BodyElement.SessionSetupRes.ResponseCode, Exi_DIN_responseCodeType_OK_OldSessionJoined);
  EXPECT_EQ(ev.sessionId, first);
}

}  // namespace
}  // namespace vstest
