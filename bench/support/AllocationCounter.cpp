#include "bench/support/AllocationCounter.hpp"

#include <malloc.h>

#include <cstdlib>
#include <new>

// The counters are plain per-thread integers: an atomic read-modify-write on every allocation and
// release would cost as much as a small allocation itself and show up in the figures measured.
namespace {
thread_local std::uint64_t allocations = 0;
thread_local std::int64_t liveBytes = 0;
thread_local bool countingBytes = false;

void release(void* p) noexcept {
    if (p == nullptr) return;
    if (countingBytes) liveBytes -= static_cast<std::int64_t>(malloc_usable_size(p));
    std::free(p);
}
}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
    ++allocations;
    if (void* p = std::malloc(n ? n : 1)) {
        if (countingBytes) liveBytes += static_cast<std::int64_t>(malloc_usable_size(p));
        return p;
    }
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }

namespace benchsupport {

std::uint64_t allocationCount() {
    return allocations;
}

std::int64_t liveHeapBytes() {
    return liveBytes;
}

ByteCounting::ByteCounting() noexcept : previous_(countingBytes) {
    countingBytes = true;
}

ByteCounting::~ByteCounting() {
    countingBytes = previous_;
}

}  // namespace benchsupport
