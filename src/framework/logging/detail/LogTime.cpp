#include "framework/logging/detail/LogTime.hpp"

#include <cstdio>
#include <ctime>

namespace framework::detail {
double steadySeconds() {
    static const auto start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void appendWallTime(std::string& out, std::chrono::system_clock::time_point time, char separator) {
    using namespace std::chrono;
    const auto sinceEpoch = time.time_since_epoch();
    auto seconds = duration_cast<std::chrono::seconds>(sinceEpoch);
    auto millis = duration_cast<milliseconds>(sinceEpoch - seconds).count();
    if (millis < 0) {
        millis += 1000;
        seconds -= std::chrono::seconds(1);
    }
    // localtime_r is not free: keep the text of the last second seen on this thread.
    thread_local std::time_t cachedSecond = -1;
    thread_local std::tm cachedTm{};
    const std::time_t t = static_cast<std::time_t>(seconds.count());
    if (t != cachedSecond) {
        localtime_r(&t, &cachedTm);
        cachedSecond = t;
    }
    char buffer[40];
    const int n = std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d%c%02d:%02d:%02d.%03d",
                                cachedTm.tm_year + 1900, cachedTm.tm_mon + 1, cachedTm.tm_mday,
                                separator, cachedTm.tm_hour, cachedTm.tm_min, cachedTm.tm_sec,
                                static_cast<int>(millis));
    if (n > 0) out.append(buffer, static_cast<std::size_t>(n));
}

}  // namespace framework::detail
