#pragma once
// The state a power stack reports to the power-flow side. Ordered: a higher member ranks above a
// lower one (SHUTDOWN and RAMPING_UP rank below READY).

#include <boost/describe/enum.hpp>

namespace net {

enum class PowerStackState { SHUTDOWN, RAMPING_UP, READY, GRID_CODE_EXCEPTION };
BOOST_DESCRIBE_ENUM(PowerStackState, SHUTDOWN, RAMPING_UP, READY, GRID_CODE_EXCEPTION)

}  // namespace net
