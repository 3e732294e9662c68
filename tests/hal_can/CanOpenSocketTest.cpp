// The CANopen client frame by frame against CiA 301: NMT commands, boot-up reception, expedited
// and segmented SDO upload and download (toggle bit, size), aborts from the server and from the
// client, time-outs on the loop clock, one transfer per node and answer matching. The server
// side is scripted: the test reads the client's frames and writes the answers itself.

#include "hal/can/CanOpenSdo.hpp"
#include "hal/can/CanOpenSocket.hpp"
#include "hal/can/SimCanBus.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using hal::CanData;
using hal::CANFrameData;
using hal::CommandByte;
using hal::ODVariable;

// A small dictionary with one entry for each width the tests need: 8, 16 and 32 bits unsigned, 16
// bits signed (Offset), a string (the software version) and 64 bits (Counter), which is too wide
// for the four data bytes of an expedited transfer.
constexpr const char* kEds = R"(
[1018]
ParameterName=Identity object
ObjectType=0x9
SubNumber=2
[1018sub0]
ParameterName=Highest sub-index supported
DataType=0x0005
AccessType=const
[1018sub1]
ParameterName=Vendor-ID
DataType=0x0007
AccessType=ro
[100A]
ParameterName=Manufacturer software version
DataType=0x0009
AccessType=const
[2001]
ParameterName=Lighting patterns
ObjectType=0x9
SubNumber=3
[2001sub0]
ParameterName=Highest sub-index supported
DataType=0x0005
[2001sub1]
ParameterName=Pattern id
DataType=0x0005
[2001sub2]
ParameterName=Frame 0
DataType=0x0007
[2200]
ParameterName=Offset
DataType=0x0003
[2201]
ParameterName=Level
DataType=0x0006
[2202]
ParameterName=Counter
DataType=0x001B
)";

// One record type for both kinds of callback. From the value callback it holds the value and
// command; from the byte callback it holds the number of bytes, with command -1 as the mark.
struct Answer {
    std::string what;
    std::int64_t value;
    int command;
};

// The declaration order matters: the bus needs the loop, the channels need the bus, and the client
// needs both the loop and its channel. Destruction runs in reverse, so the client goes before
// everything it refers to.
class CanOpenSocketTest : public ::testing::Test {
protected:
    // In this mode time moves when a test calls advance, so time-outs are reached without waiting.
    framework::Loop loop{framework::Loop::Mode::Virtual};
    hal::SimCanBus bus{loop};
    std::unique_ptr<hal::SimCanChannel> clientChannel = bus.openChannel();
    std::unique_ptr<hal::SimCanChannel> server = bus.openChannel();
    hal::EDSObjectDictionary od = hal::EDSObjectDictionary::fromText(kEds);
    // Time-outs are tested around this one second, so changing it means changing the advance steps
    // below.
    hal::CanOpenSocket co{loop, *clientChannel, {.sdoTimeout = 1.0}};
    std::vector<CANFrameData> seen;  // every frame the client sent, in order
    std::vector<Answer> answers;

    // These references are bound to entries of od, which must therefore be declared before them.
    const ODVariable& vendor = od.getCOBbyName("Identity object", "Vendor-ID");
    const ODVariable& version = od.getCOBbyName("Manufacturer software version");
    const ODVariable& patternId = od.getCOBbyName("Lighting patterns", "Pattern id");
    const ODVariable& frame0 = od.getCOBbyName("Lighting patterns", "Frame 0");

    void SetUp() override {
        // Mask 0 compares no identifier bits, so every frame matches. The answers sent through
        // this same channel do not show up in seen, which is why the tests can count the client's
        // frames exactly.
        server->addRawListener({.canId = 0, .mask = 0}, [this](const CANFrameData& f) { seen.push_back(f); });
    }
    // Registers both callbacks, so a successful upload adds two records, the bytes first and then
    // the value. A confirmed download or a server abort adds just the value record. Calling it
    // again for the same node, with the same or another entry, does not lead to duplicate records.
    void listen(int node, const ODVariable& cob) {
        co.registerSdoCallback(node, cob, [this, node](const ODVariable& c, std::int64_t value, CommandByte cmd) {
            answers.push_back({std::to_string(node) + " " + c.name, value, static_cast<int>(cmd)});
        });
        co.registerSdoUploadCallback(node, cob, [this](int n, const ODVariable& c, const std::vector<std::uint8_t>& v) {
            answers.push_back({std::to_string(n) + " " + c.name + " bytes " + std::string(v.begin(), v.end()),
                               static_cast<std::int64_t>(v.size()), -1});
        });
        co.startSdoListening(node);
    }
    // Sends from the node's answer identifier, 0x584 for node 4, and then runs the loop. The
    // client's reaction, such as the next segment request or an abort, is thus already in seen
    // when this returns.
    void answer(int node, CanData data) {
        server->sendRaw({.canId = hal::canopen::SDO_TX_BASE + static_cast<std::uint32_t>(node), .data = data});
        loop.runReady();
    }
    // Gives an empty frame if nothing was sent, so that a comparison fails instead of back() being
    // called on an empty vector.
    CANFrameData last() const { return seen.empty() ? CANFrameData{} : seen.back(); }
};

// SDO frames have eight bytes; the ones not listed are filled up by resize.
CanData bytes8(std::initializer_list<std::uint8_t> b) {
    CanData d(b);
    d.resize(8);
    return d;
}

TEST_F(CanOpenSocketTest, NmtCommandsAreTwoByteFramesOnIdentifierZero) {
    // The second argument is the frame length. The broadcast carries node 0 as its second byte,
    // and a length of 3 is refused below.
    co.sendNMTbrodcast(0x82, 2);
    co.sendNMT(0x81, 5);
    loop.runReady();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], (CANFrameData{.canId = 0, .data = {0x82, 0x00}}));
    EXPECT_EQ(seen[1], (CANFrameData{.canId = 0, .data = {0x81, 0x05}}));
    EXPECT_THROW(co.sendNMTbrodcast(0x82, 3), std::invalid_argument);
    // 128 is one above the highest CANopen node id, 127.
    EXPECT_THROW(co.sendNMT(0x01, 128), std::invalid_argument);
}

TEST_F(CanOpenSocketTest, BootUpMessagesOfListedNodesCallBackInArrivalOrderUntilListeningStops) {
    std::vector<std::string> nmt;
    co.startListeningNMT({1, 2, 3}, [&](int node, const CANFrameData& f) {
        nmt.push_back(std::to_string(node) + ":" + std::to_string(f.data[0]));
    });
    // Node 5 is not on the list and must be missing from the result. The 0x7F from node 1 shows
    // that other states than boot-up (0) are passed on as well.
    for (const auto& [id, state] : std::vector<std::pair<std::uint32_t, std::uint8_t>>{
             {0x702, 0x00}, {0x705, 0x00}, {0x701, 0x7F}, {0x702, 0x00}})
        server->sendRaw({.canId = id, .data = {state}});
    server->sendRaw({.canId = 0x703, .data = {0x00, 0x00}});  // no error-control frame
    loop.runReady();
    EXPECT_EQ(nmt, (std::vector<std::string>{"2:0", "1:127", "2:0"}));
    co.stopListeningNMT({1, 2, 3});
    // Node 1 was heard before, so the unchanged count of three proves that listening has stopped.
    server->sendRaw({.canId = 0x701, .data = {0x00}});
    loop.runReady();
    EXPECT_EQ(nmt.size(), 3u);
}

TEST_F(CanOpenSocketTest, ExpeditedUploadsTakeTheIndicatedSize) {
    struct Case {
        const char* name;
        const char* entry;
        CanData reply;
        std::int64_t value;
        CommandByte command;
        std::int64_t bytes;
    };
    // Bits 2 and 3 of the first byte count the unused data bytes: 0x4F has 3 unused and leaves 1,
    // 0x4B leaves 2, 0x43 leaves 4. The filler 0xAA to 0xCC must not reach the value. FE FF is
    // 0xFFFE, which a signed 16-bit entry reads as -2. In 0x42 the size bit is clear, and all four
    // bytes are taken.
    const std::vector<Case> cases{
        {"one byte", "Pattern id", bytes8({0x4F, 0x01, 0x20, 0x01, 0x03, 0xAA, 0xBB, 0xCC}), 3, CommandByte::SUCCESS_READ_1_BYTE, 1},
        {"two bytes", "Level", bytes8({0x4B, 0x01, 0x22, 0x00, 0x34, 0x12, 0xBB, 0xCC}), 0x1234, CommandByte::SUCCESS_READ_2_BYTES, 2},
        {"four bytes", "Vendor-ID", bytes8({0x43, 0x18, 0x10, 0x01, 0x78, 0x56, 0x34, 0x12}), 0x12345678, CommandByte::SUCCESS_READ_4_BYTES, 4},
        {"signed", "Offset", bytes8({0x4B, 0x00, 0x22, 0x00, 0xFE, 0xFF, 0, 0}), -2, CommandByte::SUCCESS_READ_2_BYTES, 2},
        {"no size", "Vendor-ID", bytes8({0x42, 0x18, 0x10, 0x01, 0x01, 0x00, 0x00, 0x00}), 1, CommandByte::SUCCESS_READ, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        answers.clear();
        const std::string entry = c.entry;
        const ODVariable& cob = entry == "Vendor-ID"    ? vendor
                                : entry == "Pattern id" ? patternId
                                                        : od.getCOBbyName(entry);
        // Vendor-ID is registered twice over the loop, and two records per answer are still
        // expected: a new registration replaces the old one.
        listen(4, cob);
        co.sendSdoRequest(4, cob, false);
        loop.runReady();
        // The request goes to 0x600 plus the node id, with the index low byte first: 0x1018
        // becomes 18 10.
        EXPECT_EQ(last(), (CANFrameData{.canId = 0x604, .data = bytes8({0x40, static_cast<std::uint8_t>(cob.index & 0xFF),
                                                                           static_cast<std::uint8_t>(cob.index >> 8),
                                                                           cob.subindex})}));
        answer(4, c.reply);
        ASSERT_EQ(answers.size(), 2u);
        EXPECT_EQ(answers[0].value, c.bytes);
        EXPECT_EQ(answers[1].value, c.value);
        EXPECT_EQ(answers[1].command, static_cast<int>(c.command));
        EXPECT_EQ(co.pendingRequests(4), 0u);
    }
}

TEST_F(CanOpenSocketTest, ExpeditedDownloadsCarryTheEntrysWidth) {
    listen(2, patternId);
    listen(2, frame0);
    const ODVariable& level = od.getCOBbyName("Level");
    listen(2, level);
    // 569 is 0x0239, sent low byte first as 39 02. The command byte follows the width of the
    // entry, not the size of the value: 6 goes out as one byte (0x2F) and Level as two (0x2B).
    co.sendSdoRequest(2, level, true, 569);
    loop.runReady();
    EXPECT_EQ(last(), (CANFrameData{.canId = 0x602, .data = {0x2B, 0x01, 0x22, 0x00, 0x39, 0x02, 0x00, 0x00}}));
    // Without this confirmation the next request to node 2 would wait in the queue, and last()
    // would still show the old frame.
    answer(2, bytes8({0x60, 0x01, 0x22, 0x00}));
    co.sendSdoRequest(2, patternId, true, 6);
    loop.runReady();
    EXPECT_EQ(last(), (CANFrameData{.canId = 0x602, .data = {0x2F, 0x01, 0x20, 0x01, 0x06, 0x00, 0x00, 0x00}}));
    answer(2, bytes8({0x60, 0x01, 0x20, 0x01}));
    // 255 << 16 is 0x00FF0000, so the only non-zero byte is the third data byte.
    co.sendSdoRequest(2, frame0, true, 255 << 16);
    loop.runReady();
    EXPECT_EQ(last(), (CANFrameData{.canId = 0x602, .data = {0x23, 0x01, 0x20, 0x02, 0x00, 0x00, 0xFF, 0x00}}));
    answer(2, bytes8({0x60, 0x01, 0x20, 0x02}));
    ASSERT_EQ(answers.size(), 3u);
    for (const auto& a : answers) EXPECT_EQ(a.command, static_cast<int>(CommandByte::SUCCESS_WRITE));
    EXPECT_EQ(answers[0].what, "2 Level");
    // What the entry cannot hold is refused before anything is sent.
    const auto before = seen.size();
    // 70000 exceeds the 65535 of a 16-bit entry, and -1 has no place in an unsigned one. Writing a
    // number to the version entry raises a different exception type, as the value is not what is
    // wrong there.
    EXPECT_THROW(co.sendSdoRequest(2, level, true, 70000), std::out_of_range);
    EXPECT_THROW(co.sendSdoRequest(2, patternId, true, -1), std::out_of_range);
    EXPECT_THROW(co.sendSdoRequest(2, version, true, 1), std::invalid_argument);
    // Runs the loop first, so that a frame wrongly queued by a refused request would show in the
    // count.
    loop.runReady();
    EXPECT_EQ(seen.size(), before);
}

TEST_F(CanOpenSocketTest, SegmentedUploadAlternatesTheToggleBitAndEndsAtTheLastSegment) {
    listen(5, version);
    co.sendSdoRequest(5, version, false);
    loop.runReady();
    const std::string text = "LED strip for Plug0";  // 19 bytes: 7 + 7 + 5
    // 0x41 announces a segmented transfer with its size, 19, in the last four bytes. The client
    // answers with 0x60 to ask for the first segment, then alternates 0x70 and 0x60.
    answer(5, bytes8({0x41, 0x0A, 0x10, 0x00, static_cast<std::uint8_t>(text.size()), 0, 0, 0}));
    EXPECT_EQ(last(), (CANFrameData{.canId = 0x605, .data = bytes8({0x60})}));
    // Builds one server segment: byte0 carries the toggle bit, the unused count and the
    // last-segment flag, and n bytes of text follow from position 1.
    auto segment = [&](std::uint8_t byte0, std::size_t from, std::size_t n) {
        CanData d = bytes8({byte0});
        for (std::size_t i = 0; i < n; ++i) d[1 + i] = static_cast<std::uint8_t>(text[from + i]);
        answer(5, d);
    };
    segment(0x00, 0, 7);
    EXPECT_EQ(last(), (CANFrameData{.canId = 0x605, .data = bytes8({0x70})}));
    segment(0x10, 7, 7);
    EXPECT_EQ(last(), (CANFrameData{.canId = 0x605, .data = bytes8({0x60})}));
    // 14 of 19 bytes have arrived; nothing is handed over before the last segment.
    EXPECT_TRUE(answers.empty());
    // The third segment has toggle 0 again. Two of its seven bytes are unused, so the byte is (2
    // << 1) | 1 = 0x05.
    segment(static_cast<std::uint8_t>(0x00 | ((7 - 5) << 1) | 1), 14, 5);
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].what, "5 Manufacturer software version bytes LED strip for Plug0");
    EXPECT_EQ(answers[1].command, static_cast<int>(CommandByte::SUCCESS_READ_SEGMENTED));
    EXPECT_EQ(seen.size(), 4u);  // initiate and three segment requests, no abort
}

TEST_F(CanOpenSocketTest, AWrongToggleBitOrSizeIsAbortedByTheClientAndCallsNothing) {
    struct Case {
        const char* name;
        std::vector<CanData> replies;
        std::uint32_t abortCode;
    };
    // In the first case the second segment should carry 0x10. 0x19 is a last segment of three
    // bytes with the toggle already set. 0x09 also ends after three bytes, although nine were
    // announced. 0x60 confirms a download and does not belong in an upload.
    const std::vector<Case> cases{
        {"toggle not alternated",
         {bytes8({0x41, 0x0A, 0x10, 0x00, 14}), bytes8({0x00, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}),
          bytes8({0x00, 'h', 'i', 'j', 'k', 'l', 'm', 'n'})},
         hal::canopen::ABORT_TOGGLE_BIT},
        {"first toggle set", {bytes8({0x41, 0x0A, 0x10, 0x00, 3}), bytes8({0x19, 'a', 'b', 'c'})},
         hal::canopen::ABORT_TOGGLE_BIT},
        {"shorter than indicated", {bytes8({0x41, 0x0A, 0x10, 0x00, 9}), bytes8({0x09, 'a', 'b', 'c'})},
         hal::canopen::ABORT_LENGTH_MISMATCH},
        {"wrong command", {bytes8({0x41, 0x0A, 0x10, 0x00, 9}), bytes8({0x60, 0x0A, 0x10, 0x00})},
         hal::canopen::ABORT_COMMAND_SPECIFIER},
    };
    listen(5, version);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        co.sendSdoRequest(5, version, false);
        loop.runReady();
        for (const auto& r : c.replies) answer(5, r);
        EXPECT_EQ(last(), (CANFrameData{.canId = 0x605, .data = hal::canopen::sdoFrame(0x605, 0x80, 0x100A, 0, c.abortCode).data}));
        EXPECT_TRUE(answers.empty());
        // The abort has to remove the transfer, otherwise the next case could not start on the
        // same node.
        EXPECT_EQ(co.pendingRequests(5), 0u);
    }
}

TEST_F(CanOpenSocketTest, SegmentedDownloadSendsSevenBytesPerSegmentWithTheToggleBit) {
    const ODVariable& counter = od.getCOBbyName("Counter");  // 8 bytes: segmented
    listen(7, counter);
    // Sent low byte first, so 08 to 02 fill the first segment and 01 is left for the second.
    co.sendSdoRequest(7, counter, true, 0x0102030405060708);
    loop.runReady();
    EXPECT_EQ(last(), (CANFrameData{.canId = 0x607, .data = {0x21, 0x02, 0x22, 0x00, 0x08, 0x00, 0x00, 0x00}}));
    answer(7, bytes8({0x60, 0x02, 0x22, 0x00}));
    EXPECT_EQ(last(), (CANFrameData{.canId = 0x607, .data = {0x00, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02}}));
    answer(7, bytes8({0x20}));
    // Toggle set, 6 bytes unused, last segment.
    EXPECT_EQ(last(), (CANFrameData{.canId = 0x607, .data = {0x1D, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}));
    // Sending the last segment is not enough; success is reported once the server has confirmed
    // it.
    EXPECT_TRUE(answers.empty());
    answer(7, bytes8({0x30}));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].command, static_cast<int>(CommandByte::SUCCESS_WRITE));
    // A segment answer with the old toggle bit is refused.
    co.sendSdoDownload(7, counter, std::vector<std::uint8_t>(10, 0x55));
    loop.runReady();
    answer(7, bytes8({0x60, 0x02, 0x22, 0x00}));
    // The first segment went out with toggle 0 and needs 0x20 as its answer; 0x30 would fit the
    // second one.
    answer(7, bytes8({0x30}));
    EXPECT_EQ(last(), (CANFrameData{.canId = 0x607, .data = hal::canopen::sdoFrame(0x607, 0x80, 0x2202, 0,
                                                                                  hal::canopen::ABORT_TOGGLE_BIT).data}));
    // Aborts raised by the client itself do not reach the callbacks, so the count stays at one.
    EXPECT_EQ(answers.size(), 1u);
}

TEST_F(CanOpenSocketTest, AServerAbortReachesTheSdoCallbackAsAFailure) {
    listen(3, patternId);
    co.sendSdoRequest(3, patternId, true, 2);
    loop.runReady();
    // answer() uses only the data of this frame and sets its own identifier, so the 0 is never
    // sent. The abort code arrives as the value of the callback.
    answer(3, hal::canopen::sdoFrame(0, 0x80, 0x2001, 1, hal::canopen::ABORT_CANNOT_STORE).data);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].command, static_cast<int>(CommandByte::ABORT));
    EXPECT_EQ(answers[0].value, hal::canopen::ABORT_CANNOT_STORE);
    EXPECT_EQ(co.pendingRequests(3), 0u);
}

TEST_F(CanOpenSocketTest, OneTransferPerNodeOnTheWireInArrivalOrderAndTimeOutsOnTheLoopClock) {
    listen(3, patternId);
    listen(3, frame0);
    listen(4, patternId);
    co.sendSdoRequest(3, patternId, true, 1);
    co.sendSdoRequest(3, frame0, true, 255);
    co.sendSdoRequest(4, patternId, true, 1);  // another node: not held back
    loop.runReady();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].canId, 0x603u);
    EXPECT_EQ(seen[0].data[3], 1);
    EXPECT_EQ(seen[1].canId, 0x604u);
    // Counts the transfer on the wire as well as the one waiting behind it.
    EXPECT_EQ(co.pendingRequests(3), 2u);
    loop.advance(0.99);
    EXPECT_EQ(seen.size(), 2u);
    // Brings the clock to 1.01 s, just past the time-out; at 0.99 s nothing had happened yet.
    loop.advance(0.02);
    // Node 3: the client's abort, then the next request; node 4 the same.
    ASSERT_EQ(seen.size(), 5u);
    // The order is part of the check: the abort of the old transfer must leave before the next
    // request to the same node.
    EXPECT_EQ(seen[2], hal::canopen::sdoFrame(0x603, 0x80, 0x2001, 1, hal::canopen::ABORT_TIMEOUT));
    EXPECT_EQ(seen[3].canId, 0x603u);
    EXPECT_EQ(seen[3].data[0], 0x23);
    EXPECT_EQ(seen[3].data[3], 2);
    EXPECT_EQ(seen[4], hal::canopen::sdoFrame(0x604, 0x80, 0x2001, 1, hal::canopen::ABORT_TIMEOUT));
    EXPECT_TRUE(answers.empty());
    // An answer to the timed-out write does not confirm the one on the wire now.
    answer(3, bytes8({0x60, 0x01, 0x20, 0x01}));
    EXPECT_TRUE(answers.empty());
    // Both requests were made at time 0, and this one is still open at 1.01 s: its time-out runs
    // from when it was sent, not from when it was queued.
    EXPECT_EQ(co.pendingRequests(3), 1u);
    answer(3, bytes8({0x60, 0x01, 0x20, 0x02}));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].what, "3 Frame 0");
}

TEST_F(CanOpenSocketTest, AnswersReachCallbacksOnlyWhileListeningAndFromTheirOwnNode) {
    listen(3, patternId);
    co.stopSdoListening(3);
    co.sendSdoRequest(3, patternId, false);
    loop.runReady();
    answer(3, bytes8({0x4F, 0x01, 0x20, 0x01, 0x02}));
    EXPECT_TRUE(answers.empty());
    loop.advance(1.5);  // that transfer timed out
    // The callbacks were registered before listening stopped and are not registered again, so they
    // must survive the stop.
    co.startSdoListening(3);
    co.sendSdoRequest(3, patternId, false);
    loop.runReady();
    answer(4, bytes8({0x4F, 0x01, 0x20, 0x01, 0x02}));  // node 4's answer on 0x584
    EXPECT_TRUE(answers.empty());
    answer(3, bytes8({0x4F, 0x01, 0x20, 0x01, 0x02}));
    EXPECT_EQ(answers.size(), 2u);
    // A second answer without a transfer is dropped.
    answer(3, bytes8({0x4F, 0x01, 0x20, 0x01, 0x02}));
    EXPECT_EQ(answers.size(), 2u);
}

TEST_F(CanOpenSocketTest, ACallbackThatThrowsIsLoggedAndTheNextRequestStillGoesOut) {
    co.registerSdoCallback(3, patternId, [](const ODVariable&, std::int64_t, CommandByte) {
        throw std::runtime_error("broken");
    });
    co.startSdoListening(3);
    co.sendSdoRequest(3, patternId, false);
    // Waits behind the first request and has no callback of its own. It can go out only if the
    // exception does not keep the first transfer from being finished.
    co.sendSdoRequest(3, frame0, false);
    loop.runReady();
    answer(3, bytes8({0x4F, 0x01, 0x20, 0x01, 0x02}));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].data[3], 2);
}

}  // namespace
