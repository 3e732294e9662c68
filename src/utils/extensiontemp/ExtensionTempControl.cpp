/*
 * Keeps the latest temperature of the configured extension sensors up to date from a background
 * coroutine. The constructor picks the sensors from the configuration, and startReadTask launches
 * the loop that reads them one after another, either through the supplied source or through the
 * board's converter. In the second case counts become volts, volts a thermistor resistance, and
 * resistance a temperature. Control and coroutine share State, which the coroutine owns jointly,
 * so an unfinished reading never touches freed data. A failed reading is logged and leaves the
 * former temperature in place.
 */
#include "utils/extensiontemp/ExtensionTempControl.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/LoggerLike.hpp"
#include "framework/util/NumberParsing.hpp"
#include "init/Belcove.hpp"
#include "utils/i2c/ADS1115Device.hpp"
#include "utils/i2c/I2CController.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace utils {

namespace {
constexpr std::string_view kNeededChips[] = {"ADS1115", "PCA9634"};
// Two conversions at 128 samples/s: the first one after the channel switch is complete.
constexpr double kConversionWait = 2.0 / 128.0;
// One count is 0.125 mV, so the full divider supply of 3.3 V is 26400 counts and fits a signed
// 16-bit result.
constexpr double kVoltsPerCount = 4.096 / 32768.0;
constexpr double kZeroCelsiusInKelvin = 273.15;

// The converter input of a sensor ("Sensor2": 2), none when it has no such input.
std::optional<int> inputOf(const std::string& sensor) {
    // Skips the six letters of "Sensor". The name must be at least that long or substr throws; the
    // constructor admits only keys with this prefix.
    const auto channel = framework::parseInt(std::string_view(sensor).substr(6));
    if (!channel || *channel < 0 || *channel >= ADS1115Device::CHANNELS) return std::nullopt;
    return static_cast<int>(*channel);
}

}  // namespace

std::optional<NtcSensor> NtcSensor::fromType(std::string_view type) {
    constexpr std::string_view prefix = "NTC B";
    const auto dash = type.find("-R");
    if (type.substr(0, prefix.size()) != prefix || dash == std::string_view::npos)
        return std::nullopt;
    // For "NTC B3988-R10000" the dash is at 9, so the beta is the four characters from 5 and the
    // ohms start at 11. The prefix itself holds no "-R", so the length cannot go below zero.
    const auto beta = framework::parseFloat(type.substr(prefix.size(), dash - prefix.size()));
    const auto ohms = framework::parseFloat(type.substr(dash + 2));
    if (!beta || !ohms || !(*beta > 0) || !(*ohms > 0) || !std::isfinite(*beta) ||
        !std::isfinite(*ohms))
        return std::nullopt;
    return NtcSensor{.beta = *beta, .ohmsAt25 = *ohms};
}

std::optional<double> NtcSensor::celsiusAt(double volts) const {
    constexpr double supply = ExtensionTempControl::NTC_SUPPLY_V;
    // The strict bounds keep the division below from a zero divisor and the logarithm from zero.
    // Written as negations, they also turn NaN away.
    if (!(volts > 0.0) || !(volts < supply)) return std::nullopt;
    // The thermistor is the lower leg of the divider: at 1.65 V of 3.3 V it equals the 10000 ohm
    // pull-up. With ohmsAt25 of 10000 the logarithm is then 0 and the result 25 C.
    const double ohms = ExtensionTempControl::NTC_PULL_UP_OHM * volts / (supply - volts);
    const double kelvin =
        1.0 / (1.0 / (25.0 + kZeroCelsiusInKelvin) + std::log(ohms / ohmsAt25) / beta);
    return kelvin - kZeroCelsiusInKelvin;
}

double NtcSensor::voltsAt(double celsius) const {
    constexpr double supply = ExtensionTempControl::NTC_SUPPLY_V;
    const double kelvin = celsius + kZeroCelsiusInKelvin;
    const double ohms =
        ohmsAt25 * std::exp(beta * (1.0 / kelvin - 1.0 / (25.0 + kZeroCelsiusInKelvin)));
    return supply * ohms / (ohms + ExtensionTempControl::NTC_PULL_UP_OHM);
}

std::string_view ExtensionTempControl::configKey(const framework::ConfigBase& config) {
    return config.storedKeyOr({CONFIG_KEY_EXTENSION_TEMP, FORMER_CONFIG_KEY_EXTENSION_TEMP});
}

bool ExtensionTempControl::enabled(const framework::ConfigBase& config) {
    return config.getBool(std::string(configKey(config)) + "/Enable");
}

bool ExtensionTempControl::checkExtensionIOsAvailable(const init::Belcove& initInfo,
                                                      const framework::ConfigBase&,
                                                      framework::LoggerLike& logger) {
    bool available = true;
    // The loop goes on after a missing chip so that one run reports them all. A chip that was
    // found but is not working counts as missing.
    for (auto chip : kNeededChips) {
        const bool found =
            std::any_of(initInfo.foundI2cDevices.begin(), initInfo.foundI2cDevices.end(),
                        [&](const init::I2cDevice& d) { return d.type == chip && d.isWorking; });
        if (!found) {
            logger.error("Extension temperature control: I2C device %s not found",
                         std::string(chip));
            available = false;
        }
    }
    return available;
}

// `sensors` and `types` are filled by the constructor and keep the same sensors afterwards, so the
// reading loop can iterate across its suspensions. `temperatures` gains an entry only with a
// sensor's first successful reading. The loop is held by reference and must outlive the reading.
struct ExtensionTempControl::State {
    framework::Loop& loop;
    std::vector<init::I2cDevice> devices;
    TemperatureSource source;
    std::vector<std::string> sensors = {};
    std::map<std::string, std::string> types = {};
    std::map<std::string, double> temperatures = {};
};

ExtensionTempControl::ExtensionTempControl(framework::Loop& loop,
                                           const framework::ConfigBase& config,
                                           const std::vector<init::I2cDevice>& foundI2cDevices,
                                           TemperatureSource source)
    : state_(std::make_shared<State>(
          State{.loop = loop, .devices = foundI2cDevices, .source = std::move(source)})) {
    const auto section = config.getValue(configKey(config));
    if (!section.is_object()) return;
    for (const auto& [key, value] : section.items()) {
        if (key.rfind("Sensor", 0) != 0 || !value.is_object()) continue;
        const auto type = value.value("Type", nlohmann::ordered_json());
        if (type == "None") continue;
        state_->sensors.push_back(key);
        // A missing or non-text type becomes an empty string and the sensor stays listed. A
        // supplied source still reads it, while the board's reading throws for it each time.
        state_->types[key] = type.is_string() ? type.get<std::string>() : std::string();
    }
}

ExtensionTempControl::~ExtensionTempControl() {
    if (task_) task_->cancel();
}

const std::vector<std::string>& ExtensionTempControl::sensors() const {
    return state_->sensors;
}
const std::map<std::string, double>& ExtensionTempControl::temperatures() const {
    return state_->temperatures;
}

std::vector<std::pair<int, std::int16_t>> ExtensionTempControl::inputsAt(double celsius) const {
    std::vector<std::pair<int, std::int16_t>> inputs;
    for (const auto& sensor : state_->sensors) {
        const auto ntc = NtcSensor::fromType(state_->types.at(sensor));
        const auto input = inputOf(sensor);
        // Sensors that the board's reading would refuse for their type or input number are left
        // out.
        if (!ntc || !input) continue;
        // At 25 C a 10000 ohm thermistor gives 1.65 V, hence 13200 counts, which readBoardSensor
        // turns back into 25 C.
        inputs.emplace_back(
            *input, static_cast<std::int16_t>(std::lround(ntc->voltsAt(celsius) / kVoltsPerCount)));
    }
    return inputs;
}

void ExtensionTempControl::startReadTask() {
    if (task_) return;
    // The coroutine receives its own shared pointer to the state, not `this`, so the control may
    // be destroyed while a reading is suspended.
    task_ = framework::Task::create(state_->loop, readPeriodically(state_),
                                    "ExtensionTempControl-ReadTask");
}

boost::asio::awaitable<void> ExtensionTempControl::readPeriodically(std::shared_ptr<State> state) {
    for (;;) {
        for (const auto& sensor : state->sensors) {
            try {
                // One co_await per statement: GCC 12 miscompiles one inside a conditional.
                double celsius = 0.0;
                if (state->source)
                    celsius = co_await state->source(sensor);
                else
                    celsius = co_await readBoardSensor(*state, sensor);
                // Reached only when the reading succeeded; after an exception the map keeps the
                // older value, with no mark of its age.
                state->temperatures[sensor] = celsius;
            } catch (const boost::system::system_error& e) {
                // An aborted operation is how cancellation arrives here. It has to leave the loop,
                // since logging it like other errors would let the task carry on after the cancel.
                if (e.code() == boost::asio::error::operation_aborted) throw;
                framework::getLogger("ExtensionTempControl")
                    ->error("Reading %s failed: %s", sensor, e.what());
            } catch (const std::exception& e) {
                framework::getLogger("ExtensionTempControl")
                    ->error("Reading %s failed: %s", sensor, e.what());
            }
        }
        // The pause starts after the last sensor, so a full round takes the interval plus the time
        // of the readings.
        co_await state->loop.sleep(READ_INTERVAL_S);
    }
}

boost::asio::awaitable<double> ExtensionTempControl::readBoardSensor(State& state,
                                                                     const std::string& sensor) {
    const std::string& type = state.types[sensor];
    const auto ntc = NtcSensor::fromType(type);
    if (!ntc) throw std::invalid_argument("sensor type '" + type + "' is no NTC B<beta>-R<ohms>");
    const auto channel = inputOf(sensor);
    if (!channel) throw std::invalid_argument("the converter has no input " + sensor.substr(6));
    // The first working ADS1115 with a usable address serves the sensors; further ones are
    // ignored.
    const auto converter =
        std::find_if(state.devices.begin(), state.devices.end(), [](const init::I2cDevice& d) {
            return d.type == "ADS1115" && d.isWorking && d.addressNumber();
        });
    if (converter == state.devices.end()) throw std::invalid_argument("no ADS1115 was found");
    I2CController i2c;
    ADS1115Device adc(i2c.access(), *converter->addressNumber());
    co_await adc.startAdc(*channel);
    // The result register must not be read before the conversion is done; the wait is 15.625 ms
    // and suspends only this coroutine.
    co_await state.loop.sleep(kConversionWait);
    const std::int16_t counts = co_await adc.getLastResult();
    const double volts = counts * kVoltsPerCount;
    const auto celsius = ntc->celsiusAt(volts);
    // Zero or negative counts, and a voltage at or above the supply, give no temperature and end
    // here; readPeriodically logs the text.
    if (!celsius)
        throw std::range_error("input " + sensor.substr(6) + " at " + std::to_string(volts) +
                               " V: open or shorted");
    co_return *celsius;
}

}  // namespace utils
