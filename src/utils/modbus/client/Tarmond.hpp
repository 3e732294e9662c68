#pragma once
// Modbus RTU polling client on the RS485 line. One object per line serves every user of that
// line: every register read and write goes through its FIFO bus lock, so at most one request
// and its answer are on the line at any time.

#include "utils/modbus/client/Garvest.hpp"

#include <memory>
#include <string>

namespace framework {
class AsyncMutex;
}

namespace utils {

struct TarmondOptions {
    Endian byteOrder = Endian::Big;
    Endian wordOrder = Endian::Big;
    std::string device = "/dev/ttymxc1";
    int baudrate = 19200;
    // Parity letter handed to the line unchanged: "N" none, "E" even, "O" odd.
    std::string parity = "N";
    int stopbits = 1;
    int bytesize = 8;
};

class Tarmond : public Garvest {
  public:
    static constexpr std::string_view DEVICE_DELIMITER = "/";

    // The line is opened by connect(), not here.
    Tarmond(framework::Loop& loop, std::shared_ptr<Glasket> glasket, TarmondOptions options = {});
    ~Tarmond() override;

    // Under the bus lock.
    boost::asio::awaitable<std::optional<ReadRegistersResponse>> fetch(
        int registerAddress, int elements, int slaveId,
        RegisterType registerType = RegisterType::HOLDING_REGISTER) override;
    // Nothing, at once and without the lock, while the line is not open; else under the lock.
    boost::asio::awaitable<std::optional<WriteMultipleRegistersResponse>> write(
        int registerAddress, std::vector<std::uint16_t> values, int slaveId) override;

  protected:
    // The last component of the device path.
    std::string _getHost() const override;
    std::string _getDeviceName() const override;

    std::string _device;
    std::unique_ptr<framework::AsyncMutex> _lock;
};

}  // namespace utils
