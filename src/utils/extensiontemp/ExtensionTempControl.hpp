#pragma once
// The extension temperature control: the temperature sensors of the base hat's inputs
// (configured under CONFIG_KEY_EXTENSION_TEMP, one "Sensor<n>" section each), read through the
// board's ADC and acted on through its PWM outputs.
//
// The roots run the check first and build the component only when the record's found I2C devices
// hold the chips it needs (ADS1115 for the inputs, PCA9634 for the outputs). startReadTask reads
// every sensor every READ_INTERVAL_S seconds; the reading comes from a TemperatureSource, on a
// developer machine the simulated sensor.

#include "init/I2cDevice.hpp"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class ConfigBase;
class DelayedCall;
class Loop;
class LoggerLike;
}  // namespace framework
namespace init {
struct Belcove;
}

namespace utils {

// Temperature in degrees Celsius of the sensor of one base-hat input ("Sensor2": input 2).
using TemperatureSource = std::function<double(const std::string& sensor)>;

// A constant room temperature for every sensor.
TemperatureSource simulatedTemperatureSensor(double celsius = 25.0);

class ExtensionTempControl {
public:
    static constexpr std::string_view CONFIG_KEY_EXTENSION_TEMP = "Device/ExtensionTemp";
    static constexpr double READ_INTERVAL_S = 5.0;

    // True when the record's found I2C devices hold every chip the control needs; reports each
    // missing chip through `logger`.
    static bool checkExtensionIOsAvailable(const init::Belcove& initInfo, const framework::ConfigBase& config,
                                           framework::LoggerLike& logger);

    ExtensionTempControl(framework::Loop& loop, const framework::ConfigBase& config,
                         const std::vector<init::I2cDevice>& foundI2cDevices,
                         TemperatureSource source = simulatedTemperatureSensor());
    ~ExtensionTempControl();
    ExtensionTempControl(const ExtensionTempControl&) = delete;
    ExtensionTempControl& operator=(const ExtensionTempControl&) = delete;

    // Starts the periodic reading (the first at once) and returns.
    void startReadTask();
    // The configured sensors, in configuration order.
    const std::vector<std::string>& sensors() const { return sensors_; }
    // Last reading of each sensor.
    const std::map<std::string, double>& temperatures() const { return temperatures_; }

private:
    void read();

    framework::Loop& loop_;
    std::vector<init::I2cDevice> devices_;
    TemperatureSource source_;
    std::vector<std::string> sensors_;
    std::map<std::string, double> temperatures_;
    std::unique_ptr<framework::DelayedCall> next_;
};

}  // namespace utils
