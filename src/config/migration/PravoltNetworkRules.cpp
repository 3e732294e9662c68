// Network and mobile broadband rules.

#include "config/migration/Pravolt.hpp"
#include "config/migration/PravoltSupport.hpp"
#include "framework/util/Truthiness.hpp"

#include <array>

namespace config::pravolt::rules {

namespace {

// Controllers that keep their mobile broadband and DHCP settings.
bool keepsNetworkSettings(const Json& role) {
    return role == "ControllerRemoteDisplay" || role == "ControllerLocalHMI";
}

const Json& controllerRole(const Json& tree) { return get(sectionOrEmpty(tree, "Device"), "Role"); }

Json disabledMobileBroadband() {
    return Json{{"Enable", false}, {"APN", ""},      {"AuthName", ""},  {"AuthPassword", ""},
                {"OperatorSelection", ""}, {"Operator", ""}, {"Technology", ""}};
}

// The mobile broadband section as its log line shows it: without the access point password.
Json withoutPassword(const Json& section) {
    Json shown = section;
    if (shown.is_object()) shown.erase("AuthPassword");
    return shown;
}

const Json& factoryWanBlock() {
    static const Json block = {{"Mode", "static"},
                               {"IP", "192.168.0.200"},
                               {"Mask", "255.255.255.0"},
                               {"Gateway", "192.168.0.1"},
                               {"DNS", "192.168.0.1"}};
    return block;
}

Json switchedOffLanStatic() {
    return Json{{"Enable", false}, {"IP", ""}, {"Netmask", ""}, {"Gateway", ""}, {"DNS-Servers", Json::array()}};
}

}  // namespace

void gprsFrom3_8To4_0(Json& previousConfig) {
    if (missingOrEmpty(previousConfig, "Interfaces")) return;
    Json& interfaces = previousConfig["Interfaces"];
    if (missingOrEmpty(interfaces, "GPRS")) return;
    if (!missingOrEmpty(interfaces, "MobileBroadband")) return;
    const Json role = controllerRole(previousConfig);
    const Json gprs = interfaces["GPRS"];

    if (keepsNetworkSettings(role)) {
        setValueShowing(interfaces, "MobileBroadband", gprs, withoutPassword(gprs));
        return;
    }
    requireSection(gprs, "Interfaces/GPRS");
    const auto enable = gprs.find("Enable");
    if (enable == gprs.end()) throw ConfigTreeError("Interfaces/GPRS has no Enable");
    if (!framework::isTruthy(*enable)) return;
    logInfo("Disable MobileBroadband for " + Pravolt::logText(role));
    Json disabled = disabledMobileBroadband();
    const Json shown = withoutPassword(disabled);
    setValueShowing(interfaces, "MobileBroadband", std::move(disabled), shown);
}

void networkFrom3_8To4_0alpha(Json& previousConfig) {
    if (missingOrEmpty(previousConfig, "Interfaces")) return;
    Json& interfaces = previousConfig["Interfaces"];
    if (missingOrEmpty(interfaces, "WAN")) return;
    if (!missingOrEmpty(interfaces, "Network")) return;
    const Json role = controllerRole(previousConfig);
    const Json wan = interfaces["WAN"];

    Json network = {{"DHCP", "deactivate"},
                    {"LAN-Management", {{"Mode", "deactivate"}, {"IP", ""}, {"Netmask", ""}, {"Gateway", ""}}},
                    {"DNS-Servers", Json::array()}};
    const Json& mode = get(wan, "Mode");
    if (mode == "dhcp") {
        if (keepsNetworkSettings(role)) {
            network["DHCP"] = "dhcp";
            logInfo("Enabled DHCP for " + Pravolt::logText(role));
        }
    } else if (mode == "static") {
        const bool good = !valuesEqual(wan, factoryWanBlock()) && framework::isTruthy(get(wan, "IP")) &&
                          framework::isTruthy(get(wan, "Mask")) && framework::isTruthy(get(wan, "Gateway"));
        if (good) {
            logInfo("Good WAN block detected " + Pravolt::logText(wan) + " take all values");
            network["LAN-Management"] = Json{{"Mode", "static"},
                                             {"IP", get(wan, "IP")},
                                             {"Netmask", get(wan, "Mask")},
                                             {"Gateway", get(wan, "Gateway")}};
            network["DNS-Servers"] = Json::array({get(wan, "DNS")});
        } else {
            logInfo("Bad or default interface block detected " + Pravolt::logText(wan) + ", set static block to empty");
        }
    }
    Pravolt::setValue(interfaces, "Network", std::move(network));
}

void networkTo4_0_0(Json& previousConfig) {
    if (missingOrEmpty(previousConfig, "Interfaces")) return;
    Json& interfaces = previousConfig["Interfaces"];
    if (missingOrEmpty(interfaces, "Network")) return;
    Json& network = interfaces["Network"];

    const Json dhcp = get(network, "DHCP");
    if (isMissingOrEmpty(dhcp) || dhcp == "deactivate" || dhcp == "dhcp") {
        Pravolt::setValue(network, "DHCP", Json{{"Enable", dhcp == "dhcp"}});
    }
    if (missingOrEmpty(network, "LAN-Management")) return;
    if (!missingOrEmpty(network, "LAN-STATIC")) return;
    const Json management = network["LAN-Management"];
    const Json& mode = get(management, "Mode");

    Json lanStatic = Json::object();
    if (mode == "static") {
        const auto dns = network.find("DNS-Servers");
        lanStatic = Json{{"Enable", true},
                         {"IP", get(management, "IP")},
                         {"Netmask", get(management, "Netmask")},
                         {"Gateway", get(management, "Gateway")},
                         {"DNS-Servers", dns == network.end() ? Json::array() : *dns}};
    } else if (mode == "deactivate") {
        lanStatic = switchedOffLanStatic();
    }
    Pravolt::setValue(network, "LAN-STATIC", std::move(lanStatic));
}

void modemTechnologyTo4_X(Json& previousConfig) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kWords = {
        {{"Auto", "Any"}, {"GSM", "2g"}, {"UMTS", "3g"}, {"LTE", "4g"}}};
    if (missingOrEmpty(previousConfig, "Interfaces")) return;
    Json& interfaces = previousConfig["Interfaces"];
    if (missingOrEmpty(interfaces, "MobileBroadband")) return;
    Json& mobileBroadband = interfaces["MobileBroadband"];
    const Json& technology = get(mobileBroadband, "Technology");
    if (isMissingOrEmpty(technology) || technology == "") return;
    if (technology.is_object() || technology.is_array()) {
        throw ConfigTreeError("Interfaces/MobileBroadband/Technology is not a word but a " +
                                  std::string(technology.type_name()),
                              "Interfaces/MobileBroadband/Technology");
    }
    if (!technology.is_string()) return;
    for (const auto& [oldWord, newWord] : kWords) {
        if (technology.get_ref<const std::string&>() == oldWord) {
            Pravolt::setValue(mobileBroadband, "Technology", std::string(newWord));
            return;
        }
    }
}

}  // namespace config::pravolt::rules
