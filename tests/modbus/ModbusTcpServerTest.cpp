// The charger's Modbus server's answers to request PDUs, built directly.
#include "utils/modbus/server/ModbusServer.hpp"
#include "utils/modbus/server/ModbusTcpServer.hpp"

#include "domain/PlugValues.hpp"
#include "framework/async/Loop.hpp"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

namespace utils {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ModbusTcpServer, AnswersReadHoldingRegistersAndRefusesEverythingElse) {
    // Registers 0..9 hold 0x0100 + address.
    const ModbusTcpServer::WordSource source = [](int address, int count) -> std::optional<std::vector<std::uint16_t>> {
        if (address + count > 10) return std::nullopt;
        std::vector<std::uint16_t> words;
        for (int i = 0; i < count; ++i) words.push_back(static_cast<std::uint16_t>(0x0100 + address + i));
        return words;
    };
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
    explicit RawClient(std::uint16_t port) : socket(io) {
        socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
        socket.non_blocking(true);
    }
    void send(const Bytes& bytes) {
        socket.non_blocking(false);
        boost::asio::write(socket, boost::asio::buffer(bytes));
        socket.non_blocking(true);
    }
    // Collects what has arrived; `ended` once the server closed the connection.
    void poll() {
        std::uint8_t buffer[256];
        boost::system::error_code ec;
        const std::size_t n = socket.read_some(boost::asio::buffer(buffer), ec);
        if (!ec)
            received.insert(received.end(), buffer, buffer + n);
        else if (ec != boost::asio::error::would_block)
            ended = true;
    }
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

TEST(ModbusTcpServer, UnfinishedRequestsGiveWayToANewClient) {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    const ModbusTcpServer::WordSource source = [](int, int count) {
        return std::optional<std::vector<std::uint16_t>>(std::vector<std::uint16_t>(count, 0x0100));
    };
    const ModbusTcpServerOptions options{.port = 0};
    ModbusTcpServer server(loop, source, options);
    server.listen();
    // Every place is held by a client that sent three bytes of a header and stopped.
    std::vector<std::unique_ptr<RawClient>> held;
    for (std::size_t i = 0; i < options.maxConnections; ++i) {
        held.push_back(std::make_unique<RawClient>(server.port()));
        held.back()->send({0x00, 0x01, 0x00});
    }
    ASSERT_TRUE(pump(loop, [&] { return server.openConnections() == options.maxConnections; }));
    RawClient client(server.port());
    client.send({0x00, 0x07, 0x00, 0x00, 0x00, 0x06, 0x01, 0x03, 0x00, 0x00, 0x00, 0x01});
    const Bytes answer{0x00, 0x07, 0x00, 0x00, 0x00, 0x05, 0x01, 0x03, 0x02, 0x01, 0x00};
    EXPECT_TRUE(pump(loop, [&] {
        client.poll();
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

TEST(ModbusServer, PlugStatesMapToTheServedCodes) {
    using PV = domain::PlugValues;
    struct Case {
        std::string state;
        int code;
    } cases[] = {{PV::S_READY, 0},          {PV::S_PLUGGED, 1},         {PV::S_CABLE_CHECK, 1},
                 {PV::S_PRECHARGE, 1},      {PV::S_CURRENT_DEMAND, 2},  {PV::S_SESSION_STOP, 5},
                 {PV::S_AWAITING_UNLOCK, 5}, {PV::S_RESERVED, 6},       {PV::S_UNAVAILABLE, 7},
                 {PV::S_BOOT, 7},           {PV::S_ERROR, 8},           {PV::S_PERMANENT_ERROR, 8}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(ModbusServer::plugStateCode(c.state), c.code);
    }
}

}  // namespace
}  // namespace utils
