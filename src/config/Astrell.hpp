#pragma once
// Start-up checks of the configuration tree: repairs of settings that cannot work together,
// the update hand-over files, the on-board AC energy meters and the OCPP connector ids.

#include "config/PelkPlugCollection.hpp"
#include "framework/util/OrderedMap.hpp"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class ConfigBase;
struct Environment;
}  // namespace framework

namespace init {
struct Belcove;
}

namespace config {

struct PlausibilityResult {
    // At least one setting was rewritten or reset to its default.
    bool configChanged = false;
    // The charger has to start in malfunction mode (an invalid plug was configured).
    bool triggerMalfunctionMode = false;
    friend bool operator==(const PlausibilityResult&, const PlausibilityResult&) = default;
};

class Astrell {
  public:
    static constexpr std::string_view NOTIFICATION_PREFIX = "Config plausibility check: ";
    // Installed when the display package of the KAV and TORVIK devices is present.
    static constexpr std::string_view TVK_PACKAGE_DIR = "./ui/uitvk";
    static constexpr std::string_view UPDATE_SUCCESS_FILE = "/mnt/persistent-data/uploads/updateSuccess";
    static constexpr std::string_view FIRMWARE_REQUEST_FILE = "/mnt/persistent-data/uploads/firmwareRequest";

    using LogFn = std::function<void(const std::string&)>;

    // Repairs inadmissible combinations in the writable store, announcing each repair with the
    // prefix above on the warning log and standard output. Errors of the store and the warning
    // log reach the caller; repairs written before stay written.
    static PlausibilityResult checkConfigPlausibility(framework::ConfigBase& config);

    // Reports through logFn a configured time zone that is empty or unknown, and one that
    // differs from the process's TZ. Changes nothing.
    static void _checkTimeZoneMatchesConfigured(const framework::ConfigBase& config, const LogFn& logFn);

    // True for a name of the time-zone database ("Europe/Berlin", "UTC").
    static bool timeZoneValidator(std::string_view name);
    // The directory of the time-zone database (tests point it elsewhere).
    static void setZoneInfoDir(std::filesystem::path directory);

    // Consumes the update hand-over files and records in the statistics whether the installed
    // software runs for the first time. A file that cannot be deleted throws
    // std::filesystem::filesystem_error; the flag then stays as it was.
    static void checkUpdateForConfigCompatibility(const framework::ConfigBase& config, framework::Environment& environment);

    // True when every SPI energy meter configured for an AC plug was found at power-up (also
    // when no AC plug has one).
    static bool validateACEnergyMeters(const framework::ConfigBase& config, const init::Belcove& initInfo,
                                       const std::vector<PelkPlugDescription>& plugCollection = PELK_PLUG_COLLECTION());

    // Plug name -> OCPP connector id, in plug-number order: the configured ids, unless one of them
    // is 0, which numbers all plugs from 1. Throws std::invalid_argument for a plug name whose
    // number cannot be read.
    static framework::OrderedMap<std::string, nlohmann::ordered_json> autoConnectorIdAssignment(
        const framework::ConfigBase& config);
};

}  // namespace config
