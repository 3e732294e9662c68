/*
 * Asks the kernel for its clock state and reduces it to a yes or no; a failed query counts as not
 * synchronised. The query is kept apart from the arithmetic, so the decision can run on plain
 * numbers.
 */
#include "framework/util/SystemTimeStatus.hpp"

#include "framework/util/RunningTime.hpp"

#include <sys/timex.h>

namespace framework {

double KernelTimeStatus::runningTime() {
    return RunningTime::getTime();
}

bool KernelTimeStatus::isSystemTimeSynchronized(double maxAgeSeconds) {
    timex tx{};
    tx.modes = 0;  // read only
    const int state = adjtimex(&tx);
    if (state < 0) return false;
    const bool unsynchronized = state == TIME_ERROR || (tx.status & STA_UNSYNC) != 0;
    return synchronizedFrom(unsynchronized, static_cast<long>(tx.maxerror), maxAgeSeconds);
}

bool KernelTimeStatus::synchronizedFrom(bool unsynchronized, long maxErrorUs,
                                        double maxAgeSeconds) {
    if (unsynchronized || maxAgeSeconds < 0) return false;
    // With maxAgeSeconds 60 the bound is 100000 + 60 * 500 = 130000 us; a larger reported error
    // means too old a correction.
    const double allowed = CORRECTION_ERROR_US + maxAgeSeconds * MAX_ERROR_GROWTH_US_PER_S;
    return static_cast<double>(maxErrorUs) <= allowed;
}

std::shared_ptr<SystemTimeStatus> KernelTimeStatus::shared() {
    static const std::shared_ptr<SystemTimeStatus> instance = std::make_shared<KernelTimeStatus>();
    return instance;
}

}  // namespace framework
