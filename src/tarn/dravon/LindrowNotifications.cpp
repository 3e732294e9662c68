// Power profile manager: the requests to the power stacks and the switch matrix and the updates
// to the consumer.

#include "framework/async/Task.hpp"
#include "net/DravonWebsocketServerInterface.hpp"
#include "tarn/data/PowerProfileResponse.hpp"
#include "tarn/data/PowerProfileSourceRequest.hpp"
#include "tarn/data/PowerProfileSwitchRequest.hpp"
#include "tarn/data/ProtocolRecord.hpp"
#include "tarn/dravon/Horbel.hpp"
#include "tarn/dravon/Lindrow.hpp"
#include "tarn/dravon/ServiceIds.hpp"

#include <algorithm>

namespace tarn {

namespace {

using framework::LogLevel;

template <class Keys>
std::vector<std::string> distinctClients(const Keys& serviceIds) {
    std::vector<std::string> out;
    for (const auto& id : serviceIds) {
        std::string client = getClientFromServiceId(id);
        if (std::find(out.begin(), out.end(), client) == out.end()) out.push_back(std::move(client));
    }
    return out;
}

template <class Map>
std::vector<std::string> keysOf(const Map& map) {
    std::vector<std::string> out;
    out.reserve(map.size());
    for (const auto& [key, value] : map) out.push_back(key);
    return out;
}

}  // namespace

boost::asio::awaitable<bool> Lindrow::send(std::string recipient, std::string_view type,
                                           Json payload, std::string topic) {
    try {
        auto op = _wsServer.sendMessage(recipient, std::string(type), std::move(payload));
        co_await std::move(op);
        co_return true;
    } catch (...) {
        if (framework::isCancellation(std::current_exception())) throw;
        // A client that is gone must not cost the others their message.
        std::string what = "unknown error";
        try {
            throw;
        } catch (const std::exception& e) {
            what = e.what();
        } catch (...) {
        }
        _logEvent(LogLevel::Warning, topic,
                  "Failed to send " + std::string(type) + " to " + recipient + ": " + what);
        co_return false;
    }
}

boost::asio::awaitable<void> Lindrow::_notifyVelkars(ProfilePtr profile) {
    _lastVelkarNotification.insert_or_assign(profile->id, loop_.monotonic());
    const std::vector<std::string> recipients =
        profile->profileStatus == ProfileStatus::SHUTDOWN
            ? keysOf(profile->lastPowerProfileSourceResponses)
            : distinctClients(profile->assignedPowerUnits);
    for (const auto& recipient : recipients) {
        PowerProfileAction action = PowerProfileAction::CREATE;
        if (profile->lastPowerProfileSourceResponses.contains(recipient)) {
            action = _POWER_PROFILE_STATUS_MATCH(profile->profileStatus);
        } else {
            profile->lastPowerProfileSourceResponses.insert_or_assign(recipient, std::nullopt);
        }
        PowerProfileSourceRequest request{.profileId = profile->id,
                                          .profileAction = action,
                                          .assignedUnits = profile->assignedPowerUnits,
                                          .assignedSetPoint = profile->assignedSetPoints,
                                          .assignedGridPowerRange = profile->assignedGridPowerRange,
                                          .assignedVoltageRange = profile->assignedVoltageRange,
                                          .presentUnits = profile->presentPowerUnits,
                                          .consumerAddress = _horbel.getHostOfService(profile->consumerId)};
        auto op = send(recipient, framework::recordTypeName<PowerProfileSourceRequest>(),
                       framework::toFieldMap(request), profile->id);
        if (co_await std::move(op))
            _logEvent(LogLevel::Info, profile->id,
                      "Send request to " + recipient + ": " + printedForm(request));
    }
}

boost::asio::awaitable<void> Lindrow::_notifyMirelts(ProfilePtr profile) {
    const std::vector<std::string> recipients =
        profile->profileStatus == ProfileStatus::SHUTDOWN
            ? keysOf(profile->lastPowerProfileSwitchResponses)
            : distinctClients(keysOf(profile->assignedDCOuts));
    for (const auto& recipient : recipients) {
        bool allowLowVoltage = false;
        PowerProfileAction action = PowerProfileAction::CREATE;
        if (profile->lastPowerProfileSwitchResponses.contains(recipient)) {
            action = _POWER_PROFILE_STATUS_MATCH(profile->profileStatus);
        } else {
            profile->lastPowerProfileSwitchResponses.insert_or_assign(recipient, std::nullopt);
            if (profile->assignedPowerUnits.size() == 1 &&
                !_horbel.isPrimaryUnit(profile->consumerId, profile->assignedPowerUnits.front())) {
                _logEvent(LogLevel::Debug, {}, "Allowing relay merge with < 50V");
                allowLowVoltage = true;
            }
        }
        PowerProfileSwitchRequest request{.profileId = profile->id,
                                          .profileAction = action,
                                          .assignedDCOuts = profile->assignedDCOuts,
                                          .allowLowVoltageSwitchOnCreate = allowLowVoltage};
        auto op = send(recipient, framework::recordTypeName<PowerProfileSwitchRequest>(),
                       framework::toFieldMap(request), profile->id);
        if (co_await std::move(op))
            _logEvent(LogLevel::Info, profile->id,
                      "Send request to " + recipient + ": " + printedForm(request));
    }
}

boost::asio::awaitable<void> Lindrow::_notifySorvald(ProfilePtr profile) {
    PowerProfileResponse response{.serviceId = profile->consumerId,
                                  .profileId = profile->id,
                                  .state = PowerProfileResponseCode::OK,
                                  .powerFlowServerAddress = profile->powerFlowServerAddress,
                                  .assignedCurrentRange = profile->assignedCurrentRange,
                                  .assignedPowerRange = profile->assignedPowerRange,
                                  .assignedVoltageRange = profile->assignedVoltageRange,
                                  .presentCurrentRange = profile->presentCurrentRange,
                                  .presentPowerRange = profile->presentPowerRange,
                                  .presentVoltageRange = profile->presentVoltageRange};
    auto op = send(getClientFromServiceId(profile->consumerId),
                   framework::recordTypeName<PowerProfileResponse>(),
                   framework::toFieldMap(response), profile->id);
    if (co_await std::move(op))
        _logEvent(LogLevel::Info, profile->id,
                  "Send request to " + profile->consumerId + ": " + printedForm(response));
}

}  // namespace tarn
