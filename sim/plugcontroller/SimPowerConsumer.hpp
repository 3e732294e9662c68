#pragma once
// The power consumer of one plug on the charge box's control-hub link: its service record for
// the boot notification, the state the hub set for it and the profile responses it received.
// Asking for profiles and streaming power-flow requests come with the charging power path; this
// consumer only answers what the control process's root relies on.

#include "tarn/data/PowerProfileResponse.hpp"
#include "tarn/dravon/PowerConsumerData.hpp"
#include "tarn/dravon/SetServiceState.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {
class DravonWebsocketClientInterface;
}

namespace sim {

class SimPowerConsumer {
public:
    static constexpr std::string_view POWER_CONSUMER_LOGGER = "PowerConsumer";

    // `wsClient` is the charge box's hub client, shared with the other consumers; not owned.
    SimPowerConsumer(net::DravonWebsocketClientInterface& wsClient, std::string serviceId,
                     tarn::PowerType consumerType = tarn::PowerType::DC);

    const std::string& serviceId() const { return serviceId_; }
    tarn::PowerConsumerData serviceData() const;
    tarn::ServiceState serviceStatus() const { return status_; }
    void setServiceStatus(const tarn::SetServiceState& state);

    // A message from the hub addressed to this consumer (PowerProfileResponse, SetServiceState).
    // A payload that does not build its record is logged and dropped.
    boost::asio::awaitable<void> onMessage(std::string msgType, nlohmann::ordered_json payload,
                                           bool isResponse);

    const std::optional<tarn::PowerProfileResponse>& lastResponse() const { return lastResponse_; }
    // Every state set, in order (the simulation's trace).
    const std::vector<tarn::ServiceState>& statusChanges() const { return statusChanges_; }
    net::DravonWebsocketClientInterface& wsClient() { return wsClient_; }

private:
    net::DravonWebsocketClientInterface& wsClient_;
    std::string serviceId_;
    tarn::PowerType consumerType_;
    tarn::ServiceState status_ = tarn::ServiceState::BOOT;
    std::optional<tarn::PowerProfileResponse> lastResponse_;
    std::vector<tarn::ServiceState> statusChanges_;
};

}  // namespace sim
