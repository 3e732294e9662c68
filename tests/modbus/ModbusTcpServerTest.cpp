// The charger's Modbus server's answers to request PDUs, built directly.
#include "utils/modbus/server/ModbusServer.hpp"
#include "utils/modbus/server/ModbusTcpServer.hpp"

#include "domain/ChargeEndCauses.hpp"
#include "domain/PlugValues.hpp"
#include "domain/Sessions.hpp"
#include "framework/config/Config.hpp"
#include "support/ScratchDir.hpp"
#include "tests/ocpp16_controller/FakeCpc.hpp"
#include "framework/async/Loop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <bit>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace utils {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks the charger's Modbus server at three levels: request PDUs handed straight to `answer`,
// framed requests over real loopback sockets, and the register words the charge point's state
// turns into. The socket test is single-threaded, so the server makes progress only while `pump`
// runs its loop, and the clients are polled from the condition given to `pump`. The register test
// needs no socket: it fills plugs and a session, hands them over with `ambrelReady` and reads the
// words directly.
TEST(ModbusTcpServer, AnswersReadHoldingRegistersAndRefusesEverythingElse) {
    // Registers 0..9 hold 0x0100 + address.
    const ModbusTcpServer::WordSource source = [](int address, int count) -> std::optional<std::vector<std::uint16_t>> {
        // The end is exclusive: 9 + 1 = 10 is still served, while 9 + 2 = 11 yields nullopt, which
        // `answer` has to turn into exception 2.
        if (address + count > 10) return std::nullopt;
        std::vector<std::uint16_t> words;
        for (int i = 0; i < count; ++i) words.push_back(static_cast<std::uint16_t>(0x0100 + address + i));
        return words;
    };
    // A good answer is the function code, the byte count and the words, high byte first: two
    // registers from 3 give 04, then 01 03 01 04. A refusal sets the top bit of the function code
    // and adds the exception code. Quantity 0 would pass the source, and 126 would get exception 2
    // from it, so exception 3 for both shows that the quantity is checked first.
    struct Case {
        const char* name;
        Bytes request;
        Bytes answer;
    } cases[] = {
        {"two registers from 3", {0x03, 0x00, 0x03, 0x00, 0x02}, {0x03, 0x04, 0x01, 0x03, 0x01, 0x04}},
        {"the last register", {0x03, 0x00, 0x09, 0x00, 0x01}, {0x03, 0x02, 0x01, 0x09}},
        {"beyond the map", {0x03, 0x00, 0x09, 0x00, 0x02}, {0x83, 0x02}},
        {"quantity 0", {0x03, 0x00, 0x00, 0x00, 0x00}, {0x83, 0x03}},
        {"quantity 126", {0x03, 0x00, 0x00, 0x00, 0x7E}, {0x83, 0x03}},
        {"short request", {0x03, 0x00, 0x00, 0x00}, {0x83, 0x03}},
        {"write single register: read-only", {0x06, 0x00, 0x01, 0x12, 0x34}, {0x86, 0x01}},
        {"write multiple registers: read-only", {0x10, 0x00, 0x01, 0x00, 0x01, 0x02, 0x12, 0x34}, {0x90, 0x01}},
        {"input registers: not served", {0x04, 0x00, 0x00, 0x00, 0x01}, {0x84, 0x01}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ModbusTcpServer::answer(source, c.request), c.answer);
    }
}

// A blocking client socket whose reads do not block; the server side runs in pump().
struct RawClient {
    // The connect blocks, yet needs no running server loop: the system completes the handshake for
    // a listening socket. Non-blocking mode starts afterwards, since a connect in that mode could
    // return before it is finished.
    explicit RawClient(std::uint16_t port) : socket(io) {
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        socket.non_blocking(true);
    }
    void send(const Bytes& bytes) {
        // Blocking for the length of the write, so that a full send buffer cannot make it fail
        // with would_block.
        socket.non_blocking(false);
        boost::asio::write(socket, boost::asio::buffer(bytes));
        socket.non_blocking(true);
    }
    // Collects what has arrived; `ended` once the server closed the connection.
    void poll() {
        std::uint8_t buffer[256];
        boost::system::error_code ec;
        // Takes at most 256 bytes per call, so longer input needs several polls. would_block just
        // means nothing has arrived yet; any other error, a reset as well as an orderly close,
        // counts as the end.
        const std::size_t n = socket.read_some(boost::asio::buffer(buffer), ec);
        if (!ec)
            received.insert(received.end(), buffer, buffer + n);
        else if (ec != boost::asio::error::would_block)
            ended = true;
    }
    // Must stay ahead of `socket`, which is constructed from it and has to be destroyed first.
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket;
    Bytes received;
    bool ended = false;
};

// Runs the server's I/O without moving its clock until `done()` or 10 s of real time.
bool pump(framework::Loop& loop, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
        loop.runReady();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// The loop's virtual clock stands still here, so no timeout can free a place: only the arrival of
// the new client can.
TEST(ModbusTcpServer, UnfinishedRequestsGiveWayToANewClient) {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    const ModbusTcpServer::WordSource source = [](int, int count) {
        return std::optional<std::vector<std::uint16_t>>(std::vector<std::uint16_t>(count, 0x0100));
    };
    // Port 0 lets the system choose a free port, so `server.port()` is asked for after `listen()`.
    const ModbusTcpServerOptions options{.port = 0};
    ModbusTcpServer server(loop, source, options);
    server.listen();
    // Every place is held by a client that sent three bytes of a header and stopped.
    std::vector<std::unique_ptr<RawClient>> held;
    for (std::size_t i = 0; i < options.maxConnections; ++i) {
        held.push_back(std::make_unique<RawClient>(server.port()));
        // A Modbus TCP header has seven bytes, so the server is left waiting for the rest.
        held.back()->send({0x00, 0x01, 0x00});
    }
    // The new client must not connect before every place is taken, or it would simply get a free
    // one and nothing would have to give way.
    ASSERT_TRUE(pump(loop, [&] { return server.openConnections() == options.maxConnections; }));
    RawClient client(server.port());
    // Transaction 7, protocol 0, six bytes to follow: unit 1, function 3, address 0, quantity 1.
    // The answer repeats the transaction number and has length 5: unit, function, byte count and
    // one word.
    client.send({0x00, 0x07, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    const Bytes answer{0x00, 0x07, 0x00, 0x00, 0x00, 0x05, 0x01, 0x03, 0x02, 0x01, 0x00};
    EXPECT_TRUE(pump(loop, [&] {
        client.poll();
        // Also stops when the connection ends, so a refused client fails the comparison below at
        // once instead of after 10 s.
        return client.received == answer || client.ended;
    }));
    EXPECT_EQ(client.received, answer);
    // The oldest gave way.
    EXPECT_TRUE(pump(loop, [&] {
        held.front()->poll();
        return held.front()->ended;
    }));
    EXPECT_LE(server.openConnections(), options.maxConnections);
}

// The state alone does not always decide the code. S_SESSION_STOP gives 3 after the stop button
// but 4 once the vehicle is full, and S_WELDING_DETECTION splits in the same way. Rows without a
// cause pass an empty one.
TEST(ModbusServer, PlugStatesMapToTheServedCodes) {
    using PV = domain::PlugValues;
    struct Case {
        std::string state;
        int code;
        std::string_view cause = {};
    } cases[] = {{PV::S_READY, 0},          {PV::S_PLUGGED, 1},         {PV::S_CABLE_CHECK, 1},
                 {PV::S_PRECHARGE, 1},      {PV::S_CURRENT_DEMAND, 2},  {PV::S_AWAITING_UNLOCK, 5},
                 {PV::S_CHARGING_END, 5},   {PV::S_RESERVED, 6},        {PV::S_UNAVAILABLE, 7},
                 {PV::S_BOOT, 7},           {PV::S_ERROR, 8},           {PV::S_PERMANENT_ERROR, 8},
                 {PV::S_SESSION_STOP, 3, domain::ChargeEndCauses::END_CHARGE_STOP_BUTTON},
                 {PV::S_SHUTDOWN, 3, domain::ChargeEndCauses::END_EXTERNAL_POWER_REQ_ZERO},
                 {PV::S_SESSION_STOP, 4, domain::ChargeEndCauses::END_EV_FULL_CHARGED},
                 {PV::S_WAIT_FOR_GRID, 4},
                 {PV::S_WELDING_DETECTION, 4, domain::ChargeEndCauses::END_EV_SESSION_STOP},
                 {PV::S_WELDING_DETECTION, 3, domain::ChargeEndCauses::END_CHARGE_STOP_BUTTON}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(ModbusServer::plugStateCode(c.state, c.cause), c.code);
    }
}

// What an energy manager reads: each plug's maximum power and the charge point's, the time the
// running session's transaction ran, and the suspended states.
TEST(ModbusServer, ServesTheMaximumPowerTheSessionDurationAndTheSuspendedStates) {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    testsupport::ScratchDir dir("modbus-server");
    framework::Config config{loop, framework::Role::CHARGEBOX, dir.path() / "config.json"};
    ModbusServer server(loop, config, Endian::Big, Endian::Big, {.port = 0});
    ocpp::testing::FakeCpc cpc;
    domain::PlugMap plugs;
    const auto plug = [&](const std::string& name, double maxPower, const std::string& state,
                          std::string_view cause) {
        auto pv = std::make_shared<domain::PlugValues>();
        pv->MaxPower = maxPower;
        pv->genericControllerState = state;
        pv->ChargeEndCause = std::string(cause);
        plugs.insert_or_assign(name, pv);
    };
    plug("Plug1", 150000, domain::PlugValues::S_SESSION_STOP,
         domain::ChargeEndCauses::END_CHARGE_STOP_BUTTON);
    plug("Plug2", 50000, domain::PlugValues::S_SHUTDOWN, domain::ChargeEndCauses::END_EV_FULL_CHARGED);
    auto session = std::make_shared<domain::Session>();
    session->plug = "Plug1";
    session->state = domain::Sessions::TRANSACTION_RUNNING;
    // The fraction shows the rounding: 754.6 s must be served as 754, cut off rather than rounded
    // up.
    session->fTransactionRunningTime = 754.6;
    cpc.sessions["Plug1"] = session;
    server.ambrelReady(cpc, plugs);

    const auto words = server.read(0, static_cast<int>(ModbusServer::WORDS));
    ASSERT_TRUE(words);
    // Joins two registers, high word first, and reinterprets the bits as a float. 150000.0f is
    // 0x48127C00, so registers 118 and 119 hold 0x4812 and 0x7C00.
    const auto float32 = [&](std::size_t at) {
        return std::bit_cast<float>(static_cast<std::uint32_t>((*words)[at] << 16 | (*words)[at + 1]));
    };
    const auto uint32 = [&](std::size_t at) { return std::uint32_t((*words)[at]) << 16 | (*words)[at + 1]; };
    // The charge point's figure is the sum of both plugs: 150000 + 50000.
    EXPECT_EQ(float32(8), 200000.0f);
    // Plug1's words start at 100 and Plug2's at 200 with the same layout: state at +0, duration at
    // +16, maximum power at +18.
    EXPECT_EQ((*words)[100], 3);
    EXPECT_EQ(float32(118), 150000.0f);
    EXPECT_EQ(uint32(116), 754u);
    EXPECT_EQ((*words)[200], 4);
    EXPECT_EQ(float32(218), 50000.0f);
    // Plug2 has no session in `cpc.sessions`, so its duration reads 0.
    EXPECT_EQ(uint32(216), 0u);
}

}  // namespace
}  // namespace utils
