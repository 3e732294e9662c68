#pragma once
// The kinds of charger processes that send a heartbeat to the remote log server.

#include <boost/describe/enum.hpp>

namespace utils {

enum class SystemType { CHARGEBOX_CONTROL, POWER_SINK_CONTROL, METER_CONTROL };
BOOST_DESCRIBE_ENUM(SystemType, CHARGEBOX_CONTROL, POWER_SINK_CONTROL, METER_CONTROL)

}  // namespace utils
