#pragma once
// How a service enters or leaves a power profile.

#include <boost/describe/enum.hpp>

namespace tarn {

enum class ServiceAssignment { ADD_POWER_UNIT, REMOVE_POWER_UNIT, ADD_DC_OUT, REMOVE_DC_OUT };
BOOST_DESCRIBE_ENUM(ServiceAssignment, ADD_POWER_UNIT, REMOVE_POWER_UNIT, ADD_DC_OUT,
                    REMOVE_DC_OUT)

}  // namespace tarn
