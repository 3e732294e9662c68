#pragma once
// Debug data shared by the components of the auxiliary process: probes the service interface's
// debug page asks. Owned by the process root; a probe is empty until its owner sets it.

#include <functional>
#include <string>

namespace domain {

struct DebugDataContainer {
    // Whether the backend can authorize now (set by the OCPP controller).
    std::function<bool()> checkOCPPBackendAvailability;
    // Seconds since the process started (set by the process root).
    std::function<double()> uptime;
    // "<plug>=<generic state>" per plug, comma-separated (set by the process root).
    std::function<std::string()> plugStates;
};

}  // namespace domain
