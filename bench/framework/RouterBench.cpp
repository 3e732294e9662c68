// Router send-to-delivery: within one router, between two routers of one process (in-process
// mail office, typed copies) and between two OS processes (mail broker over a Unix socket,
// field maps as JSON frames; measured as a round trip, a record there and its answer back).

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/messaging/MailBroker.hpp"
#include "framework/messaging/MailOffice.hpp"
#include "framework/messaging/Router.hpp"

#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace bench {

// About the size of a plug's state update.
struct PlugUpdateMsg {
    int seq = 0;
    std::string plug = "Plug1";
    double voltage = 812.5;
    double current = 125.25;
    double energy = 12345.678;
    bool bCharging = true;
    std::vector<std::string> errors = {"E_NONE"};
};
FW_RECORD(PlugUpdateMsg, (), (seq, plug, voltage, current, energy, bCharging, errors));

struct EchoMsg {
    int seq = 0;
};
FW_RECORD(EchoMsg, (), (seq));

struct StopMsg {};
FW_RECORD(StopMsg, (), ());

}  // namespace bench

using namespace framework;
using bench::EchoMsg;
using bench::PlugUpdateMsg;
using bench::StopMsg;

// Send to delivery inside a running loop: each delivery sends the next record, `hops` times.
static void BM_SameRouterChain(benchmark::State& state) {
    constexpr int kHops = 1000;
    Loop loop;
    Router router(loop);
    int left = 0;
    router.registerHandler<PlugUpdateMsg>([&](const PlugUpdateMsg& m) {
        if (--left > 0) router.send(m);
    });
    auto processor = Task::create(loop, router.getMailProcessorLoop());
    loop.runReady();
    PlugUpdateMsg msg;
    for (auto _ : state) {
        left = kHops;
        router.send(msg);
        loop.runReady();
        if (left != 0) state.SkipWithError("lost mail");
    }
    state.SetItemsProcessed(state.iterations() * kHops);
    processor->cancel();
    loop.runReady();
}
BENCHMARK(BM_SameRouterChain);

// A burst of records sent from outside the loop, then delivered.
static void BM_SameRouterBurst(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    Loop loop;
    Router router(loop);
    std::int64_t delivered = 0;
    router.registerHandler<PlugUpdateMsg>([&](const PlugUpdateMsg& m) { delivered += m.seq; });
    auto processor = Task::create(loop, router.getMailProcessorLoop());
    loop.runReady();
    PlugUpdateMsg msg;
    msg.seq = 1;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) router.send(msg);
        loop.runReady();
    }
    if (delivered != static_cast<std::int64_t>(state.iterations()) * batch)
        state.SkipWithError("lost mail");
    state.SetItemsProcessed(state.iterations() * batch);
    processor->cancel();
    loop.runReady();
}
BENCHMARK(BM_SameRouterBurst)->Arg(1)->Arg(64);

// Two routers of one mail office on one loop, answering each other: typed copies, no JSON.
static void BM_TwoRoutersChain(benchmark::State& state) {
    constexpr int kHops = 1000;
    Loop loop;
    MailOffice office;
    Router a(loop);
    Router b(loop);
    int left = 0;
    a.registerHandler<EchoMsg>([&](const EchoMsg&) {
        if (--left > 0) a.send(PlugUpdateMsg{});
    });
    b.registerHandler<PlugUpdateMsg>([&](const PlugUpdateMsg& m) {
        EchoMsg echo;
        echo.seq = m.seq;
        if (--left > 0) b.send(echo);
    });
    a.registerMailOffice(office, "A");
    b.registerMailOffice(office, "B");
    auto pa = Task::create(loop, a.getMailProcessorLoop());
    auto pb = Task::create(loop, b.getMailProcessorLoop());
    loop.runReady();
    for (auto _ : state) {
        left = kHops;
        a.send(PlugUpdateMsg{});
        loop.runReady();
        if (left != 0) state.SkipWithError("lost mail");
    }
    state.SetItemsProcessed(state.iterations() * kHops);
    pa->cancel();
    pb->cancel();
    loop.runReady();
}
BENCHMARK(BM_TwoRoutersChain);

static void BM_TwoRoutersBurst(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    Loop loop;
    MailOffice office;
    Router a(loop);
    Router b(loop);
    std::int64_t delivered = 0;
    b.registerHandler<PlugUpdateMsg>([&](const PlugUpdateMsg& m) { delivered += m.seq; });
    a.registerMailOffice(office, "A");
    b.registerMailOffice(office, "B");
    auto processor = Task::create(loop, b.getMailProcessorLoop());
    loop.runReady();
    PlugUpdateMsg msg;
    msg.seq = 1;
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) a.send(msg);
        loop.runReady();
    }
    if (delivered != static_cast<std::int64_t>(state.iterations()) * batch)
        state.SkipWithError("lost mail");
    state.SetItemsProcessed(state.iterations() * batch);
    processor->cancel();
    loop.runReady();
}
BENCHMARK(BM_TwoRoutersBurst)->Arg(1)->Arg(64);

namespace {

// The child: answers every PlugUpdateMsg with an EchoMsg until a StopMsg comes.
[[noreturn]] void runEcho(MailOffice& office) {
    int code = 1;
    {
        Loop loop;
        Router router(loop);
        bool stop = false;
        router.registerHandler<PlugUpdateMsg>([&](const PlugUpdateMsg& m) {
            EchoMsg echo;
            echo.seq = m.seq;
            router.send(echo);
        });
        router.registerHandler<StopMsg>([&](const StopMsg&) { stop = true; });
        router.registerMailOffice(office, "ECHO");
        auto processor = Task::create(loop, router.getMailProcessorLoop());
        if (loop.runUntil([&] { return stop; }, 600.0)) code = 0;
    }
    ::_exit(code);
}

}  // namespace

static void BM_TwoProcesses(benchmark::State& state) {
    const int batch = static_cast<int>(state.range(0));
    char pattern[] = "/tmp/benchrouter-XXXXXX";
    const std::string dir = ::mkdtemp(pattern);
    const std::string path = MailBroker::socketPathIn(dir);
    std::optional<MailBroker> broker(std::in_place, path,
                                     MailBrokerOptions{.expectedProcesses = 2});
    MailOffice office({.brokerSocket = path});
    const pid_t child = ::fork();
    if (child == 0) runEcho(office);

    {
        Loop loop;
        broker->start(loop);
        Router router(loop);
        int echoes = 0;
        router.registerHandler<EchoMsg>([&](const EchoMsg&) { ++echoes; });
        router.registerMailOffice(office, "BENCH");
        auto processor = Task::create(loop, router.getMailProcessorLoop());
        PlugUpdateMsg msg;
        // Warm up: the child is connected once its first answer is back.
        router.send(msg);
        if (!loop.runUntil([&] { return echoes == 1; }, 20.0)) state.SkipWithError("no answer");
        int expected = 1;
        for (auto _ : state) {
            for (int i = 0; i < batch; ++i) {
                msg.seq = ++expected;
                router.send(msg);
            }
            if (!loop.runUntil([&] { return echoes == expected; }, 20.0)) {
                state.SkipWithError("answer missing");
                break;
            }
        }
        state.SetItemsProcessed(state.iterations() * batch);
        router.send(StopMsg{});
        int status = 0;
        bool reaped = false;
        loop.runUntil(
            [&] { return reaped || (reaped = ::waitpid(child, &status, WNOHANG) == child); }, 10.0);
        if (!reaped) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
        }
        broker->stop();
        processor->cancel();
        loop.runUntil([&] { return processor->done(); }, 5.0);
    }
    broker.reset();
    std::filesystem::remove_all(dir);
}
// Arg 1: one record there and its answer back (a round trip: four socket hops through the
// broker). Arg 64: 64 records in flight, answered one by one.
BENCHMARK(BM_TwoProcesses)->Arg(1)->Arg(64)->UseRealTime();

BENCHMARK_MAIN();
