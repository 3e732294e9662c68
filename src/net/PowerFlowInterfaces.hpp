#pragma once
// What the power stack controller uses of its power-flow link: the server that serves the
// consumers' set-point requests per profile, and the client towards the other power stack of a
// two-stack device.

#include "net/PowerStackState.hpp"

#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace net {

// A consumer's latest request for one profile.
struct PowerFlowRequestData {
    double voltageRequest = 0.0;  // V
    double currentRequest = 0.0;  // A; below 0 requests discharge
    bool openLoad = true;         // the consumer's output is not loaded yet
    double maxEvVoltage = 0.0;    // V
};

// Whose requests a profile takes, and within which bounds: a request from another host is no
// request; one beyond the bounds is taken at them.
struct PowerFlowAdmission {
    // The host of the consumer's hub link, or of the stack that forwards its stream; empty: any.
    std::string consumerHost = {};
    double maxVoltage = std::numeric_limits<double>::infinity();  // V
    double maxCurrent = std::numeric_limits<double>::infinity();  // A, either direction
};

class PowerFlowServerInterface {
public:
    virtual ~PowerFlowServerInterface() = default;
    // Starts serving requests for this profile id, from its consumer only.
    virtual void addActivePowerProfile(const std::string& profileId, const PowerFlowAdmission& admission) = 0;
    // Stops serving it; an unknown id is no error.
    virtual void removePowerProfile(const std::string& profileId) = 0;
    // The latest request; 0 V, 0 A, open load before the first one (and for unknown ids).
    virtual PowerFlowRequestData getRequest(const std::string& profileId) const = 0;
    // What goes back to the profile's consumer from now on.
    virtual void updateState(const std::string& profileId, double voltage, double current,
                             PowerStackState status) = 0;
};

class PowerFlowClientInterface {
public:
    virtual ~PowerFlowClientInterface() = default;
    // Streams this profile's requests to the server at host:port every `sendInterval`; a server
    // silent for `timeoutAfter` ends the link and calls the loss handler with the profile id.
    // A running link is replaced.
    virtual void startConnection(std::string profileId, std::string host, std::uint16_t port,
                                 double sendInterval, double timeoutAfter) = 0;
    // True while a started link runs.
    virtual bool communicationActive() const = 0;
    virtual void haltTransmission() = 0;
    virtual void setRequestData(double voltage, double current, bool openLoad) = 0;
    // (voltage, current) last reported by the other stack.
    virtual std::pair<double, double> getPowerOutput() const = 0;
    virtual PowerStackState getStatus() const = 0;
};

}  // namespace net
