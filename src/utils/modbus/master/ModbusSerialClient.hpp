#pragma once
// Modbus RTU master on a serial line: one request at a time (in the order they were made), each
// frame checked by CRC16, the answer framed by the length the request expects, and a time-out
// per request. The line keeps the 3.5-character silence between frames. All timing goes through
// the Loop.

#include "utils/modbus/master/AsyncModbusClient.hpp"

#include <memory>
#include <string>

namespace framework {
class Loop;
}

namespace utils {

struct ModbusSerialClientOptions {
    // Seconds to wait for each answer.
    double timeout = 1.0;
};

class ModbusSerialClient final : public AsyncModbusClient {
  public:
    // `parity` is "N", "E" or "O"; `stopbits` 1 or 2; `bytesize` 5 to 8.
    ModbusSerialClient(framework::Loop& loop, std::string port, int baudrate = 19200,
                       int bytesize = 8, std::string parity = "N", int stopbits = 1,
                       ModbusSerialClientOptions options = {});
    ~ModbusSerialClient() override;
    ModbusSerialClient(const ModbusSerialClient&) = delete;
    ModbusSerialClient& operator=(const ModbusSerialClient&) = delete;

    const std::string& port() const;
    int baudrate() const;
    int bytesize() const;
    const std::string& parity() const;
    int stopbits() const;

    // Opens the line with its settings; false when the device cannot be opened or set.
    boost::asio::awaitable<bool> connect() override;
    bool connected() const override;
    void close() override;

    boost::asio::awaitable<ReadResult> readHoldingRegisters(int address, int count,
                                                            int slave) override;
    boost::asio::awaitable<ReadResult> readInputRegisters(int address, int count,
                                                          int slave) override;
    boost::asio::awaitable<WriteResult> writeRegisters(int address,
                                                       std::vector<std::uint16_t> values,
                                                       int slave) override;

  private:
    struct Impl;
    std::shared_ptr<Impl> impl_;
};

}  // namespace utils
