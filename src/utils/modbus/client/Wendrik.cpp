#include "utils/modbus/client/Wendrik.hpp"

#include "framework/logging/Logger.hpp"
#include "utils/modbus/master/ModbusTcpClient.hpp"

namespace utils {

Wendrik::Wendrik(framework::Loop& loop, std::shared_ptr<Glasket> hub, std::string host, int port,
                 int deviceAddress, Endian byteOrder, Endian wordOrder)
    : Garvest(loop, std::move(hub), byteOrder, wordOrder),
      _host(std::move(host)),
      _port(port),
      _deviceAddress(deviceAddress) {
    _client = std::make_unique<ModbusTcpClient>(loop, _host, _port);
    _eventLogger = framework::getLogger(_getDeviceName() + "-events");
    _dataLogger = framework::getLogger(_getDeviceName() + "-data");
    // One column per value of the data lines, named after its register.
    std::string header = "Date;Time;RngTime;";
    bool first = true;
    for (const auto& column : dataLogColumns()) {
        if (!first) header += ';';
        first = false;
        header += column;
    }
    _dataLogger->setHeader(header);
}

Wendrik::~Wendrik() = default;

std::string Wendrik::_getHost() const {
    return _host + ":" + std::to_string(_port) + ":" + std::to_string(_deviceAddress);
}

std::string Wendrik::_getDeviceName() const {
    return "Wendrik_" + _getHost();
}

boost::asio::awaitable<std::optional<ReadRegistersResponse>> Wendrik::fetch(
    int registerAddress, int elements, int slaveId, RegisterType registerType) {
    auto read = _readRegisters(registerAddress, elements, slaveId, registerType);
    co_return co_await std::move(read);
}

boost::asio::awaitable<std::optional<WriteMultipleRegistersResponse>> Wendrik::write(
    int registerAddress, std::vector<std::uint16_t> values, int slaveId) {
    auto written = _writeRegisters(registerAddress, std::move(values), slaveId);
    co_return co_await std::move(written);
}

}  // namespace utils
