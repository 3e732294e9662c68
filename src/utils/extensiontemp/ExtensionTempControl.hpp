#pragma once
// The extension temperature control: the temperature sensors of the base hat's inputs
// (configured under configKey(), one "Sensor<n>" section each), read through the
// board's ADC and kept as each sensor's last reading; no output is driven from them (the PWM
// outputs' chip is only checked for).
//
// The roots run the check first and build the component only when the record's found I2C devices
// hold the chips it needs (ADS1115 for the inputs, PCA9634 for the outputs). startReadTask reads
// every sensor every READ_INTERVAL_S seconds (the first on the loop's next turn). Without a
// TemperatureSource the reading is the board's: input n of the found ADS1115, through the
// process's I2C controller, with the sensor's "Type" "NTC B<beta>-R<ohms at 25 C>" in a divider
// under NTC_PULL_UP_OHM from NTC_SUPPLY_V. A sensor of "Type" "None" is not read.

#include "init/I2cDevice.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {
class ConfigBase;
class Loop;
class LoggerLike;
class Task;
}  // namespace framework
namespace init {
struct Belcove;
}

namespace utils {

// Temperature in degrees Celsius of the sensor of one base-hat input ("Sensor2": input 2).
using TemperatureSource = std::function<boost::asio::awaitable<double>(const std::string& sensor)>;

// An NTC thermistor by its beta value and its resistance at 25 C.
struct NtcSensor {
    double beta;
    double ohmsAt25;
    // "NTC B3988-R10000"; none for any other text.
    static std::optional<NtcSensor> fromType(std::string_view type);
    // Temperature in C of the thermistor at the foot of the divider showing `volts`; none when
    // the voltage lies outside the divider's range (open or shorted input).
    std::optional<double> celsiusAt(double volts) const;
    // The divider's voltage with the thermistor at `celsius` (the inverse of celsiusAt).
    double voltsAt(double celsius) const;
};

class ExtensionTempControl {
  public:
    static constexpr std::string_view CONFIG_KEY_EXTENSION_TEMP = "System/ExtensionTemp";
    // Where the files of the older layout keep the section.
    static constexpr std::string_view FORMER_CONFIG_KEY_EXTENSION_TEMP = "Device/ExtensionTemp";

    // The section's key in `config`: CONFIG_KEY_EXTENSION_TEMP, or the former key when the file
    // holds the section there only.
    static std::string_view configKey(const framework::ConfigBase& config);
    // True when the section's "Enable" is on.
    static bool enabled(const framework::ConfigBase& config);
    static constexpr double READ_INTERVAL_S = 5.0;
    static constexpr double NTC_PULL_UP_OHM = 10000.0;
    static constexpr double NTC_SUPPLY_V = 3.3;

    // True when the record's found I2C devices hold every chip the control needs; reports each
    // missing chip through `logger`.
    static bool checkExtensionIOsAvailable(const init::Belcove& initInfo,
                                           const framework::ConfigBase& config,
                                           framework::LoggerLike& logger);

    // `source`: none reads the board's converter.
    ExtensionTempControl(framework::Loop& loop, const framework::ConfigBase& config,
                         const std::vector<init::I2cDevice>& foundI2cDevices,
                         TemperatureSource source = {});
    ~ExtensionTempControl();
    ExtensionTempControl(const ExtensionTempControl&) = delete;
    ExtensionTempControl& operator=(const ExtensionTempControl&) = delete;

    // Starts the periodic reading and returns.
    void startReadTask();
    // The configured sensors, in configuration order.
    const std::vector<std::string>& sensors() const;
    // Last reading of each sensor.
    const std::map<std::string, double>& temperatures() const;
    // What the converter shows with every NTC sensor at `celsius`: (input, counts) of each, for
    // a simulated converter under the board's reading.
    std::vector<std::pair<int, std::int16_t>> inputsAt(double celsius) const;

  private:
    // What the reading shares with the control: it outlives a control that goes mid-reading.
    struct State;
    static boost::asio::awaitable<void> readPeriodically(std::shared_ptr<State> state);
    // The board's reading of one sensor; throws when it cannot be had.
    static boost::asio::awaitable<double> readBoardSensor(State& state, const std::string& sensor);

    std::shared_ptr<State> state_;
    std::shared_ptr<framework::Task> task_;
};

}  // namespace utils
