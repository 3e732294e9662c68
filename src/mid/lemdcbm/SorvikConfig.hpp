#pragma once
// What the auxiliary process hands each billing meter controller, read from the configuration,
// the device serial and the feature flags.

#include "mid/lemdcbm/Sorvik.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace framework {
class ConfigBase;
class LoggerLike;
}  // namespace framework

namespace mid {

struct SorvikSetting {
    std::string evseId;          // the environment's device identifier
    std::string meterAddress;    // the meter's configured IP address
    int meterPort = 80;          // and port
    std::string plugName;
    std::shared_ptr<LemDcbmMeterI> lemMeter;
    // The charger's serial number; none (a serial that is no number): no NTP address.
    std::optional<std::int64_t> deviceSerial = std::nullopt;
    std::shared_ptr<framework::LoggerLike> loggerWarning = nullptr;
};

// "http://" + address + ":" + port.
std::string lemDcbmRestUrl(const std::string& address, int port);

// restUrl from the meter's address; ntpIP the charge box's own address in the internal network
// (PelkIP, role "Controller"; empty without a serial number); autoNtpSync the feature flag ENABLE_LEM_AUTO_NTP_SYNC; cableID
// "Dispenser/Plugs/<plug>/CableID" (none when unset); ocppTimeSyncEnabled false while
// "OCPP/Enable" is false or empty, else "OCPP/ConfigurationParameters/EnableTimeSync";
// eichrechtCompliantOperation "Dispenser/EichrechtCompliantOperation".
SorvikOptions sorvikOptionsFromConfig(const framework::ConfigBase& config, SorvikSetting setting);

}  // namespace mid
