#include "sim/plugcontroller/SimPowerConsumer.hpp"

#include "framework/logging/Logger.hpp"
#include "framework/messaging/Record.hpp"
#include "tarn/data/ProtocolRecord.hpp"

#include <exception>

namespace sim {

SimPowerConsumer::SimPowerConsumer(net::DravonWebsocketClientInterface& wsClient,
                                   std::string serviceId, tarn::PowerType consumerType)
    : wsClient_(wsClient), serviceId_(std::move(serviceId)), consumerType_(consumerType) {}

tarn::PowerConsumerData SimPowerConsumer::serviceData() const {
    return tarn::PowerConsumerData{
        .serviceId = serviceId_, .serviceStatus = status_, .consumerType = consumerType_};
}

void SimPowerConsumer::setServiceStatus(const tarn::SetServiceState& state) {
    if (state.serviceId != serviceId_) return;
    status_ = state.status;
    statusChanges_.push_back(state.status);
}

boost::asio::awaitable<void> SimPowerConsumer::onMessage(std::string msgType,
                                                         nlohmann::ordered_json payload,
                                                         bool /*isResponse*/) {
    try {
        if (msgType == framework::recordTypeName<tarn::SetServiceState>()) {
            setServiceStatus(tarn::buildRecord<tarn::SetServiceState>(payload));
        } else if (msgType == framework::recordTypeName<tarn::PowerProfileResponse>()) {
            lastResponse_ = tarn::buildRecord<tarn::PowerProfileResponse>(payload);
        }
    } catch (const std::exception& e) {
        framework::getLogger(POWER_CONSUMER_LOGGER)
            ->error("%s: dropped %s that does not build: %s", serviceId_, msgType, e.what());
    }
    co_return;
}

}  // namespace sim
