#include "config/Astrell.hpp"

#include "config/UITypes.hpp"
#include "domain/DeviceType.hpp"
#include "energymetering/meters/Trossel.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/process/Environment.hpp"
#include "framework/process/StatisticsSerializer.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "framework/util/NumberParsing.hpp"
#include "framework/util/Paths.hpp"
#include "framework/util/ValueText.hpp"
#include "init/Belcove.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>

namespace config {

namespace {

using Json = nlohmann::ordered_json;

std::filesystem::path& zoneInfoDir() {
    static std::filesystem::path directory = "/usr/share/zoneinfo";
    return directory;
}

// The configured plug names; an absent or null value is the empty list.
std::vector<std::string> configuredPlugs(const framework::ConfigBase& config) {
    const Json plugs = config.getValue("Dispenser/Plugs/ConfiguredPlugs");
    std::vector<std::string> names;
    if (plugs.is_null()) return names;
    if (!plugs.is_array()) throw std::invalid_argument("Dispenser/Plugs/ConfiguredPlugs is not a list");
    for (const auto& plug : plugs) {
        if (!plug.is_string()) throw std::invalid_argument("Dispenser/Plugs/ConfiguredPlugs holds a value that is no plug name");
        names.push_back(plug.get<std::string>());
    }
    return names;
}

std::string text(const Json& value) { return framework::valueText(value); }

std::string meterAddressKey(std::string_view plug) { return "Dispenser/Plugs/" + std::string(plug) + "/MeterAddress"; }

// "['Plug2', 'Plug5']"
std::string plugList(const std::vector<std::string>& plugs) { return framework::reprText(plugs); }

struct PlugSplit {
    std::vector<std::string> valid;
    std::vector<std::string> invalid;
};

PlugSplit splitPlugs(const std::vector<std::string>& plugs, std::initializer_list<std::string_view> validNames) {
    PlugSplit split;
    for (const auto& plug : plugs) {
        const bool valid = std::find(validNames.begin(), validNames.end(), plug) != validNames.end();
        (valid ? split.valid : split.invalid).push_back(plug);
    }
    return split;
}

Json toJsonList(const std::vector<std::string>& plugs) { return Json(plugs); }

// The host of a URL ("wss://user@host:443/path" -> "host"); bracketed IPv6 literals kept with
// their brackets.
std::string_view hostOf(std::string_view url) {
    const auto scheme = url.find("://");
    std::string_view rest = scheme == std::string_view::npos ? url : url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
    if (!rest.empty() && rest.front() == '[') return rest.substr(0, rest.find(']') == std::string_view::npos ? rest.size() : rest.find(']') + 1);
    return rest.substr(0, rest.find(':'));
}

// A secure address names no host at all ("wss:///ocpp", "https://user@:443"). An IP literal is a
// host: the TLS context then checks the certificate's IP addresses instead of a name.
bool lacksHost(std::string_view url) {
    const auto host = hostOf(url);
    return host.empty() || host == "[]";
}

// The first "spidev<bus>.<chip select>" in the text (the SPI device name of an on-board meter).
std::optional<std::string> spiDeviceName(std::string_view address) {
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    for (auto pos = address.find("spidev"); pos != std::string_view::npos; pos = address.find("spidev", pos + 1)) {
        std::size_t end = pos + 6;
        const std::size_t busStart = end;
        while (end < address.size() && isDigit(address[end])) ++end;
        if (end == busStart || end >= address.size() || address[end] != '.') continue;
        const std::size_t chipStart = ++end;
        while (end < address.size() && isDigit(address[end])) ++end;
        if (end == chipStart) continue;
        return std::string(address.substr(pos, end - pos));
    }
    return std::nullopt;
}

bool isText(const Json& value, std::string_view word) {
    return value.is_string() && value.get_ref<const std::string&>() == word;
}

bool isTvkView(const Json& view) { return isText(view, UITypes::UI_VIEW_CUSTOM_10) || isText(view, UITypes::UI_VIEW_TVK); }

}  // namespace

PlausibilityResult Astrell::checkConfigPlausibility(framework::ConfigBase& config) {
    PlausibilityResult result;
    const auto notify = [&result](const std::string& message) {
        const std::string line = std::string(NOTIFICATION_PREFIX) + message;
        framework::logToWarnings(line);
        std::cout << line << std::endl;
    };
    const auto changed = [&](const std::string& message) {
        notify(message);
        result.configChanged = true;
    };

    const auto plugs = configuredPlugs(config);
    const Json deviceType = config.getValue("Device/Type");
    const Json view = config.getValue("Dispenser/UI/DeviceView");
    const bool ocppEnabled = config.getBool("OCPP/Enable");
    const Json authorizationMaster = config.getValue("Dispenser/Auth/AuthorizationMaster");
    energymetering::MeterAddressTexts meterAddresses;
    for (const auto& plug : plugs) {
        const Json address = config.getValue(meterAddressKey(plug));
        meterAddresses.emplace_back(plug, address.is_string() ? address.get<std::string>() : std::string());
    }
    // Unreadable addresses are reported there; the rules below do not need the result.
    energymetering::Trossel::resolveMeterAddresses(meterAddresses);

    if (!ocppEnabled) {
        if (authorizationMaster == "OCPP") {
            changed("OCPP Authentication configured but OCPP not enabled set back to default");
            config.setDefault("Dispenser/Auth/AuthorizationMaster");
        }
    } else {
        const Json address = config.getValue("OCPP/ConnectionParameters/CsAddress");
        const std::string csAddress = address.is_string() ? address.get<std::string>() : std::string();
        if (csAddress.starts_with("https") || csAddress.starts_with("wss")) {
            std::string reasons;
            if (lacksHost(csAddress))
                reasons += "missing hostname in OCPP/ConnectionParameters/CsAddress ";
            if (!reasons.empty()) {
                config.setDefault("Dispenser/Auth/AuthorizationMaster");
                config.setValue("OCPP/Enable", false);
                changed("!!Secure socket OCPP connection is not supported due to: " + reasons + ", set to NOCPP");
            }
        }
    }

    const bool tvkPackageInstalled = std::filesystem::exists(std::filesystem::path(TVK_PACKAGE_DIR));
    if (isText(deviceType, domain::DeviceType::KAV410) || isText(deviceType, domain::DeviceType::KAV520XT)) {
        if (!tvkPackageInstalled) {
            config.setValue("Device/Type", std::string(domain::DeviceType::DREVIS));
            changed("KAV410/KAV520XT Device configured but no TVK package, set do D&C device");
        }
        if (!isText(view, UITypes::UI_VIEW_CUSTOM_10)) {
            config.setValue("Dispenser/UI/DeviceView", std::string(UITypes::UI_VIEW_CUSTOM_10));
            changed("KAV410/KAV520XT Device configured but UI not set to custom10, set UI to custom10");
        }
        auto split = splitPlugs(plugs, {"Plug0", "Plug1", "Plug4", "Plug3"});
        if (!split.invalid.empty()) {
            if (split.valid.empty()) split.valid.push_back("Plug0");
            config.setValue("Dispenser/Plugs/ConfiguredPlugs", toJsonList(split.valid));
            changed("Invalid plug configured for KAV410/KAV520XT Device " + plugList(split.invalid) + " ,set to " +
                    plugList(split.valid));
            result.triggerMalfunctionMode = true;
        }
    } else if (isText(deviceType, domain::DeviceType::TORVIK)) {
        if (!tvkPackageInstalled) {
            config.setValue("Device/Type", std::string(domain::DeviceType::DREVIS));
            changed("TVK Device configured but no TVK package, set do D&C device");
        }
        if (!isTvkView(view)) {
            config.setValue("Dispenser/UI/DeviceView", std::string(UITypes::UI_VIEW_TVK));
            changed("TVK Device configured but UI not set to tvk, set UI to tvk");
        }
        const auto split = splitPlugs(plugs, {"Plug0", "Plug1"});
        if (!split.invalid.empty()) {
            // This family has no fallback plug: the list may become empty.
            config.setValue("Dispenser/Plugs/ConfiguredPlugs", toJsonList(split.valid));
            changed("Invalid plug configured for TVK Device " + plugList(split.invalid) + " ,set to " + plugList(split.valid));
            result.triggerMalfunctionMode = true;
        }
    }

    const bool tvkDevice =
        isText(deviceType, domain::DeviceType::TORVIK) || isText(deviceType, domain::DeviceType::KAV410) || isText(deviceType, domain::DeviceType::KAV520XT);
    if (isTvkView(view) && !tvkDevice) {
        config.setValue("Dispenser/UI/DeviceView", std::string(UITypes::UI_VIEW_DNC));
        changed("uitvk configured on a non TVK/KAV device, set ui to dnc");
    }

    if (!framework::FeatureFlags::DOCKER()) _checkTimeZoneMatchesConfigured(config, notify);
    return result;
}

void Astrell::_checkTimeZoneMatchesConfigured(const framework::ConfigBase& config, const LogFn& logFn) {
    const Json configured = config.getValue("System/TimeZone");
    const char* tz = std::getenv("TZ");
    const Json active = tz == nullptr ? Json() : Json(tz);

    const bool empty = configured.is_null() || isText(configured, "");
    if (empty || !configured.is_string() || !timeZoneValidator(configured.get_ref<const std::string&>())) {
        logFn("No time zone found for key " + text(configured) + " from config");
    }
    if (configured != active) {
        logFn("time zone mismatch, active:" + text(active) + ", configured:" + text(configured));
    }
}

bool Astrell::timeZoneValidator(std::string_view name) {
    if (name.empty() || name.front() == '/' || name.size() > 255) return false;
    // Names of the database: letters, digits and "_+-", in parts separated by "/"; no part may
    // lead out of the database directory.
    std::size_t start = 0;
    while (start <= name.size()) {
        const auto end = std::min(name.find('/', start), name.size());
        const auto part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        for (const char c : part) {
            const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                            c == '+' || c == '-' || c == '.';
            if (!ok) return false;
        }
        start = end + 1;
    }
    // A zone is a compiled zone file, which starts with "TZif"; the database directory also
    // holds tables and other files.
    std::ifstream file(zoneInfoDir() / std::filesystem::path(std::string(name)), std::ios::binary);
    char magic[4] = {};
    return file.read(magic, sizeof magic) && std::string_view(magic, sizeof magic) == "TZif";
}

void Astrell::setZoneInfoDir(std::filesystem::path directory) { zoneInfoDir() = std::move(directory); }

void Astrell::checkUpdateForConfigCompatibility(const framework::ConfigBase& /*config*/, framework::Environment& environment) {
    const auto exists = [](const std::filesystem::path& path) {
        std::error_code error;
        return std::filesystem::exists(path, error);
    };
    const auto updateSuccess = framework::Paths::resolve(UPDATE_SUCCESS_FILE);
    const auto firmwareRequest = framework::Paths::resolve(FIRMWARE_REQUEST_FILE);
    if (environment.statistics == nullptr) throw std::invalid_argument("the process environment has no statistics record");
    if (exists(updateSuccess)) {
        std::filesystem::remove(updateSuccess);
        if (exists(firmwareRequest)) std::filesystem::remove(firmwareRequest);
        environment.statistics->isZarvelVersionFirstRun = true;
    } else if (exists(firmwareRequest)) {
        std::filesystem::remove(firmwareRequest);
        environment.statistics->isZarvelVersionFirstRun = false;
    }
}

bool Astrell::validateACEnergyMeters(const framework::ConfigBase& config, const init::Belcove& initInfo,
                                     const std::vector<PelkPlugDescription>& plugCollection) {
    const auto plugs = configuredPlugs(config);
    std::vector<std::string> spiDevAddresses;
    for (const auto& description : plugCollection) {
        if (description.type != PelkPlugType::AC) continue;
        if (std::find(plugs.begin(), plugs.end(), description.name) == plugs.end()) continue;
        const Json address = config.getValue(meterAddressKey(description.name));
        const std::string addressText = address.is_string() ? address.get<std::string>() : std::string();
        if (addressText.find("spidev") != std::string::npos) spiDevAddresses.push_back(addressText);
    }
    for (const auto& address : spiDevAddresses) {
        const auto device = spiDeviceName(address);
        // An address that names no SPI device counts as a meter that was not found.
        if (!device) return false;
        const std::string devSpiAddr = "/dev/" + *device;
        if (std::find(initInfo.foundEnergyMeters.begin(), initInfo.foundEnergyMeters.end(), devSpiAddr) ==
            initInfo.foundEnergyMeters.end()) {
            return false;
        }
    }
    return true;
}

framework::OrderedMap<std::string, nlohmann::ordered_json> Astrell::autoConnectorIdAssignment(
    const framework::ConfigBase& config) {
    struct NumberedPlug {
        std::string name;
        std::int64_t number;
    };
    std::vector<NumberedPlug> sortedPlugs;
    for (const auto& plug : configuredPlugs(config)) {
        std::string digits = plug;
        for (auto pos = digits.find("Plug"); pos != std::string::npos; pos = digits.find("Plug")) digits.erase(pos, 4);
        const auto number = framework::parseInt(digits);
        if (!number) throw std::invalid_argument("the plug name '" + plug + "' carries no plug number");
        sortedPlugs.push_back({plug, *number});
    }
    std::stable_sort(sortedPlugs.begin(), sortedPlugs.end(),
                     [](const NumberedPlug& a, const NumberedPlug& b) { return a.number < b.number; });

    framework::OrderedMap<std::string, nlohmann::ordered_json> plugIdMap;
    bool automatic = false;
    for (const auto& plug : sortedPlugs) {
        Json id = config.getValue("OCPP/DeviceParameters/Plugs/" + plug.name + "/connectorId");
        // 0, 0.0 and false all count as zero.
        automatic = automatic || (id.is_boolean() && !id.get<bool>()) || (id.is_number() && id.get<double>() == 0);
        plugIdMap.insert_or_assign(plug.name, std::move(id));
    }
    if (!automatic) return plugIdMap;
    framework::OrderedMap<std::string, nlohmann::ordered_json> remap;
    std::int64_t next = 1;
    for (const auto& plug : sortedPlugs) remap.insert_or_assign(plug.name, next++);
    return remap;
}

}  // namespace config
