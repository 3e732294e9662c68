/*
 * Copies per-message settings out of the configuration, and separately forwards lookups to one
 * replaceable process-wide function; both lookups answer an empty object when they have nothing.
 */
#include "ocpp/ocpp16/controller/DtmConfigLoader.hpp"

#include "framework/config/ConfigBase.hpp"

namespace ocpp {

namespace {

// A function-local static is built at first use, so a provider can be set even during static
// initialization.
DataTransferDefaults::Provider& provider() {
    static DataTransferDefaults::Provider current;
    return current;
}

}  // namespace

void DtmConfigLoader::loadDefaultDtmSettings(const std::vector<std::string>& messageIds) {
    for (const auto& id : messageIds) {
        nlohmann::ordered_json value = config_.getValue(std::string(SECTION) + id);
        settings_[id] = value.is_object() ? std::move(value) : nlohmann::ordered_json::object();
    }
}

nlohmann::ordered_json DtmConfigLoader::getDefaultDtmSettings(const std::string& messageId) const {
    const auto it = settings_.find(messageId);
    return it == settings_.end() ? nlohmann::ordered_json::object() : it->second;
}

void DataTransferDefaults::setProvider(Provider p) { provider() = std::move(p); }

nlohmann::ordered_json DataTransferDefaults::getDefaultDtmSettings(const std::string& messageId) {
    const auto& p = provider();
    // Calling an empty std::function would throw, so an unset or cleared provider is tested first.
    return p ? p(messageId) : nlohmann::ordered_json::object();
}

}  // namespace ocpp
