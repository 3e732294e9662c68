#pragma once
// The kind of power converter a power unit is built of.

#include <boost/describe/enum.hpp>

namespace domain {

enum class PowerUnitType { KAV, KAV_V2G, INFY_BEG };
BOOST_DESCRIBE_ENUM(PowerUnitType, KAV, KAV_V2G, INFY_BEG)

}  // namespace domain
