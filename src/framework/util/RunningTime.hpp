#pragma once
// The process's running time and its display text.

#include <string>

namespace framework {

class RunningTime {
  public:
    // Seconds since the process started (monotonic).
    static double getTime();
};

// "3d 4h 5m 6s"; leading zero units are left out ("5m 6s", "0s"). Fractions are cut off;
// negative values count as 0.
std::string secondsToHumanReadable(double seconds);

}  // namespace framework
