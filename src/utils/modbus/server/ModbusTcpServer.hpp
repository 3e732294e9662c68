#pragma once
// A read-only Modbus TCP server on the process loop: function 3 (read holding registers) from a
// word source, for any unit id. Any other function is answered with exception 1 (illegal
// function), a quantity outside 1..125 with 3 (illegal data value), registers the source does not
// have with 2 (illegal data address). A frame whose MBAP header is not Modbus (protocol id other
// than 0, length outside 2..254) closes its connection. At most `maxConnections` clients at once:
// when full, a new one takes the place of the oldest that is not being served (idle, its request
// unfinished, or a further request sent before reading the answer being written), or is closed
// when every one is being served. A connection is closed when it waits `idleTimeout` seconds for
// a request or for its answer to be written. A failing accept (out of descriptors) pauses the
// accept loop instead of spinning on it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace framework {
class Loop;
}

namespace utils {

struct ModbusTcpServerOptions {
    std::string address = "127.0.0.1";
    // 0: any free port.
    std::uint16_t port = 502;
    std::size_t maxConnections = 8;
    double idleTimeout = 60.0;
};

class ModbusTcpServer {
  public:
    // The words of `count` registers from `address`, or none when they are not all served.
    using WordSource = std::function<std::optional<std::vector<std::uint16_t>>(int address, int count)>;

    ModbusTcpServer(framework::Loop& loop, WordSource source, ModbusTcpServerOptions options = {});
    // Closes the listening socket and every connection.
    ~ModbusTcpServer();
    ModbusTcpServer(const ModbusTcpServer&) = delete;
    ModbusTcpServer& operator=(const ModbusTcpServer&) = delete;

    // Binds and accepts; throws boost::system::system_error when the address cannot be bound.
    void listen();
    std::uint16_t port() const;
    std::size_t openConnections() const;

    // The answer PDU (function code first) to one request PDU.
    static std::vector<std::uint8_t> answer(const WordSource& source, const std::vector<std::uint8_t>& request);

    // The server's state, shared with its accept and connection loops.
    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace utils
