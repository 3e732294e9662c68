#pragma once
// Router records that limit what the device may draw from the grid. Any process may send them;
// the control process forwards each to the control hub's grid power limiter over its hub link.

#include "framework/messaging/Record.hpp"

#include <optional>
#include <string>

namespace domain {

// A limit on the power the whole device may draw (W), e.g. from the backend's smart charging
// or an energy manager; `source` names the sender.
struct PowerLimitMsg {
    double powerLimit = 0.0;
    std::string source = {};
};
FW_RECORD(PowerLimitMsg, (), (powerLimit, source));

// The grid current measured at the site's connection point (A per phase), from a remote meter,
// and when it was measured (seconds since the epoch; none: the control process sets the time it
// received it before it queues it for the hub).
struct RemoteGridCurrent {
    double currentL1 = 0.0;
    double currentL2 = 0.0;
    double currentL3 = 0.0;
    std::optional<double> measuredAt = std::nullopt;
};
FW_RECORD(RemoteGridCurrent, (), (currentL1, currentL2, currentL3, measuredAt));

// The grid operator's ripple control receiver: the share of the device's power still allowed
// (percent; 100 when no stage is active).
struct RippleControlMsg {
    int allowedPowerPercent = 100;
    bool active = false;
};
FW_RECORD(RippleControlMsg, (), (allowedPowerPercent, active));

// The limit on one plug's power (W) from the charging profiles in force; none: no limit (a
// negative limit holds the plug at 0 W). The plug's power consumer keeps what it asks of the hub
// and of the stack within it.
struct PlugPowerLimitMsg {
    std::string plugName = {};
    std::optional<double> powerLimit = std::nullopt;
    std::string source = {};
};
FW_RECORD(PlugPowerLimitMsg, (), (plugName, powerLimit, source));

}  // namespace domain
