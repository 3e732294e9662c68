#include "vehiclestack/V2GClock.hpp"

#include <chrono>

namespace {

int64_t systemSeconds() {
  // 64-bit seconds: time_t is 32 bits on the board.
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

V2GClockFunction gClock = systemSeconds;

}  // namespace

void SetV2GClock(V2GClockFunction clock) { gClock = clock ? clock : systemSeconds; }

int64_t V2GNow() { return gClock(); }
