// Every message of the handshake, DIN 70121 and ISO 15118-2 schemas (and the signature
// schema's elements): structure to bytes to an equal structure, and those bytes encode to the
// same bytes, with every optional element at its caps and minimal.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "exi/ExiFiller.hpp"

namespace {

using namespace exitest;

constexpr uint32_t kStorage = sizeof(Storage::bytes);

// Fills `root` (zeroed) with `fill`, then checks both round trips; returns the encoding.
template <typename Fill>
std::vector<uint8_t> roundTrip(uint16_t selector, const ElementDesc& e, Fill fill) {
  auto original = std::make_unique<Storage>();
  std::memset(original->bytes, 0, kStorage);
  fill(original->bytes);
  std::vector<uint8_t> bytes(32768);
  Exi_EncodeWorkspaceType enc;
  EXPECT_EQ(Exi_InitEncodeWorkspace(&enc, original->bytes, bytes.data(), static_cast<uint16_t>(bytes.size()), 0), 0);
  enc.rootElementId = e.elementId;
  EXPECT_EQ(Exi_Encode(&enc), 0) << Exi_ErrorText(enc.error);
  EXPECT_EQ(Exi_FinalizeExiStream(&enc), 0);
  bytes.resize(enc.bytesWritten);

  auto decoded = std::make_unique<Storage>();
  Exi_DecodeWorkspaceType dec;
  EXPECT_EQ(Exi_InitDecodeWorkspace(&dec, bytes.data(), decoded->bytes, static_cast<uint16_t>(bytes.size()), kStorage, 0), 0);
  dec.schemaSelector = selector;
  EXPECT_EQ(Exi_Decode(&dec), 0) << Exi_ErrorText(dec.error) << " at bit " << dec.errorBitPosition;
  EXPECT_EQ(dec.rootElementId, e.elementId);
  EXPECT_EQ(dec.rootStructure, decoded->bytes);
  const uint32_t size = e.value.rep == Rep::Complex ? e.value.type->size : 64;
  EXPECT_EQ(std::memcmp(original->bytes, decoded->bytes, size), 0) << "structure differs";

  // The decoded structure encodes to the same bytes, into a buffer that held something else.
  auto encodeDecoded = [&] {
    std::vector<uint8_t> again(bytes.size() + 16, 0xA5);
    Exi_EncodeWorkspaceType enc2;
    Exi_InitEncodeWorkspace(&enc2, decoded->bytes, again.data(), static_cast<uint16_t>(again.size()), 0);
    enc2.rootElementId = e.elementId;
    EXPECT_EQ(Exi_Encode(&enc2), 0);
    EXPECT_EQ(Exi_FinalizeExiStream(&enc2), 0);
    again.resize(enc2.bytesWritten);
    return again;
  };
  EXPECT_EQ(encodeDecoded(), bytes) << "second encoding differs";

  // Storage that held something else: what the decode leaves unset must not leak into the message.
  std::memset(decoded->bytes, 0xA5, kStorage);
  Exi_InitDecodeWorkspace(&dec, bytes.data(), decoded->bytes, static_cast<uint16_t>(bytes.size()), kStorage, 0);
  dec.schemaSelector = selector;
  EXPECT_EQ(Exi_Decode(&dec), 0) << Exi_ErrorText(dec.error);
  EXPECT_EQ(encodeDecoded(), bytes) << "decoded over old contents, encodes otherwise";
  return bytes;
}

TEST(ExiRoundTrip, EveryGlobalElementAtCapsAndMinimal) {
  for (uint16_t selector = 0; selector < 4; ++selector) {
    const SchemaDesc& s = *kSchemas[selector];
    for (uint16_t i = 0; i < s.documentCount; ++i) {
      const ElementDesc& e = s.document[i];
      if (e.value.rep == Rep::Abstract) continue;
      // Their content is wildcard elements only, which the structures do not hold.
      const std::string name = e.localName;
      if (selector != 0 && (name == "SignatureProperty" || name == "SignatureProperties")) continue;
      // A root element id selects its schema: the signature schema's elements encode as documents
      // of that schema (selector 1).
      if (selector >= 2 && e.elementId >= 204 && e.elementId < 240) continue;
      for (bool atCaps : {false, true}) {
        for (uint32_t seed = 0; seed < 4; ++seed) {
          SCOPED_TRACE(std::string(s.name) + " " + e.localName + (atCaps ? " at caps" : " minimal") +
                       " seed " + std::to_string(seed));
          Filler filler(seed, atCaps);
          roundTrip(selector, e, [&](uint8_t* p) { filler.element(e.value, p); });
          if (HasFailure()) return;
        }
      }
    }
  }
}

// Each body element inside a V2G_Message, with a header at caps (signature included) or minimal.
TEST(ExiRoundTrip, EveryBodyElementInAMessage) {
  for (uint16_t selector : {2, 3}) {
    const ElementDesc& msg = documentElement(selector, "V2G_Message");
    const TypeDesc& type = *msg.value.type;
    const FieldDesc& header = field(type, "Header");
    const FieldDesc& body = field(type, "Body");
    const FieldDesc& bodyElement = field(*body.value.type, "BodyElement");
    const GroupDesc& g = *bodyElement.value.group;
    EXPECT_GE(g.memberCount, 34);
    for (uint16_t m = 0; m < g.memberCount; ++m) {
      if (g.members[m].value.rep == Rep::Abstract) continue;
      for (bool atCaps : {false, true}) {
        SCOPED_TRACE(std::string(kSchemas[selector]->name) + " body member " + std::to_string(g.members[m].elementId) +
                     (atCaps ? " at caps" : " minimal"));
        Filler filler(m, atCaps);
        roundTrip(selector, msg, [&](uint8_t* p) {
          filler.element(header.value, p + header.offset);
          uint8_t* b = p + body.offset;
          b[bodyElement.flagOffset] = 1;
          filler.group(g, m, b + bodyElement.offset);
        });
        if (HasFailure()) return;
      }
    }
  }
}

TEST(ExiRoundTrip, StringTableHitsAreUsedAndDecoded) {
  // Two AppProtocol entries with the same namespace: the second is a local hit (0, 0 bits).
  Exi_SAP_supportedAppProtocolReq req{};
  req.AppProtocol.arrayLen = 2;
  for (auto& a : req.AppProtocol.array) {
    std::memcpy(a.ProtocolNamespace.characters, "urn:x", 5);
    a.ProtocolNamespace.charactersLen = 5;
    a.Priority = 1;
  }
  std::vector<uint8_t> buf(256);
  Exi_EncodeWorkspaceType enc;
  Exi_InitEncodeWorkspace(&enc, &req, buf.data(), 256, 0);
  enc.rootElementId = Exi_SAP_supportedAppProtocolReq_ElementId;
  ASSERT_EQ(Exi_Encode(&enc), 0);
  ASSERT_EQ(Exi_FinalizeExiStream(&enc), 0);
  buf.resize(enc.bytesWritten);
  Bits expected;
  expected.put(8, 0x80).put(2, 0);  // header, SE(supportedAppProtocolReq)
  for (int i = 0; i < 2; ++i) {
    expected.put(i == 0 ? 1 : 2, 0).put(1, 0).put(1, 0);  // SE(AppProtocol), SE(ProtocolNamespace), CH
    if (i == 0)
      expected.text("urn:x");
    else
      expected.uint(0);  // local hit; one entry: 0-bit index
    expected.put(1, 0);  // EE
    expected.put(1, 0).put(1, 0).uint(0).put(1, 0);  // VersionNumberMajor
    expected.put(1, 0).put(1, 0).uint(0).put(1, 0);  // VersionNumberMinor
    expected.put(1, 0).put(1, 0).put(8, 0).put(1, 0);  // SchemaID
    expected.put(1, 0).put(1, 0).put(5, 0).put(1, 0);  // Priority 1 (offset 1)
    expected.put(1, 0);  // EE of AppProtocol
  }
  expected.put(2, 1);  // EE after two of twenty AppProtocols (SE(AppProtocol), EE, escape)
  EXPECT_EQ(buf, expected.bytes());
}

}  // namespace

namespace {

// Fragments (signed parts of a message): header 0x80, the element's code in the fragment
// grammar over every element name of the schema set, its content, ED.
TEST(ExiRoundTrip, FragmentsOfSignedParts) {
  struct Case {
    uint16_t selector;
    const char* name;
    unsigned bits;   // fragment code width: element names + SE(*) + ED
    unsigned code;   // the element's position among the sorted names
  };
  const Case cases[] = {
      {1, "SignedInfo", 6, 32},        // 45 names of the signature schema
      {3, "AuthorizationReq", 8, 4},   // 243 names of the ISO schema set
      {3, "MeteringReceiptReq", 8, 121},
      {2, "MeteringReceiptReq", 8, 122},  // 245 names of the DIN schema set
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ElementDesc& e = documentElement(c.selector, c.name);
    EXPECT_EQ(kSchemas[c.selector]->fragmentBits, c.bits);
    auto original = std::make_unique<Storage>();
    std::memset(original->bytes, 0, kStorage);
    Filler(3, true).element(e.value, original->bytes);
    std::vector<uint8_t> bytes(8192);
    Exi_EncodeWorkspaceType enc;
    Exi_InitEncodeWorkspace(&enc, original->bytes, bytes.data(), static_cast<uint16_t>(bytes.size()), 0);
    enc.rootElementId = e.elementId;
    ASSERT_EQ(Exi_EncodeFragment(&enc, c.selector), 0);
    ASSERT_EQ(Exi_FinalizeExiStream(&enc), 0);
    bytes.resize(enc.bytesWritten);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes[0], 0x80);
    const unsigned code = ((bytes[1] << 8 | (bytes.size() > 2 ? bytes[2] : 0)) >> (16 - c.bits)) & ((1u << c.bits) - 1);
    EXPECT_EQ(code, c.code);

    auto decoded = std::make_unique<Storage>();
    Exi_DecodeWorkspaceType dec;
    Exi_InitDecodeWorkspace(&dec, bytes.data(), decoded->bytes, static_cast<uint16_t>(bytes.size()), kStorage, 0);
    dec.schemaSelector = c.selector;
    ASSERT_EQ(Exi_DecodeFragment(&dec), 0) << Exi_ErrorText(dec.error);
    EXPECT_EQ(dec.rootElementId, e.elementId);
    EXPECT_EQ(std::memcmp(original->bytes, decoded->bytes, e.value.type->size), 0);
  }
}

}  // namespace
