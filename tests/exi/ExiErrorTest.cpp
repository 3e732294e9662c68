// Decoding refuses what the structures cannot hold or the facets forbid, and never reads or
// writes outside its input and storage (the mutation run under ASan and UBSan).

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <tuple>

#include "exi/ExiFiller.hpp"

namespace {

using namespace exitest;

// Returns only the result code, since the decoded structure lives in storage that is freed on
// return. The size is passed as 16 bits, so an input must stay below 65536 bytes.
Exi_ReturnType decode(const std::vector<uint8_t>& in, uint16_t selector) {
  auto s = std::make_unique<Storage>();
  // an input of exactly its size on the heap, so a read past it is caught
  std::unique_ptr<uint8_t[]> copy(new uint8_t[in.empty() ? 1 : in.size()]);
  // An empty vector may hand out a null pointer, which memcpy must not get even for zero bytes.
  // The decoder then sees a valid one-byte block with length 0.
  if (!in.empty()) std::memcpy(copy.get(), in.data(), in.size());
  Exi_DecodeWorkspaceType ws;
  Exi_InitDecodeWorkspace(&ws, copy.get(), s->bytes, static_cast<uint16_t>(in.size()), sizeof(s->bytes), 0);
  ws.schemaSelector = selector;
  return Exi_Decode(&ws);
}

// Fills the named element from the seed and encodes it. EncoderNeverWritesPastItsBuffer repeats
// the same fill to get the structure behind these bytes, so both places must use the Filler in the
// same way.
std::vector<uint8_t> encodeFilled(uint16_t selector, const char* name, uint32_t seed) {
  const ElementDesc& e = documentElement(selector, name);
  auto s = std::make_unique<Storage>();
  std::memset(s->bytes, 0, sizeof(s->bytes));
  Filler(seed, true).element(e.value, s->bytes);
  std::vector<uint8_t> out(32768);
  Exi_EncodeWorkspaceType ws;
  Exi_InitEncodeWorkspace(&ws, s->bytes, out.data(), static_cast<uint16_t>(out.size()), 0);
  ws.rootElementId = e.elementId;
  EXPECT_EQ(Exi_Encode(&ws), 0);
  EXPECT_EQ(Exi_FinalizeExiStream(&ws), 0);
  // The length is taken after finalizing, when the stream is complete; before this the vector
  // still has its full 32768 bytes.
  out.resize(ws.bytesWritten);
  return out;
}

// supportedAppProtocolReq with one entry; the last values are parameters.
std::vector<uint8_t> appReq(const std::string& ns, unsigned priorityCode, unsigned entries = 1) {
  Bits b;
  b.put(8, 0x80).put(2, 0);
  for (unsigned i = 0; i < entries; ++i) {
    // The first entry is mandatory, so its start has a 1-bit code; from the second on the list
    // could also end, which widens the code to 2 bits.
    b.put(i == 0 ? 1 : 2, 0).put(1, 0).put(1, 0).text(ns).put(1, 0);
    b.put(1, 0).put(1, 0).uint(2).put(1, 0).put(1, 0).put(1, 0).uint(0).put(1, 0);
    b.put(1, 0).put(1, 0).put(8, 1).put(1, 0);
    // The code is the priority minus 1: 19 means 20, the highest allowed. Five bits reach up to
    // 31, so 20 can be written and means the forbidden 21.
    b.put(1, 0).put(1, 0).put(5, priorityCode).put(1, 0).put(1, 0);
  }
  // Below 20 entries another could follow, so the end is code 1 in 2 bits. After the twentieth no
  // start is possible any more and the end becomes code 0 in 1 bit.
  b.put(entries < 20 ? 2 : 1, entries < 20 ? 1 : 0);
  return b.bytes();
}

// An ISO V2G_Message up to its body's event code, then `rest`.
std::vector<uint8_t> isoBody(unsigned bodyCode, const std::function<void(Bits&)>& rest = {}) {
  Bits b;
  b.put(8, 0x80).put(7, 76).put(1, 0).put(1, 0).put(1, 0).uint(8);  // V2G_Message, Header, SessionID, 8 bytes
  for (int i = 0; i < 8; ++i) b.put(8, 0);
  b.put(1, 0).put(2, 2).put(1, 0);  // EE of SessionID, of Header; SE(Body)
  b.put(6, bodyCode);
  // The default is an empty function, and calling that would throw std::bad_function_call.
  if (rest) rest(b);
  // Zero bits serve as the end events still due. For the 6-byte EVCCID these are three:
  // SessionSetupReq, Body and V2G_Message. In the refused cases they keep the input from running
  // out before the intended error is met.
  b.put(16, 0);
  return b.bytes();
}

// Each row gives a stream and the exact code expected for it. Limits come in pairs where possible,
// one value at the limit and one just past it, so a check that is off by one fails a row.
TEST(ExiErrors, Table) {
  const std::string ns100(100, 'n');
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    uint16_t selector;
    Exi_ReturnType expected;
  };
  const Case cases[] = {
      {"valid request", appReq("urn:x", 0), 0, EXI_E_OK},
      {"priority at its facet (20)", appReq("urn:x", 19), 0, EXI_E_OK},
      {"priority one over its facet (21)", appReq("urn:x", 20), 0, EXI_E_VALUE},
      {"namespace at maxLength 100", appReq(ns100, 0), 0, EXI_E_OK},
      {"namespace one over maxLength", appReq(ns100 + "n", 0), 0, EXI_E_LENGTH},
      {"twenty entries (maxOccurs)", appReq("urn:x", 0, 20), 0, EXI_E_OK},
      {"response code index out of range", Bits().put(8, 0x80).put(2, 1).put(1, 0).put(1, 0).put(2, 3).bytes(), 0,
       EXI_E_ENUM},
      {"document SE(*)", Bits().put(8, 0x80).put(2, 2).bytes(), 0, EXI_E_EVENT},
      {"escape to second-level events (xsi:type, SE(*))", Bits().put(8, 0x80).put(2, 0).put(1, 1).put(8, 0).bytes(),
       0, EXI_E_EVENT},
      {"DIN document SE(*)", Bits().put(8, 0x80).put(7, 81).bytes(), 2, EXI_E_EVENT},
      {"abstract global element", Bits().put(8, 0x80).put(7, 28).put(8, 0).bytes(), 3, EXI_E_ABSTRACT},
      {"abstract BodyElement in a body", isoBody(2), 3, EXI_E_ABSTRACT},
      {"abstract EVSEChargeParameter in a ChargeParameterDiscoveryRes",
       isoBody(10, [](Bits& b) {
         b.put(1, 0).put(1, 0).put(5, 0).put(1, 0);  // ResponseCode OK
         b.put(1, 0).put(1, 0).put(2, 0).put(1, 0);  // EVSEProcessing Finished
         // Code 4 is well formed and within the productions, so the refusal has to come from the
         // element being abstract and not from an unknown event.
         b.put(3, 4);  // SAScheduleList, SASchedules, AC_, DC_, EVSEChargeParameter
       }), 3, EXI_E_ABSTRACT},
      {"body event code past its productions", isoBody(40), 3, EXI_E_EVENT},
      {"body escape to second-level events", isoBody(37), 3, EXI_E_EVENT},
      {"EVCCID of 6 bytes", isoBody(29, [](Bits& b) { b.put(1, 0).put(1, 0).uint(6).put(48, 0).put(1, 0); }), 3,
       EXI_E_OK},
      {"EVCCID of 7 bytes (over its maxLength)",
       isoBody(29, [](Bits& b) { b.put(1, 0).put(1, 0).uint(7).put(56, 0); }), 3, EXI_E_LENGTH},
      {"EVCCID length past 64 bits", isoBody(29, [](Bits& b) {
         // Each 0xFF byte carries 7 value bits and says that another follows. Ten of them make 70
         // bits, more than a 64-bit length holds, so the number itself is refused before it can be
         // compared with maxLength.
         b.put(1, 0).put(1, 0);
         for (int i = 0; i < 10; ++i) b.put(8, 0xFF);
       }), 3, EXI_E_VALUE},
      {"EXI cookie instead of the header", {'$', 'E', 'X', 'I', 0x80, 0}, 0, EXI_E_HEADER},
      {"header with options", {0xA0, 0}, 0, EXI_E_HEADER},
      {"empty input", {}, 0, EXI_E_EOS},
      {"unknown schema selector", appReq("urn:x", 0), 7, EXI_E_ARGUMENT},
  };
  // The trace puts the row's name into a failure, and EXPECT lets the remaining rows run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(decode(c.bytes, c.selector), c.expected);
  }
}

TEST(ExiErrors, ArrayBeyondItsCapIsRefused) {
  // ISO PMaxScheduleEntry allows 1024; the structure holds 24 and refuses the 25th.
  const ElementDesc& e = documentElement(3, "PMaxScheduleEntry");
  auto s = std::make_unique<Storage>();
  std::memset(s->bytes, 0, sizeof(s->bytes));
  Filler(1, false).element(e.value, s->bytes);
  // PMaxSchedule holding entries: encode 24, then splice the entry's bits in once more.
  Exi_ISO_PMaxScheduleType schedule{};
  schedule.PMaxScheduleEntry.arrayLen = 24;
  // The filled entry starts at the beginning of the storage, so its bytes can be copied into each
  // of the 24 places.
  for (auto& entry : schedule.PMaxScheduleEntry.array) std::memcpy(&entry, s->bytes, sizeof(entry));
  // Encode as a fragment of its own type through the SAScheduleTuple element.
  Exi_ISO_SAScheduleTupleType tuple{};
  tuple.SAScheduleTupleID = 1;
  tuple.PMaxSchedule = schedule;
  std::vector<uint8_t> out(8192);
  Exi_EncodeWorkspaceType ws;
  Exi_InitEncodeWorkspace(&ws, &tuple, out.data(), 8192, 0);
  // SAScheduleTuple is local; encode the enclosing SAScheduleList document instead.
  Exi_ISO_SAScheduleListType list{};
  list.SAScheduleTuple.arrayLen = 1;
  list.SAScheduleTuple.array[0] = tuple;
  Exi_InitEncodeWorkspace(&ws, &list, out.data(), 8192, 0);
  ws.rootElementId = documentElement(3, "SAScheduleList").elementId;
  // The full array must encode first; the refusal below is then due to the count alone.
  ASSERT_EQ(Exi_Encode(&ws), 0);
  // Only the count changes, and the array has no 25th element. The encoder therefore has to check
  // the count before it reads the entries.
  list.SAScheduleTuple.array[0].PMaxSchedule.PMaxScheduleEntry.arrayLen = 25;
  // Every run starts from a fresh workspace, and the root id is set after the init call.
  Exi_InitEncodeWorkspace(&ws, &list, out.data(), 8192, 0);
  ws.rootElementId = documentElement(3, "SAScheduleList").elementId;
  EXPECT_EQ(Exi_Encode(&ws), EXI_E_OCCURS);
}

TEST(ExiErrors, DecodingBeyondACapIsRefused) {
  // DIN 70121 leaves PaymentOption unbounded; the structure holds two and refuses a third.
  const SchemaDesc& din = *kSchemas[2];
  // An element's index in the document list is also its event code in the stream.
  uint16_t code = 0;
  while (std::strcmp(din.document[code].localName, "ServiceDiscoveryRes") != 0) ++code;
  const TypeDesc& res = *din.document[code].value.type;
  // The width is taken from the schema tables, so the stream follows them if the enumeration
  // grows.
  const unsigned responseBits = field(res, "ResponseCode").value.bits;
  auto stream = [&](unsigned options) {
    Bits b;
    b.put(8, 0x80).put(din.documentBits, code);
    b.put(1, 0).put(1, 0).put(responseBits, 0).put(1, 0);  // ResponseCode OK
    b.put(1, 0);                                          // SE(PaymentOptions)
    // Each option is a start event, CH, the 1-bit value 1 and an end event. As in appReq, only the
    // first start has a 1-bit code.
    for (unsigned i = 0; i < options; ++i) b.put(i == 0 ? 1 : 2, 0).put(1, 0).put(1, 1).put(1, 0);
    b.put(2, 1);                                          // EE of PaymentOptions
    b.put(16, 0);
    return b.bytes();
  };
  // Running out of input shows that both options were accepted and the decoder had moved on. A
  // third one must stop it earlier, with the error for too many occurrences.
  EXPECT_EQ(decode(stream(2), 2), EXI_E_EOS);  // valid so far; the message goes on
  EXPECT_EQ(decode(stream(3), 2), EXI_E_OCCURS);
}

// Every proper prefix of a valid message, the empty one included, must be reported as ending too
// early. A prefix that decodes successfully counts as a failure too.
TEST(ExiErrors, TruncationAtEveryByte) {
  const std::vector<std::pair<uint16_t, const char*>> messages = {
      {0, "supportedAppProtocolReq"}, {2, "V2G_Message"}, {3, "V2G_Message"}, {1, "Signature"}};
  for (const auto& [selector, name] : messages) {
    for (uint32_t seed = 0; seed < 3; ++seed) {
      const auto full = encodeFilled(selector, name, seed);
      // The whole message has to decode, or the results for its prefixes would prove nothing.
      ASSERT_EQ(decode(full, selector), EXI_E_OK);
      for (size_t n = 0; n < full.size(); ++n) {
        const std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(n));
        const Exi_ReturnType r = decode(cut, selector);
        if (r != EXI_E_EOS) {
          ADD_FAILURE() << name << " cut at " << n << " of " << full.size() << ": " << Exi_ErrorText(r);
          // One report per message is enough. This leaves only the loop over the cut points, so
          // the next seed is still tried.
          break;
        }
      }
    }
  }
}

TEST(ExiErrors, EncoderRefusesAnAbstractElement) {
  auto msg = std::make_unique<Exi_ISO_V2G_Message>();
  // All-zero means that every optional part is marked unused and every length is 0; only what the
  // test needs is set below.
  std::memset(msg.get(), 0, sizeof(*msg));
  msg->Header.SessionID.bytesLen = 8;
  msg->Body.BodyElement_isUsed = true;
  msg->Body.BodyElement.elementId = Exi_ISO_BodyElement_ElementId;
  std::vector<uint8_t> out(256);
  Exi_EncodeWorkspaceType ws;
  Exi_InitEncodeWorkspace(&ws, msg.get(), out.data(), 256, 0);
  ws.rootElementId = Exi_ISO_V2G_Message_ElementId;
  EXPECT_EQ(Exi_Encode(&ws), EXI_E_ABSTRACT);
  Exi_InitEncodeWorkspace(&ws, msg.get(), out.data(), 256, 0);
  // The same abstract element is now the root instead of a member of the body. The structure is
  // still the whole message, so the id alone has to cause the refusal.
  ws.rootElementId = Exi_ISO_BodyElement_ElementId;
  EXPECT_EQ(Exi_Encode(&ws), EXI_E_ABSTRACT);
  EXPECT_STREQ(Exi_ErrorText(EXI_E_ABSTRACT), "abstract element");
}

// Every buffer size short of the message, each buffer of exactly its size on the heap: texts,
// binaries and codes at every bit offset meet the buffer's end.
TEST(ExiErrors, EncoderNeverWritesPastItsBuffer) {
  for (const auto& [selector, name, seed] : {std::tuple<uint16_t, const char*, uint32_t>{3, "V2G_Message", 5},
                                             {3, "CertificateInstallationRes", 1}, {1, "Signature", 2}}) {
    SCOPED_TRACE(name);
    const auto full = encodeFilled(selector, name, seed);
    const ElementDesc& e = documentElement(selector, name);
    auto s = std::make_unique<Storage>();
    std::memset(s->bytes, 0, sizeof(s->bytes));
    // The same seed and flag as in encodeFilled, so full.size() is the true length of this
    // structure and every smaller buffer is really too short.
    Filler(seed, true).element(e.value, s->bytes);
    for (size_t size = 0; size < full.size(); ++size) {
      // Size 0 still needs a block to point to, but the encoder is told 0 and may not use even
      // that byte.
      std::unique_ptr<uint8_t[]> buf(new uint8_t[size == 0 ? 1 : size]);
      Exi_EncodeWorkspaceType ws;
      Exi_InitEncodeWorkspace(&ws, s->bytes, buf.get(), static_cast<uint16_t>(size), 0);
      ws.rootElementId = e.elementId;
      const Exi_ReturnType r = Exi_Encode(&ws);
      // Either call may be the one to report the shortage. Finalizing is tried only if encoding
      // did not already do so.
      ASSERT_TRUE(r == EXI_E_BUFFER || Exi_FinalizeExiStream(&ws) == EXI_E_BUFFER) << size;
    }
  }
}

// Seeded mutations of valid messages: flipped bits, cut tails, spliced bytes.
TEST(ExiErrors, MutationRunNeverCrashes) {
  // Twelve valid messages, four each of three kinds, are the starting points for the mutations.
  std::vector<std::pair<uint16_t, std::vector<uint8_t>>> seeds;
  for (uint32_t seed = 0; seed < 4; ++seed) {
    seeds.push_back({0, encodeFilled(0, "supportedAppProtocolReq", seed)});
    seeds.push_back({2, encodeFilled(2, "V2G_Message", seed)});
    seeds.push_back({3, encodeFilled(3, "V2G_Message", seed)});
  }
  // The fixed seed gives the same sequence on each run, so a failing case can be repeated.
  std::mt19937 rng(20261219);
  // One storage serves all cases and is not cleared between them, so the decoder also meets what
  // earlier messages left behind.
  auto storage = std::make_unique<Storage>();
  const auto start = std::chrono::steady_clock::now();
  size_t ok = 0;
  constexpr int kCases = 200000;
  for (int i = 0; i < kCases; ++i) {
    const auto& [selector, base] = seeds[rng() % seeds.size()];
    std::vector<uint8_t> m = base;
    // The kind is drawn once per message, so its one to four edits are all of the same sort.
    const unsigned kind = rng() % 4;
    const unsigned edits = 1 + rng() % 4;
    // A cut at position 0 empties the message; going on would then take a remainder by zero.
    for (unsigned k = 0; k < edits && !m.empty(); ++k) {
      const size_t at = rng() % m.size();
      if (kind == 0) m[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
      if (kind == 1) m[at] = static_cast<uint8_t>(rng());
      // Cuts add up, as each position is drawn from the length that the previous cut left.
      if (kind == 2) m.resize(at);
      // The inserted byte shifts everything behind it, so later fields are read from the wrong
      // place.
      if (kind == 3) m.insert(m.begin() + static_cast<long>(at), static_cast<uint8_t>(rng()));
    }
    // The block has exactly the mutated size, so that ASan catches a read of even one byte past
    // it.
    std::unique_ptr<uint8_t[]> copy(new uint8_t[m.empty() ? 1 : m.size()]);
    if (!m.empty()) std::memcpy(copy.get(), m.data(), m.size());
    Exi_DecodeWorkspaceType ws;
    Exi_InitDecodeWorkspace(&ws, copy.get(), storage->bytes, static_cast<uint16_t>(m.size()), sizeof(storage->bytes), 0);
    ws.schemaSelector = selector;
    // Some mutations leave a valid message, so no particular result is demanded; successes are
    // only counted.
    if (Exi_Decode(&ws) == EXI_E_OK) ++ok;
    // Whatever the result, the read position must stay within the input: for 34 bytes, at most bit
    // 272.
    ASSERT_LE(ws.stream.bitPosition, m.size() * 8);
  }
  const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // A generous limit of half a millisecond per case on average, meant for inputs that keep the
  // decoder busy far too long.
  EXPECT_LT(seconds, 100.0);
  // The count goes into the test report, where a value near zero would show that the mutations
  // hardly get past the first checks.
  RecordProperty("decoded", static_cast<int>(ok));
}

}  // namespace
