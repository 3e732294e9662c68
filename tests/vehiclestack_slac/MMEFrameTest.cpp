// HomePlug management frames: parsing only inside the received length, serialising only
// inside the capacity, the symbolic values and the amplitude map coding.

#include <gtest/gtest.h>

#include <memory>

#include "vehiclestack/MMEMessages.hpp"

namespace {

// Checks how management frames are parsed, built and serialised, using byte strings put together
// by hand. This helper runs the parser, takes ownership of the resulting frame and checks that the
// returned flag agrees with the pointer. The parsing tests cut or extend a buffer by single bytes
// around the required length, while the others construct message objects over a buffer of given
// capacity. A refused buffer gives null, so a test checks the pointer before using the frame.
std::unique_ptr<MMEFrame> parse(const ByteString& mme) {
  // Starting from a non-null dummy means a refused buffer passes the check below only if
  // CreateFromBuffer wrote null itself.
  MMEFrame* out = reinterpret_cast<MMEFrame*>(1);
  const bool ok = MMEFrame::CreateFromBuffer(&out, mme.data(), static_cast<uint32_t>(mme.size()));
  EXPECT_EQ(ok, out != nullptr);
  return std::unique_ptr<MMEFrame>(out);
}

// Builds a message with the five-byte header: version 1, the type with its low byte first (0x6064
// becomes 64 60) and two zero bytes. The payload therefore starts at index 5.
ByteString standard(uint16_t type, size_t payload, uint8_t fill = 0) {
  ByteString b{0x01, static_cast<uint8_t>(type & 0xFF), static_cast<uint8_t>(type >> 8), 0, 0};
  b.resize(5 + payload, fill);
  return b;
}

TEST(MMEFrame, MinimumLengthsOfEveryType) {
  struct Case {
    const char* name;
    uint16_t type;
    uint32_t header;
    uint32_t payload;
  } cases[] = {
      {"CM_SET_KEY.REQ", 0x6008, 5, 41},       {"CM_SET_KEY.CNF", 0x6009, 5, 14},
      {"CM_AMP_MAP.CNF", 0x601D, 5, 1},        {"CM_SLAC_PARM.REQ", 0x6064, 5, 11},
      {"CM_SLAC_PARM.CNF", 0x6065, 5, 26},     {"CM_START_ATTEN_CHAR.IND", 0x606A, 5, 19},
      {"CM_ATTEN_CHAR.RSP", 0x606F, 5, 51},
      {"CM_VALIDATE.REQ", 0x6078, 5, 3},       {"CM_VALIDATE.CNF", 0x6079, 5, 3},
      {"CM_SLAC_MATCH.REQ", 0x607C, 5, 66},    {"CM_SLAC_MATCH.CNF", 0x607D, 5, 90},
      {"VS_SET_KEY.REQ", 0xA050, 3, 43},       {"VS_SET_KEY.CNF", 0xA051, 3, 43},
      {"VS_PL_LNK_STATUS.REQ", 0xA0B8, 3, 3},  {"VS_PL_LNK_STATUS.CNF", 0xA0B9, 3, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Types with a five-byte header carry version 1 and those with a three-byte header version 0.
    ByteString b{static_cast<uint8_t>(c.header == 5 ? 1 : 0), static_cast<uint8_t>(c.type & 0xFF),
                 static_cast<uint8_t>(c.type >> 8)};
    // For CM_SET_KEY.REQ this gives 5 + 41 - 1 = 45 bytes, which must be refused; the byte pushed
    // next makes the 46 that must parse.
    b.resize(c.header + c.payload - 1, 0);
    EXPECT_EQ(parse(b), nullptr) << "one byte short";
    b.push_back(0);
    auto m = parse(b);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetLength(), c.header + c.payload);
    EXPECT_EQ(m->GetHeaderLength(), c.header);
  }
}

TEST(MMEFrame, ShortUnknownAndVariableMessages) {
  EXPECT_EQ(parse({0x01, 0x64}), nullptr);
  EXPECT_EQ(parse(standard(0x6000, 60)), nullptr);

  ByteString atten = standard(0x606E, 52 + 58);
  // The group count is the last of the 52 fixed payload bytes, at 5 + 51 = 56. With 58 groups the
  // message is 5 + 52 + 58 = 115 bytes, and losing one of them makes it invalid.
  atten[56] = 58;
  EXPECT_NE(parse(atten), nullptr);
  EXPECT_EQ(parse(atten)->GetLength(), 115u);
  atten.pop_back();
  EXPECT_EQ(parse(atten), nullptr);
  // Keeps indices 0 to 55, which cuts the message just before its count.
  EXPECT_EQ(parse(ByteString(atten.begin(), atten.begin() + 56)), nullptr) << "too short for its count";

  ByteString profile = standard(0x6086, 8);
  auto p = parse(profile);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetFieldCount(), 3u);
  EXPECT_EQ(p->GetLength(), 13u);
  // The group count in this message is zero, so even index 0 lies past the groups and reads as
  // 0xFF.
  EXPECT_EQ(p->GetAAG(0), 0xFF);

  ByteString amp = standard(0x601C, 2 + 578);
  amp[5] = 0x83;
  // The count is 0x0483 = 1155 entries. At two per byte, rounded up, they take 578 bytes, and 5 +
  // 2 + 578 gives the length of 585.
  amp[6] = 0x04;  // AMLEN 1155
  auto a = parse(amp);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetParameter(MMEFrame::AmData).size(), 578u);
  EXPECT_EQ(a->GetLength(), 585u);
  amp.pop_back();
  EXPECT_EQ(parse(amp), nullptr);

  ByteString vs{0x00, 0x4E, 0xA1};
  vs.resize(3 + 19 + 300, 0);
  vs[12] = 0x2C;
  // The count is 0x012C, low byte first, so 300 group bytes must follow the 3-byte header and 19
  // fixed bytes.
  vs[13] = 0x01;  // 300 groups
  auto v = parse(vs);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->GetLength(), 3u + 19 + 300);
  vs.pop_back();
  EXPECT_EQ(parse(vs), nullptr);
}

TEST(MMEFrame, ASoundMayCarryAShortenedRandomValue) {
  ByteString sound = standard(0x6076, 52);
  sound[5 + 19] = 4;  // Cnt
  // The random value starts at payload offset 36. Cutting the payload to 45 bytes leaves nine of
  // its bytes, A0 to A8, while cutting it to 35 removes a byte of the field before it.
  for (int i = 0; i < 16; ++i) sound[5 + 36 + i] = static_cast<uint8_t>(0xA0 + i);
  auto full = parse(sound);
  ASSERT_NE(full, nullptr);
  EXPECT_EQ(full->GetParameter(MMEFrame::Rnd).size(), 16u);
  EXPECT_EQ(full->GetLength(), 57u);
  sound.resize(5 + 45);  // as plc-utils' pev sends it
  auto shortened = parse(sound);
  ASSERT_NE(shortened, nullptr);
  EXPECT_EQ(shortened->GetByte(MMEFrame::Cnt), 4);
  EXPECT_EQ(shortened->GetParameter(MMEFrame::Rnd), (ByteString{0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8}));
  sound.resize(5 + 35);
  EXPECT_EQ(parse(sound), nullptr) << "the fields before the random value are required";
}

TEST(MMEFrame, FieldsInWireOrder) {
  ByteString b = standard(0x6064, 11);
  b[5] = 0x00;
  b[6] = 0x01;
  for (int i = 0; i < 8; ++i) b[7 + i] = static_cast<uint8_t>(0x10 + i);
  auto m = parse(b);
  ASSERT_NE(m, nullptr);
  MMEFrame::Params id{};
  ByteString value;
  // Indices count from 0 in wire order. The run id comes third, after the two single bytes at b[5]
  // and b[6].
  ASSERT_TRUE(m->GetParameterByIndex(2, id, value));
  EXPECT_EQ(id, MMEFrame::RunId);
  EXPECT_EQ(value, (ByteString{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}));
  EXPECT_FALSE(m->GetParameterByIndex(3, id, value));
  EXPECT_EQ(m->GetByte(MMEFrame::SecurityType), 0x01);
  EXPECT_TRUE(m->GetParameter(MMEFrame::Nmk).empty()) << "no such field";
  m->SetParameter(MMEFrame::Nmk, uint8_t{1});  // nothing happens
  EXPECT_EQ(m->GetFieldCount(), 3u);
}

TEST(MMEFrame, SerialisingNeverPassesTheCapacity) {
  ByteString buffer(1024, 0);
  MME_VS_PL_Lnk_Status_Req req(buffer.data(), 1010);
  const uint8_t oui[3] = {0x00, 0xB0, 0x52};
  req.SetParameter(MMEFrame::Oui, oui, 3);
  ByteString out(16, 0xEE);
  out[0] = 0;  // the sender's zeroed buffer gives the vendor MMV
  // The message needs a 3-byte header and 3 OUI bytes, so a capacity of 6 is just enough and byte
  // 6 keeps its filler. With 5 the result is 0 and not a shortened length.
  EXPECT_EQ(req.SerializeToBuffer(out.data(), 6), 6u);
  EXPECT_EQ(ByteString(out.begin(), out.begin() + 7), (ByteString{0x00, 0xB8, 0xA0, 0x00, 0xB0, 0x52, 0xEE}));
  EXPECT_EQ(req.SerializeToBuffer(out.data(), 5), 0u);

  // An amplitude map of 2,900 entries is 1,457 bytes: it does not fit the 1,010 of a frame.
  ByteString big(1500, 0);
  MME_CM_Amp_Map_Req map(big.data(), static_cast<uint32_t>(big.size()), 2900);
  ASSERT_TRUE(map.IsValid());
  ByteString guard(1010 + 16, 0xCC);
  EXPECT_EQ(map.SerializeToBuffer(guard.data(), 1010), 0u);
  EXPECT_EQ(guard[0], 0xCC) << "nothing written";
  // Built over the sender's 1,010 bytes it cannot even be constructed.
  EXPECT_FALSE(MME_CM_Amp_Map_Req(big.data(), 1010, 2900).IsValid());
}

TEST(MMEFrame, AmplitudeMapCoding) {
  ByteString buffer(64, 0);
  MME_CM_Amp_Map_Req m(buffer.data(), 64, 3);
  m.SetAmpMapEntry(0, 50);
  m.SetAmpMapEntry(1, 80);
  // A level is stored as (value - 50) / 2 in four bits, the even entry in the high half. So 50
  // gives 0, 80 gives 15, and the pair makes 0x0F.
  EXPECT_EQ(m.GetParameter(MMEFrame::AmData)[0], 0x0F);
  EXPECT_EQ(m.GetAmpMapEntry(1), 80);
  m.SetAmpMapEntry(2, 49);
  // A level under 50 has no code, and the half byte stays at zero.
  EXPECT_EQ(m.GetParameter(MMEFrame::AmData)[1], 0x00);
  m.SetAmpMapEntry(2, 62);
  // (62 - 50) / 2 = 6 in the high half; the low half is padding, as the map has three entries.
  EXPECT_EQ(m.GetParameter(MMEFrame::AmData)[1], 0x60);
  EXPECT_EQ(m.GetAmpMapEntry(2), 62);
  // Three entries take two bytes, which hold indices 0 to 3, so index 4 is the first one outside.
  EXPECT_EQ(m.GetAmpMapEntry(4), 0xFF) << "past the data";
  EXPECT_EQ(m.GetLength(), 5u + 2 + 2);
  MME_CM_Amp_Map_Cnf cnf(buffer.data(), 64);
  EXPECT_EQ(cnf.GetAmpMapEntry(0), 0xFF);
}

TEST(MMEFrame, SymbolicValues) {
  // The byte behind a symbol depends on the field: success is 0x01 for a set-key result, 0x02 for
  // a validation and 0x00 for an attenuation response. A raw byte can only be read together with
  // its field.
  EXPECT_EQ(MMEFrame::GetSymbolicValue(MMEFrame::SetKeyResult, 0x01), MMEFrame::ResultSuccess);
  EXPECT_EQ(MMEFrame::GetSymbolicValue(MMEFrame::SetKeyResult, 0x00), MMEFrame::ResultFailure);
  EXPECT_EQ(MMEFrame::GetSymbolicValue(MMEFrame::LinkStatus, 0x02), MMEFrame::Invalid);
  EXPECT_EQ(MMEFrame::GetByteValue(MMEFrame::LinkStatus, MMEFrame::ResultSuccess), 0xFF);
  EXPECT_EQ(MMEFrame::GetByteValue(MMEFrame::ValidateResult, MMEFrame::ResultSuccess), 0x02);
  EXPECT_EQ(MMEFrame::GetByteValue(MMEFrame::AttenCharResult, MMEFrame::ResultSuccess), 0x00);
  EXPECT_EQ(MMEFrame::GetByteValue(MMEFrame::Peks, MMEFrame::PeksNoKey), 0x0F);
  EXPECT_EQ(MMEFrame::GetByteValue(MMEFrame::ResType, MMEFrame::ResultReady), 0x00);
  EXPECT_EQ(MMEFrame::GetUnit(MMEFrame::TimeOut), 1);
  EXPECT_EQ(MMEFrame::GetUnit(MMEFrame::Aag), 2);
  EXPECT_EQ(MMEFrame::GetUnit(MMEFrame::RunId), 0);
}

}  // namespace
