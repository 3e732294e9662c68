#pragma once
// The kind of power a consumer draws.

#include <boost/describe/enum.hpp>

namespace tarn {

enum class PowerType { AC, DC };
BOOST_DESCRIBE_ENUM(PowerType, AC, DC)

}  // namespace tarn
