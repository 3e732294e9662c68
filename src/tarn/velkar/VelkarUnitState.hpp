#pragma once
// The states of one power unit, in the order a unit passes them on its way up and down. Only
// IDLE, LINKED and RELEASE may be requested as a target; the others are transitional.

#include <boost/describe/enum.hpp>
#include <boost/describe/enum_to_string.hpp>

#include <string_view>

namespace tarn {

enum class VelkarUnitState {
    IDLE,
    INITIALIZATION,
    WAIT_FOR_LOAD_APPLICATION,
    RAMP_UP,
    LINKED,
    RAMP_DOWN,
    RELEASE
};
BOOST_DESCRIBE_ENUM(VelkarUnitState, IDLE, INITIALIZATION, WAIT_FOR_LOAD_APPLICATION, RAMP_UP,
                    LINKED, RAMP_DOWN, RELEASE)

// The member's name, as it reads in log texts ("LINKED").
inline std::string_view toText(VelkarUnitState state) {
    return boost::describe::enum_to_string(state, "?");
}

}  // namespace tarn
