#pragma once
// Builds the address of a session's charging-session detail page: the base URL followed by the
// pattern, in which "{chargeBoxIdentity}", "{sessionId}" and "{transactionId}" are replaced.

#include "domain/Session.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace framework {
class Config;
}

namespace cpc {

class ChargeSessionUrlGenerator {
  public:
    static inline const std::string ENABLED_JSON_PATH = "Dispenser/ChargeSessionUrl/Enable";
    static inline const std::string BASE_URL_JSON_PATH = "Dispenser/ChargeSessionUrl/BaseUrl";
    static inline const std::string PATTERN_JSON_PATH = "Dispenser/ChargeSessionUrl/Pattern";
    static inline const std::string CHARGE_BOX_IDENTITY_JSON_PATH =
        "OCPP/ConnectionParameters/ChargeBoxIdentity";

    // The values are taken as read from the configuration (a value that is not text counts as
    // empty).
    ChargeSessionUrlGenerator(const nlohmann::ordered_json& baseUrl,
                              const nlohmann::ordered_json& pattern,
                              const nlohmann::ordered_json& chargeBoxIdentity);

    // The charge box identity of the OCPP configuration.
    static nlohmann::ordered_json chargeBoxIdentity(const framework::Config& config);

    std::string generateUrl(const domain::Session& session) const;

  private:
    std::string baseUrl_;
    std::string pattern_;
    std::string chargeBoxIdentity_;
};

}  // namespace cpc
