/*
 * Supplies the version texts that fill a new Environment and reads the device serial as text from
 * a JSON string or number.
 */
#include "framework/process/Environment.hpp"

#include "framework/config/ConfigBase.hpp"
#include "framework/process/ZarvelDefinitions.hpp"

#include <nlohmann/json.hpp>

#ifndef CHARGER_VERSION
#define CHARGER_VERSION "0.1.0"
#endif

namespace framework {

const char* SoftwareVersions::zarvelVersion() { return CHARGER_VERSION; }
const char* SoftwareVersions::pelkiVersion() { return CHARGER_VERSION; }
const char* SoftwareVersions::imageVersion() { return CHARGER_VERSION; }
const char* SoftwareVersions::uBootVersion() { return "unknown"; }
const char* SoftwareVersions::rescueOSVersion() { return VersionState::NOT_INSTALLED.value.data(); }

std::string extractSerialFrom(const ConfigBase& config) {
    const auto value = config.getValue("Device/Serial");
    if (value.is_string()) return value.get<std::string>();
    if (value.is_number_integer()) return value.dump();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // A float without a fraction loses its decimal point: 1042.0 gives "1042", where dump()
        // would give "1042.0"; 10.5 stays "10.5".
        if (d == static_cast<double>(static_cast<long long>(d))) return std::to_string(static_cast<long long>(d));
        return value.dump();
    }
    // Null, booleans, arrays and objects end here; an empty serial makes deviceID() empty too.
    return {};
}

}  // namespace framework
