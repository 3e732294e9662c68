// ISO 15118-2 messages as vehicles and chargers in the field write them: each decodes to its
// values and encodes back to the same bytes.

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exi/ExiFiller.hpp"

namespace {

using exitest::Storage;

// Two hex digits make one byte, so "8098" gives 0x80 and 0x98. An odd last digit is dropped, and
// std::stoul throws on a pair that holds no number.
std::vector<uint8_t> fromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

// The quantity is Value times ten to the power of Multiplier: 3955 with -1 in V is 395.5 V. The
// parts are compared as sent, because 450 with 0 and 4500 with -1 are the same voltage but
// different bytes.
void expectValue(const Exi_ISO_PhysicalValueType& v, int16_t value, int8_t multiplier, Exi_ISO_unitSymbolType unit) {
  EXPECT_EQ(v.Value, value);
  EXPECT_EQ(v.Multiplier, multiplier);
  EXPECT_EQ(v.Unit, unit);
}

const uint8_t kSession[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

// A failed ASSERT leaves only this function, not the test that called it, so the encoding half of
// the case still runs.
void currentDemandReq(const Exi_ISO_V2G_Message& m) {
  // The length comes first because the comparison below reads eight bytes whatever was decoded.
  ASSERT_EQ(m.Header.SessionID.bytesLen, 8);
  EXPECT_EQ(std::memcmp(m.Header.SessionID.bytes, kSession, 8), 0);
  // elementId says which member of BodyElement was decoded, so it is settled before that member is
  // read.
  ASSERT_EQ(m.Body.BodyElement.elementId, Exi_ISO_CurrentDemandReq_ElementId);
  const auto& r = m.Body.BodyElement.CurrentDemandReq;
  EXPECT_TRUE(r.DC_EVStatus.EVReady);
  EXPECT_EQ(r.DC_EVStatus.EVErrorCode, Exi_ISO_DC_EVErrorCodeType_NO_ERROR);
  EXPECT_EQ(r.DC_EVStatus.EVRESSSOC, 57);
  expectValue(r.EVTargetCurrent, 125, 0, Exi_ISO_unitSymbolType_A);
  ASSERT_TRUE(r.EVMaximumVoltageLimit_isUsed && r.EVMaximumCurrentLimit_isUsed && r.EVMaximumPowerLimit_isUsed);
  expectValue(r.EVMaximumVoltageLimit, 450, 0, Exi_ISO_unitSymbolType_V);
  expectValue(r.EVMaximumCurrentLimit, 200, 0, Exi_ISO_unitSymbolType_A);
  expectValue(r.EVMaximumPowerLimit, 90, 3, Exi_ISO_unitSymbolType_W);
  // Present with the value false is not the same as absent: the flag decides whether the element
  // is written again.
  ASSERT_TRUE(r.BulkChargingComplete_isUsed);
  EXPECT_FALSE(r.BulkChargingComplete);
  EXPECT_FALSE(r.ChargingComplete);
  ASSERT_TRUE(r.RemainingTimeToFullSoC_isUsed);
  expectValue(r.RemainingTimeToFullSoC, 1800, 0, Exi_ISO_unitSymbolType_s);
  EXPECT_FALSE(r.RemainingTimeToBulkSoC_isUsed);
  expectValue(r.EVTargetVoltage, 3955, -1, Exi_ISO_unitSymbolType_V);
}

void currentDemandRes(const Exi_ISO_V2G_Message& m) {
  EXPECT_EQ(std::memcmp(m.Header.SessionID.bytes, kSession, 8), 0);
  ASSERT_EQ(m.Body.BodyElement.elementId, Exi_ISO_CurrentDemandRes_ElementId);
  const auto& r = m.Body.BodyElement.CurrentDemandRes;
  EXPECT_EQ(r.ResponseCode, Exi_ISO_responseCodeType_OK);
  EXPECT_EQ(r.DC_EVSEStatus.NotificationMaxDelay, 0);
  EXPECT_EQ(r.DC_EVSEStatus.EVSENotification, Exi_ISO_EVSENotificationType_None);
  ASSERT_TRUE(r.DC_EVSEStatus.EVSEIsolationStatus_isUsed);
  EXPECT_EQ(r.DC_EVSEStatus.EVSEIsolationStatus, Exi_ISO_isolationLevelType_Valid);
  EXPECT_EQ(r.DC_EVSEStatus.EVSEStatusCode, Exi_ISO_DC_EVSEStatusCodeType_EVSE_Ready);
  expectValue(r.EVSEPresentVoltage, 3950, -1, Exi_ISO_unitSymbolType_V);
  expectValue(r.EVSEPresentCurrent, 1248, -1, Exi_ISO_unitSymbolType_A);
  EXPECT_FALSE(r.EVSECurrentLimitAchieved || r.EVSEVoltageLimitAchieved || r.EVSEPowerLimitAchieved);
  ASSERT_TRUE(r.EVSEMaximumVoltageLimit_isUsed && r.EVSEMaximumCurrentLimit_isUsed && r.EVSEMaximumPowerLimit_isUsed);
  expectValue(r.EVSEMaximumVoltageLimit, 920, 0, Exi_ISO_unitSymbolType_V);
  expectValue(r.EVSEMaximumCurrentLimit, 300, 0, Exi_ISO_unitSymbolType_A);
  expectValue(r.EVSEMaximumPowerLimit, 150, 3, Exi_ISO_unitSymbolType_W);
  // The text is bounded by charactersLen, so the string is built from pointer and length and
  // relies on no terminator.
  EXPECT_EQ(std::string(r.EVSEID.characters, r.EVSEID.charactersLen), "DE*ZPD*E123456783");
  EXPECT_EQ(r.SAScheduleTupleID, 1);
  EXPECT_FALSE(r.MeterInfo_isUsed);
  ASSERT_TRUE(r.ReceiptRequired_isUsed);
  EXPECT_FALSE(r.ReceiptRequired);
}

// Only the kind and the length are checked here; the six bytes themselves are left to the
// comparison after encoding.
void sessionSetupReq(const Exi_ISO_V2G_Message& m) {
  ASSERT_EQ(m.Body.BodyElement.elementId, Exi_ISO_SessionSetupReq_ElementId);
  EXPECT_EQ(m.Body.BodyElement.SessionSetupReq.EVCCID.bytesLen, 6);
}

void chargeParameterDiscoveryReq(const Exi_ISO_V2G_Message& m) {
  ASSERT_EQ(m.Body.BodyElement.elementId, Exi_ISO_ChargeParameterDiscoveryReq_ElementId);
  const auto& r = m.Body.BodyElement.ChargeParameterDiscoveryReq;
  EXPECT_FALSE(r.MaxEntriesSAScheduleTuple_isUsed);
  EXPECT_EQ(r.RequestedEnergyTransferMode, Exi_ISO_EnergyTransferModeType_DC_extended);
  ASSERT_EQ(r.EVChargeParameter.elementId, Exi_ISO_DC_EVChargeParameter_ElementId);
  const auto& p = r.EVChargeParameter.DC_EVChargeParameter;
  EXPECT_FALSE(p.DepartureTime_isUsed || p.EVMaximumPowerLimit_isUsed || p.EVEnergyCapacity_isUsed ||
               p.EVEnergyRequest_isUsed || p.FullSOC_isUsed || p.BulkSOC_isUsed);
  EXPECT_FALSE(p.DC_EVStatus.EVReady);
  EXPECT_EQ(p.DC_EVStatus.EVErrorCode, Exi_ISO_DC_EVErrorCodeType_NO_ERROR);
  EXPECT_EQ(p.DC_EVStatus.EVRESSSOC, 0);
  // These zero limits arrive in h instead of A and V. The expectation follows the bytes, since the
  // codec carries values without judging whether a unit makes sense.
  expectValue(p.EVMaximumCurrentLimit, 0, 0, Exi_ISO_unitSymbolType_h);
  expectValue(p.EVMaximumVoltageLimit, 0, 0, Exi_ISO_unitSymbolType_h);
}

// The value checks catch a wrong reading, the byte comparison a field that is lost or written
// differently on the way back.
TEST(ExiFieldDocuments, DecodeToTheirValuesAndEncodeToTheSameBytes) {
  struct Case {
    const char* name;
    const char* hex;
    std::function<void(const Exi_ISO_V2G_Message&)> check;
  };
  const Case cases[] = {
      {"CurrentDemandReq",
       "80980204488cd115599de210d1001c81860fa0188184060186190020614168000308220384420798f000", currentDemandReq},
      {"CurrentDemandRes",
       "80980204488cd115599de210e00000002040840ee1e020c3802400003102601c0618560101850960101344452a5a50442a4531323334"
       "3536373833000400",
       currentDemandRes},
      {"SessionSetupReq", "8098004011d018048d159e26ac00", sessionSetupReq},
      {"ChargeParameterDiscoveryReq", "80980204044484c5054585d094ca0000006000008c000020",
       chargeParameterDiscoveryReq},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> wire = fromHex(c.hex);
    // Has to outlive the encoding below too: the decoded message lies in these bytes and
    // rootStructure points into them.
    auto s = std::make_unique<Storage>();
    Exi_DecodeWorkspaceType dec;
    ASSERT_EQ(Exi_InitDecodeWorkspace(&dec, wire.data(), s->bytes, static_cast<uint16_t>(wire.size()),
                                      sizeof(s->bytes), 0), 0);
    // Picks the ISO 15118-2 grammars. It is set between the init call, which takes no selector,
    // and the decode.
    dec.schemaSelector = 3;
    ASSERT_EQ(Exi_Decode(&dec), 0) << Exi_ErrorText(dec.error) << " at bit " << dec.errorBitPosition;
    ASSERT_EQ(dec.rootElementId, Exi_ISO_V2G_Message_ElementId);
    c.check(*static_cast<const Exi_ISO_V2G_Message*>(dec.rootStructure));

    // The spare bytes let an encoding that comes out slightly too long finish and show up as a
    // difference, not as a full buffer. The 14 bytes of SessionSetupReq get 30.
    std::vector<uint8_t> again(wire.size() + 16);
    Exi_EncodeWorkspaceType enc;
    Exi_InitEncodeWorkspace(&enc, dec.rootStructure, again.data(), static_cast<uint16_t>(again.size()), 0);
    enc.rootElementId = dec.rootElementId;
    ASSERT_EQ(Exi_Encode(&enc), 0) << Exi_ErrorText(enc.error);
    ASSERT_EQ(Exi_FinalizeExiStream(&enc), 0);
    // Without the cut to the written length, the unused zeros at the end would make equal messages
    // compare unequal.
    again.resize(enc.bytesWritten);
    EXPECT_EQ(again, wire);
  }
}

}  // namespace
