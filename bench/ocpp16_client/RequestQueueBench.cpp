// The OCPP request queue at 1,000 and 10,000 queued requests: one processing pass (a full walk
// that dispatches nothing, and a pass that dispatches the first request), a new request with a
// takeover scan, the completion of a stored request (state update and file content), and the
// memory one queued request takes.

#include "domain/Session.hpp"
#include "framework/async/Deferred.hpp"
#include "framework/async/Loop.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/util/Paths.hpp"
#include "ocpp/ocpp16/model/Messages.hpp"
#include "ocpp/ocpp16/client/OCPPRequestHandler.hpp"
#include "ocpp/ocpp16/client/Uuid4.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

using namespace ocpp;

namespace {

// The charging session of request i: ten requests share one, as the requests of one charging
// session share its live record on the charger.
struct Sessions {
    std::shared_ptr<domain::Session> last;
    std::shared_ptr<domain::Session> operator()(int i) {
        const std::string id = "session-" + std::to_string(i / 10);
        if (!last || last->sessionId != id) {
            last = std::make_shared<domain::Session>();
            last->sessionId = id;
        }
        return last;
    }
};

struct Bench {
    std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("ocpp-queue-bench-" + std::to_string(::getpid()));
    framework::Paths::ScopedRoot root{(std::filesystem::create_directories(dir), dir)};
    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::Environment env;
    framework::Router router{loop};
    std::unique_ptr<OCPPRequestHandler> handler;
    Sessions session;

    Bench() {
        env.reactor = &loop;
        framework::getLogger("OCPP-bench")->setLevel(framework::LogLevel::Warning);
        handler = std::make_unique<OCPPRequestHandler>(
            env, router, framework::getLogger("OCPP-bench"), 1'000'000, 100);
        handler->stopRequestHandling();
    }
    ~Bench() {
        handler.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

// One reading of `samples` sampled values: the energy register, then the active power.
MessagePtr meterValues(int i, int samples = 1) {
    auto m = std::make_shared<MeterValuesRequest>();
    m->connectorId() = 1 + i % 2;
    m->transactionId() = 1000 + i;
    MeterValuesRequest::MeterValueList list;
    list.timestamp() = "2024-05-01T10:00:00Z";
    Value::List values;
    for (int k = 0; k < samples; ++k) {
        MeterValuesRequest::MeterValueList::SampledValue value;
        value.value() = std::to_string(12345 + i + k);
        value.measurand() = k == 0 ? "Energy.Active.Import.Register" : "Power.Active.Import";
        value.unit() = k == 0 ? "Wh" : "W";
        values.emplace_back(std::move(value));
    }
    list.sampledValue() = std::move(values);
    m->meterValue() = Value::List{Value(list)};
    return m;
}

MessagePtr status(int connector) {
    auto m = std::make_shared<StatusNotificationRequest>();
    m->connectorId() = connector;
    m->status() = "Charging";
    m->errorCode() = "NoError";
    return m;
}

framework::Deferred issuer() {
    framework::Deferred d;
    d.addCallback([](std::any) { return std::string(OCPPRequestHandler::COMPLETE); });
    return d;
}

const Dispatcher kAccept = [](const OCPPRequestPtr&) { return true; };

// Queued without a file write each (the set-up of a large queue would otherwise write it n times).
OCPPRequestPtr queue(OCPPRequestHandler& handler, MessagePtr message, int priority,
                     std::shared_ptr<domain::Session> s) {
    auto r = std::make_shared<OCPPRequest>(issuer(), uuid4(), std::move(message), priority, kAccept,
                                           std::move(s));
    handler.addRequest(r, r->uuidRequest, {}, false);
    return r;
}

}  // namespace

// Every request waits for a retry: the pass sorts and walks the whole queue, dispatching none.
static void BM_PassFullWalk(benchmark::State& state) {
    Bench b;
    const auto n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i) {
        queue(*b.handler, meterValues(i), i % 3, b.session(i))->status = OCPPRequest::RETRYING;
    }
    for (auto _ : state) b.handler->_processOpenRequests();
    state.SetComplexityN(n);
    state.counters["per_request_ns"] =
        benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate |
                                                       benchmark::Counter::kInvert);
}
BENCHMARK(BM_PassFullWalk)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Complexity();

// The pass dispatches the most urgent request (then it is reopened for the next iteration).
static void BM_PassDispatchFirst(benchmark::State& state) {
    Bench b;
    const auto n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i) queue(*b.handler, status(i), i % 3, nullptr);
    for (auto _ : state) {
        b.handler->_processOpenRequests();
        for (auto& r :
             b.handler->getRequests({.status = OCPPRequest::CALLED, .onlyFirstMatch = true}))
            r->status = OCPPRequest::OPEN;
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_PassDispatchFirst)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond)->Complexity();

// A new request whose update function is compared with every queued request of its class.
static void BM_NewRequestTakeoverScan(benchmark::State& state) {
    Bench b;
    const auto n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i) queue(*b.handler, status(i + 10), 0, nullptr);
    const UpdateFunc key = [](const Node& m) { return m.find("connectorId")->json(); };
    for (auto _ : state) {
        auto [r, ok] =
            b.handler->newRequest(status(1), issuer(), {.dispatcher = kAccept, .f = key});
        b.handler->removeRequest(r);
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_NewRequestTakeoverScan)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

// A stored request completes in a queue of stored requests: the refused requests are reopened
// and the whole stored selection is exported and compared (and would be handed to the writer).
static void BM_CompleteStoredRequest(benchmark::State& state) {
    Bench b;
    const auto n = static_cast<int>(state.range(0));
    for (int i = 0; i < n; ++i) queue(*b.handler, meterValues(i), 0, b.session(i));
    b.handler->_writeFile();
    int i = n;
    for (auto _ : state) {
        auto r = b.handler
                     ->newRequest(meterValues(i), issuer(),
                                  {.transaction = b.session(i), .dispatcher = kAccept})
                     .first;
        ++i;
        b.handler->triggerRequestCallback(r->uuidRequest);
        r->defer->callback(r);
    }
    state.SetComplexityN(n);
}
BENCHMARK(BM_CompleteStoredRequest)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// Heap bytes per queued (stored) MeterValues request of one and of ten sampled values (a tenth of
// its charging session and the file content included).
static void BM_MemoryPerRequest(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    const auto samples = static_cast<int>(state.range(1));
    for (auto _ : state) {
        Bench b;
        const auto before = mallinfo2().uordblks;
        for (int i = 0; i < n; ++i) queue(*b.handler, meterValues(i, samples), 0, b.session(i));
        b.handler->_writeFile();
        const auto after = mallinfo2().uordblks;
        state.counters["bytes_per_request"] = static_cast<double>(after - before) / n;
        state.counters["file_bytes"] =
            static_cast<double>(b.handler->_getExportRequestQueue().size());
    }
}
BENCHMARK(BM_MemoryPerRequest)
    ->Args({1000, 1})
    ->Args({10000, 1})
    ->Args({10000, 10})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
