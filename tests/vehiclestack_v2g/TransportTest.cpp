// V2GTP framing and SECC discovery on a real entity: reassembly across calls, several frames
// in one call, size limits, refused frames, and datagrams kept apart from the stream.

#include <gtest/gtest.h>

#include "tests/vehiclestack_v2g/ChargerHost.hpp"

namespace vstest {
namespace {

// Feeds raw byte vectors to a VV2GTPEntity through Receive and checks what the host recorded: log
// lines, stream frames, datagrams and indications. Most tests use the fixture's shared entity, so
// a partly received stream frame and the recorded output carry over from one call to the next
// within a test. Tests that need another IP address or a changed host callback build their own
// host and entity instead.
constexpr const char* kDin = "urn:din:70121:2012:MsgDef";

// googletest builds a new fixture for each TEST_F, so neither buffered bytes nor protocol state
// pass from one test to another.
struct Transport : ::testing::Test, V2GBench {
  // Copies without a size check, so the input must fit the message's data array; the tests that
  // send bulk data keep each call to 5,120 bytes.
  bool feed(const sim::Bytes& bytes, ReceiveSocketType type = TCP) {
    VV2GRawMessage m;
    std::memcpy(m.data, bytes.data(), bytes.size());
    m.length = static_cast<uint32_t>(bytes.size());
    return entity.Receive(&m, type);
  }
  // Counts over everything still in host.stream, so a test that wants only the later answers has
  // to clear the stream first. Frames that are not handshake responses add nothing.
  size_t handshakeAnswers() const {
    size_t n = 0;
    sim::EvMessages reader;
    for (const auto& f : host.stream) n += reader.handshakeResponse(f) ? 1 : 0;
    return n;
  }
  // A frame with the given header fields and n payload bytes.
  static sim::Bytes header(uint8_t v, uint8_t inv, uint16_t type, uint32_t length) {
    // Type and length go out high byte first: 0x8001 becomes 80 01, and a length of 15,352
    // (0x3BF8) becomes 00 00 3B F8.
    return {v, inv, static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(type), static_cast<uint8_t>(length >> 24),
            static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  }
};

TEST_F(Transport, ZeroLengthChangesNothing) {
  VV2GRawMessage m;
  m.length = 0;
  EXPECT_TRUE(entity.Receive(&m, TCP));
  EXPECT_TRUE(host.lines.empty());
}

TEST_F(Transport, AFrameSplitByteByByteIsReassembled) {
  const sim::Bytes frame = ev.handshake({{kDin, 2, 0, 1, 1}});
  // Every call must return true, including those that end inside the eight-byte header: an
  // incomplete frame is not an error.
  for (size_t i = 0; i < frame.size(); ++i) EXPECT_TRUE(feed(sim::Bytes{frame[i]})) << i;
  EXPECT_EQ(handshakeAnswers(), 1u);
}

TEST_F(Transport, ThreeFramesInOneCallAreHandledInOrder) {
  // A handshake, a DIN message the state does not accept, and an SDP frame on the stream.
  const sim::Bytes hs = ev.handshake({{kDin, 2, 0, 1, 1}});
  sim::Bytes joined = hs;
  const sim::Bytes sdp = sim::EvMessages::sdpRequest();
  joined.insert(joined.end(), sdp.begin(), sdp.end());
  joined.insert(joined.end(), hs.begin(), hs.end());
  // The result is not checked here, because the SDP frame in the middle is refused on TCP while
  // both handshakes around it are answered.
  feed(joined);
  EXPECT_TRUE(host.hasLine("V2G message invalid (unknown payload type or received on unexpected socket (UDP/TCP))"));
  EXPECT_EQ(handshakeAnswers(), 2u) << "the frame after the refused one is still handled";
  EXPECT_EQ(host.count("IndV2GSequenceError"), 1u) << "the second handshake is out of sequence";
}

TEST_F(Transport, PayloadLengthLimits) {
  struct Case {
    const char* name;
    uint32_t length;
    bool refused;
  } cases[] = {{"15,352 accepted", 15352, false}, {"15,353 refused", 15353, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.clear();
    // The header arrives alone, so the size decision rests on its length field before any payload
    // is there. For the refused case only the log line counts, not the return value.
    EXPECT_TRUE(feed(header(0x01, 0xFE, 0x8001, c.length)) || c.refused);
    const bool refused = host.hasLine("Message that shall be received is bigger than the local buffer, message will be discard");
    EXPECT_EQ(refused, c.refused);
    if (!c.refused) {
      // Fill the frame in 5,120-byte calls; it then fails to decode, which is logged.
      uint32_t left = c.length;
      // 15,352 bytes go in as 5,120 + 5,120 + 5,112. Only the last call completes the frame, so
      // the decode error can be logged no earlier.
      while (left) {
        const uint32_t n = std::min<uint32_t>(left, 5120);
        feed(sim::Bytes(n, 0));
        left -= n;
      }
      EXPECT_TRUE(host.hasLine("Error while processing the V2G message"));
    }
  }
}

TEST_F(Transport, BadVersionBytesAreRefused) {
  // The second byte must be the bitwise inverse of the first. 02 FD is a proper pair with an
  // unknown version; 01 FF has the known version but a wrong inverse.
  for (const auto& h : {header(0x02, 0xFD, 0x8001, 4), header(0x01, 0xFF, 0x8001, 4)}) {
    host.clear();
    EXPECT_FALSE(feed(h));
    EXPECT_TRUE(host.hasLine("The received message does not use a known V2GTP version or is of a different type"));
    // The buffer was emptied: a following frame is read from its start.
    feed(ev.handshake({{kDin, 2, 0, 1, 1}}));
  }
  // The total covers both passes because host.clear() leaves host.stream alone.
  EXPECT_EQ(handshakeAnswers(), 2u) << "each handshake after a refused header is read and answered";
}

TEST_F(Transport, AnExiMessageBeforeTheHandshakeCreatesNoProtocol) {
  EXPECT_FALSE(feed(ev.din(Exi_DIN_SessionSetupReq_ElementId)));
  EXPECT_EQ(entity.GetProtocol(), nullptr);
  EXPECT_EQ(entity.GetSessionId(), 0u);
  EXPECT_FALSE(entity.SetSessionId(5));
}

TEST_F(Transport, ADatagramNeverBreaksAStreamFrame) {
  // Half a handshake on the stream, an SDP datagram from anyone, then the other half.
  const sim::Bytes hs = ev.handshake({{kDin, 2, 0, 1, 1}});
  const size_t half = hs.size() / 2;
  EXPECT_TRUE(feed(sim::Bytes(hs.begin(), hs.begin() + static_cast<long>(half))));
  EXPECT_TRUE(feed(sim::EvMessages::sdpRequest(), UDP));
  EXPECT_EQ(host.datagrams.size(), 1u);
  // Had the datagram's bytes entered the stream buffer, this half would no longer join up with the
  // first and no answer would be counted.
  EXPECT_TRUE(feed(sim::Bytes(hs.begin() + static_cast<long>(half), hs.end())));
  EXPECT_EQ(handshakeAnswers(), 1u);
}

TEST_F(Transport, ShortDatagramsAreRefusedWithoutResponse) {
  sim::Bytes sdp = sim::EvMessages::sdpRequest();
  // Seven bytes are one short of a header. On the stream this would wait for more data; a datagram
  // has to be complete by itself.
  EXPECT_FALSE(feed(sim::Bytes(sdp.begin(), sdp.begin() + 7), UDP));
  sdp.pop_back();  // payload shorter than its length field
  EXPECT_FALSE(feed(sdp, UDP));
  EXPECT_TRUE(host.datagrams.empty());
  EXPECT_FALSE(feed(ev.handshake({{kDin, 2, 0, 1, 1}}), UDP)) << "EXI on the datagram socket";
  EXPECT_TRUE(host.hasLine("V2G message invalid (unknown payload type or received on unexpected socket (UDP/TCP))"));
}

TEST_F(Transport, SecccDiscoveryAnnouncesWhatTheHostSetsInTheIndication) {
  // The port and security are set from inside the callback, so the response has to be built after
  // the indication returns. The base call comes along to keep the indication recorded.
  struct Host : ChargerHost {
    void IndSECCDiscovery(uint8_t security) override {
      ChargerHost::IndSECCDiscovery(security);
      entity->QRX_SetListenPort(0x1234);
      entity->QRX_SetTransportLayerSecurity(0x00);
    }
  } h;
  VV2GTPEntity e(&h, 10, "fe80::1:2", EvseIdType{}, ByteString(6, 0));
  // The callback goes through this pointer, so it must be set before Receive.
  h.entity = &e;
  const sim::Bytes req = sim::EvMessages::sdpRequest(0x00);
  VV2GRawMessage m;
  std::memcpy(m.data, req.data(), req.size());
  m.length = static_cast<uint32_t>(req.size());
  ASSERT_TRUE(e.Receive(&m, UDP));
  ASSERT_EQ(h.datagrams.size(), 1u);
  const sim::Bytes& r = h.datagrams[0];
  // 8 header bytes + 16 address + 2 port + 1 security + 1 transport = 28; the payload of 20 is the
  // 0x14 in the header.
  ASSERT_EQ(r.size(), 28u);
  EXPECT_EQ(sim::Bytes(r.begin(), r.begin() + 8), (sim::Bytes{0x01, 0xFE, 0x90, 0x01, 0, 0, 0, 0x14}));
  EXPECT_EQ(sim::Bytes(r.begin() + 8, r.begin() + 24),
            (sim::Bytes{0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 2}));
  EXPECT_EQ(r[24], 0x12);
  EXPECT_EQ(r[25], 0x34);
  EXPECT_EQ(r[26], 0x00);
  EXPECT_EQ(r[27], 0x00);
  EXPECT_EQ(h.named("IndSECCDiscovery").at(0).values, std::vector<int64_t>{0});
}

TEST_F(Transport, SdpRequestTable) {
  struct Case {
    const char* name;
    sim::Bytes frame;
    bool answered;
  } cases[] = {
      {"plain TCP", sim::EvMessages::sdpRequest(0x10, 0x00), true},
      {"UDP transport", sim::EvMessages::sdpRequest(0x00, 0x10), false},
      {"three-byte payload", sim::EvMessages::frame(sim::Bytes{0x10, 0, 0}.data(), 3, 0x9000), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host.clear();
    host.datagrams.clear();
    // A refused request must not reach the host either, so the indication count is checked along
    // with the datagrams.
    EXPECT_EQ(datagram(c.frame), c.answered);
    EXPECT_EQ(host.datagrams.size(), c.answered ? 1u : 0u);
    EXPECT_EQ(host.count("IndSECCDiscovery"), c.answered ? 1u : 0u);
    if (c.answered) {
      EXPECT_EQ(host.datagrams[0][26], 0x10);
    }
  }
}

TEST_F(Transport, AnIpv4TextWithTheIpv6FamilyStillAnswersWithZeroAddress) {
  ChargerHost h;
  VV2GTPEntity e(&h, 10, "192.168.0.1", EvseIdType{}, ByteString(6, 0));
  h.entity = &e;
  const sim::Bytes req = sim::EvMessages::sdpRequest();
  VV2GRawMessage m;
  std::memcpy(m.data, req.data(), req.size());
  m.length = static_cast<uint32_t>(req.size());
  EXPECT_TRUE(e.Receive(&m, UDP));
  EXPECT_TRUE(h.hasLine("Given IP address not in presentation format"));
  ASSERT_EQ(h.datagrams.size(), 1u);
  EXPECT_EQ(sim::Bytes(h.datagrams[0].begin() + 8, h.datagrams[0].begin() + 24), sim::Bytes(16, 0));
}

TEST_F(Transport, CertificateResponsesUpTo5112BytesAreFramed) {
  // One byte more than the limit, so the refused call below also points at real memory.
  std::vector<uint8_t> exi(5113, 0x80);
  EXPECT_TRUE(entity.SendCertificateResMsg(exi.data(), 5112));
  ASSERT_EQ(host.stream.size(), 1u);
  // 5,112 payload bytes plus the 8-byte header; 5,112 is 0x13F8 in the length field.
  EXPECT_EQ(host.stream[0].size(), 5120u);
  EXPECT_EQ(sim::Bytes(host.stream[0].begin(), host.stream[0].begin() + 8),
            (sim::Bytes{0x01, 0xFE, 0x80, 0x01, 0x00, 0x00, 0x13, 0xF8}));
  EXPECT_FALSE(entity.SendCertificateResMsg(exi.data(), 5113));
  EXPECT_EQ(host.stream.size(), 1u);
}

TEST_F(Transport, APartlySentFrameCountsAsNotSent) {
  struct Short : ChargerHost {
    // The base still records the frame, but the caller is told one byte fewer was sent.
    int32_t Send(VV2GRawMessage& f, bool s) override { return ChargerHost::Send(f, s) - 1; }
  } h;
  VV2GTPEntity e(&h, 10, "fe80::1", EvseIdType{}, ByteString(6, 0));
  const uint8_t exi[4] = {0x80, 0, 0, 0};
  EXPECT_FALSE(e.SendCertificateResMsg(exi, 4));
  // The array holds only four bytes, so this relies on the length being rejected before the data
  // is read.
  EXPECT_FALSE(e.SendCertificateResMsg(exi, 5113));
  EXPECT_EQ(h.stream.size(), 1u) << "5,113 bytes are not even tried";
}

TEST_F(Transport, SeededMutationsNeverCrashAndAValidSessionFollows) {
  std::vector<sim::Bytes> seeds = {ev.handshake({{kDin, 2, 0, 1, 1}}), ev.din(Exi_DIN_SessionSetupReq_ElementId),
                                   sim::EvMessages::sdpRequest()};
  // A fixed seed lets a failing run be repeated with the same build. It must not be zero, since
  // xorshift would then return zero forever.
  uint32_t x = 0x12345678;
  auto next = [&] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  for (int i = 0; i < 3000; ++i) {
    sim::Bytes b = seeds[next() % seeds.size()];
    const int edits = 1 + static_cast<int>(next() % 4);
    // Truncation can leave the vector empty, and the modulo by b.size() would then divide by zero,
    // so editing stops there.
    for (int k = 0; k < edits && !b.empty(); ++k) {
      switch (next() % 3) {
        case 0: b[next() % b.size()] = static_cast<uint8_t>(next()); break;
        case 1: b.resize(next() % (b.size() + 1)); break;
        default: b.insert(b.begin() + static_cast<long>(next() % (b.size() + 1)), static_cast<uint8_t>(next()));
      }
    }
    if (b.size() > 5120) b.resize(5120);
    // The result is ignored because a mutated frame may still be valid; the loop only has to get
    // through.
    feed(b, (next() & 1) ? TCP : UDP);
    host.tick();
  }
  // The host ends the connection; the next vehicle's session starts clean, even when the
  // mutations left half a frame in the stream's buffer.
  entity.QRX_StopSession(0, false);
  // Drops answers to seeds that stayed valid, so the count below is for the new handshake alone.
  host.stream.clear();
  feed(ev.handshake({{kDin, 2, 0, 1, 1}}));
  ASSERT_EQ(handshakeAnswers(), 1u);
  sim::EvMessages reader;
  const size_t before = host.stream.size();
  feed(ev.din(Exi_DIN_SessionSetupReq_ElementId, [](auto& b) { b.SessionSetupReq.EVCCID.bytesLen = 6; }));
  ASSERT_EQ(host.stream.size(), before + 1);
  const auto* res = reader.dinResponse(host.stream.back());
  ASSERT_TRUE(res);
  // The OK codes come first in the DIN enumeration, so this bound accepts any of them and rejects
  // the FAILED ones.
  EXPECT_LE(res->Body.BodyElement.SessionSetupRes.ResponseCode, Exi_DIN_responseCodeType_OK_OldSessionJoined);
}

}  // namespace
}  // namespace vstest
