#include "ocpp/ocpp16/client/OCPPConfiguration.hpp"

#include "framework/config/ConfigBase.hpp"
#include "framework/util/NumberParsing.hpp"

#include <cmath>
#include <utility>

namespace ocpp {

namespace {

// The charger's names of the connection parameters that may be written through
// setOCPPConfigEntry, with their store names.
std::optional<std::string_view> connectionParameterName(std::string_view key) {
    if (key == "chargeBoxIdentity" || key == "ChargeBoxIdentity") return "ChargeBoxIdentity";
    if (key == "CsAddress") return "CsAddress";
    return std::nullopt;
}

// The place and the former place of a security parameter.
std::optional<std::pair<std::string_view, std::string_view>> securityParameterPlaces(
    std::string_view key) {
    if (key == "AuthorizationKey")
        return std::pair{OCPPConfiguration::AUTHORIZATION_KEY,
                         OCPPConfiguration::FORMER_AUTHORIZATION_KEY};
    if (key == "KeyInterpretation")
        return std::pair{OCPPConfiguration::KEY_INTERPRETATION,
                         OCPPConfiguration::FORMER_KEY_INTERPRETATION};
    return std::nullopt;
}

// Store name of a connection parameter. Built in a reserved string: GCC 12 takes the inlined
// append of a literal to a short string for a write past it (-Warray-bounds on 32-bit ARM).
std::string connectionKey(std::string_view name) {
    std::string key;
    key.reserve(OCPPConfiguration::CONNECTION_PARAMETERS.size() + name.size());
    key.append(OCPPConfiguration::CONNECTION_PARAMETERS).append(name);
    return key;
}

}  // namespace

OCPPConfiguration::OCPPConfiguration(framework::ConfigBase& config) : config_(config) {}

std::string OCPPConfiguration::connection(std::string_view name, std::string fallback) const {
    return config_.getString(connectionKey(name),
                             std::move(fallback));
}

double OCPPConfiguration::connectionSeconds(std::string_view name, double fallback) const {
    return config_.getDouble(connectionKey(name), fallback);
}

std::string OCPPConfiguration::csAddress() const { return connection("CsAddress"); }
std::string OCPPConfiguration::chargeBoxIdentity() const { return connection("ChargeBoxIdentity"); }
std::string OCPPConfiguration::chargePointVendor() const { return connection("ChargePointVendor"); }
std::string OCPPConfiguration::chargePointModel() const { return connection("ChargePointModel"); }
std::string OCPPConfiguration::chargePointSerialNumber() const {
    return connection("ChargePointSerialNumber");
}
std::string OCPPConfiguration::chargeBoxSerialNumber() const {
    return connection("ChargeBoxSerialNumber");
}
std::string OCPPConfiguration::meterType() const { return connection("MeterType"); }
std::string OCPPConfiguration::meterSerialNumber() const { return connection("MeterSerialNumber"); }
std::string OCPPConfiguration::vendorId() const { return connection("VendorId"); }

double OCPPConfiguration::bootTimeout() const { return connectionSeconds("BootTimeout", 30); }
int OCPPConfiguration::bootRetries() const {
    return static_cast<int>(
        config_.getInt(connectionKey("BootRetries"), 3));
}
double OCPPConfiguration::maxBootTimeout() const {
    return connectionSeconds("MaxBootTimeout", 300);
}
double OCPPConfiguration::reConnectTimeout() const {
    return connectionSeconds("ReConnectTimeout", 30);
}

std::optional<std::string> OCPPConfiguration::authorizationKey() const {
    std::string key =
        config_.getString(config_.storedKeyOr({AUTHORIZATION_KEY, FORMER_AUTHORIZATION_KEY}));
    if (key.empty()) return std::nullopt;
    return key;
}
std::string OCPPConfiguration::keyInterpretation() const {
    return config_.getString(
        config_.storedKeyOr({KEY_INTERPRETATION, FORMER_KEY_INTERPRETATION}), "hexadecimal");
}
double OCPPConfiguration::webSocketPingInterval() const {
    return static_cast<double>(defaultParameterInt("WebSocketPingInterval", 0));
}
double OCPPConfiguration::websocketPingTimeout() const {
    return connectionSeconds("WebSocketPingTimeout", 10);
}
bool OCPPConfiguration::useStrongTLS() const {
    return config_.getBool(connectionKey("UseStrongTLS"));
}
bool OCPPConfiguration::allowLegacyTlsCiphers() const {
    return config_.getBool(connectionKey("AllowLegacyTlsCiphers"));
}

std::string OCPPConfiguration::configurationKey(std::string_view key) {
    // The central system knows the heartbeat interval as "HeartbeatInterval".
    const std::string_view stored = key == "HeartBeatInterval" ? "HeartbeatInterval" : key;
    return std::string(CONFIGURATION_PARAMETERS) + std::string(stored);
}

OCPPConfiguration::Json OCPPConfiguration::defaultParameter(std::string_view key) const {
    return config_.getValue(configurationKey(key));
}

long long OCPPConfiguration::defaultParameterInt(std::string_view key, long long fallback) const {
    const Json value = defaultParameter(key);
    if (value.is_number_integer()) return value.get<long long>();
    if (value.is_number_float()) {
        const double d = value.get<double>();
        if (std::isfinite(d) && d == std::trunc(d)) return static_cast<long long>(d);
        return fallback;
    }
    if (value.is_string()) {
        if (auto parsed = framework::parseInt(value.get_ref<const std::string&>()))
            return static_cast<long long>(*parsed);
    }
    return fallback;
}

bool OCPPConfiguration::defaultParameterBool(std::string_view key, bool fallback) const {
    return config_.getBool(configurationKey(key), fallback);
}

std::string OCPPConfiguration::ocmfDataEncoding() const {
    const Json value = defaultParameter("OcmfDataEncoding");
    return value.is_string() ? value.get<std::string>() : std::string();
}

void OCPPConfiguration::setOCPPConfigEntry(const std::string& key, const std::string& value) {
    setOCPPConfigEntry(key, Json(value));
}

void OCPPConfiguration::setOCPPConfigEntry(const std::string& key, const Json& value) {
    if (const auto name = connectionParameterName(key)) {
        config_.setValue(connectionKey(*name), value);
        return;
    }
    if (const auto places = securityParameterPlaces(key)) {
        config_.setValue(places->first, value);
        config_.setDefault(places->second);
        return;
    }
    config_.setValue(configurationKey(key), value);
}

}  // namespace ocpp
