#pragma once
// The controller board's own AC energy meters (ADE78xx chips on SPI), simulated: this build has
// no SPI driver, so it lists the configured plugs whose meter address names an SPI device and
// logs one line per meter; it reads nothing and sends no readings.

#include <string>
#include <utility>
#include <vector>

namespace framework {
class ConfigBase;
}

namespace energymetering {

class ADE78XXEnergyMeters {
  public:
    static constexpr const char* LOGGER_NAME = "ADE78XXEnergyMeters";

    explicit ADE78XXEnergyMeters(const framework::ConfigBase& config);

    // (plug name, configured meter address) of every configured plug on an on-board meter.
    const std::vector<std::pair<std::string, std::string>>& meters() const { return meters_; }

  private:
    std::vector<std::pair<std::string, std::string>> meters_;
};

}  // namespace energymetering
