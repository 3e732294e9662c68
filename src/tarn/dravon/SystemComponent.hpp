#pragma once
// The component of a client that issued a status notification.

#include <boost/describe/enum.hpp>

namespace tarn {

enum class SystemComponent { POWER_MODULE };
BOOST_DESCRIBE_ENUM(SystemComponent, POWER_MODULE)

}  // namespace tarn
