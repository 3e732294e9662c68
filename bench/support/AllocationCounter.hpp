#pragma once
// Heap allocations of the calling thread so far: a benchmark that links bench_allocation_counter
// gets global allocation functions that count (malloc underneath).

#include <cstdint>

namespace benchsupport {

std::uint64_t allocationCount();
// Bytes of the heap blocks allocated through operator new and not yet freed on this thread while
// a ByteCounting was alive (usable sizes, without the allocator's own header of each block).
std::int64_t liveHeapBytes();

// Block sizes are tracked while one lives (a block freed later while none lives is not
// subtracted); allocations are counted always.
class ByteCounting {
  public:
    ByteCounting() noexcept;
    ~ByteCounting();
    ByteCounting(const ByteCounting&) = delete;
    ByteCounting& operator=(const ByteCounting&) = delete;

  private:
    bool previous_;
};

}  // namespace benchsupport
