#pragma once
// Heap allocations of the whole program so far: a benchmark that links bench_allocation_counter
// gets global allocation functions that count (malloc underneath).

#include <cstdint>

namespace benchsupport {

std::uint64_t allocationCount();

}  // namespace benchsupport
