#include "api/i2c/Zemrick.hpp"

#include "utils/i2c/ADS1115Device.hpp"
#include "utils/i2c/MC24AA02E48Device.hpp"
#include "utils/i2c/PCA9634Device.hpp"
#include "utils/restfulserver/PelkSingleton.hpp"

#include "framework/async/Loop.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <cctype>
#include <cstdlib>
#include <cxxabi.h>
#include <fmt/format.h>

#include <typeinfo>

namespace api::i2c {

namespace {

using utils::PelkSingleton;

[[noreturn]] void failWith(int status, const std::string& error, const std::string& message) {
    throw net::HttpError(status, ErrorResponse{error, message, status}.toMap());
}

[[noreturn]] void failInvalid(const std::string& address) {
    failWith(400, "Bad Request", "I2c address `" + address + "` is not valid.");
}

[[noreturn]] void failNotFound(const std::string& address) {
    failWith(404, "Bad Request", "I2c address `" + address + "` not found.");
}

[[noreturn]] void failInternal(const std::exception& failure) {
    failWith(500, "Internal server error", "Exception: " + printableFailure(failure));
}

// A cancellation of the request passes through the guarded sections unchanged.
bool isCancellation(const std::exception& failure) {
    const auto* error = dynamic_cast<const boost::system::system_error*>(&failure);
    return error && error->code() == boost::asio::error::operation_aborted;
}

std::string addressText(int address) { return fmt::format("{:#x}", address); }

template <typename Driver, typename Make>
std::shared_ptr<Driver> instanceFor(PelkSingleton& pelk, int address, Make make) {
    std::shared_ptr<utils::I2cChipDriver> stored = pelk.getI2cDeviceInstance(address);
    if (!stored) {
        stored = make();
        pelk.setI2cDeviceInstance(address, stored);
    }
    auto driver = std::dynamic_pointer_cast<Driver>(stored);
    if (!driver) throw std::logic_error("the driver held for " + addressText(address) + " is of another kind");
    return driver;
}

// The prologue of a device handler: presence (blocking), driver instance, reset when needed.
// None when the device is not present.
template <typename Driver>
boost::asio::awaitable<std::shared_ptr<Driver>> prologue(PelkSingleton& pelk, int address,
                                                         std::vector<std::uint8_t>* raw = nullptr) {
    auto [present, info, data] = Driver::isPresent(pelk.getBlockingI2cAccess(), address);
    if (!present) co_return nullptr;
    if (raw) *raw = std::move(data);
    std::shared_ptr<Driver> driver = instanceFor<Driver>(
        pelk, address, [&] { return std::make_shared<Driver>(pelk.getAsyncI2cAccess(), address); });
    if (!driver->isFunctional()) co_await driver->reset();
    co_return driver;
}

boost::asio::awaitable<std::optional<MC24AA02E48>> handleMc24aa02e48(PelkSingleton& pelk, int address) {
    std::vector<std::uint8_t> raw;
    std::shared_ptr<utils::MC24AA02E48Device> driver =
        co_await prologue<utils::MC24AA02E48Device>(pelk, address, &raw);
    if (!driver) co_return std::nullopt;
    co_return MC24AA02E48{utils::MC24AA02E48Device::mac2str(raw), ""};
}

boost::asio::awaitable<std::optional<ADS1115>> handleAds1115(PelkSingleton& pelk, int address) {
    std::shared_ptr<utils::ADS1115Device> driver = co_await prologue<utils::ADS1115Device>(pelk, address);
    if (!driver) co_return std::nullopt;
    int values[4] = {};
    for (int channel = 0; channel < 4; ++channel) {
        co_await driver->startAdc(channel);
        co_await framework::sleep(ADC_CONVERSION_PAUSE_S);
        co_await driver->stopAdc();
        const std::int16_t value = co_await driver->getLastResult();
        values[channel] = value;
    }
    co_return ADS1115{values[0], values[1], values[2], values[3]};
}

boost::asio::awaitable<std::optional<PCA9634>> handlePca9634(PelkSingleton& pelk, int address) {
    std::shared_ptr<utils::PCA9634Device> driver = co_await prologue<utils::PCA9634Device>(pelk, address);
    if (!driver) co_return std::nullopt;
    int values[4] = {};
    for (int channel = 0; channel < 4; ++channel) {
        const int value = co_await driver->getDutyCycle(channel);
        values[channel] = value;
    }
    co_return PCA9634{values[0], values[1], values[2], values[3]};
}

// The board's Si7020 is read elsewhere (through IIO); the service reports nothing of it.
std::optional<Si7020> handleSi7020(PelkSingleton&, int) { return std::nullopt; }

boost::asio::awaitable<I2cDeviceData> readOut(PelkSingleton& pelk, int address, std::string type) {
    auto guard = co_await pelk.deviceLock(address).lock();
    I2cDeviceData data{addressText(address), std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    if (type == "MC24AA02E48") {
        std::optional<MC24AA02E48> record = co_await handleMc24aa02e48(pelk, address);
        data.mc24aa02e48 = std::move(record);
    } else if (type == "ADS1115") {
        std::optional<ADS1115> record = co_await handleAds1115(pelk, address);
        data.ads1115 = record;
    } else if (type == "PCA9634") {
        std::optional<PCA9634> record = co_await handlePca9634(pelk, address);
        data.pca9634 = record;
    } else if (type == "Si7020") {
        data.si7020 = handleSi7020(pelk, address);
    }
    co_return data;
}

boost::asio::awaitable<I2cDeviceControl> control(PelkSingleton& pelk, int address, std::string type,
                                                 I2cDeviceControl body) {
    auto guard = co_await pelk.deviceLock(address).lock();
    I2cDeviceControl answer;
    if (type != "PCA9634") co_return answer;
    auto [present, info, raw] = utils::PCA9634Device::isPresent(pelk.getBlockingI2cAccess(), address);
    if (!present) co_return answer;
    if (!pelk.getGpioPin(_GPIO_PIN_ENABLE_PWM_OUTPUT)) pelk.setGpioPin(_GPIO_PIN_ENABLE_PWM_OUTPUT, true);
    std::shared_ptr<utils::PCA9634Device> driver = instanceFor<utils::PCA9634Device>(
        pelk, address, [&] { return std::make_shared<utils::PCA9634Device>(pelk.getAsyncI2cAccess(), address); });
    if (!driver->isFunctional()) co_await driver->reset();
    if (!body.pca9634) co_return answer;
    const std::optional<int> wanted[4] = {body.pca9634->channel0, body.pca9634->channel1, body.pca9634->channel2,
                                          body.pca9634->channel3};
    for (int channel = 0; channel < 4; ++channel) {
        if (!wanted[channel]) continue;
        const bool verified = co_await driver->setAndVerifyDutyCycle(channel, *wanted[channel]);
        (void)verified;
    }
    int values[4] = {};
    for (int channel = 0; channel < 4; ++channel) {
        const int value = co_await driver->getDutyCycle(channel);
        values[channel] = value;
    }
    answer.pca9634 = PCA9634{values[0], values[1], values[2], values[3]};
    co_return answer;
}

boost::asio::awaitable<net::RestJson> listRoute(PelkProvider provider) {
    std::shared_ptr<PelkSingleton> pelk = co_await provider();
    std::vector<I2CDevice> devices = co_await get_i2c_devices(pelk);
    co_return net::RestJson(devices);
}

boost::asio::awaitable<net::RestJson> readRoute(PelkProvider provider, net::RestCall call) {
    std::shared_ptr<PelkSingleton> pelk = co_await provider();
    I2cDeviceData data = co_await get_i2c_data(call.path.at("address"), pelk);
    co_return net::RestJson(data);
}

boost::asio::awaitable<net::RestJson> controlRoute(PelkProvider provider, net::RestCall call) {
    std::shared_ptr<PelkSingleton> pelk = co_await provider();
    I2cDeviceControl body = I2cDeviceControl::fromJson(call.body);
    I2cDeviceControl answer = co_await update_i2c_data(call.path.at("address"), std::move(body), pelk);
    co_return net::RestJson(answer);
}

boost::asio::awaitable<std::shared_ptr<PelkSingleton>> provide(std::shared_ptr<PelkSingleton> board) {
    co_return board;
}

}  // namespace

std::string printableFailure(const std::exception& failure) {
    const char* mangled = typeid(failure).name();
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
    std::string kind = status == 0 && demangled ? demangled.get() : mangled;
    if (const auto at = kind.rfind("::"); at != std::string::npos) kind = kind.substr(at + 2);
    const std::string text = failure.what();
    if (text.find('\'') != std::string::npos && text.find('"') == std::string::npos)
        return kind + "(\"" + text + "\")";
    std::string quoted;
    for (char c : text) {
        if (c == '\'' || c == '\\') quoted.push_back('\\');
        quoted.push_back(c);
    }
    return kind + "('" + quoted + "')";
}

bool isValidI2cAddress(std::string_view s) {
    if (s.size() < 3 || s[0] != '0' || s[1] != 'x') return false;
    for (std::size_t i = 2; i < s.size(); ++i)
        if (!std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    return true;
}

PelkProvider getPelkSingletonInstance(std::shared_ptr<PelkSingleton> board) {
    return [board] { return provide(board); };
}

boost::asio::awaitable<std::vector<I2CDevice>> get_i2c_devices(std::shared_ptr<PelkSingleton> pelk) {
    std::vector<I2CDevice> devices;
    try {
        for (const auto& device : pelk->getI2cDevices())
            devices.push_back(I2CDevice{device.address, device.type, device.isWorking});
    } catch (const std::exception& failure) {
        if (isCancellation(failure)) throw;
        failInternal(failure);
    }
    co_return devices;
}

boost::asio::awaitable<I2cDeviceData> get_i2c_data(std::string address, std::shared_ptr<PelkSingleton> pelk) {
    if (!isValidI2cAddress(address)) failInvalid(address);
    const auto entry = pelk->getI2cDevice(address);
    if (!entry) failNotFound(address);
    I2cDeviceData data;
    try {
        data = co_await readOut(*pelk, entry->first, entry->second);
    } catch (const std::exception& failure) {
        if (isCancellation(failure)) throw;
        failInternal(failure);
    }
    co_return data;
}

boost::asio::awaitable<I2cDeviceControl> update_i2c_data(std::string address, I2cDeviceControl i2c_device_control,
                                                         std::shared_ptr<PelkSingleton> pelk) {
    if (!isValidI2cAddress(address)) failInvalid(address);
    const auto entry = pelk->getI2cDevice(address);
    if (!entry) failNotFound(address);
    I2cDeviceControl answer;
    try {
        answer = co_await control(*pelk, entry->first, entry->second, std::move(i2c_device_control));
    } catch (const std::exception& failure) {
        if (isCancellation(failure)) throw;
        failInternal(failure);
    }
    co_return answer;
}

net::RestRouter router(PelkProvider getPelkSingleton) {
    net::RestRouter r("/v1", {"i2c"});
    const net::RestJson all = schemas();
    for (const auto& [name, schema] : all.items()) r.addSchema(name, schema);
    const net::RestParameter address{.name = "address",
                                     .description = "I2C device address (e.g., 0x1A).",
                                     .pattern = ADDRESS_PATTERN};
    const net::RestAnswer internal{500, "Internal Server Error - Unexpected server issue",
                                   net::RestRouter::ref("ErrorResponse")};
    const net::RestAnswer badRequest{400, "Bad Request - Invalid input or missing parameters",
                                     net::RestRouter::ref("ErrorResponse")};
    const net::RestAnswer notFound{404, "Bad Request - Entity was not found", net::RestRouter::ref("ErrorResponse")};
    r.addRoute(net::RestRoute{
        .method = "GET",
        .path = "/i2c",
        .name = "get_i2c_devices",
        .summary = "List I2C devices",
        .description = "Returns a list of valid I2C addresses",
        .answers = {{200, "I2C devices retrieved successfully",
                     net::RestJson{{"type", "array"}, {"items", net::RestRouter::ref("I2CDevice")}}},
                    internal},
        .handler = [getPelkSingleton](net::RestCall) { return listRoute(getPelkSingleton); }});
    r.addRoute(net::RestRoute{
        .method = "GET",
        .path = "/i2c/{address}",
        .name = "get_i2c_data",
        .summary = "Retrieve data from an I2C device",
        .description = "Get data from a specific I2C address.",
        .parameters = {address},
        .answers = {{200, "I2C data retrieved successfully", net::RestRouter::ref("I2cDeviceData")},
                    badRequest, notFound, internal},
        .handler = [getPelkSingleton](net::RestCall call) { return readRoute(getPelkSingleton, std::move(call)); }});
    r.addRoute(net::RestRoute{
        .method = "POST",
        .path = "/i2c/{address}",
        .name = "update_i2c_data",
        .summary = "Update data for a i2c device.",
        .description = "Modify the data for a specific i2c device.",
        .parameters = {address},
        .body = net::RestBody{.description = "",
                              .required = true,
                              .schemaName = "I2cDeviceControl",
                              .schema = all["I2cDeviceControl"],
                              .validate = [](const net::RestJson& body) { (void)I2cDeviceControl::fromJson(body); }},
        .answers = {{200, "I2c data updated successfully", net::RestRouter::ref("I2cDeviceControl")},
                    badRequest, notFound, internal},
        .handler = [getPelkSingleton](net::RestCall call) { return controlRoute(getPelkSingleton, std::move(call)); }});
    return r;
}

}  // namespace api::i2c
