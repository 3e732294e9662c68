// The message model on its hottest path: a MeterValues request with one meter value of 10
// sampled values, and a StartTransaction, built and written as payload text, and parsed back
// into the record; plus the heap bytes a queued MeterValues record holds. Heap allocations are
// counted by replacing the global allocation functions of this program.

#include "bench/support/AllocationCounter.hpp"

#include "ocpp/ocpp16/model/MeterValuesRequest.hpp"
#include "ocpp/ocpp16/model/PayloadWriter.hpp"
#include "ocpp/ocpp16/model/StartTransactionRequest.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

using namespace ocpp;

namespace {

MeterValuesRequest meterValues() {
    using Sample = MeterValuesRequest::MeterValueList::SampledValue;
    MeterValuesRequest m;
    m.connectorId() = 1;
    m.transactionId() = 4711;
    MeterValuesRequest::MeterValueList reading;
    reading.timestamp() = "2024-05-01T10:30:00Z";
    Value::List samples;
    samples.reserve(10);
    for (int i = 0; i < 10; ++i) {
        // As the protocol packs the meter's readings.
        Sample& s = appendRecord<Sample>(samples);
        s.value() = std::to_string(12345 + i);
        s.context() = "Sample.Periodic";
        s.measurand() = i == 0 ? "Energy.Active.Import.Register" : "Power.Active.Import";
        s.unit() = i == 0 ? "Wh" : "W";
    }
    reading.sampledValue() = std::move(samples);
    Value::List readings;
    readings.emplace_back(std::move(reading));
    m.meterValue() = std::move(readings);
    return m;
}

StartTransactionRequest startTransaction() {
    StartTransactionRequest m;
    m.connectorId() = 1;
    m.idTag() = "04A1B2C3D4E5F6";
    m.meterStart() = 12345;
    m.timestamp() = "2024-05-01T10:00:00Z";
    return m;
}

// What the link sends.
std::string text(const Node& record) {
    return record.payloadText();
}

template <class Fn>
void run(benchmark::State& state, Fn&& fn) {
    const auto before = benchsupport::allocationCount();
    for (auto _ : state) fn();
    state.counters["allocs_per_msg"] =
        benchmark::Counter(static_cast<double>(benchsupport::allocationCount() - before) /
                           static_cast<double>(state.iterations()));
    state.SetItemsProcessed(state.iterations());
}

}  // namespace

static void BM_MeterValuesBuildAndWrite(benchmark::State& state) {
    run(state, [] {
        const std::string t = text(meterValues());
        benchmark::DoNotOptimize(t.data());
    });
}
BENCHMARK(BM_MeterValuesBuildAndWrite)->Unit(benchmark::kMicrosecond);

static void BM_MeterValuesParse(benchmark::State& state) {
    const std::string t = text(meterValues());
    run(state, [&] {
        auto record = MeterValuesRequest::fromExportText(t);
        benchmark::DoNotOptimize(record);
    });
}
BENCHMARK(BM_MeterValuesParse)->Unit(benchmark::kMicrosecond);

// The JSON library's document parse of the same text, for comparison: a parse through a
// document tree costs at least this.
static void BM_MeterValuesJsonDocumentOnly(benchmark::State& state) {
    const std::string t = text(meterValues());
    run(state, [&] {
        auto document = Json::parse(t);
        benchmark::DoNotOptimize(document);
    });
}
BENCHMARK(BM_MeterValuesJsonDocumentOnly)->Unit(benchmark::kMicrosecond);

// The export text of a stored MeterValues request, as the open-request file holds it.
static void BM_MeterValuesExportText(benchmark::State& state) {
    const MeterValuesRequest m = meterValues();
    run(state, [&] {
        std::string t;
        PayloadWriter writer(t, PayloadWriter::Style::Stored);
        m.writeExport(writer);
        benchmark::DoNotOptimize(t.data());
    });
}
BENCHMARK(BM_MeterValuesExportText)->Unit(benchmark::kMicrosecond);

static void BM_StartTransactionBuildAndWrite(benchmark::State& state) {
    run(state, [] {
        const std::string t = text(startTransaction());
        benchmark::DoNotOptimize(t.data());
    });
}
BENCHMARK(BM_StartTransactionBuildAndWrite)->Unit(benchmark::kMicrosecond);

static void BM_StartTransactionParse(benchmark::State& state) {
    const std::string t = text(startTransaction());
    run(state, [&] {
        auto record = StartTransactionRequest::fromExportText(t);
        benchmark::DoNotOptimize(record);
    });
}
BENCHMARK(BM_StartTransactionParse)->Unit(benchmark::kMicrosecond);

// Heap bytes of one MeterValues record as it waits in the queue (the record alone), counted by
// the allocation functions (usable block sizes; glibc adds 8 bytes of header to each block).
static void BM_MeterValuesRecordBytes(benchmark::State& state) {
    // The model's tables made once per program (initial field values, vocabulary) are not the
    // record's: made before counting.
    benchmark::DoNotOptimize(meterValues());
    for (auto _ : state) {
        const benchsupport::ByteCounting counting;
        const auto before = benchsupport::liveHeapBytes();
        const auto blocksBefore = benchsupport::allocationCount();
        auto* record = new MeterValuesRequest(meterValues());
        state.counters["bytes_per_record"] =
            static_cast<double>(benchsupport::liveHeapBytes() - before);
        state.counters["allocs_building_it"] =
            static_cast<double>(benchsupport::allocationCount() - blocksBefore);
        delete record;
    }
}
BENCHMARK(BM_MeterValuesRecordBytes)->Iterations(1);

BENCHMARK_MAIN();
