// Controller board and plug rules.

#include "config/migration/Pravolt.hpp"
#include "config/migration/PravoltSupport.hpp"

#include <array>

namespace config::pravolt::rules {

void controllerBoardTo4_1_0(Json& previousConfig) {
    if (missingOrEmpty(previousConfig, "PowerUnits")) return;
    Json& powerUnits = requireSectionForWrite(previousConfig["PowerUnits"], "PowerUnits");
    for (auto& [name, unit] : powerUnits.items()) {
        if (!unit.is_object()) continue;
        if (!missingOrEmpty(unit, "BaseCanIdAT") && missingOrEmpty(unit, "ControllerCanId")) {
            Pravolt::setValue(unit, "ControllerCanId", unit["BaseCanIdAT"]);
        }
    }
}

void controllerBoardPatchTo4_1_0(Json& previousConfig) {
    if (missingOrEmpty(previousConfig, "PowerUnits")) return;
    Json& powerUnits = requireSectionForWrite(previousConfig["PowerUnits"], "PowerUnits");
    for (auto& [name, unit] : powerUnits.items()) {
        if (!unit.is_object() || missingOrEmpty(unit, "BaseCanIdAT")) continue;
        const Json canId = unit["BaseCanIdAT"];
        Pravolt::setValue(unit, "ControllerCanId", canId);
        logInfo("Set ControllerCanId of " + name + " to " + Pravolt::logText(canId));
    }
}

void gfdModeTo4_1_0(Json& previousConfig) {
    if (missingOrEmpty(previousConfig, "Plugs")) return;
    Json& plugs = previousConfig["Plugs"];
    for (int number = 0; number <= 9; ++number) {
        const std::string name = "Plug" + std::to_string(number);
        if (missingOrEmpty(plugs, name)) continue;
        Json& plug = plugs[name];
        if (missingOrEmpty(plug, "GFDMeasurement")) continue;
        const Json& mode = get(plug, "GFDMeasurement");
        const bool off = mode.is_string() && mode.get_ref<const std::string&>() == "Off";
        Pravolt::setValue(plug, "DisableInsulationMonitor", off);
    }
}

void plug0ImdDisableTo4_x(Json& previousConfig) {
    if (missingOrEmpty(previousConfig, "Plugs")) return;
    Json& plugs = previousConfig["Plugs"];
    if (missingOrEmpty(plugs, "Plug0")) return;
    Json& plug = plugs["Plug0"];
    if (missingOrEmpty(plug, "DisableInsulationMonitor")) return;
    if (valuesEqual(plug["DisableInsulationMonitor"], true)) Pravolt::setValue(plug, "DisableInsulationMonitor", false);
}

void plugMeterAddressTo4_X(Json& previousConfig) {
    struct Correction {
        std::string_view plug;
        std::string_view wrongPart;
        std::string_view address;
    };
    // An earlier device tree mapped the SPI devices to the wrong chip selects.
    static constexpr std::array<Correction, 3> kCorrections = {
        {{"Plug6", "spidev2.2", "spidev2.3"}, {"Plug3", "spidev", ""}, {"Plug7", "spidev2.1", ""}}};
    if (missingOrEmpty(previousConfig, "Plugs")) return;
    Json& plugs = previousConfig["Plugs"];
    for (const auto& correction : kCorrections) {
        if (missingOrEmpty(plugs, correction.plug)) continue;
        Json& plug = plugs[std::string(correction.plug)];
        const Json& address = get(plug, "MeterAddress");
        if (address.is_null()) continue;
        if (valueHolds(address, correction.wrongPart)) {
            Pravolt::setValue(plug, "MeterAddress", std::string(correction.address));
        }
    }
}

}  // namespace config::pravolt::rules
