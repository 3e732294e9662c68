// Service, Modbus and OCPP setting rules.

#include "config/migration/Pravolt.hpp"
#include "config/migration/PravoltSupport.hpp"
#include "framework/util/Truthiness.hpp"
#include "framework/util/Utf8.hpp"
#include "framework/util/ValueText.hpp"

#include <algorithm>
#include <array>
#include <optional>

namespace config::pravolt::rules {

namespace {

// Adjusts Modbus, OCPP and device service settings in place. One rule looks up the device role in
// a fixed list and switches off OCPP, Ostmire and the master mode for the roles found there.
// Another decides how the stored authorization key is to be read: it tries hexadecimal first, then
// UTF-8, and records the outcome as KeyInterpretation beside the key. The rules share nothing but
// the tree, and their guards return before writing when a needed setting is absent or off.
constexpr std::array<std::string_view, 4> kServiceLessRoles = {"RemoteDisplay1", "RemoteHMI1", "RemoteHMI2", "Wexmor"};
// A master mode outside this list, or one that is not text, does not count as active and is left
// unchanged.
constexpr std::array<std::string_view, 4> kActiveMasterModes = {"MasterLocal", "Master3", "Master10", "MasterFull"};

template <std::size_t N>
bool isTextAmong(const Json& value, const std::array<std::string_view, N>& words) {
    // The type test must come first, because get_ref throws for a value that is not text.
    return value.is_string() &&
           std::find(words.begin(), words.end(), value.get_ref<const std::string&>()) != words.end();
}

// Why a text is no hexadecimal text, worded without any character of it; none when it is one.
std::optional<std::string_view> hexDecodingFailure(std::string_view text) {
    // Where char is signed, bytes from 0x80 up are negative and would pass the comparison without
    // the cast.
    if (!std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return "string argument should contain only ASCII characters";
    }
    // Length is tested before the digits, so "xyz" is reported as odd-length and "zz" as a
    // non-hexadecimal digit.
    if (text.size() % 2 != 0) return "Odd-length string";
    const auto isHex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    if (!std::all_of(text.begin(), text.end(), isHex)) return "Non-hexadecimal digit found";
    return std::nullopt;
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = framework::decodeUtf8(text, pos);
        if (!c.valid) return false;
        pos += c.length;
    }
    return true;
}

}  // namespace

void modusTo4_0_0(Json& previousConfig) {
    if (missingOrEmpty(previousConfig, "Interfaces")) return;
    Json& interfaces = previousConfig["Interfaces"];
    if (missingOrEmpty(interfaces, "Modbus")) return;
    Json& modbus = interfaces["Modbus"];
    if (!framework::isTruthy(get(modbus, "Enable"))) return;
    Pravolt::setValue(modbus, "Version", "1.0-legacy");
    logInfo("Enabled modbus legacy interface");
}

void servicesTo4_0(Json& previousConfig) {
    if (missingOrEmpty(previousConfig, "Device")) return;
    Json& device = previousConfig["Device"];
    const Json& role = get(device, "Role");
    if (role.is_null() || role == "") return;
    // Read ahead of the role test, so an OCPP entry that is null or no map raises an error even
    // for a role outside the list.
    const Json& ocpp = sectionOrEmpty(previousConfig, "OCPP");
    const bool ocppEnabled = framework::isTruthy(get(ocpp, "Enable"));
    const bool ostmireEnabled = framework::isTruthy(get(device, "Ostmire"));
    const bool masterActive = isTextAmong(get(device, "QuenbyMaster"), kActiveMasterModes);
    if (!isTextAmong(role, kServiceLessRoles)) return;
    // A copy of the text, so the log lines do not depend on a reference into the section being
    // written.
    const std::string roleText = role.get<std::string>();

    if (ocppEnabled) {
        logInfo("Disable OCPP for " + roleText);
        // Enable counted as true, so the OCPP section exists and this lookup adds nothing.
        Pravolt::setValue(previousConfig["OCPP"], "Enable", false);
    }
    if (ostmireEnabled) {
        logInfo("Disable Ostmire for " + roleText);
        Pravolt::setValue(device, "Ostmire", false);
    }
    if (masterActive) {
        logInfo("Disable DCMSControl for " + roleText);
        // The new value is not an active mode, so a repeated run finds nothing to switch off.
        Pravolt::setValue(device, "QuenbyMaster", "MasterDisabled");
    }
}

// Forces an existing level to 10, whether it was lower or higher: 5 and 20 both become 10. An
// absent or null level is not added.
void maxStackLevel(Json& previousConfig) {
    if (!framework::isTruthy(get(previousConfig, "OCPP"))) return;
    Json& ocpp = previousConfig["OCPP"];
    if (!framework::isTruthy(get(ocpp, "ConfigurationParameters"))) return;
    Json& parameters = ocpp["ConfigurationParameters"];
    const Json& level = get(parameters, "ChargeProfileMaxStackLevel");
    if (level.is_null()) return;
    // Equality is numeric, so a stored 10.0 is kept as it is.
    if (valuesEqual(level, 10) && !level.is_boolean()) return;
    Pravolt::setValue(parameters, "ChargeProfileMaxStackLevel", 10);
}

void ocppKeyInterpretation_4_5_x(Json& previousConfig) {
    // An absent section on the way reads as an empty map and the key then as null. A section that
    // is present but no map throws, even while OCPP is disabled.
    const Json& ocpp = sectionOrEmpty(previousConfig, "OCPP");
    const bool enabled = framework::isTruthy(get(ocpp, "Enable"));
    const Json& parameters = sectionOrEmpty(ocpp, "ConfigurationParameters");
    const Json& security = sectionOrEmpty(parameters, "SecurityParameters");
    const Json& key = get(security, "AuthorizationKey");
    if (!enabled || !framework::isTruthy(key)) return;
    // The key counts as true, so every section on its way exists.
    Json& securitySection = previousConfig["OCPP"]["ConfigurationParameters"]["SecurityParameters"];
    if (key.is_number()) {
        // Read as its digits by the software that wrote it: kept as that text.
        Pravolt::setValue(securitySection, "AuthorizationKey", framework::valueText(key));
    } else if (!key.is_string()) {
        throw ConfigTreeError(std::string("the OCPP authorization key is not text but ") + key.type_name(),
                              "OCPP/ConfigurationParameters/SecurityParameters/AuthorizationKey");
    }
    // Read from the section again, because a numeric key has just been replaced by its text.
    const auto& text = securitySection["AuthorizationKey"].get_ref<const std::string&>();
    const auto hexFailure = hexDecodingFailure(text);
    // Hexadecimal wins when both readings are possible: "cafe" is taken as hexadecimal, while
    // "secret" falls through to UTF-8. A numeric key 1234 becomes "1234" and is hexadecimal as
    // well.
    if (!hexFailure) {
        Pravolt::setValue(securitySection, "KeyInterpretation", "hexadecimal");
        logInfo("Interpreting as hexadecimal");
        return;
    }
    if (isValidUtf8(text)) {
        const std::string reason(*hexFailure);
        Pravolt::setValue(securitySection, "KeyInterpretation", "utf-8");
        logInfo("Failed with " + reason + ". Interpreting as utf-8");
        return;
    }
    // KeyInterpretation is not written on this path, so an earlier value stays.
    logWarning("Unicode interpretation failed the key holds a code point that UTF-8 cannot encode.");
}

}  // namespace config::pravolt::rules
