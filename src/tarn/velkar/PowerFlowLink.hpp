#pragma once
// What the power stack controller uses of its power-flow link: the server that serves the
// consumers' set-point requests per profile, and the client towards the other power stack of a
// two-stack device.

#include <string>

namespace tarn {

class PowerFlowServerInterface {
public:
    virtual ~PowerFlowServerInterface() = default;
    // Starts serving requests for this profile id.
    virtual void addActivePowerProfile(const std::string& profileId) = 0;
    // Stops serving it; an unknown id is no error.
    virtual void removePowerProfile(const std::string& profileId) = 0;
};

class PowerFlowClientInterface {
public:
    virtual ~PowerFlowClientInterface() = default;
    virtual bool communicationActive() const = 0;
    virtual void haltTransmission() = 0;
};

}  // namespace tarn
