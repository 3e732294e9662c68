// The Modbus TCP master against a peer that answers out of order or not at all.

#include "ModbusTestSupport.hpp"
#include "PeerProcess.hpp"
#include "framework/async/Loop.hpp"
#include "utils/modbus/master/ModbusErrors.hpp"
#include "utils/modbus/master/ModbusTcpClient.hpp"

#include <gtest/gtest.h>

namespace utils {
namespace {

namespace asio = boost::asio;
using framework::Loop;
using testing::PeerProcess;

// The peer chooses its port and reports it as "READY <port>"; substr(6) skips the word and the
// blank. Failure is thrown because GoogleTest's ASSERT macros cannot be used in a function that
// returns a value.
int startReorderPeer(PeerProcess& peer) {
    peer.start();
    const auto ready = peer.waitForLine("READY", 20.0);
    if (!ready) throw std::runtime_error("peer did not start: " + peer.output());
    return std::stoi(ready->substr(6));
}

// A silent peer accepts requests without answering. A nonzero offset shifts the unit id in its
// answers, so offset 1 turns a request to unit 1 into an answer from unit 2.
std::vector<std::string> peerCommand(bool silent, int unitOffset = 0) {
    std::vector<std::string> argv{"/usr/bin/python3", CHARGER_SOURCE_DIR "/tests/peers/modbus/reorder_server.py"};
    if (silent) argv.push_back("--silent");
    if (unitOffset != 0) argv.insert(argv.end(), {"--unit-offset", std::to_string(unitOffset)});
    return argv;
}

// Outcome of one read, filled in by the task from startRead(). Wait for done before looking at the
// other two members.
struct Read {
    std::optional<ReadResult> result;
    std::string error;
    bool done = false;
};

// The coroutine keeps references to client and out, so both have to outlive the task.
std::shared_ptr<framework::Task> startRead(Loop& loop, ModbusTcpClient& client, int address,
                                           int count, Read& out) {
    return framework::Task::create(
        loop, [](ModbusTcpClient& c, int a, int n, Read& r) -> asio::awaitable<void> {
            // Turning the exception into text lets done be set on failure as well; otherwise a
            // wait on a failed read would run to its time limit.
            try {
                auto op = c.readHoldingRegisters(a, n, 1);
                r.result = co_await std::move(op);
            } catch (const std::exception& e) {
                r.error = e.what();
            }
            r.done = true;
        }(client, address, count, out));
}

TEST(ModbusTcpClientPeer, AnswersAreMatchedByTransactionId) {
    PeerProcess peer(peerCommand(false));
    const int port = startReorderPeer(peer);
    Loop loop{Loop::Mode::Real};
    ModbusTcpClient client(loop, "127.0.0.1", port);
    ASSERT_TRUE(testing::runOnLoop(loop, client.connect(), 10.0));
    Read first;
    Read second;
    auto a = startRead(loop, client, 100, 3, first);
    auto b = startRead(loop, client, 200, 2, second);
    // Both reads are started before this wait, so they can be outstanding together and be answered
    // in reverse. The expected words equal their own addresses, so swapped answers would show at
    // once.
    ASSERT_TRUE(loop.runUntil([&] { return first.done && second.done; }, 10.0));
    ASSERT_TRUE(first.result) << first.error;
    ASSERT_TRUE(second.result) << second.error;
    EXPECT_EQ((std::vector<std::uint16_t>{100, 101, 102}),
              std::get<ReadRegistersResponse>(*first.result).registers);
    EXPECT_EQ((std::vector<std::uint16_t>{200, 201}),
              std::get<ReadRegistersResponse>(*second.result).registers);
}

// An answer that names another unit than the request (a gateway's mix-up) is no answer to it.
TEST(ModbusTcpClientPeer, AnAnswerOfAnotherUnitFailsTheRequest) {
    PeerProcess peer(peerCommand(false, 1));
    const int port = startReorderPeer(peer);
    Loop loop{Loop::Mode::Real};
    ModbusTcpClient client(loop, "127.0.0.1", port);
    ASSERT_TRUE(testing::runOnLoop(loop, client.connect(), 10.0));
    Read first;
    Read second;
    auto a = startRead(loop, client, 100, 3, first);
    auto b = startRead(loop, client, 200, 2, second);
    ASSERT_TRUE(loop.runUntil([&] { return first.done && second.done; }, 10.0));
    for (const auto* read : {&first, &second}) {
        EXPECT_FALSE(read->result);
        EXPECT_EQ(read->error, "Modbus Error: [Input/Output] answer from unit 2 to a request to unit 1");
    }
    // A mismatched unit fails only the request concerned; the connection stays open.
    EXPECT_TRUE(client.connected());
}

TEST(ModbusTcpClientPeer, UnansweredRequestTimesOutAndCloseFailsTheRest) {
    PeerProcess peer(peerCommand(true));
    const int port = startReorderPeer(peer);
    Loop loop{Loop::Mode::Real};
    // The short limit keeps the test quick and reappears in the expected error text, so the two
    // have to change together.
    ModbusTcpClient client(loop, "127.0.0.1", port, {.timeout = 0.3});
    ASSERT_TRUE(testing::runOnLoop(loop, client.connect(), 10.0));
    Read timedOut;
    auto a = startRead(loop, client, 100, 1, timedOut);
    ASSERT_TRUE(loop.runUntil([&] { return timedOut.done; }, 5.0));
    EXPECT_FALSE(timedOut.result);
    EXPECT_EQ("No answer within 0.3 seconds", timedOut.error);
    EXPECT_TRUE(client.connected());

    Read cut;
    auto b = startRead(loop, client, 100, 1, cut);
    // The predicate never holds, so the loop simply runs for 0.05 seconds. That lets the request
    // get under way yet stays well below the 0.3 second timeout, so close() is what ends it.
    loop.runUntil([] { return false; }, 0.05);
    client.close();
    ASSERT_TRUE(loop.runUntil([&] { return cut.done; }, 5.0));
    EXPECT_EQ("Modbus Error: [Connection] Connection closed", cut.error);

    Read refused;
    // With the connection closed, a new request fails with its own error instead of waiting for an
    // answer.
    auto c = startRead(loop, client, 100, 1, refused);
    ASSERT_TRUE(loop.runUntil([&] { return refused.done; }, 5.0));
    EXPECT_TRUE(refused.error.starts_with("Modbus Error: [Connection] Not connected"))
        << refused.error;
}

TEST(ModbusTcpClientPeer, ConnectToNothingFails) {
    PeerProcess peer(peerCommand(true));
    const int port = startReorderPeer(peer);
    // Starting and stopping a peer yields a port number that was just given up, so nothing is
    // expected to listen there.
    peer.stop();
    Loop loop{Loop::Mode::Real};
    ModbusTcpClient client(loop, "127.0.0.1", port, {.timeout = 1.0});
    // A refused connection is reported as false, not as an exception.
    EXPECT_FALSE(testing::runOnLoop(loop, client.connect(), 10.0));
    EXPECT_FALSE(client.connected());
}

}  // namespace
}  // namespace utils
