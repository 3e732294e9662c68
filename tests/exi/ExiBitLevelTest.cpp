// Messages decoded by hand from the EXI 1.0 rules, bit by bit: the expected stream is written
// out event by event, each code width derived in the comment from the grammar state.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "exi/ExiFiller.hpp"

namespace {

using exitest::Bits;
using exitest::Storage;

const void* decode(const std::vector<uint8_t>& in, uint16_t selector, uint16_t& id, Storage& s) {
  Exi_DecodeWorkspaceType ws;
  Exi_InitDecodeWorkspace(&ws, in.data(), s.bytes, static_cast<uint16_t>(in.size()), sizeof(s.bytes), 0);
  ws.schemaSelector = selector;
  EXPECT_EQ(Exi_Decode(&ws), 0) << Exi_ErrorText(ws.error) << " at bit " << ws.errorBitPosition;
  id = ws.rootElementId;
  return ws.rootStructure;
}

std::vector<uint8_t> encode(const void* root, uint16_t id) {
  std::vector<uint8_t> out(15360);
  Exi_EncodeWorkspaceType ws;
  Exi_InitEncodeWorkspace(&ws, root, out.data(), static_cast<uint16_t>(out.size()), 0);
  ws.rootElementId = id;
  EXPECT_EQ(Exi_Encode(&ws), 0);
  EXPECT_EQ(Exi_FinalizeExiStream(&ws), 0);
  out.resize(ws.bytesWritten);
  return out;
}

TEST(ExiBitLevel, SupportedAppProtocolReqOfAVehicle) {
  // As vehicles send it: one DIN 70121 entry, SchemaID 1, priority 1.
  const std::vector<uint8_t> wire = {0x80, 0x00, 0xdb, 0xab, 0x93, 0x71, 0xd3, 0x23, 0x4b, 0x71, 0xd1, 0xb9,
                                     0x81, 0x89, 0x91, 0x89, 0xd1, 0x91, 0x81, 0x89, 0x91, 0xd2, 0x6b, 0x9b,
                                     0x3a, 0x23, 0x2b, 0x30, 0x02, 0x00, 0x00, 0x04, 0x00, 0x40};
  Bits b;
  b.put(8, 0x80);   // header: distinguishing bits 10, no options, version 1
  b.put(2, 0);      // document: 2 global elements + SE(*) -> 2 bits; supportedAppProtocolReq = 0
  b.put(1, 0);      // Req state 0: SE(AppProtocol) + escape -> 1 bit
  b.put(1, 0);      // AppProtocolType state 0: SE(ProtocolNamespace) -> 1 bit
  b.put(1, 0);      // simple grammar: CH -> 1 bit
  b.text("urn:din:70121:2012:MsgDef");  // string miss: length + 2, then code points
  b.put(1, 0);      // EE
  b.put(1, 0).put(1, 0).uint(2).put(1, 0);  // SE(VersionNumberMajor), CH, unsignedInt 2, EE
  b.put(1, 0).put(1, 0).uint(0).put(1, 0);  // SE(VersionNumberMinor), CH, 0, EE
  b.put(1, 0).put(1, 0).put(8, 1).put(1, 0);  // SE(SchemaID), CH, unsignedByte: 8-bit 1, EE
  b.put(1, 0).put(1, 0).put(5, 0).put(1, 0);  // SE(Priority), CH, 1..20: 5 bits of (1 - 1), EE
  b.put(1, 0);      // AppProtocolType: EE
  b.put(2, 1);      // Req state 1: SE(AppProtocol), EE, escape -> 2 bits; EE = 1
  ASSERT_EQ(b.bytes(), wire);

  Storage s;
  uint16_t id;
  auto* req = static_cast<const Exi_SAP_supportedAppProtocolReq*>(decode(wire, 0, id, s));
  ASSERT_NE(req, nullptr);
  EXPECT_EQ(id, 202);
  ASSERT_EQ(req->AppProtocol.arrayLen, 1);
  const auto& a = req->AppProtocol.array[0];
  EXPECT_EQ(std::string(a.ProtocolNamespace.characters, a.ProtocolNamespace.charactersLen), "urn:din:70121:2012:MsgDef");
  EXPECT_EQ(a.VersionNumberMajor, 2u);
  EXPECT_EQ(a.VersionNumberMinor, 0u);
  EXPECT_EQ(a.SchemaID, 1);
  EXPECT_EQ(a.Priority, 1);
  EXPECT_EQ(encode(req, id), wire);
}

// A text is its length in code points, then each code point as an Unsigned Integer: ASCII
// characters take one byte, others more (a text starting as ASCII included).
TEST(ExiBitLevel, TextsOfOtherThanAsciiCharacters) {
  const std::string utf8 = "urn:\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80x";  // urn:, e acute, euro, an emoji, x
  const uint32_t codePoints[] = {'u', 'r', 'n', ':', 0xE9, 0x20AC, 0x1F600, 'x'};
  Bits b;
  b.put(8, 0x80).put(2, 0).put(1, 0).put(1, 0).put(1, 0);  // as above, up to CH of ProtocolNamespace
  b.uint(8 + 2);
  for (uint32_t c : codePoints) b.uint(c);
  b.put(1, 0);
  b.put(1, 0).put(1, 0).uint(2).put(1, 0);
  b.put(1, 0).put(1, 0).uint(0).put(1, 0);
  b.put(1, 0).put(1, 0).put(8, 1).put(1, 0);
  b.put(1, 0).put(1, 0).put(5, 0).put(1, 0);
  b.put(1, 0).put(2, 1);
  const auto wire = b.bytes();

  Storage s;
  uint16_t id;
  auto* req = static_cast<const Exi_SAP_supportedAppProtocolReq*>(decode(wire, 0, id, s));
  ASSERT_NE(req, nullptr);
  const auto& a = req->AppProtocol.array[0];
  EXPECT_EQ(std::string(a.ProtocolNamespace.characters, a.ProtocolNamespace.charactersLen), utf8);
  EXPECT_EQ(a.SchemaID, 1);
  EXPECT_EQ(encode(req, id), wire);

  // malformed UTF-8 is refused, not written
  Exi_SAP_supportedAppProtocolReq bad = *req;
  bad.AppProtocol.array[0].ProtocolNamespace.characters[4] = '\xC3';
  bad.AppProtocol.array[0].ProtocolNamespace.characters[5] = 'x';
  std::vector<uint8_t> out(256);
  Exi_EncodeWorkspaceType ws;
  Exi_InitEncodeWorkspace(&ws, &bad, out.data(), 256, 0);
  ws.rootElementId = id;
  EXPECT_EQ(Exi_Encode(&ws), EXI_E_VALUE);
}

TEST(ExiBitLevel, SupportedAppProtocolResAsChargersSendIt) {
  Exi_SAP_supportedAppProtocolRes res{};
  res.ResponseCode = Exi_SAP_responseCodeType_OK_SuccessfulNegotiation;
  res.SchemaID = 1;
  res.SchemaID_isUsed = true;
  // 80 | 01 (Res) 0 (SE ResponseCode) 0 (CH) 00 (OK) 0 (EE) 0 | 0 (SE SchemaID) 0 (CH) 00000001 0 (EE) 0 (EE)
  EXPECT_EQ(encode(&res, Exi_SAP_supportedAppProtocolRes_ElementId), (std::vector<uint8_t>{0x80, 0x40, 0x00, 0x40}));
}

TEST(ExiBitLevel, DinSessionStopReq) {
  Bits b;
  b.put(8, 0x80);
  b.put(7, 77);     // document: 81 global elements + SE(*) = 82 -> 7 bits; V2G_Message is the 78th
  b.put(1, 0);      // V2G_Message state 0: SE(Header) -> 1 bit
  b.put(1, 0);      // MessageHeaderType state 0: SE(SessionID) -> 1 bit
  b.put(1, 0).uint(8);  // CH; hexBinary: length 8
  for (int i = 1; i <= 8; ++i) b.put(8, i);  // session id 01..08
  b.put(1, 0);      // EE of SessionID
  b.put(2, 2);      // header state 1: SE(Notification), SE(Signature), EE, escape -> 2 bits; EE = 2
  b.put(1, 0);      // V2G_Message state 1: SE(Body)
  b.put(6, 31);     // BodyType (BodyElement is not abstract in DIN 70121): BodyElement + 34 members + EE + escape = 37 -> 6 bits; SessionStopReq = 31
  b.put(1, 0);      // SessionStopType (empty): EE + escape -> 1 bit
  b.put(1, 0);      // Body state 1: EE
  b.put(1, 0);      // V2G_Message state 2: EE
  const auto wire = b.bytes();

  Storage s;
  uint16_t id;
  auto* msg = static_cast<const Exi_DIN_V2G_Message*>(decode(wire, 2, id, s));
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(id, Exi_DIN_V2G_Message_ElementId);
  ASSERT_EQ(msg->Header.SessionID.bytesLen, 8);
  EXPECT_EQ(msg->Header.SessionID.bytes[7], 8);
  EXPECT_FALSE(msg->Header.Notification_isUsed);
  EXPECT_FALSE(msg->Header.Signature_isUsed);
  ASSERT_TRUE(msg->Body.BodyElement_isUsed);
  EXPECT_EQ(msg->Body.BodyElement.elementId, Exi_DIN_SessionStopReq_ElementId);
  EXPECT_EQ(encode(msg, id), wire);
}

// A DIN 70121 V2G_Message with session id 0 up to the body element's code `body`.
Bits dinBody(unsigned body) {
  Bits b;
  b.put(8, 0x80).put(7, 77).put(1, 0);  // V2G_Message, SE(Header)
  b.put(1, 0).put(1, 0).uint(8);        // SE(SessionID), CH, 8 bytes
  for (int i = 0; i < 8; ++i) b.put(8, 0);
  b.put(1, 0).put(2, 2).put(1, 0);      // EE, header EE, SE(Body)
  b.put(6, body);                       // BodyType: 6 bits (see DinSessionStopReq)
  return b;
}

// An integer takes one to ten 7-bit groups; each count, both signs and both ends of the range.
TEST(ExiBitLevel, DinSessionSetupResDateTimeNowOfEveryLength) {
  const int64_t values[] = {0, 1, 127, 128, 16383, 16384, (int64_t{1} << 28) - 1, int64_t{1} << 28, int64_t{1} << 35,
                            (int64_t{1} << 42) + 5, (int64_t{1} << 49) + 7, int64_t{1} << 56, INT64_MAX, -1, -128,
                            -129, -(int64_t{1} << 28) - 1, INT64_MIN};
  for (const int64_t t : values) {
    SCOPED_TRACE(t);
    Bits b = dinBody(30);  // SessionSetupRes
    b.put(1, 0).put(1, 0).put(5, 0).put(1, 0);  // SE(ResponseCode), CH, OK, EE
    b.put(1, 0).put(1, 0).uint(1).put(8, 0x5A).put(1, 0);  // SE(EVSEID), CH, 1 byte, EE
    b.put(2, 0).put(1, 0);                // SE(DateTimeNow) of DateTimeNow, EE, escape; CH
    if (t < 0) b.put(1, 1).uint(static_cast<uint64_t>(-(t + 1))); else b.put(1, 0).uint(static_cast<uint64_t>(t));
    b.put(1, 0).put(1, 0).put(1, 0).put(1, 0);  // EE of DateTimeNow, SessionSetupRes, Body, V2G_Message
    const auto wire = b.bytes();
    auto padded = wire;  // more bytes behind: the integer is read where a whole word fits too
    padded.resize(wire.size() + 16, 0xFF);

    const std::vector<uint8_t>* const inputs[] = {&wire, &padded};
    for (const auto* in : inputs) {
      Storage s;
      uint16_t id;
      auto* msg = static_cast<const Exi_DIN_V2G_Message*>(decode(*in, 2, id, s));
      ASSERT_NE(msg, nullptr);
      const auto& res = msg->Body.BodyElement.SessionSetupRes;
      ASSERT_TRUE(res.DateTimeNow_isUsed);
      EXPECT_EQ(res.DateTimeNow, t);
      EXPECT_EQ(res.EVSEID.bytes[0], 0x5A);
      EXPECT_EQ(encode(msg, id), wire);
    }
  }
}

TEST(ExiBitLevel, DinSessionSetupReqOfAVehicle) {
  // A vehicle's first DIN 70121 request: session id 0, EVCCID its MAC address.
  const std::vector<uint8_t> wire = {0x80, 0x9a, 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0x11,
                                     0xd0, 0x18, 0x11, 0x95, 0x94, 0x01, 0x93, 0x0c, 0x00};
  Bits b = dinBody(29);  // SessionSetupReq
  b.put(1, 0).put(1, 0).uint(6);             // SE(EVCCID), CH, 6 bytes
  for (uint8_t v : {0x04, 0x65, 0x65, 0x00, 0x64, 0xc3}) b.put(8, v);
  b.put(1, 0).put(1, 0).put(1, 0).put(1, 0);  // EE of EVCCID, SessionSetupReq, Body, V2G_Message
  ASSERT_EQ(b.bytes(), wire);

  Storage s;
  uint16_t id;
  auto* msg = static_cast<const Exi_DIN_V2G_Message*>(decode(wire, 2, id, s));
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->Body.BodyElement.elementId, Exi_DIN_SessionSetupReq_ElementId);
  EXPECT_EQ(msg->Body.BodyElement.SessionSetupReq.EVCCID.bytesLen, 6);
  EXPECT_EQ(msg->Body.BodyElement.SessionSetupReq.EVCCID.bytes[5], 0xc3);
  EXPECT_EQ(encode(msg, id), wire);
}

TEST(ExiBitLevel, IsoSessionSetupReq) {
  Bits b;
  b.put(8, 0x80);
  b.put(7, 76);     // document: 80 global elements + SE(*) -> 7 bits; V2G_Message is the 77th
  b.put(1, 0).put(1, 0).put(1, 0).uint(8);  // SE(Header), SE(SessionID), CH, length 8
  for (int i = 0; i < 8; ++i) b.put(8, 0);
  b.put(1, 0).put(2, 2);  // EE of SessionID; header EE
  b.put(1, 0);      // SE(Body)
  b.put(6, 29);     // abstract BodyElement takes its sorted code too: 35 + EE + escape -> 6 bits; SessionSetupReq = 29
  b.put(1, 0).put(1, 0).uint(6);  // SE(EVCCID), CH, hexBinary of 6 bytes
  for (uint8_t v : {0x00, 0x01, 0x02, 0x03, 0x04, 0x05}) b.put(8, v);
  b.put(1, 0);      // EE of EVCCID
  b.put(1, 0);      // SessionSetupReqType: EE
  b.put(1, 0).put(1, 0);  // Body EE, V2G_Message EE
  const auto wire = b.bytes();

  Storage s;
  uint16_t id;
  auto* msg = static_cast<const Exi_ISO_V2G_Message*>(decode(wire, 3, id, s));
  ASSERT_NE(msg, nullptr);
  EXPECT_EQ(msg->Body.BodyElement.elementId, Exi_ISO_SessionSetupReq_ElementId);
  const auto& evccid = msg->Body.BodyElement.SessionSetupReq.EVCCID;
  ASSERT_EQ(evccid.bytesLen, 6);
  EXPECT_EQ(evccid.bytes[5], 5);
  EXPECT_EQ(encode(msg, id), wire);
}

}  // namespace
