#include "utils/modbus/client/Tarmond.hpp"

#include "framework/async/AsyncMutex.hpp"
#include "framework/logging/Logger.hpp"
#include "utils/modbus/master/ModbusSerialClient.hpp"

namespace utils {

Tarmond::Tarmond(framework::Loop& loop, std::shared_ptr<Glasket> hub, TarmondOptions options)
    : Garvest(loop, std::move(hub), options.byteOrder, options.wordOrder), _device(options.device) {
    _client = std::make_unique<ModbusSerialClient>(
        loop, _device, options.baudrate, options.bytesize, options.parity, options.stopbits);
    _lock = std::make_unique<framework::AsyncMutex>(loop);
    _eventLogger = framework::getLogger(_getDeviceName() + "-events");
    _dataLogger = framework::getLogger(_getDeviceName() + "-data");
    std::string header = "Date;Time;RngTime;";
    bool first = true;
    for (const auto& entry : _registerDecodedFormattedCache) {
        if (!first) header += ';';
        first = false;
        header += entry.first;
    }
    _dataLogger->setHeader(header);
}

Tarmond::~Tarmond() = default;

std::string Tarmond::_getHost() const {
    const auto at = _device.rfind(DEVICE_DELIMITER);
    return at == std::string::npos ? _device : _device.substr(at + 1);
}

std::string Tarmond::_getDeviceName() const {
    return "Tarmond_" + _getHost();
}

boost::asio::awaitable<std::optional<ReadRegistersResponse>> Tarmond::fetch(
    int registerAddress, int elements, int slaveId, RegisterType registerType) {
    auto lock = _lock->lock();
    auto guard = co_await std::move(lock);
    auto read = _readRegisters(registerAddress, elements, slaveId, registerType);
    co_return co_await std::move(read);
}

boost::asio::awaitable<std::optional<WriteMultipleRegistersResponse>> Tarmond::write(
    int registerAddress, std::vector<std::uint16_t> values, int slaveId) {
    if (!_client->connected()) co_return std::nullopt;
    auto lock = _lock->lock();
    auto guard = co_await std::move(lock);
    auto written = _writeRegisters(registerAddress, std::move(values), slaveId);
    co_return co_await std::move(written);
}

}  // namespace utils
