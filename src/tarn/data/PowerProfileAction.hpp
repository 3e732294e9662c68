#pragma once
// The action a power profile request asks for. On the hub link a member travels as its own name.

#include <boost/describe/enum.hpp>

namespace tarn {

enum class PowerProfileAction { CREATE, UPDATE, TERMINATE, TEST };
BOOST_DESCRIBE_ENUM(PowerProfileAction, CREATE, UPDATE, TERMINATE, TEST)

}  // namespace tarn
