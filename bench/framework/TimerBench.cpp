// Timer dispatch: scheduling and firing one-shot calls, periodic task ticks and coroutine
// sleeps, on a virtual loop (pure dispatch cost) and on a real loop (including the wake-up).

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/taskmanagement/TaskManager.hpp"

#include <benchmark/benchmark.h>

#include <vector>

namespace asio = boost::asio;
using framework::Loop;

// Schedules N calls at spread-out times and fires them all.
static void BM_VirtualCallLaterFire(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    Loop loop(Loop::Mode::Virtual);
    int fired = 0;
    for (auto _ : state) {
        for (int i = 0; i < n; ++i) loop.callLater(0.001 * (i % 97), [&fired] { ++fired; });
        loop.advance(1.0);
    }
    benchmark::DoNotOptimize(fired);
    state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_VirtualCallLaterFire)->Arg(16)->Arg(1024);

// Schedule and cancel, as watchdogs do on every reset.
static void BM_VirtualCallLaterCancel(benchmark::State& state) {
    Loop loop(Loop::Mode::Virtual);
    std::vector<framework::DelayedCall> pending;
    for (int i = 0; i < 256; ++i) pending.push_back(loop.callLater(10.0 + i, [] {}));
    for (auto _ : state) {
        auto call = loop.callLater(5.0, [] {});
        call.cancel();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VirtualCallLaterCancel);

// One tick of a 0.1 s periodic task (the power stack's control loop rate).
static void BM_VirtualPeriodicTaskTick(benchmark::State& state) {
    Loop loop(Loop::Mode::Virtual);
    framework::TaskManager tm(loop, "Bench");
    int ticks = 0;
    tm.registerTask("Bench-Periodic", [&ticks] { ++ticks; }, {.interval = 0.1});
    loop.runReady();
    for (auto _ : state) loop.advance(0.1);
    state.SetItemsProcessed(ticks);
}
BENCHMARK(BM_VirtualPeriodicTaskTick);

// A coroutine that sleeps in a loop: one resume per iteration.
static void BM_VirtualCoroutineSleep(benchmark::State& state) {
    Loop loop(Loop::Mode::Virtual);
    int wakes = 0;
    auto t = framework::Task::create(loop, [](Loop& l, int& w) -> asio::awaitable<void> {
        for (;;) {
            co_await l.sleep(0.05);
            ++w;
        }
    }(loop, wakes));
    loop.runReady();
    for (auto _ : state) loop.advance(0.05);
    state.SetItemsProcessed(wakes);
    t->cancel();
    loop.runReady();
}
BENCHMARK(BM_VirtualCoroutineSleep);

// Real loop: a zero-delay call fired through the steady timer and the io_context.
static void BM_RealCallLaterZeroDelay(benchmark::State& state) {
    Loop loop;
    for (auto _ : state) {
        bool fired = false;
        loop.callLater(0.0, [&fired] { fired = true; });
        loop.runUntil([&fired] { return fired; }, 1.0);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RealCallLaterZeroDelay);

BENCHMARK_MAIN();
