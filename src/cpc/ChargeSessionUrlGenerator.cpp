#include "cpc/ChargeSessionUrlGenerator.hpp"

#include "framework/config/Config.hpp"

namespace cpc {

namespace {

std::string textOf(const nlohmann::ordered_json& value) {
    return value.is_string() ? value.get<std::string>() : std::string();
}

void replaceAll(std::string& text, std::string_view placeholder, const std::string& value) {
    for (auto pos = text.find(placeholder); pos != std::string::npos;
         pos = text.find(placeholder, pos + value.size()))
        text.replace(pos, placeholder.size(), value);
}

}  // namespace

ChargeSessionUrlGenerator::ChargeSessionUrlGenerator(
    const nlohmann::ordered_json& baseUrl, const nlohmann::ordered_json& pattern,
    const nlohmann::ordered_json& chargeBoxIdentity)
    : baseUrl_(textOf(baseUrl)),
      pattern_(textOf(pattern)),
      chargeBoxIdentity_(textOf(chargeBoxIdentity)) {}

nlohmann::ordered_json ChargeSessionUrlGenerator::chargeBoxIdentity(
    const framework::Config& config) {
    return config.getValue(CHARGE_BOX_IDENTITY_JSON_PATH);
}

std::string ChargeSessionUrlGenerator::generateUrl(const domain::Session& session) const {
    std::string path = pattern_;
    replaceAll(path, "{chargeBoxIdentity}", chargeBoxIdentity_);
    replaceAll(path, "{sessionId}", session.sessionId);
    replaceAll(path, "{transactionId}",
               session.transactionId ? std::to_string(*session.transactionId) : std::string());
    return baseUrl_ + path;
}

}  // namespace cpc
