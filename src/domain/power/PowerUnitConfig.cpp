/*
 * Reads one unit's settings under its own key prefix, checks them and fills a PowerUnitConfig.
 * Values rejected here go through invalid(), whose exception carries the full key and the value;
 * the first one ends the read.
 */
#include "domain/power/PowerUnitConfig.hpp"

#include "framework/config/ConfigBase.hpp"

#include <boost/describe/enum_from_string.hpp>

#include <stdexcept>

namespace domain {

namespace {

using Json = nlohmann::ordered_json;

[[noreturn]] void invalid(const std::string& key, const Json& value) {
    throw std::invalid_argument("Invalid configuration value " + value.dump() + " of " + key);
}

int integerIn(const std::string& key, const Json& value, long long low, long long high) {
    if (!value.is_number_integer()) invalid(key, value);
    const auto v = value.get<long long>();
    // Both bounds are inclusive. The comparison is made before narrowing, so 4294967297 is
    // rejected rather than wrapped to 1.
    if (v < low || v > high) invalid(key, value);
    return static_cast<int>(v);
}

}  // namespace

PowerUnitConfig readConfigValues(const framework::ConfigBase& config, std::string_view puName) {
    const std::string base = "PowerStage/" + std::string(puName) + "/";
    PowerUnitConfig unit;
    unit.puName = std::string(puName);

    const std::string typeKey = base + "Type";
    const Json type = config.getValue(typeKey);
    // The string test must come first, because get_ref throws its own type error for any other
    // kind of value.
    if (!type.is_string() ||
        !boost::describe::enum_from_string(type.get_ref<const std::string&>().c_str(), unit.puType))
        invalid(typeKey, type);

    const std::string canIdKey = base + "ControllerCanId";
    // No null check here, unlike the two keys below: a null id is rejected.
    unit.controllerCanId = integerIn(canIdKey, config.getValue(canIdKey), 0, 63);

    const std::string addressesKey = base + "ModuleAddresses";
    const Json addresses = config.getValue(addressesKey);
    if (!addresses.is_null()) {
        if (!addresses.is_array()) invalid(addressesKey, addresses);
        for (const auto& address : addresses)
            unit.moduleAddresses.push_back(integerIn(addressesKey, address, 0, 255));
    }

    const std::string capKey = base + "MaxPowerPerModule";
    const Json cap = config.getValue(capKey);
    if (!cap.is_null()) {
        const int watts = integerIn(capKey, cap, 0, 1'000'000);
        // 0 leaves the optional empty, so a record read here has one form of "no cap".
        if (watts > 0) unit.maxPowerPerModule = watts;
    }
    unit.highVoltageOption = config.getBool(base + "HighVoltageOption");
    return unit;
}

}  // namespace domain
