#pragma once
// Debug data shared by the components of the auxiliary process: probes the service interface's
// debug page asks. Owned by the process root; a probe is empty until its owner sets it.

#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <string>

namespace domain {

struct DebugDataContainer {
    // Whether the backend can authorize now (set by the OCPP controller).
    std::function<bool()> checkOCPPBackendAvailability;
    // Seconds since the process started (set by the process root).
    std::function<double()> uptime;
    // "<plug>=<generic state>" per plug, comma-separated (set by the process root).
    std::function<std::string()> plugStates;
    // Debug measurements per plug, by measurand name without dots ("TemperatureConnector"
    // stands for "Temperature.Connector"); the OCPP controller's meter values fall back on them.
    std::map<std::string, std::map<std::string, nlohmann::ordered_json, std::less<>>, std::less<>>
        meterValues;
};

}  // namespace domain
