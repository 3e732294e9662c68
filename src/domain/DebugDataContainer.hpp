#pragma once
// Debug data shared by the components of the auxiliary process: probes the service interface's
// debug page asks. Owned by the process root; a probe is empty until its owner sets it.

#include <functional>

namespace domain {

struct DebugDataContainer {
    // Whether the backend can authorize now (set by the OCPP controller).
    std::function<bool()> checkOCPPBackendAvailability;
};

}  // namespace domain
