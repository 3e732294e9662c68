#pragma once
// Default settings of the charger's data-transfer messages, from the configuration section
// "OCPP/DTMs/<message id>". DtmConfigLoader reads them once; DataTransferDefaults is the
// process-wide provider the data-transfer records take their defaults from (an empty map
// until a loader is installed).

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace framework {
class ConfigBase;
}

namespace ocpp {

class DtmConfigLoader {
  public:
    static constexpr const char* SECTION = "OCPP/DTMs/";

    explicit DtmConfigLoader(framework::ConfigBase& config) : config_(config) {}

    // Reads the section of each message id; a missing or non-map section gives {}.
    void loadDefaultDtmSettings(const std::vector<std::string>& messageIds);
    // The loaded settings of `messageId`; {} when not loaded.
    nlohmann::ordered_json getDefaultDtmSettings(const std::string& messageId) const;

  private:
    framework::ConfigBase& config_;
    std::map<std::string, nlohmann::ordered_json> settings_;
};

struct DataTransferDefaults {
    using Provider = std::function<nlohmann::ordered_json(const std::string& messageId)>;
    // Replaces the provider for the whole process.
    static void setProvider(Provider provider);
    static nlohmann::ordered_json getDefaultDtmSettings(const std::string& messageId);
};

}  // namespace ocpp
