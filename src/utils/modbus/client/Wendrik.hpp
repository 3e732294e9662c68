#pragma once
// Modbus TCP polling client for one device (an AC energy meter, say). Reads and writes go to
// the device's own connection as they come, without a lock; answers are matched to requests by
// transaction id.

#include "utils/modbus/client/Garvest.hpp"

#include <string>

namespace utils {

class Wendrik : public Garvest {
  public:
    static constexpr double LOOP_INTERVAL_OPERATION = Garvest::LOOP_INTERVAL_OPERATION;
    static constexpr double LOOP_INTERVAL_RECONNECT = Garvest::LOOP_INTERVAL_RECONNECT;
    static constexpr int MAX_RECONNECTION = Garvest::MAX_RECONNECTION;
    static constexpr int RECONNECTION_COUNTER_RESET = Garvest::RECONNECTION_COUNTER_RESET;
    static constexpr bool SUCCESS = Garvest::SUCCESS;
    static constexpr bool NO_SUCCESS = Garvest::NO_SUCCESS;

    // `deviceAddress` numbers the device among those of its kind; it names the client and is
    // never a slave id. Nothing is connected here.
    Wendrik(framework::Loop& loop, std::shared_ptr<Glasket> glasket, std::string host, int port,
            int deviceAddress, Endian byteOrder = Endian::Big, Endian wordOrder = Endian::Big);
    ~Wendrik() override;

    boost::asio::awaitable<std::optional<ReadRegistersResponse>> fetch(
        int registerAddress, int elements, int slaveId,
        RegisterType registerType = RegisterType::HOLDING_REGISTER) override;
    boost::asio::awaitable<std::optional<WriteMultipleRegistersResponse>> write(
        int registerAddress, std::vector<std::uint16_t> values, int slaveId) override;

  protected:
    // "<host>:<port>:<deviceAddress>"
    std::string _getHost() const override;
    std::string _getDeviceName() const override;

    std::string _host;
    int _port;
    int _deviceAddress;
};

}  // namespace utils
