// Base-hat input and output rules.

#include "config/migration/Pravolt.hpp"
#include "config/migration/PravoltSupport.hpp"
#include "framework/util/Truthiness.hpp"

#include <algorithm>
#include <array>

namespace config::pravolt::rules {

namespace {

constexpr std::string_view DIODE_OUTPUT0 = "DiodeOutput0";
constexpr std::string_view DIODE_OUTPUT1 = "DiodeOutput1";
constexpr std::string_view DIODE_OUTPUT_COMB = "DiodeOutputComb";

// Sorts a list of texts, or of numbers, ascending; a mixed list cannot be ordered.
void sortSources(Json& sources) {
    const bool allTexts = std::all_of(sources.begin(), sources.end(), [](const Json& s) { return s.is_string(); });
    const bool allNumbers = std::all_of(sources.begin(), sources.end(), [](const Json& s) { return s.is_number() || s.is_boolean(); });
    if (!allTexts && !allNumbers) throw ConfigTreeError("the Sources of a base-hat output cannot be ordered");
    std::stable_sort(sources.begin(), sources.end(), [allTexts](const Json& a, const Json& b) {
        if (allTexts) return a.get_ref<const std::string&>() < b.get_ref<const std::string&>();
        return (a.is_boolean() ? double(a.get<bool>()) : a.get<double>()) < (b.is_boolean() ? double(b.get<bool>()) : b.get<double>());
    });
}

Json sourceOf(const Json& sortedSources) {
    const auto contains = [&](std::string_view word) { return valueHolds(sortedSources, word); };
    if (contains(DIODE_OUTPUT0)) return "Plug0Plug4";
    if (contains(DIODE_OUTPUT1)) return "Plug1Plug3";
    if (contains(DIODE_OUTPUT_COMB)) return "PowerUnit";
    if (sortedSources.empty()) return "None";
    return sortedSources.front();
}

bool anySignalContains(const Json& signals, std::string_view word) {
    return std::any_of(signals.begin(), signals.end(), [word](const Json& name) { return valueHolds(name, word); });
}

}  // namespace

void baseHatOutputTo4_1_0(Json& previousConfig) {
    if (missingOrEmpty(previousConfig, "Interfaces")) return;
    Json& interfaces = previousConfig["Interfaces"];
    if (missingOrEmpty(interfaces, "BaseHat")) return;
    if (!missingOrEmpty(interfaces, "PWM")) return;
    const Json& baseHat = requireSection(interfaces["BaseHat"], "Interfaces/BaseHat");

    Json pwm = baseHat;
    pwm.erase("Inputs");
    if (!missingOrEmpty(baseHat, "Outputs")) {
        const Json& outputs = requireSection(baseHat["Outputs"], "Interfaces/BaseHat/Outputs");
        static constexpr std::array<std::string_view, 4> kOutputKeys = {"Output0", "Output1", "Output2", "Output3"};
        const bool outputMissing = std::any_of(kOutputKeys.begin(), kOutputKeys.end(),
                                               [&pwm](std::string_view key) { return missingOrEmpty(pwm, key); });
        if (outputMissing) {
            for (const auto& [key, value] : outputs.items()) pwm[key] = value;
        }
    }
    for (auto& [key, entry] : pwm.items()) {
        if (!entry.is_object() || key == "Outputs") continue;
        auto sources = entry.find("Sources");
        if (sources == entry.end() || !sources->is_array() || !missingOrEmpty(entry, "Source")) continue;
        sortSources(*sources);
        Pravolt::setValue(entry, "Source", sourceOf(*sources));
    }
    Pravolt::setValue(interfaces, "PWM", std::move(pwm));
}

void baseHatInputTo4_1_0(Json& previousConfig) {
    if (missingOrEmpty(previousConfig, "Interfaces")) return;
    if (missingOrEmpty(previousConfig["Interfaces"], "BaseHat")) return;
    const std::string temperatureKey(Pravolt::NEW_TEMP_CONTROL_KEY);
    if (!missingOrEmpty(sectionOrEmpty(previousConfig, "Device"), temperatureKey)) return;
    // Copied: the tree gains entries below, which may move its sections.
    const Json baseHat = requireSection(previousConfig["Interfaces"]["BaseHat"], "Interfaces/BaseHat");

    if (missingOrEmpty(previousConfig, "Device")) Pravolt::setValue(previousConfig, "Device", Json::object());
    Json& device = previousConfig["Device"];
    Pravolt::setValue(device, temperatureKey, Json::object());
    Json& temperatureControl = device[temperatureKey];
    if (!missingOrEmpty(baseHat, "Enable")) Pravolt::setValue(temperatureControl, "Enable", baseHat["Enable"]);

    if (missingOrEmpty(baseHat, "Inputs")) return;
    const Json& inputs = requireSection(baseHat["Inputs"], "Interfaces/BaseHat/Inputs");
    const std::size_t count = inputs.size();
    for (std::size_t index = 0; index < count; ++index) {
        const std::string inputKey = "Input" + std::to_string(index);
        if (missingOrEmpty(inputs, inputKey)) continue;
        const Json& input = requireSection(inputs[inputKey], "Interfaces/BaseHat/Inputs/" + inputKey);
        const std::string sensorKey = "Sensor" + std::to_string(index);
        Pravolt::setValue(temperatureControl, sensorKey, Json::object());
        Json& sensor = temperatureControl[sensorKey];
        const bool ntc = get(input, "Type") == "NTC" && get(input, "Parameter") == "B3988-R10000";
        Pravolt::setValue(sensor, "Type", ntc ? "NTC B3988-R10000" : "None");

        const Json& signals = get(input, "Signal");
        if (!framework::isTruthy(signals)) continue;
        if (!signals.is_array()) {
            throw ConfigTreeError("the Signal of Interfaces/BaseHat/Inputs/" + inputKey + " is not a list",
                                  "Interfaces/BaseHat/Inputs/" + inputKey + "/Signal");
        }
        Json name;
        if (anySignalContains(signals, "TPriDiode")) {
            name = "TPriDiode";
        } else if (anySignalContains(signals, "TSecDiode")) {
            name = "TSecDiode";
        } else {
            name = signals.front();
        }
        std::string signal;
        for (const auto& [word, part] : std::array<std::pair<std::string_view, std::string_view>, 5>{
                 {{"Plug0", "Plug0"}, {"Plug1", "Plug1"}, {"Plug3", "Plug3"}, {"Plug4", "Plug4"}, {"PUGCombined", "PowerUnit"}}}) {
            if (anySignalContains(signals, word)) signal += part;
        }
        Pravolt::setValue(sensor, "Name", std::move(name));
        Pravolt::setValue(sensor, "Signal", signal.empty() ? std::string("None") : signal);
    }
}

}  // namespace config::pravolt::rules
