#pragma once
// The one wall clock of the stack: seconds since 1970 for DateTimeNow, EVSETimeStamp and
// TMeter. Replaceable, so tests can pin the bytes; nothing else in the stack reads wall time.

#include <cstdint>

using V2GClockFunction = int64_t (*)();

// Null restores the system clock.
void SetV2GClock(V2GClockFunction clock);
int64_t V2GNow();
