// The protocol object's conversions and fixed rules, as tables.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "tests/vehiclestack_v2g/ChargerHost.hpp"

namespace vstest {
namespace {

TEST(WriteFloatValue, Table) {
  struct Case {
    double x;
    int16_t value;
    int8_t multiplier;
  } cases[] = {{400.0, 400, 0},      {12.5, 125, -1},     {0.001, 1, -3},       {0.0001, 0, 0},
               {150000, 15000, 1},   {50e6, 32767, 3},    {32767.5, 32767, 0},  {-40000, -4000, 1},
               {-50e6, -32767, 3},   {std::numeric_limits<double>::quiet_NaN(), 0, 0},
               {std::numeric_limits<double>::infinity(), 32767, 3}, {-1e300, -32767, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    Exi_ISO_PhysicalValueType pv{};
    VQRXProtocolEVSE::WriteFloatValue(&pv, c.x, 4);
    EXPECT_EQ(pv.Value, c.value);
    EXPECT_EQ(pv.Multiplier, c.multiplier);
    EXPECT_EQ(pv.Unit, 4);
    Exi_DIN_PhysicalValueType dpv{};
    VQRXProtocolEVSE::WriteFloatValue(&dpv, c.x, -1);
    EXPECT_FALSE(dpv.Unit_isUsed);
    EXPECT_EQ(dpv.Value, c.value);
  }
}

TEST(DinEvseId, PackingTable) {
  struct Case {
    std::string id;
    bool ok;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"49*89*6", true, {0x49, 0xA8, 0x9A, 0x6F}},
      {"57514E", true, {0x57, 0x51, 0x4E}},  // the vehicle link's letters
      {"5a5044", true, {0x5A, 0x50, 0x44}},
      {"CH*WQN", false, {}},
      {"12 4", false, {}},
      {std::string(62, '1'), true, std::vector<uint8_t>(31, 0x11)},
      {std::string(65, '1'), false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    uint8_t out[32] = {};
    uint16_t length = 0;
    EXPECT_EQ(VQRXProtocolEVSE::PackDinEvseId(c.id, out, 32, length), c.ok);
    if (c.ok) {
      EXPECT_EQ(std::vector<uint8_t>(out, out + length), c.bytes);
    }
  }
}

TEST(SessionIds, AreDrawnFromTheOsGeneratorAndNeverZero) {
  // Each new session gets 8 random bytes; across sessions every byte value can occur,
  // including 0xFF, which a modulo-255 generator never gives.
  V2GBench b;
  std::set<uint64_t> ids;
  std::set<uint8_t> seen;
  for (int i = 0; i < 300; ++i) {
    b.exchange(b.ev.handshake({{"urn:din:70121:2012:MsgDef", 2, 0, 1, 1}}));
    b.ev.sessionId = 0;
    b.ev.dinResponse(b.exchange(b.ev.din(Exi_DIN_SessionSetupReq_ElementId, [](auto& body) {
      body.SessionSetupReq.EVCCID.bytesLen = 6;
    })));
    ASSERT_NE(b.ev.sessionId, 0u);
    ids.insert(b.ev.sessionId);
    for (int k = 0; k < 8; ++k) seen.insert(static_cast<uint8_t>(b.ev.sessionId >> (8 * k)));
    b.entity.QRX_StopSession(0, false);
  }
  EXPECT_EQ(ids.size(), 300u);
  EXPECT_TRUE(seen.count(0xFF));
}

TEST(Handshake, ChoiceTable) {
  const std::string din = "urn:din:70121:2012:MsgDef", iso = "urn:iso:15118:2:2013:MsgDef",
                    dis = "urn:iso:15118:2:2010:MsgDef";
  struct Case {
    const char* name;
    std::vector<sim::AppOffer> offers;
    const char* hostChoice;
    int code;
    int schemaId;
  } cases[] = {
      {"ISO by priority", {{din, 2, 0, 1, 2}, {iso, 2, 0, 2, 1}}, nullptr, 0, 2},
      {"DIN by the host's choice", {{din, 2, 0, 1, 2}, {iso, 2, 0, 2, 1}}, "urn:din:70121:2012:MsgDef", 0, 1},
      {"minor deviation", {{iso, 2, 1, 4, 1}}, nullptr, 1, 4},
      {"exact match beats priority", {{iso, 2, 1, 4, 1}, {din, 2, 0, 5, 9}}, nullptr, 0, 5},
      {"ISO 2010 alone is refused", {{dis, 1, 0, 3, 1}}, nullptr, 2, -1},
      {"unknown namespace is skipped", {{"urn:other", 2, 0, 6, 1}, {din, 2, 0, 7, 2}}, nullptr, 0, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    V2GBench b;
    const char* choice = c.hostChoice;
    // The host's choice is made inside the handshake indication.
    struct Chooser : ChargerHost {
      const char* ns = nullptr;
      void IndSupportedAppProtocol(int32_t n) override {
        ChargerHost::IndSupportedAppProtocol(n);
        if (ns) entity->QRX_SetSchemaToChoose(ns, 2, 0);
      }
    } host;
    VV2GTPEntity e(&host, 10, "fe80::1", EvseIdType{"1", "1"}, ByteString(6, 0));
    host.entity = &e;
    host.ns = choice;
    const sim::Bytes f = b.ev.handshake(c.offers);
    VV2GRawMessage m;
    std::memcpy(m.data, f.data(), f.size());
    m.length = static_cast<uint32_t>(f.size());
    e.Receive(&m, TCP);
    ASSERT_EQ(host.stream.size(), 1u);
    const auto* res = b.ev.handshakeResponse(host.stream[0]);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->ResponseCode, c.code);
    EXPECT_EQ(res->SchemaID_isUsed, c.schemaId >= 0);
    if (c.schemaId >= 0) {
      EXPECT_EQ(res->SchemaID, c.schemaId);
    }
    EXPECT_EQ(host.named("IndSupportedAppProtocol").at(0).values, std::vector<int64_t>{static_cast<int64_t>(c.offers.size())});
  }
}

TEST(Schedules, OrderLimitsAndRange) {
  V2GBench b;
  b.exchange(b.ev.handshake({{"urn:din:70121:2012:MsgDef", 2, 0, 1, 1}}));
  auto& e = b.entity;
  for (uint8_t t = 1; t <= 3; ++t) EXPECT_TRUE(e.QRX_AddPMaxSchedule(0, t, 0, -5, 1000));
  EXPECT_FALSE(e.QRX_AddPMaxSchedule(0, 4, 0, 10, 1000)) << "a fourth tuple";
  EXPECT_TRUE(e.QRX_AddPMaxSchedule(0, 1, 3600, 10, 1000));
  EXPECT_TRUE(e.QRX_AddPMaxSchedule(0, 1, 1800, 10, 1000));
  const auto& entries = e.GetProtocol()->GetPMaxSchedules().at(1);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].start, 0u);
  EXPECT_EQ(entries[0].duration, -1);
  EXPECT_EQ(entries[1].start, 1800u);
  EXPECT_EQ(entries[2].start, 3600u);
  for (int i = 0; i < 9; ++i) EXPECT_TRUE(e.QRX_AddPMaxSchedule(0, 2, static_cast<uint32_t>(i), 1, 1));
  EXPECT_EQ(e.GetProtocol()->GetPMaxSchedules().at(2).size(), 10u);
  EXPECT_TRUE(e.QRX_AddPMaxSchedule(0, 2, 100, 1, 1));
  EXPECT_TRUE(e.QRX_AddPMaxSchedule(0, 2, 101, 1, 1));
  EXPECT_FALSE(e.QRX_AddPMaxSchedule(0, 2, 102, 1, 1)) << "a 13th entry";
  EXPECT_FALSE(e.QRX_AddPMaxSchedule(0, 3, 1, 1, 40000));
  EXPECT_TRUE(b.host.hasLine(
      "Error: Absolute value of PMax too big. For DIN it must be in range of -32768...+32767, current value 40000"));
  EXPECT_FALSE(e.QRX_AddPMaxSchedule(0, 3, 1, 1, std::numeric_limits<double>::quiet_NaN()));
}

TEST(Operations, BeforeTheFirstHandshakeProtocolOperationsFail) {
  V2GBench b;
  auto& e = b.entity;
  EXPECT_FALSE(e.QRX_SetEVSEMaxPower(0, 1, true));
  EXPECT_FALSE(e.QRX_SetResponseCode(0, "OK", true));
  EXPECT_EQ(e.QRX_GetEVMaxPower(0), 0.0);
  EXPECT_EQ(e.QRX_GetFullSOC(0), -1);
  EXPECT_TRUE(e.QRX_SetListenPort(1));
  EXPECT_TRUE(e.QRX_SetTransportLayerSecurity(0));
  EXPECT_FALSE(e.QRX_SetSessionId(1));
  EXPECT_EQ(e.QRX_GetSessionId(), 0u);
}

TEST(Parameters, TypedSetterConversions) {
  V2GBench b;
  b.exchange(b.ev.handshake({{"urn:din:70121:2012:MsgDef", 2, 0, 1, 1}}));
  VQRXProtocolEVSE& p = *b.entity.GetProtocol();
  EXPECT_TRUE(p.SetParameter(MeterReading, 1234.7, true));
  EXPECT_EQ(p.GetMeterReading(), 1234u);
  EXPECT_TRUE(p.SetParameter(MeterReading, int32_t{-1}, true));
  EXPECT_EQ(p.GetMeterReading(), std::numeric_limits<uint64_t>::max());
  EXPECT_TRUE(p.SetParameter(MeterReading, std::numeric_limits<double>::quiet_NaN(), true));
  EXPECT_EQ(p.GetMeterReading(), 0u);
  EXPECT_TRUE(p.SetParameter(NotificationMaxDelay, 2.9, true));
  EXPECT_EQ(p.GetEVSEStatus().notificationMaxDelay, 2);
  EXPECT_TRUE(p.SetParameter(NotificationMaxDelay, 1e300, true));
  EXPECT_EQ(p.GetEVSEStatus().notificationMaxDelay, std::numeric_limits<int32_t>::max());
  EXPECT_FALSE(p.SetParameter(ResponseCode, int32_t{1}, true));
  EXPECT_TRUE(p.SetParameter(MaxPower, 50000.0, false));
  EXPECT_EQ(p.GetMaxPower().value, 50000.0);
  EXPECT_FALSE(p.GetMaxPower().present);
  EXPECT_FALSE(p.SetParameter(PresentVoltage, 400.0, true)) << "no DC mode yet";
}

}  // namespace
}  // namespace vstest
