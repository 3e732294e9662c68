#pragma once
// Availability changes of a service node towards consumers (ServiceNode::setAvailability).

#include <boost/describe/enum.hpp>

namespace tarn {

enum class ServiceAvailability { AVAILABLE, RESERVED, OCCUPIED, REASSIGN };
BOOST_DESCRIBE_ENUM(ServiceAvailability, AVAILABLE, RESERVED, OCCUPIED, REASSIGN)

}  // namespace tarn
