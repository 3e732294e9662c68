#pragma once
// Giving back the memory that only a process's start-up used, once it runs.
//
// Start-up runs much code once (the configuration migration, the construction of every
// component, the first connections): its pages stay mapped, and counted in the process's
// resident set, long after. releaseStartUpMemory() unmaps the pages of every read-only file
// mapping that the process never wrote (code, constant data: the executable's and the
// libraries'), so that only the pages still in use come back, on their next use and from the
// page cache, and gives the heap's free pages back to the system.

namespace framework {

// Seconds after a process's root is built: by then its connections and their first exchanges
// have run too.
inline constexpr double START_UP_MEMORY_RELEASE_DELAY = 20.0;

// Safe at any time on any thread: a page that is still in use faults back in unchanged.
void releaseStartUpMemory() noexcept;

}  // namespace framework
