// The Modbus TCP master's receive path: a device on a loopback socket answers one request with
// the input's bytes and closes. The first input byte picks the request (bits 0-1: read holding,
// read input or write registers; the rest: the register count) and bit 7 whether the answer
// keeps its own transaction id (else it carries the request's). A malformed answer is one of
// the master's errors, never a crash or another exception.

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "FuzzSupport.hpp"
#include "ModbusMaster.hpp"
#include "framework/async/Loop.hpp"
#include "utils/modbus/master/ModbusTcpClient.hpp"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Answers the next request on one accepted connection with `answer`, then closes it.
asio::awaitable<void> device(tcp::acceptor& acceptor, std::vector<uint8_t> answer, bool keepId) {
  try {
    tcp::socket socket = co_await acceptor.async_accept(asio::use_awaitable);
    std::array<uint8_t, 7> header{};
    co_await asio::async_read(socket, asio::buffer(header), asio::use_awaitable);
    std::vector<uint8_t> pdu(static_cast<size_t>((header[4] << 8) | header[5]) - 1);
    co_await asio::async_read(socket, asio::buffer(pdu), asio::use_awaitable);
    if (!keepId && answer.size() >= 2) {
      answer[0] = header[0];
      answer[1] = header[1];
    }
    co_await asio::async_write(socket, asio::buffer(answer), asio::use_awaitable);
  } catch (const boost::system::system_error&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  static framework::Loop loop{framework::Loop::Mode::Virtual};
  static tcp::acceptor acceptor(loop.io(), tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const uint8_t control = data[0];
  asio::co_spawn(loop.io(), device(acceptor, std::vector<uint8_t>(data + 1, data + size), (control & 0x80) != 0),
                 asio::detached);
  bool done = false;
  {
    utils::ModbusTcpClient client(loop, "127.0.0.1", acceptor.local_endpoint().port(), {.timeout = 1.0});
    asio::co_spawn(loop.io(), fuzz::modbusRequest(client, control & 0x7F, done), asio::detached);
    // Socket events come in real time, the master's time-out in virtual time: wait a bounded
    // real time for the exchange, then let the time-out end it.
    for (int wait = 0; !done && wait < 200; ++wait) {
      loop.runReady();
      if (!done) {
        loop.io().restart();
        loop.io().run_one_for(std::chrono::milliseconds(5));
      }
    }
    if (!done) loop.advance(2.0);
    FUZZ_CHECK(done);
  }
  // The device's accept may still wait when the master never connected: cancel it.
  acceptor.cancel();
  loop.runReady();
  return 0;
}
