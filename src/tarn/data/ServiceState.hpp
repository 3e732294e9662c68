#pragma once
// The state of a service (a power unit, a DC output, a plug) towards the control hub, as the
// distributed resources protocol carries it.

#include <boost/describe/enum.hpp>

namespace tarn {

enum class ServiceState { BOOT, READY, UNAVAILABLE, FAULT, RECONNECT };
BOOST_DESCRIBE_ENUM(ServiceState, BOOT, READY, UNAVAILABLE, FAULT, RECONNECT)

}  // namespace tarn
