#include "config/migration/Corlund.hpp"

#include "config/migration/ZarvelResources.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/JsonParse.hpp"

#include <algorithm>
#include <filesystem>

namespace config {

namespace {

std::string at(std::string_view root, std::string_view suffix = {}) {
    std::string key(root);
    key += suffix;
    return key;
}

KeyMap buildChargeboxKeyMap() {
    using C = Corlund;
    const std::string dispenser(C::DISPENSER);
    KeyMap map = {
        {"Authentication", at(C::DISPENSER, "/Auth")},
        {"Authentication/ServicePassword", at(C::SYSTEM, "/ServicePassword")},
        {"Authentication/ProtectServiceMenu", at(C::SYSTEM, "/ProtectServiceMenu")},
        {"Device/AmbientLight", at(C::DISPENSER, "/AmbientLight")},
        {"Device/AmbientLight/AmbientLightSensor/Threshold", at(C::DISPENSER, "/AmbientLight/LightSensorThreshold")},
        {"Device/AmbientLight/TimeProfile/Profile", at(C::DISPENSER, "/AmbientLight/TimeProfile")},
        {"Device/AmbientLight/SunCycle/OnOffset", at(C::DISPENSER, "/AmbientLight/SunCycleOnOffset")},
        {"Device/AmbientLight/SunCycle/OffOffset", at(C::DISPENSER, "/AmbientLight/SunCycleOffOffset")},
        {"Device/QuenbyMaster", at(C::SYSTEM, "/QuenbyMaster")},
        {"Device/ConfiguredLanguages", at(C::DISPENSER, "/ConfiguredLanguages")},
        {"Device/ClimateControl", at(C::SYSTEM, "/CabinetClimate")},
        {"Device/ExtensionTemp", at(C::SYSTEM, "/ExtensionTemp")},
        {"Device/GridCurrent", at(C::CONTROL_HUB, "/LoadManagement/GridCurrent")},
        {"Device/Language", at(C::DISPENSER, "/Language")},
        {"Device/Location", at(C::SYSTEM, "/Location")},
        {"Device/Ostmire", at(C::SYSTEM, "/EnableOstmire")},
        {"Device/NtpServer", at(C::SYSTEM, "/NtpServer")},
        {"Device/Role", at(C::SYSTEM, "/Role")},
        {"Device/Serial", at(C::DEVICE, "/Serial")},
        {"Device/TimeZone", at(C::SYSTEM, "/TimeZone")},
        {"Device/Type", at(C::DEVICE, "/Type")},
        {"Device/Variant", at(C::DEVICE, "/Variant")},
        {"Device/TokenReader", at(C::DISPENSER, "/TokenReader")},
        {"Device/EichrechtCompliantOperation", at(C::DISPENSER, "/EichrechtCompliantOperation")},
        {"Interfaces/MobileBroadband", at(C::SYSTEM, "/MobileBroadband")},
        {"Interfaces/VPN", at(C::SYSTEM, "/VPN")},
        {"Interfaces/Network", at(C::SYSTEM, "/LAN")},
        {"Interfaces/DCMS", at(C::CONTROL_HUB, "/DCMS")},
        {"Interfaces/DCMS/ConsumptionDiffIntegralThreshold", at(C::CONTROL_HUB, "/DCMS/ConsumptDiffIntegralThreshold")},
        {"Interfaces/Syslog", at(C::SYSTEM, "/Syslog")},
        {"Interfaces/IO", at(C::SYSTEM, "/IO")},
        {"Interfaces/LED/StateIndication", at(C::DISPENSER, "/StatusLight")},
        {"Interfaces/PWM", at(C::SYSTEM, "/PWM")},
        {"Interfaces/Modbus", at(C::DISPENSER, "/Modbus")},
        {"Interfaces/REST", at(C::SYSTEM, "/REST")},
        {"LogManager", at(C::SYSTEM, "/LogManager")},
        {"LogManager/NetworkPacketCapture", at(C::DISPENSER, "/NetworkPacketCapture")},
        {"OCPP", at(C::OCPP)},
        {"Plugs", at(C::DISPENSER, "/Plugs")},
    };
    // The power units a plug names are gathered into the power stack's list instead.
    for (int plug = 0; plug <= 9; ++plug) {
        map.push_back({"Plugs/Plug" + std::to_string(plug) + "/PowerUnits", std::nullopt});
    }
    map.push_back({"PowerUnits", at(C::POWER_STACK)});
    map.push_back({"PowerUnits/MaxFanSpeed", at(C::SYSTEM, "/CabinetClimate/MaxDutyCycle")});
    // The AC power units become part of the plugs they feed.
    constexpr std::array<std::string_view, 4> kAcUnitPlugs = {"Plug2", "Plug5", "Plug6", "Plug7"};
    for (std::size_t unit = 0; unit < kAcUnitPlugs.size(); ++unit) {
        const std::string oldUnit = "PowerUnits/PowerUnitAC" + std::to_string(unit);
        const std::string newPlug = dispenser + "/Plugs/" + std::string(kAcUnitPlugs[unit]);
        map.push_back({oldUnit, std::nullopt});
        map.push_back({oldUnit + "/MaxOutputACCurrent", newPlug + "/MaxOutputCurrent"});
        map.push_back({oldUnit + "/PhaseMapping", newPlug + "/PhaseMapping"});
    }
    const std::string pricing = dispenser + "/" + std::string(C::PRICING);
    map.push_back({"Pricing", pricing});
    for (const auto* tariff : {"Tariff1", "Tariff2"}) {
        for (const auto* part : {"Basic", "Discount", "Overstay"}) {
            map.push_back({"Pricing/" + std::string(tariff) + "/" + part, pricing + "/" + tariff});
        }
    }
    map.push_back({"PaymentTerminal", at(C::DISPENSER, "/PaymentTerminal")});
    map.push_back({"UserInterface", at(C::DISPENSER, "/UI")});
    return map;
}

KeyMap buildPowersinkKeyMap() {
    using C = Corlund;
    return {
        {"PowerUnits", at(C::POWER_STACK)},
        {"PowerUnits/MergedPowerUnits", std::nullopt},
        {"PowerUnits/EnableDynamicSwitching", std::nullopt},
        {"PowerUnits/ConfiguredPowerUnit", at(C::POWER_STACK, "/ConfiguredPowerUnits")},
        {"PowerUnits/MaxFanSpeed", at(C::SYSTEM, "/CabinetClimate/MaxDutyCycle")},
        {"LogManager", at(C::SYSTEM, "/LogManager")},
        {"Device/ExtensionTemp", at(C::SYSTEM, "/ExtensionTemp")},
        {"Interfaces/Syslog", at(C::SYSTEM, "/Syslog")},
        {"Interfaces/PWM", at(C::SYSTEM, "/PWM")},
        {"Interfaces/DCMS", at(C::CONTROL_HUB, "/DCMS")},
    };
}

void logDropped(const std::vector<std::string>& paths, std::string_view source) {
    const auto logger = framework::getLogger(Corlund::MIGRATION_LOG_NAME);
    for (const auto& path : paths) {
        // The old layout's version entry is replaced by the new version on purpose.
        if (path == "_version") continue;
        logger->warning("Setting " + path + std::string(source) + " has no place in the distributed layout and is dropped");
    }
}

}  // namespace

const KeyMap& Corlund::CHARGEBOX_KEY_MAP() {
    static const KeyMap map = buildChargeboxKeyMap();
    return map;
}

const KeyMap& Corlund::POWERSINK_KEY_MAP() {
    static const KeyMap map = buildPowersinkKeyMap();
    return map;
}

Json Corlund::migrateChargeboxConfigToTarn(const Json& previousConfig) {
    const auto logger = framework::getLogger(MIGRATION_LOG_NAME);
    Json result = Json::object();
    result["_version"] = VERSION;
    for (const auto root : {DEVICE, SYSTEM, DISPENSER, POWER_STACK, CONTROL_HUB, OCPP}) {
        result[std::string(root)] = Json::object();
    }
    const Json flat = ConfigTree::createFlatConfiguration(previousConfig);
    const auto typeIt = flat.find("Device/Type");
    const Json deviceType = typeIt == flat.end() ? Json() : *typeIt;

    Json units = Json::object();
    units[std::string(POWER_STACK)]["ConfiguredPowerUnits"] = ConfigTree::gatherConfiguredPowerUnits(flat);
    ConfigTree::updateDeep(result, units);
    logDropped(ConfigTree::remapConfigKeys(flat, result, CHARGEBOX_KEY_MAP()), "");

    const bool hasPowerStack =
        deviceType.is_string() && std::find(POWER_STACK_DEVICES.begin(), POWER_STACK_DEVICES.end(),
                                            deviceType.get_ref<const std::string&>()) != POWER_STACK_DEVICES.end();
    if (!hasPowerStack) return result;

    const auto path = ZarvelResources::getConfigDir() / POWER_SINK_CONFIG;
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        logger->warning(path.string() + " does not exist or is not a file. Skip.");
        return result;
    }
    const auto content = framework::readFile(path);
    if (!content) throw ConfigTreeError(path.string() + " vanished while it was read");
    const Json powerSink = framework::parseJson<Json>(*content);
    if (!powerSink.is_object()) throw ConfigTreeError(path.string() + " does not hold a JSON object");
    logDropped(ConfigTree::remapConfigKeys(ConfigTree::createFlatConfiguration(powerSink), result, POWERSINK_KEY_MAP()),
               " of " + std::string(POWER_SINK_CONFIG));
    return result;
}

}  // namespace config
