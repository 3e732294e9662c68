#pragma once
// Client to hub: the client announces itself and the services it provides. `capabilityData`
// maps each service id to the field map of the service's record for the client's role
// (PowerConsumerData, SwitchOutputData or PowerUnitData).
//
//   BootNotification boot{.clientId = "0042-PS0", .role = ClientRole::POWER_STACK,
//                         .capabilityData = toCapabilityData(units)};

#include "framework/messaging/Record.hpp"
#include "framework/util/OrderedMap.hpp"
#include "tarn/data/EnumText.hpp"
#include "tarn/dravon/ClientRole.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <string_view>

namespace tarn {

using CapabilityData = framework::OrderedMap<std::string, nlohmann::ordered_json>;

struct BootNotification {
    static constexpr std::array<std::string_view, 3> REQUIRED_FIELDS{"clientId", "role",
                                                                     "capabilityData"};

    std::string clientId = {};
    // A role that names no member is kept as its text (such a client stores no records).
    EnumText<ClientRole> role = ClientRole::CONSUMER;
    CapabilityData capabilityData = {};
};
FW_RECORD(BootNotification, (), (clientId, role, capabilityData));

// The field maps of a map of service records, keyed as the map is.
template <class Map>
CapabilityData toCapabilityData(const Map& records) {
    CapabilityData out;
    for (const auto& [serviceId, record] : records)
        out.insert_or_assign(serviceId, framework::toFieldMap(record));
    return out;
}

}  // namespace tarn
