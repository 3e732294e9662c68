// Temperature control rules.

#include "config/migration/Pravolt.hpp"
#include "config/migration/PravoltSupport.hpp"

#include <optional>
#include <vector>

namespace config::pravolt::rules {

namespace {

// Copies the common diode temperatures to the given targets where these are missing or empty.
void copyCommonDiodeTemperatures(Json& diodeControl, std::string_view deratingTarget, std::string_view shutdownTarget) {
    // A filled target wins over the common value. With DiodeDeratingTemp 70 and no target, the
    // target becomes 70; a target already at 65 stays. The common entries are kept, so a second
    // pair of targets can be filled from them later.
    if (!missingOrEmpty(diodeControl, "DiodeDeratingTemp") && missingOrEmpty(diodeControl, deratingTarget)) {
        Pravolt::setValue(diodeControl, deratingTarget, diodeControl["DiodeDeratingTemp"]);
    }
    if (!missingOrEmpty(diodeControl, "DiodeShutdownTemp") && missingOrEmpty(diodeControl, shutdownTarget)) {
        Pravolt::setValue(diodeControl, shutdownTarget, diodeControl["DiodeShutdownTemp"]);
    }
}

// Names the two DiodeControl keys whose temperatures apply to a sensor. The views point at string
// literals, so they stay valid after diodeGroupOf returns.
struct DiodeGroup {
    std::string_view deratingKey;
    std::string_view shutdownKey;
};

std::optional<DiodeGroup> diodeGroupOf(const Json& sensor) {
    const Json& signal = get(sensor, "Signal");
    if (signal.is_null()) return std::nullopt;
    // In a text this is a substring search, so "Plug1" matches; in a list the element must be
    // exactly "Plug". A signal that holds both words gets the plug group, because that is tested
    // first.
    if (valueHolds(signal, "Plug")) return DiodeGroup{"PlugDiodeDeratingTemp", "PlugDiodeShutdownTemp"};
    if (valueHolds(signal, "PowerUnit")) return DiodeGroup{"PUGCombinedDiodeDeratingTemp", "PUGCombinedDiodeShutdownTemp"};
    return std::nullopt;
}

// Cooling and Derating must already exist as maps, otherwise section throws. diodeControlTo4_1_0
// creates them for the sensors it handles.
void switchOffSensor(Json& temperatureControl, std::string_view sensorKey) {
    Json& sensor = section(temperatureControl, sensorKey);
    Pravolt::setValue(section(sensor, "Cooling"), "Enable", false);
    Pravolt::setValue(section(sensor, "Derating"), "Enable", false);
}

}  // namespace

void diodeControlTo4_0_0(Json& previousConfig) {
    // The second test runs only when Device is filled, so the lookup never adds an empty Device.
    if (missingOrEmpty(previousConfig, "Device") || missingOrEmpty(previousConfig["Device"], "DiodeControl")) {
        logInfo("There is no DiodeControl, skip rule!");
        return;
    }
    Json& diodeControl = previousConfig["Device"]["DiodeControl"];
    // A list or a plain value is not "missing or empty" and gets this far; it is rejected here
    // with its path in the error.
    requireSection(diodeControl, "Device/DiodeControl");
    copyCommonDiodeTemperatures(diodeControl, "PlugDiodeDeratingTemp", "PlugDiodeShutdownTemp");
}

// Fills the power unit pair as diodeControlTo4_0_0 fills the plug pair. The targets differ and the
// sources stay unchanged, so the two can run in either order. Both belong before
// diodeControlTo4_1_0, which reads these targets.
void diodeControlTo4_0_0InPowerSink(Json& previousConfig) {
    if (missingOrEmpty(previousConfig, "Device") || missingOrEmpty(previousConfig["Device"], "DiodeControl")) return;
    Json& diodeControl = previousConfig["Device"]["DiodeControl"];
    requireSection(diodeControl, "Device/DiodeControl");
    copyCommonDiodeTemperatures(diodeControl, "PUGCombinedDiodeDeratingTemp", "PUGCombinedDiodeShutdownTemp");
}

// Spreads the one DiodeControl section over the sensors of the new section. Existing sensor values
// are overwritten where DiodeControl has a counterpart; DiodeControl itself stays in the tree.
void diodeControlTo4_1_0(Json& previousConfig) {
    if (missingOrEmpty(previousConfig, "Device")) return;
    Json& device = previousConfig["Device"];
    if (missingOrEmpty(device, "DiodeControl") || missingOrEmpty(device, Pravolt::NEW_TEMP_CONTROL_KEY)) return;
    const Json diodeControl = requireSection(device["DiodeControl"], "Device/DiodeControl");
    Json& temperatureControl = device[std::string(Pravolt::NEW_TEMP_CONTROL_KEY)];
    requireSection(temperatureControl, "Device/ExtensionTemp");

    // Sensors are collected before anything changes; writing into them adds no entry to the
    // section itself.
    std::vector<std::string> sensorKeys;
    for (const auto& [key, value] : temperatureControl.items()) {
        // Entries that are no maps are not sensors and are passed over.
        if (value.is_object()) sensorKeys.push_back(key);
    }
    for (const auto& sensorKey : sensorKeys) {
        Json& sensor = temperatureControl[sensorKey];
        // Both sections must exist before the references below are taken, since adding Derating
        // may move Cooling.
        if (missingOrEmpty(sensor, "Cooling")) Pravolt::setValue(sensor, "Cooling", Json::object());
        if (missingOrEmpty(sensor, "Derating")) Pravolt::setValue(sensor, "Derating", Json::object());
        Json& cooling = sensor["Cooling"];
        Json& derating = sensor["Derating"];

        // Tests for presence, not truth, so an Enable of false is carried over to both sections
        // too.
        if (!missingOrEmpty(diodeControl, "Enable")) {
            Pravolt::setValue(cooling, "Enable", get(diodeControl, "Enable"));
            Pravolt::setValue(derating, "Enable", get(diodeControl, "Enable"));
        }
        if (!missingOrEmpty(diodeControl, "DiodeStartCoolingTemp")) {
            Pravolt::setValue(cooling, "StartTemp", get(diodeControl, "DiodeStartCoolingTemp"));
        }
        const auto group = diodeGroupOf(sensor);
        // A sensor without a group keeps the Enable and cooling start values written above but
        // gets no derating or shutdown temperature.
        if (!group) continue;
        // One derating temperature serves twice. With 70 for derating and 85 for shutdown,
        // Derating gets StartTemp 70 and ShutdownTemp 85, and Cooling gets MaxTemp 70.
        if (!missingOrEmpty(diodeControl, group->deratingKey)) {
            const Json& temperature = get(diodeControl, group->deratingKey);
            Pravolt::setValue(derating, "StartTemp", temperature);
            Pravolt::setValue(cooling, "MaxTemp", temperature);
        }
        if (!missingOrEmpty(diodeControl, group->shutdownKey)) {
            Pravolt::setValue(derating, "ShutdownTemp", get(diodeControl, group->shutdownKey));
        }
    }
}

// Must run after diodeControlTo4_1_0, which copies DiodeControl's Enable into the sensors and
// could switch these two on again.
void diodeControlTo4_1_0_Wenlow(Json& previousConfig) {
    if (missingOrEmpty(previousConfig, "Device")) return;
    Json& device = previousConfig["Device"];
    if (get(device, "Type") != "wenlow&charge") return;
    if (missingOrEmpty(device, Pravolt::NEW_TEMP_CONTROL_KEY)) return;
    Json& temperatureControl = device[std::string(Pravolt::NEW_TEMP_CONTROL_KEY)];
    requireSection(temperatureControl, "Device/ExtensionTemp");
    // Both sensors are required for this device type; an absent one raises ConfigTreeError.
    switchOffSensor(temperatureControl, "Sensor2");
    switchOffSensor(temperatureControl, "Sensor3");
    logInfo("Disable " + Pravolt::logText(temperatureControl["Sensor2"]) + " and " +
            Pravolt::logText(temperatureControl["Sensor3"]) + " for " + Pravolt::logText(device["Type"]));
}

}  // namespace config::pravolt::rules
