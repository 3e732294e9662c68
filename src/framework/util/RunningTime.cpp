/*
 * Measures time from a steady clock reading taken during static initialisation, and formats a
 * number of seconds as text.
 */
#include "framework/util/RunningTime.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>

namespace framework {

namespace {
const auto kStart = std::chrono::steady_clock::now();
}

double RunningTime::getTime() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - kStart).count();
}

std::string secondsToHumanReadable(double seconds) {
    // NaN and negative values count as 0; the cap keeps the conversion defined.
    const std::int64_t total = std::isfinite(seconds) && seconds > 0
                                   ? static_cast<std::int64_t>(std::min(seconds, 1e15))
                                   : 0;
    // For 93784 seconds the parts are 1, 2, 3 and 4.
    const std::int64_t parts[] = {total / 86400, total / 3600 % 24, total / 60 % 60, total % 60};
    const char* units[] = {"d", "h", "m", "s"};
    std::string out;
    for (int i = 0; i < 4; ++i) {
        // Only zeros before the first printed unit are skipped, so 3600 gives "1h 0m 0s"; the i <
        // 3 test keeps "0s" for zero.
        if (out.empty() && parts[i] == 0 && i < 3) continue;
        if (!out.empty()) out += ' ';
        out += std::to_string(parts[i]) + units[i];
    }
    return out;
}

}  // namespace framework
