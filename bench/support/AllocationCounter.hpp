#pragma once
// Heap allocations of the whole program so far: a benchmark that links bench_allocation_counter
// gets global allocation functions that count (malloc underneath).

#include <cstdint>

namespace benchsupport {

std::uint64_t allocationCount();
// Bytes of the heap blocks allocated through operator new and not yet freed (usable sizes, without
// the allocator's own header of each block).
std::int64_t liveHeapBytes();

}  // namespace benchsupport
