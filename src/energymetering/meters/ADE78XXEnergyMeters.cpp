/*
 * Builds the list of configured plugs on on-board meters once, in the constructor, from the
 * configuration alone; no device is opened.
 */
#include "energymetering/meters/ADE78XXEnergyMeters.hpp"

#include "framework/config/ConfigBase.hpp"
#include "framework/logging/Logger.hpp"

namespace energymetering {

ADE78XXEnergyMeters::ADE78XXEnergyMeters(const framework::ConfigBase& config) {
    const auto plugs = config.getValue("Dispenser/Plugs/ConfiguredPlugs");
    // Without a plug list the meter list stays empty and nothing is logged.
    if (!plugs.is_array()) return;
    auto logger = framework::getLogger(LOGGER_NAME);
    for (const auto& plug : plugs) {
        if (!plug.is_string()) continue;
        const auto& name = plug.get_ref<const std::string&>();
        const auto address = config.getValue("Dispenser/Plugs/" + name + "/MeterAddress");
        // The type test comes first because get_ref needs a string; "spidev" may stand anywhere in
        // the address.
        if (!address.is_string() || address.get_ref<const std::string&>().find("spidev") == std::string::npos)
            continue;
        meters_.emplace_back(name, address.get<std::string>());
        logger->info("%s: on-board energy meter %s simulated (no SPI driver in this build)", name,
                     address.get_ref<const std::string&>());
    }
}

}  // namespace energymetering
