#pragma once
// The I2C device REST service: the router with prefix "/v1" and its three routes (list the
// board's I2C devices, read one, set the PWM controller's duty cycles), the provider that hands
// each request the board object, and the address check of the per-device routes. It opens no
// port: a net::RestService on loopback serves it (the control route drives the fans and carries
// no authentication).

#include "api/i2c/I2cModels.hpp"

#include "net/RestRouter.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace utils {
class PelkSingleton;
}

namespace api::i2c {

inline constexpr int _GPIO_PIN_ENABLE_PWM_OUTPUT = 54;
inline constexpr double ADC_CONVERSION_PAUSE_S = 0.05;
inline constexpr const char* ADDRESS_PATTERN = "^0x[0-9A-Fa-f]{2}$";

// Awaited once per request; its board object goes to the handler.
using PelkProvider = std::function<boost::asio::awaitable<std::shared_ptr<utils::PelkSingleton>>()>;

// The provider of a process: always its one board object.
PelkProvider getPelkSingletonInstance(std::shared_ptr<utils::PelkSingleton> board);

net::RestRouter router(PelkProvider getPelkSingleton);

// "0x" and one or more hexadecimal digits of either case, nothing else.
bool isValidI2cAddress(std::string_view s);

// The handlers; they fail with net::HttpError 400, 404 or 500 carrying an ErrorResponse map.
boost::asio::awaitable<std::vector<I2CDevice>> get_i2c_devices(std::shared_ptr<utils::PelkSingleton> pelk);
boost::asio::awaitable<I2cDeviceData> get_i2c_data(std::string address, std::shared_ptr<utils::PelkSingleton> pelk);
boost::asio::awaitable<I2cDeviceControl> update_i2c_data(std::string address, I2cDeviceControl i2c_device_control,
                                                         std::shared_ptr<utils::PelkSingleton> pelk);

// "Kind('text')": the failure's kind (its class name without namespaces) and its text.
std::string printableFailure(const std::exception& failure);

}  // namespace api::i2c
