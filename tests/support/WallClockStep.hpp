#pragma once
// Sets a virtual loop's wall clock forward (backward: negative) by some seconds while its
// steady clock stays: a clock corrected, or set wrong, under a running process.

#include "framework/async/Loop.hpp"

#include <chrono>

namespace testsupport {

inline void stepWallClock(framework::Loop& loop, double seconds) {
    loop.setVirtualWallTime(loop.wallNow() +
                            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                std::chrono::duration<double>(seconds)));
}

}  // namespace testsupport
