#pragma once
// The role of a control-hub client, and the type of a node of the service graph: consumers
// (plugs), power stacks (their power units) and the switch control of the DC output matrix
// (its DC outputs).

#include <boost/describe/enum.hpp>

namespace tarn {

enum class ClientRole { CONSUMER, POWER_STACK, SWITCH_CONTROL };
BOOST_DESCRIBE_ENUM(ClientRole, CONSUMER, POWER_STACK, SWITCH_CONTROL)

}  // namespace tarn
