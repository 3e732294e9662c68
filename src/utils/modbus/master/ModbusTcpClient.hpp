#pragma once
// Modbus TCP master for one device: one connection, requests framed with the MBAP header and
// matched to their answers by transaction id, so requests of several coroutines may be in
// flight at once. Every request has a time-out; all timing goes through the Loop.

#include "utils/modbus/master/AsyncModbusClient.hpp"

#include <memory>
#include <string>

namespace framework {
class Loop;
}

namespace utils {

struct ModbusTcpClientOptions {
    // Seconds to wait for a connection and for each answer.
    double timeout = 3.0;
};

class ModbusTcpClient final : public AsyncModbusClient {
  public:
    ModbusTcpClient(framework::Loop& loop, std::string host, int port,
                    ModbusTcpClientOptions options = {});
    ~ModbusTcpClient() override;
    ModbusTcpClient(const ModbusTcpClient&) = delete;
    ModbusTcpClient& operator=(const ModbusTcpClient&) = delete;

    const std::string& host() const;
    int port() const;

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
