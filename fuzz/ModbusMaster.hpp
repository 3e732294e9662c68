#pragma once
// The request the Modbus master targets make: connect, then the one the input's control byte
// picks (bits 0-1: read holding, read input or write registers; bits 2-6: the register count).
// The master's own errors are expected answers to bad input; anything else escapes.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <vector>

#include "utils/modbus/master/AsyncModbusClient.hpp"
#include "utils/modbus/master/ModbusErrors.hpp"

namespace fuzz {

inline boost::asio::awaitable<void> modbusRequest(utils::AsyncModbusClient& client, uint8_t control, bool& done) {
  const int count = (control >> 2) % 31 + 1;
  try {
    if (co_await client.connect()) {
      switch (control % 4) {
        case 0: co_await client.readHoldingRegisters(0, count, 1); break;
        case 1: co_await client.readInputRegisters(0, count, 1); break;
        default: co_await client.writeRegisters(0, std::vector<uint16_t>(static_cast<size_t>(count), 7), 1); break;
      }
    }
  } catch (const utils::ModbusException&) {
  } catch (const utils::TimeoutError&) {
  }
  done = true;
}

}  // namespace fuzz
