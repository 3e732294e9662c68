#pragma once
// The generic state reported back for a power profile. On the hub link a member travels as its
// own name.

#include <boost/describe/enum.hpp>

namespace tarn {

enum class PowerProfileResponseCode { OK, REQUEST_INVALID, ERROR, ALREADY_CLEARED };
BOOST_DESCRIBE_ENUM(PowerProfileResponseCode, OK, REQUEST_INVALID, ERROR, ALREADY_CLEARED)

}  // namespace tarn
