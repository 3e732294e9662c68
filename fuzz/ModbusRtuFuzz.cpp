// The Modbus RTU master's receive path: a device on a pseudo-terminal answers one request with
// the input's bytes. The first input byte picks the request (bits 0-1: read holding, read input
// or write registers; bits 2-6: the register count) and bit 7 whether the answer goes as it is
// (else with its CRC appended, so answers get past the check). A malformed or missing answer is
// one of the master's errors, never a crash or another exception.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "FuzzSupport.hpp"
#include "ModbusMaster.hpp"
#include "framework/async/Loop.hpp"
#include "utils/modbus/master/Crc16.hpp"
#include "utils/modbus/master/ModbusSerialClient.hpp"

namespace {

namespace asio = boost::asio;

// Waits for the request's first bytes, then writes `answer`.
asio::awaitable<void> device(asio::posix::stream_descriptor& line, std::vector<uint8_t> answer, bool& answered) {
  try {
    std::array<uint8_t, 256> request{};
    co_await line.async_read_some(asio::buffer(request), asio::use_awaitable);
    co_await asio::async_write(line, asio::buffer(answer), asio::use_awaitable);
  } catch (const boost::system::system_error&) {
  }
  answered = true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  static framework::Loop loop{framework::Loop::Mode::Virtual};
  const uint8_t control = data[0];
  std::vector<uint8_t> answer(data + 1, data + size);
  if ((control & 0x80) == 0) {
    const uint16_t crc = utils::crc16Modbus(answer);
    answer.push_back(static_cast<uint8_t>(crc));
    answer.push_back(static_cast<uint8_t>(crc >> 8));
  }
  // A fresh line per input: nothing left over from the one before.
  int deviceFd = -1, lineFd = -1;
  char path[64];
  if (openpty(&deviceFd, &lineFd, path, nullptr, nullptr) != 0) {
    static const bool told = (std::perror("fuzz_modbus_rtu: no pseudo-terminal"), true);
    (void)told;
    return -1;
  }
  // The master opens the line by its path; this end stays open meanwhile, as the device side
  // reads nothing (EIO) while no one holds the line.
  termios raw{};
  tcgetattr(deviceFd, &raw);
  cfmakeraw(&raw);
  tcsetattr(deviceFd, TCSANOW, &raw);
  bool done = false;
  bool answered = false;
  {
    asio::posix::stream_descriptor line(loop.io(), deviceFd);
    asio::co_spawn(loop.io(), device(line, std::move(answer), answered), asio::detached);
    utils::ModbusSerialClient client(loop, path, 115200, 8, "N", 1, {.timeout = 1.0});
    asio::co_spawn(loop.io(), fuzz::modbusRequest(client, control & 0x7F, done), asio::detached);
    // Line events come in real time, the master's silences and time-out in virtual time. Bytes
    // in flight (the request on its way to the device, the answer on its way to the master) are
    // waited for; polling an end moves what the other end wrote into its queue at once. With
    // nothing in flight time moves on: in small steps until the device has answered, then past
    // the time-out.
    for (int step = 0; !done && step < 400; ++step) {
      loop.runReady();
      if (done) break;
      pollfd ends[2] = {{lineFd, POLLIN, 0}, {deviceFd, POLLIN, 0}};
      const bool inFlight =
          ::poll(ends, answered ? 1 : 2, 0) > 0 && ((ends[0].revents | ends[1].revents) & POLLIN) != 0;
      loop.io().restart();
      if (inFlight)
        loop.io().run_one_for(std::chrono::milliseconds(1));
      else
        loop.advance(answered ? 2.0 : 0.01);
    }
    if (!done) loop.advance(2.0);
    FUZZ_CHECK(done);
    client.close();
    line.cancel();
    loop.runReady();
  }
  close(lineFd);
  return 0;
}
