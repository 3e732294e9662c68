#include "sim/plugcontroller/SimPlugErrors.hpp"

namespace sim {

bool SimPlugErrors::set(int code, bool persistent) {
    if (!valid(code)) return false;
    word_ |= bit(code);
    if (persistent) persistent_ |= bit(code);
    return true;
}

bool SimPlugErrors::clear(int code) {
    if (!holds(code)) return false;
    word_ &= ~bit(code);
    persistent_ &= ~bit(code);
    return true;
}

}  // namespace sim
