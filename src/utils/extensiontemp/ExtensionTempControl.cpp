#include "utils/extensiontemp/ExtensionTempControl.hpp"

#include "framework/async/Loop.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/LoggerLike.hpp"
#include "init/Belcove.hpp"

#include <algorithm>

namespace utils {

namespace {
constexpr std::string_view kNeededChips[] = {"ADS1115", "PCA9634"};
}

TemperatureSource simulatedTemperatureSensor(double celsius) {
    return [celsius](const std::string&) { return celsius; };
}

bool ExtensionTempControl::checkExtensionIOsAvailable(const init::Belcove& initInfo, const framework::ConfigBase&,
                                                      framework::LoggerLike& logger) {
    bool available = true;
    for (auto chip : kNeededChips) {
        const bool found = std::any_of(initInfo.foundI2cDevices.begin(), initInfo.foundI2cDevices.end(),
                                       [&](const init::I2cDevice& d) { return d.type == chip && d.isWorking; });
        if (!found) {
            logger.error("Extension temperature control: I2C device %s not found", std::string(chip));
            available = false;
        }
    }
    return available;
}

ExtensionTempControl::ExtensionTempControl(framework::Loop& loop, const framework::ConfigBase& config,
                                           const std::vector<init::I2cDevice>& foundI2cDevices,
                                           TemperatureSource source)
    : loop_(loop), devices_(foundI2cDevices), source_(std::move(source)) {
    const auto section = config.getValue(CONFIG_KEY_EXTENSION_TEMP);
    if (section.is_object()) {
        for (const auto& [key, value] : section.items()) {
            if (key.rfind("Sensor", 0) == 0 && value.is_object()) sensors_.push_back(key);
        }
    }
}

ExtensionTempControl::~ExtensionTempControl() {
    if (next_) next_->cancel();
}

void ExtensionTempControl::startReadTask() {
    if (next_) return;
    next_ = std::make_unique<framework::DelayedCall>();
    read();
}

void ExtensionTempControl::read() {
    *next_ = loop_.callLater(READ_INTERVAL_S, [this] { read(); });
    for (const auto& sensor : sensors_) {
        try {
            temperatures_[sensor] = source_(sensor);
        } catch (const std::exception& e) {
            framework::getLogger("ExtensionTempControl")->error("Reading %s failed: %s", sensor, e.what());
        }
    }
}

}  // namespace utils
