/*
 * Turns one plug's setting, the shared configuration and a feature flag into the options of a
 * meter controller; the URL helper supplies the meter's REST base.
 */
#include "mid/lemdcbm/SorvikConfig.hpp"

#include "framework/config/ConfigBase.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "framework/util/PelkIP.hpp"
#include "framework/util/Truthiness.hpp"

namespace mid {

std::string lemDcbmRestUrl(const std::string& address, int port) {
    // The address goes in verbatim, so it must carry no scheme or port of its own.
    return "http://" + address + ":" + std::to_string(port);
}

SorvikOptions sorvikOptionsFromConfig(const framework::ConfigBase& config, SorvikSetting setting) {
    SorvikOptions options;
    options.evseId = std::move(setting.evseId);
    options.restUrl = lemDcbmRestUrl(setting.meterAddress, setting.meterPort);
    // Copied, not moved: the CableID path below still needs the name.
    options.plugName = setting.plugName;
    options.lemMeter = std::move(setting.lemMeter);
    if (setting.deviceSerial) options.ntpIP = framework::generateIP(*setting.deviceSerial, "Controller");
    options.autoNtpSync = framework::FeatureFlags::ENABLE_LEM_AUTO_NTP_SYNC();
    const auto cable = config.getValue("Dispenser/Plugs/" + setting.plugName + "/CableID");
    // A value of another type, such as the text "3", leaves cableID at its default.
    if (cable.is_number_integer()) options.cableID = cable.get<int>();
    const bool ocpp = framework::isTruthy(config.getValue("OCPP/Enable"));
    // With OCPP off, the short circuit skips reading EnableTimeSync.
    options.ocppTimeSyncEnabled =
        ocpp && framework::isTruthy(config.getValue("OCPP/ConfigurationParameters/EnableTimeSync"));
    options.eichrechtCompliantOperation =
        framework::isTruthy(config.getValue("Dispenser/EichrechtCompliantOperation"));
    options.loggerWarning = std::move(setting.loggerWarning);
    return options;
}

}  // namespace mid
