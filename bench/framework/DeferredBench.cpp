// Deferred chains as the request queue uses them: the heap a waiting Deferred holds with its two
// addBoth entries (the issuer's callback and the queue's outcome link), and the time to build and
// fire a chain of three entries. Heap allocations are counted by replacing the global allocation
// functions of this program.

#include "bench/support/AllocationCounter.hpp"

#include "framework/async/Deferred.hpp"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

using framework::Deferred;
using framework::Failure;

namespace {

struct Owner {
    int seen = 0;
};

// Adds what a queued request's Deferred carries: the issuer's callback ([this, alive]) and the
// queue's outcome link ([weak handler, a handle on the shared request id]), or the same with
// captures of one pointer.
void addQueueEntries(Deferred& d, Owner& owner, const std::shared_ptr<bool>& alive,
                     const std::string& id, bool small) {
    if (small) {
        d.addBoth([o = &owner](std::any v) -> std::any {
            ++o->seen;
            return v;
        });
        d.addBoth([o = &owner](std::any v) -> std::any {
            ++o->seen;
            return v;
        });
        return;
    }
    d.addBoth([o = &owner, weak = std::weak_ptr<bool>(alive)](std::any v) -> std::any {
        if (auto a = weak.lock(); a && *a) ++o->seen;
        return v;
    });
    d.addBoth([weak = std::weak_ptr<bool>(alive), id = id.data()](std::any v) -> std::any {
        if (!weak.expired() && *id != 0) return {};
        return v;
    });
}

// A callback, an errback and a both entry, each counting its runs in `seen`.
void addThreeEntries(Deferred& d, int& seen) {
    d.addCallback([&seen](std::any v) -> std::any {
        ++seen;
        return v;
    });
    d.addErrback([&seen](const Failure&) -> std::any {
        ++seen;
        return 1;
    });
    d.addBoth([&seen](std::any v) -> std::any {
        ++seen;
        return v;
    });
}

}  // namespace

// Heap bytes held (malloc's view, block headers included) and allocations per waiting Deferred,
// over 10,000 of them. Arg: 1 = captures of one pointer, 0 = the queue's captures.
static void BM_HeldBytesTwoAddBoth(benchmark::State& state) {
    const bool small = state.range(0) == 1;
    constexpr int n = 10000;
    Owner owner;
    auto alive = std::make_shared<bool>(true);
    const std::string id = "0f8e1a2b-3c4d-4e5f-8a9b-0c1d2e3f4a5b";
    for (auto _ : state) {
        std::vector<Deferred> held;
        held.reserve(n);
        const auto before = mallinfo2().uordblks;
        const auto allocations = benchsupport::allocationCount();
        for (int i = 0; i < n; ++i) addQueueEntries(held.emplace_back(), owner, alive, id, small);
        const auto after = mallinfo2().uordblks;
        state.counters["bytes_per_deferred"] = static_cast<double>(after - before) / n;
        state.counters["allocs_per_deferred"] =
            static_cast<double>(benchsupport::allocationCount() - allocations) / n;
        for (auto& d : held) d.callback();
    }
}
BENCHMARK(BM_HeldBytesTwoAddBoth)->Arg(1)->Arg(0)->Iterations(1)->Unit(benchmark::kMillisecond);

// Builds a chain of three entries (callback, errback, both) and fires it with a value, or with a
// failure (arg 1), which skips the callback and is recovered by the errback.
static void BM_FireThreeEntries(benchmark::State& state) {
    const bool failing = state.range(0) == 1;
    const Failure failure(std::runtime_error("no answer"));
    int seen = 0;
    const auto allocations = benchsupport::allocationCount();
    for (auto _ : state) {
        Deferred d;
        addThreeEntries(d, seen);
        if (failing)
            d.errback(failure);
        else
            d.callback(2);
    }
    benchmark::DoNotOptimize(seen);
    state.counters["allocs"] =
        benchmark::Counter(static_cast<double>(benchsupport::allocationCount() - allocations),
                           benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_FireThreeEntries)->Arg(0)->Arg(1);

// Fires a Deferred whose chain already holds its three entries (building them not timed).
static void BM_FireOnlyThreeEntries(benchmark::State& state) {
    constexpr int batch = 1000;
    int seen = 0;
    std::vector<Deferred> ready;
    ready.reserve(batch);
    for (auto _ : state) {
        state.PauseTiming();
        ready.clear();
        for (int i = 0; i < batch; ++i) {
            addThreeEntries(ready.emplace_back(), seen);
        }
        state.ResumeTiming();
        for (auto& d : ready) d.callback(2);
    }
    benchmark::DoNotOptimize(seen);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_FireOnlyThreeEntries);

BENCHMARK_MAIN();
