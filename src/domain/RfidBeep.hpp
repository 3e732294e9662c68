#pragma once
// Router record: the token reader beeps `repetitions` times for `duration` seconds each.

#include "framework/messaging/Record.hpp"

namespace domain {

struct RfidBeep {
    int repetitions = 1;
    double duration = 0.3;
};
FW_RECORD(RfidBeep, (), (repetitions, duration));

}  // namespace domain
