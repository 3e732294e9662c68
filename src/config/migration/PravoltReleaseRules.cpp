// Rules of the 4.5 release and the meter-control meter list rule.

#include "config/migration/Corlund.hpp"
#include "config/migration/Pravolt.hpp"
#include "config/migration/PravoltSupport.hpp"
#include "framework/util/Truthiness.hpp"

#include <algorithm>

namespace config {

// Updates meter lists, the device type, plug protocols and the power unit layout in place, and has
// one rule that swaps the whole tree. For meters, ostmireMetersType picks the groups,
// migrateMeterGroup reads a group's list and type, and migrateOstmireMeters builds a new list. An
// empty result from it means that nothing was converted, and the group is then left as it is. The
// device, plug and power unit rules compare current values first and leave the tree alone when
// these do not match.
Json Pravolt::migrateOstmireMeters(const Json& meters, const Json& meterType) {
    if (!meters.is_array()) throw ConfigTreeError(std::string("a meter list is not a list but ") + meters.type_name());
    Json result = Json::array();
    bool converted = false;
    for (const auto& meter : meters) {
        if (!meter.is_string()) throw ConfigTreeError(std::string("a meter list holds a ") + meter.type_name());
        const auto& text = meter.get_ref<const std::string&>();
        // Two colons mean three fields: "a:b:c" with type "X" becomes "a:b:c:X". The result has at
        // least three colons, so a second run does not extend it again.
        const bool threeFields = std::count(text.begin(), text.end(), ':') == 2;
        if (threeFields && framework::isTruthy(meterType)) {
            // Checked only once an entry needs the type, so a type that is not text does no harm
            // to a list without three-field entries.
            if (!meterType.is_string()) {
                throw ConfigTreeError(std::string("a meter type is not text but ") + meterType.type_name());
            }
            result.push_back(text + ":" + meterType.get_ref<const std::string&>());
            converted = true;
        } else {
            // Kept at its position: the meter-control process pairs names and meters by position.
            result.push_back(text);
        }
    }
    return converted ? result : Json::array();
}

namespace pravolt::rules {

namespace {

void migrateMeterGroup(Json& ostmire, std::string_view groupKey) {
    if (missingOrEmpty(ostmire, groupKey)) return;
    Json& group = requireSectionForWrite(ostmire[std::string(groupKey)], groupKey);
    const Json& meters = get(group, "Meters");
    // Any other value that is not a list goes on to migrateOstmireMeters, which rejects it with an
    // error.
    if (isMissingOrEmpty(meters) || (meters.is_array() && meters.empty())) return;
    // The result is a list of its own, so it can replace the Meters entry that `meters` refers to.
    Json migrated = Pravolt::migrateOstmireMeters(meters, get(group, "Type"));
    if (!migrated.empty()) Pravolt::setValue(group, "Meters", std::move(migrated));
}

}  // namespace

void ostmireMetersType(Json& previousConfig) {
    if (missingOrEmpty(previousConfig, "Ostmire")) return;
    Json& ostmire = requireSectionForWrite(previousConfig["Ostmire"], "Ostmire");
    migrateMeterGroup(ostmire, "Consumers");
    migrateMeterGroup(ostmire, "ConsumersDecremental");
}

void dm6DeviceType(Json& previousConfig) {
    if (!framework::isTruthy(get(previousConfig, "Device"))) return;
    Json& device = previousConfig["Device"];
    // An absent Type reads as null and ends the rule here. So does the new text "dellmar&charge
    // 6", which makes a repeated run harmless.
    if (get(device, "Type") != "dellmar&charge") return;
    const Json& variant = get(device, "Variant");
    if (variant != "DM6-primary" && variant != "DM6-secondary") return;
    Pravolt::setValue(device, "Type", "dellmar&charge 6");
}

void chademoProtocolNo_4_5_x(Json& previousConfig) {
    if (missingOrEmpty(previousConfig, "Plugs")) return;
    Json& plugs = previousConfig["Plugs"];
    for (const auto* name : {"Plug1", "Plug4"}) {
        if (missingOrEmpty(plugs, name)) continue;
        Json& plug = plugs[name];
        const Json& protocol = get(plug, "ProtocolNo");
        // The comparison is with text, so a protocol stored as the number 0.8 is not converted.
        if (protocol == "0.9.1" || protocol == "0.8") Pravolt::setValue(plug, "ProtocolNo", "1.x");
    }
}

// Replaces the content of the whole tree, so references to sections inside it must be fetched
// again after this call.
void toTarn_4_5_x(Json& previousConfig) {
    Json migrated = Corlund::migrateChargeboxConfigToTarn(previousConfig);
    // Same object, new content: the caller's reference stays valid.
    previousConfig = std::move(migrated);
}

// Turns PowerUnit0's settings into PowerUnit1 while keeping PowerUnit1's own controller
// identifier. With ControllerCanId 1 in unit 0 and 2 in unit 1, the new PowerUnit1 has unit 0's
// other values and ControllerCanId 2. The PowerUnit0 section itself stays in the tree.
void marrickPU_4_5_x(Json& previousConfig) {
    if (!framework::isTruthy(get(previousConfig, "Device"))) return;
    if (get(previousConfig["Device"], "Type") != "marrick&charge") return;
    if (!framework::isTruthy(get(previousConfig, "PowerStage"))) return;
    Json& powerStage = requireSectionForWrite(previousConfig["PowerStage"], "PowerStage");
    if (!framework::isTruthy(get(powerStage, "PowerUnit0"))) return;
    const Json& configured = get(powerStage, "ConfiguredPowerUnits");
    // The distributed layout always lists the configured units; without the list there is
    // nothing to move.
    if (configured.is_null() || !valueHolds(configured, "PowerUnit0")) return;

    // The new list no longer holds PowerUnit0, so the check above stops a second run.
    Pravolt::setValue(powerStage, "ConfiguredPowerUnits", Json::array({"PowerUnit1"}));
    const Json unit0 = requireSection(powerStage["PowerUnit0"], "PowerStage/PowerUnit0");
    const Json& unit1 = get(powerStage, "PowerUnit1");
    Json newUnit = Json::object();
    for (const auto& [key, value] : unit0.items()) {
        if (key == "ControllerCanId") {
            // Without a PowerUnit1 section there is no identifier to keep.
            newUnit[key] = unit1.is_null() ? Json() : get(unit1, "ControllerCanId");
        } else {
            newUnit[key] = value;
        }
    }
    // Set after the copy loop so that it overrides an InputRelais value taken from PowerUnit0.
    newUnit["InputRelais"] = false;
    // The section is replaced as a whole: settings that only the old PowerUnit1 had are not merged
    // in.
    Pravolt::setValue(powerStage, "PowerUnit1", std::move(newUnit));
}

}  // namespace pravolt::rules

}  // namespace config
