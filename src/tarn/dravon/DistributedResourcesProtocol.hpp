#pragma once
// The distributed resources protocol of the control hub: the type names under which the
// capability manager receives its requests (and sends SetServiceState).

#include "framework/messaging/Record.hpp"
#include "tarn/dravon/BootNotification.hpp"
#include "tarn/dravon/SetServiceState.hpp"
#include "tarn/dravon/StatusNotification.hpp"
#include "tarn/dravon/UpdateServiceCapability.hpp"

#include <array>
#include <string_view>

namespace tarn {

inline constexpr std::array<std::string_view, 4> DISTRIBUTED_RESOURCES_PROTOCOL{
    framework::recordTypeName<BootNotification>(), framework::recordTypeName<StatusNotification>(),
    framework::recordTypeName<UpdateServiceCapability>(),
    framework::recordTypeName<SetServiceState>()};

}  // namespace tarn
