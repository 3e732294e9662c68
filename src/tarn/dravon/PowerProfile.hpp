#pragma once
// One consumer's power profile as the power profile manager keeps it, changed in place.
//
// The field order is the column order of the manager's data log ("PowerProfileData"): a field
// added here shows in its header and lines by itself.

#include "domain/Range.hpp"
#include "framework/messaging/Record.hpp"
#include "framework/util/OrderedMap.hpp"
#include "tarn/data/PowerProfileSourceResponse.hpp"
#include "tarn/data/PowerProfileSwitchResponse.hpp"
#include "tarn/dravon/PowerType.hpp"

#include <boost/describe/enum.hpp>

#include <optional>
#include <string>
#include <vector>

namespace tarn {

enum class ProfileStatus { INITIALIZING, ACTIVE, SHUTDOWN };
BOOST_DESCRIBE_ENUM(ProfileStatus, INITIALIZING, ACTIVE, SHUTDOWN)

struct PowerProfile {
    using DcOutMap = framework::OrderedMap<std::string, std::optional<std::string>>;

    std::string id = {};
    std::string consumerId = {};
    PowerType consumerType = PowerType::DC;
    domain::Range requestCurrentRange = {0.0, 0.0};                   // A
    std::optional<domain::Range> requestVoltageRange = std::nullopt;  // V
    domain::Range requestPowerRange = {0.0, 0.0};                     // W
    domain::Range assignedGridPowerRange = {0.0, 0.0};                // W
    // In assignment order: the first gives the power-flow server, the last is released first.
    std::vector<std::string> assignedPowerUnits = {};
    // Wanted while another profile still holds them.
    std::vector<std::string> reservedPowerUnits = {};
    // DC output -> the output it is routed via (empty: last on its route).
    DcOutMap assignedDCOuts = {};
    // Present on their stacks and routed to the consumer.
    std::vector<std::string> presentPowerUnits = {};
    // As the switch matrix reports them.
    DcOutMap presentDCOuts = {};
    // Power stack client id -> its share of the profile's current and power.
    framework::OrderedMap<std::string, double> assignedSetPoints = {};
    domain::Range assignedPowerRange = {0.0, 0.0};    // W
    domain::Range assignedCurrentRange = {0.0, 0.0};  // A
    domain::Range assignedVoltageRange = {0.0, 0.0};  // V
    double assignedMinCurrentSetpoint = 0.0;  // A
    domain::Range presentPowerRange = {0.0, 0.0};     // W
    domain::Range presentCurrentRange = {0.0, 0.0};   // A
    domain::Range presentVoltageRange = {0.0, 0.0};   // V
    domain::Range hardwareLimitedPowerRange = {0.0, 0.0};    // W
    domain::Range hardwareLimitedCurrentRange = {0.0, 0.0};  // A
    domain::Range hardwareLimitedVoltageRange = {0.0, 0.0};  // V
    // Host of the first assigned unit's power stack.
    std::optional<std::string> powerFlowServerAddress = std::nullopt;
    ProfileStatus profileStatus = ProfileStatus::INITIALIZING;
    // Client id -> its last accepted answer; an entry exists from the client's first request on.
    framework::OrderedMap<std::string, std::optional<PowerProfileSourceResponse>>
        lastPowerProfileSourceResponses = {};
    framework::OrderedMap<std::string, std::optional<PowerProfileSwitchResponse>>
        lastPowerProfileSwitchResponses = {};
};
FW_RECORD(PowerProfile, (),
          (id, consumerId, consumerType, requestCurrentRange, requestVoltageRange,
           requestPowerRange, assignedGridPowerRange, assignedPowerUnits, reservedPowerUnits,
           assignedDCOuts, presentPowerUnits, presentDCOuts, assignedSetPoints, assignedPowerRange,
           assignedCurrentRange, assignedVoltageRange, assignedMinCurrentSetpoint,
           presentPowerRange, presentCurrentRange, presentVoltageRange, hardwareLimitedPowerRange,
           hardwareLimitedCurrentRange, hardwareLimitedVoltageRange, powerFlowServerAddress,
           profileStatus, lastPowerProfileSourceResponses, lastPowerProfileSwitchResponses));

}  // namespace tarn
