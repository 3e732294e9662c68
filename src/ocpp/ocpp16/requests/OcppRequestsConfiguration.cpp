// ReceivedOcppMessageHandlers: GetConfiguration, ChangeConfiguration and ClearCache on the OCPP
// configuration keys kept under "OCPP/ConfigurationParameters/".

#include "ocpp/ocpp16/requests/ReceivedOcppMessageHandlers.hpp"

#include "ocpp/ocpp16/client/OCPPConfiguration.hpp"
#include "ocpp/ocpp16/client/OCPProtocol.hpp"
#include "ocpp/ocpp16/client/Rindael.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "ocpp/ocpp16/model/ChangeConfigurationRequest.hpp"
#include "ocpp/ocpp16/model/ChangeConfigurationResponse.hpp"
#include "ocpp/ocpp16/model/ClearCacheResponse.hpp"
#include "ocpp/ocpp16/model/GetConfigurationRequest.hpp"
#include "ocpp/ocpp16/model/GetConfigurationResponse.hpp"
#include "ocpp/ocpp16/model/MeterValuesRequest.hpp"

#include "framework/logging/OutsideLog.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/config/ConfigError.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/ValueText.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>

namespace ocpp {

namespace {

// This key is not in configurationKeys(); receiveChangeConfiguration handles it ahead of the table
// lookup.
constexpr std::string_view AUTHORIZATION_KEY = "AuthorizationKey";

// True for an empty text as well, so the caller checks the length along with it.
bool isHexText(const std::string& text) {
    return std::all_of(text.begin(), text.end(),
                       [](unsigned char c) { return std::isxdigit(c) != 0; });
}

// The keys whose value is a comma-separated list of measurands.
bool isMeasurandList(std::string_view key) {
    return key == "MeterValuesSampledData" || key == "StopTxnSampledData";
}

// The first name of a comma-separated list (blanks around a name allowed) that is no measurand
// the meter values carry; none when every name is one. The empty list names none.
std::optional<std::string> unknownMeasurand(std::string_view list) {
    // Without this return the loop would look up "" as a name. An empty name inside a list, as in
    // "A,,B", does get looked up like any other.
    if (list.empty()) return std::nullopt;
    constexpr std::string_view blanks = " \t";
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = list.find(',', from);
        // For "A, B" the first comma is at 1, which gives "A"; then `from` is 2 and the rest is "
        // B".
        std::string_view name = list.substr(
            from, comma == std::string_view::npos ? std::string_view::npos : comma - from);
        // Cuts the blanks at both ends: for " B" the first other character is at 1 and so is the
        // last, so substr(1, 1) gives "B". A name of blanks only becomes empty, which avoids
        // calling substr with npos.
        const std::size_t first = name.find_first_not_of(blanks);
        name = first == std::string_view::npos
                   ? std::string_view()
                   : name.substr(first, name.find_last_not_of(blanks) - first + 1);
        if (!MeterValuesRequest::MeterValueList::SampledValue::allowedMeasurandUnit(name))
            return std::string(name);
        // No comma after this name means it was the last one, and all names before it have passed.
        if (comma == std::string_view::npos) return std::nullopt;
        from = comma + 1;
    }
}

}  // namespace

// The single list of keys that GetConfiguration reports and ChangeConfiguration accepts; a key
// left out here is unknown to both, whatever the configuration stores. The vector is built on the
// first call and lives until the program ends, so references and iterators into it stay valid. Its
// order is the order of a full listing.
const std::vector<ReceivedOcppMessageHandlers::ConfigurationKeyInfo>&
ReceivedOcppMessageHandlers::configurationKeys() {
    // {key, readonly, reboot required}
    static const std::vector<ConfigurationKeyInfo> keys = {
        {"AllowOfflineTxForUnknownId", false, false},
        {"AuthorizationCacheEnabled", false, false},
        {"AuthorizeRemoteTxRequests", false, false},
        {"ClockAlignedDataInterval", false, false},
        {"ConnectionTimeOut", false, false},
        {"ConnectorPhaseRotation", true, false},
        {"GetConfigurationMaxKeys", true, false},
        {"HeartbeatInterval", false, false},
        {"LocalAuthorizeOffline", false, false},
        {"LocalPreAuthorize", false, false},
        {"MaxEnergyOnInvalidId", false, false},
        {"MeterValuesSampledData", false, false},
        {"MeterValueSampleInterval", false, false},
        {"MinimumStatusDuration", false, false},
        {"NumberOfConnectors", true, false},
        {"StopTransactionOnEVSideDisconnect", false, false},
        {"StopTransactionOnInvalidId", false, false},
        {"StopTxnSampledData", false, false},
        {"SupportedFeatureProfiles", true, false},
        {"TransactionMessageAttempts", false, false},
        {"TransactionMessageRetryInterval", false, false},
        {"UnlockConnectorOnEVSideDisconnect", false, false},
        {"WebSocketPingInterval", false, true},
        {"LocalAuthListEnabled", false, false},
        {"LocalAuthListMaxLength", true, false},
        {"SendLocalListMaxLength", true, false},
        {"ReserveConnectorZeroSupported", true, false},
        {"ChargeProfileMaxStackLevel", true, false},
        {"ChargingScheduleAllowedChargingRateUnit", true, false},
        {"ChargingScheduleMaxPeriods", true, false},
        {"MaxChargingProfilesInstalled", true, false},
    };
    return keys;
}

// Gives the value as the text sent to the central system. The keys tested first are answered from
// constants and never looked up in the configuration. None is returned when the parameter is null,
// and the caller then leaves the "value" field unset.
std::optional<std::string> ReceivedOcppMessageHandlers::configurationValueText(
    std::string_view key) const {
    if (key == "SupportedFeatureProfiles") return std::string(SUPPORTED_FEATURE_PROFILES);
    if (key == "LocalAuthListMaxLength" || key == "SendLocalListMaxLength")
        return std::to_string(LOCAL_LIST_MAX_LENGTH);
    const Json value = ocpp_.ocppConfiguration().defaultParameter(key);
    if (value.is_null()) return std::nullopt;
    if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
    // Returned as it is: a JSON dump would put quotes around the text.
    if (value.is_string()) return value.get<std::string>();
    return framework::valueText(value);
}

// Answers either the whole table or just the names asked for, in the order asked. A name asked for
// twice is answered twice, since nothing removes duplicates.
framework::Deferred ReceivedOcppMessageHandlers::receiveGetConfiguration(MessagePtr request) {
    calls.emplace_back("receiveGetConfiguration");
    auto response = std::make_shared<GetConfigurationResponse>();
    const auto addKey = [&](const ConfigurationKeyInfo& info) {
        auto entry = std::make_unique<GetConfigurationResponse::ConfigurationKey>();
        entry->field("key") = std::string(info.key);
        entry->field("readonly") = info.readonly;
        // A key without a value is listed with an empty one.
        if (const auto value = configurationValueText(info.key)) entry->field("value") = *value;
        response->field("configurationKey").append(Value(std::move(entry)));
    };
    // The asked names as received: a list of texts.
    const Json asked = request->field("key").toJson();
    // std::all_of is true for an empty array, so an absent key field, [] and [null] all ask for
    // the full list.
    const bool all = !asked.is_array() ||
                     std::all_of(asked.begin(), asked.end(), [](const Json& k) { return k.is_null(); });
    if (all) {
        for (const ConfigurationKeyInfo& info : configurationKeys()) addKey(info);
        return answer(response);
    }
    for (const Json& name : asked) {
        if (name.is_null()) continue;
        // A name that arrived as another JSON type, such as a number, is turned into text so that
        // it can be looked up and reported as unknown.
        const std::string key = name.is_string() ? name.get<std::string>() : framework::valueText(name);
        const auto& keys = configurationKeys();
        const auto it = std::find_if(keys.begin(), keys.end(), [&](const ConfigurationKeyInfo& k) {
            return k.key == key;
        });
        // The authorization key is write-only: it is never listed, not even by name.
        if (it == keys.end() || key == AUTHORIZATION_KEY) {
            // The lookup used the full name; only the echo is cut, so a name of 60 characters
            // comes back as its first 50.
            response->field("unknownKey").append(Value(Json(key.substr(0, 50))));
        } else {
            addKey(*it);
        }
    }
    return answer(response);
}

// Returns an empty text when the value is valid, and only then sets `converted`, to the JSON value
// of the key's type. Otherwise it returns the reason, which the caller logs, and `converted` is
// left untouched.
std::string ReceivedOcppMessageHandlers::validateConfigurationValue(std::string_view key,
                                                                    const std::string& value,
                                                                    Json& converted) const {
    // The expected type comes from the configuration schema. A key without attributes, or whose
    // type is not given as text, is treated as a string and so gets only the length and measurand
    // checks.
    const Json* attributes =
        config_.schema().attributes(OCPPConfiguration::configurationKey(key));
    const std::string type =
        attributes != nullptr && attributes->contains("type") && (*attributes)["type"].is_string()
            ? (*attributes)["type"].get<std::string>()
            : std::string("string");
    if (type == "bool") {
        std::string lower = value;
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        // Letter case does not matter, so "True" is accepted, but "1" and "yes" are not.
        if (lower != "true" && lower != "false") return "not a boolean";
        converted = lower == "true";
        return {};
    }
    if (type == "int") {
        // Nine digits give at most 999999999, so std::stoll cannot overflow, and with digits only
        // and at least one of them it cannot throw either. Signs and blanks are refused: "-5" and
        // " 5" fail, while "007" is stored as 7.
        if (value.empty() || value.size() > 9 ||
            !std::all_of(value.begin(), value.end(),
                         [](unsigned char c) { return std::isdigit(c) != 0; }))
            return "not a whole number of 0 or more";
        converted = std::stoll(value);
        return {};
    }
    // The limit comes before the measurand check, which therefore scans 500 characters at most.
    if (value.size() > 500) return "too long";
    if (isMeasurandList(key)) {
        if (const auto unknown = unknownMeasurand(value))
            return fmt::format("'{}' is no measurand of this charger",
                               std::string_view(*unknown).substr(0, 50));
    }
    converted = value;
    return {};
}

// The order of the steps matters: the authorization key is handled first because the table does
// not list it, then come the checks for an unknown key, a read-only key and an invalid value. Only
// a value that passed them all is stored, and components are told of it after that.
framework::Deferred ReceivedOcppMessageHandlers::receiveChangeConfiguration(MessagePtr request) {
    calls.emplace_back("receiveChangeConfiguration");
    const Value& keyField = request->field("key");
    const Value& valueField = request->field("value");
    const std::string key = keyField.isText() ? std::string(keyField.text()) : std::string();
    const std::string value = valueField.isText() ? std::string(valueField.text()) : std::string();
    auto response = std::make_shared<ChangeConfigurationResponse>();
    const auto status = [&](std::string_view s) {
        response->field("status") = std::string(s);
        return answer(response);
    };

    if (key == AUTHORIZATION_KEY) {
        // 16 to 20 bytes; hexadecimal: two digits a byte. The value is never logged.
        const bool hex = ocpp_.ocppConfiguration().keyInterpretation() == "hexadecimal";
        // Two digits make a byte, so 32 to 40 digits are 16 to 20 bytes. An odd count such as 33
        // would leave half a byte and is refused.
        const bool valid = hex ? (value.size() >= 32 && value.size() <= 40 &&
                                  value.size() % 2 == 0 && isHexText(value))
                               : (value.size() >= 16 && value.size() <= 20);
        if (!valid) {
            // Names the expected form only, so that neither the refused value nor its length gets
            // into the log.
            ocpp_.logger().warning("!!! ChangeConfiguration: new AuthorizationKey refused (" +
                                   std::string(hex ? "32 to 40 hexadecimal digits"
                                                   : "16 to 20 characters") +
                                   " expected)");
            return status(ChangeConfigurationResponse::STATUS_REJECTED);
        }
        ocpp_.ocppConfiguration().setOCPPConfigEntry(std::string(AUTHORIZATION_KEY), Json(value));
        ocpp_.logger().info("*** ChangeConfiguration: new AuthorizationKey stored");
        // The new credentials reconnect the link: only once the answer has left, so it is not
        // cut off with the old connection.
        afterAnswer([this] {
            // Cancelling the earlier timer lets a second key change that comes before the delay is
            // over restart the wait, so the link reconnects once for both.
            credentialsTimer_.cancel();
            credentialsTimer_ = loop().callLater(
                NEW_CREDENTIALS_DELAY, [this, alive = std::weak_ptr<bool>(alive_)] {
                    // The timer can fire after this object is gone. The weak pointer then no
                    // longer locks, and `this` is not touched; the connection is tested too
                    // because it may not exist at that moment.
                    if (alive.lock() && ocpp_.ocppCSConnection)
                        ocpp_.ocppCSConnection->applyNewBasicAuthParameter();
                });
        });
        return status(ChangeConfigurationResponse::STATUS_ACCEPTED);
    }

    const auto& keys = configurationKeys();
    const auto it = std::find_if(keys.begin(), keys.end(),
                                 [&](const ConfigurationKeyInfo& k) { return k.key == key; });
    if (it == keys.end()) {
        framework::logInfo(ocpp_.logger(), "!!! ChangeConfiguration: unknown key '{}'",
                           framework::OutsideLog::peerText(key, 50));
        return status(ChangeConfigurationResponse::STATUS_NOT_SUPPORTED);
    }
    if (it->readonly) {
        framework::logInfo(ocpp_.logger(), "!!! ChangeConfiguration: '{}' is read-only",
                           framework::OutsideLog::peerText(key, 50));
        return status(ChangeConfigurationResponse::STATUS_REJECTED);
    }
    Json converted;
    const std::string why = validateConfigurationValue(key, value, converted);
    if (!why.empty()) {
        framework::logInfo(ocpp_.logger(), "!!! ChangeConfiguration: value for '{}' refused: {}",
                           key, why);
        return status(ChangeConfigurationResponse::STATUS_REJECTED);
    }
    // This key returns before setOCPPConfigEntry is reached. Zero passes the whole-number check in
    // validateConfigurationValue, so it has to be refused here.
    if (key == "HeartbeatInterval") {
        // The heartbeat takes the new interval and stores it.
        if (converted.get<long long>() <= 0) return status(ChangeConfigurationResponse::STATUS_REJECTED);
        // Runs after this method has returned, so `converted` is captured by value. The protocol
        // object is tested at that later time, not now.
        afterAnswer([this, converted] {
            if (ocpp_.ocpProtocol) ocpp_.ocpProtocol->updateHeartbeat(true, false, converted);
        });
        framework::logInfo(ocpp_.logger(), "*** ChangeConfiguration: {} = {}", key,
                           framework::OutsideLog::peerText(value, 200));
        return status(ChangeConfigurationResponse::STATUS_ACCEPTED);
    }
    // A ConfigError from the store is answered as rejected, and since the calls below have not run
    // yet, no component has acted on the refused value.
    try {
        ocpp_.ocppConfiguration().setOCPPConfigEntry(key, converted);
    } catch (const framework::ConfigError& e) {
        framework::logInfo(ocpp_.logger(), "!!! ChangeConfiguration: value for '{}' refused: {}",
                           key, e.what());
        return status(ChangeConfigurationResponse::STATUS_REJECTED);
    }
    framework::logInfo(ocpp_.logger(), "*** ChangeConfiguration: {} = {}", key,
                           framework::OutsideLog::peerText(value, 200));
    // The components are told only once the new value is stored. get<bool>() needs the JSON
    // boolean that validateConfigurationValue makes for a key of type "bool"; a string would make
    // it throw. A component that does not exist is skipped.
    if (key == "LocalAuthListEnabled" && ocpp_.localList)
        ocpp_.localList->changeStatus(converted.get<bool>());
    if (key == "AuthorizationCacheEnabled" && ocpp_.authCache)
        ocpp_.authCache->changeStatus(converted.get<bool>());
    if (key == "MaxEnergyOnInvalidId") ocpp_.maxEnergyOnInvalidIdChanged();
    // The value is stored in both cases. In the table only WebSocketPingInterval is marked for a
    // reboot, so it alone gets that status.
    return status(it->rebootRequired ? ChangeConfigurationResponse::STATUS_REBOOT_REQUIRED
                                     : ChangeConfigurationResponse::STATUS_ACCEPTED);
}

framework::Deferred ReceivedOcppMessageHandlers::receiveClearCache(MessagePtr) {
    calls.emplace_back("receiveClearCache");
    auto response = std::make_shared<ClearCacheResponse>();
    // Accepted only when the emptied cache is stored: the next start finds what was answered.
    const bool enabled = ocpp_.authCache && ocpp_.authCache->enabled();
    // clear() is called only on a cache that exists and is enabled. Without one, `cleared` is
    // false and the answer is Rejected with nothing logged, while a clear() that returns false is
    // rejected with a warning.
    const bool cleared = enabled && ocpp_.authCache->clear();
    if (cleared)
        ocpp_.logger().info("*** ClearCache: authorization cache cleared");
    else if (enabled)
        ocpp_.logger().warning("!!! ClearCache: the emptied cache could not be stored");
    response->field("status") = std::string(cleared ? ClearCacheResponse::STATUS_ACCEPTED
                                                    : ClearCacheResponse::STATUS_REJECTED);
    return answer(response);
}

}  // namespace ocpp
