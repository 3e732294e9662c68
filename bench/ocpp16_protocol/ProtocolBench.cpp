// The OCPP protocol client: building, serialising and parsing the two busiest messages
// (MeterValues with 10 sampled values, StartTransaction), a request's road from meterValuesOCPP
// to its outcome through a link that answers at once (1,000 queued MeterValues), and the replay
// of 1,000 requests a previous run left in the open-request file, with the file on disk checked
// against the queue afterwards, and the memory a MeterValues request holds while it waits. The
// send path of one message (its record made, queued and written as its frame) and the answers
// the charger writes, with the heap allocations of each counted.

#include "bench/support/AllocationCounter.hpp"
#include "tests/ocpp16_protocol/ProtocolFakes.hpp"

#include "framework/async/Task.hpp"
#include "framework/config/Config.hpp"
#include "framework/io/AtomicFile.hpp"
#include "framework/process/Environment.hpp"
#include "framework/process/ZarvelFileWriter.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/JsonDump.hpp"
#include "framework/util/Paths.hpp"
#include "ocpp/ocpp16/client/OCPPRequestHandler.hpp"
#include "ocpp/ocpp16/client/OcppTimestamp.hpp"
#include "ocpp/ocpp16/client/Uuid4.hpp"
#include "ocpp/ocpp16/model/CompactList.hpp"
#include "ocpp/ocpp16/model/IncomingFrame.hpp"
#include "ocpp/ocpp16/model/OutgoingFrame.hpp"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

using namespace ocpp;
using ocpp::testing::FakeConnection;
using ocpp::testing::FakeController;

namespace {

Json packed(int values) {
    Json list = Json::array();
    for (int i = 0; i < values; ++i)
        list.push_back(
            {{"measurand", i == 0 ? "Energy.Active.Import.Register" : "Power.Active.Import"},
             {"value", 12345.5 + i},
             {"unit", i == 0 ? "Wh" : "W"}});
    return {{"connectorId", 1}, {"timestamp", "2024-05-01T10:30:00Z"}, {"valuesList", list}};
}

struct Bench {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("ocpp-protocol-bench-" + std::to_string(::getpid()));
    framework::Paths::ScopedRoot root{
        (std::filesystem::remove_all(dir), std::filesystem::create_directories(dir / "data"), dir)};
    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::TaskManager tasks{loop, "bench"};
    framework::Environment env;
    framework::Router router{loop};
    framework::Config config{loop, framework::Role::CHARGEBOX, dir / "config.json"};
    FakeController controller{config, router};
    FakeConnection link;
    framework::TaskPtr mail;
    std::optional<framework::ZarvelFileWriter> writer;
    std::unique_ptr<OCPPRequestHandler> handler;
    std::unique_ptr<OCPProtocol> protocol;

    Bench() {
        env.reactor = &loop;
        env.taskManager = &tasks;
        controller.loop = &loop;
        controller.log->setLevel(framework::LogLevel::Warning);
        framework::getLogger("OCPP")->setLevel(framework::LogLevel::Warning);
        mail = framework::Task::create(loop, router.getMailProcessorLoop());
        link.autoAnswer = [](const Node& m) -> MessagePtr {
            if (isOwnClass<MeterValuesRequest>(m)) return std::make_shared<MeterValuesResponse>();
            return nullptr;
        };
        // Periodic samples are built only with a sampling interval.
        config.setValue("OCPP/ConfigurationParameters/MeterValueSampleInterval", 60);
        loop.runReady();
    }
    std::string file() const { return (dir / "data/openRequests.json").string(); }
    void make() {
        handler = std::make_unique<OCPPRequestHandler>(env, router, framework::getLogger("OCPP"),
                                                       100000, 100, file());
        protocol = std::make_unique<OCPProtocol>(link, *handler, controller, env);
        protocol->setFirstBootDone(true);
        loop.runReady();
    }
    // Runs the queue until it is empty (each pass hands one request over).
    void drain() {
        while (handler->size() > 0) loop.advance(OCPPRequestHandler::OPEN_REQUEST_INTERVAL_FAST);
        loop.advance(OCPPRequestHandler::OPEN_REQUEST_INTERVAL);  // the last coalesced write
    }
    ~Bench() {
        protocol.reset();
        handler.reset();
        mail->cancel();
        loop.runReady();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

}  // namespace

// Build the request, take its payload, write the JSON text and parse it back.
static void BM_MeterValuesMessageRoundTrip(benchmark::State& state) {
    const Json values = packed(10);
    for (auto _ : state) {
        MeterValuesRequest m;
        m.connectorId() = 1;
        m.transactionId() = 4711;
        m.meterValue() =
            Value::List{Value(OCPProtocol::packInternalMeterValueListForMeterValueRequest(
                "VERSION_16_JSON", "Sample.Periodic", values,
                std::string("2024-05-01T10:30:00Z")))};
        const std::string text = framework::jsonDump(m.toPayload());
        const Json parsed = Json::parse(text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MeterValuesMessageRoundTrip)->Unit(benchmark::kMicrosecond);

static void BM_StartTransactionMessageRoundTrip(benchmark::State& state) {
    for (auto _ : state) {
        StartTransactionRequest m;
        m.connectorId() = 1;
        m.idTag() = "04A1B2C3D4E5F6";
        m.meterStart() = 12345;
        m.timestamp() = getOcppTimestamp(1714557600.0);
        const std::string text = framework::jsonDump(m.toPayload());
        const Json parsed = Json::parse(text);
        benchmark::DoNotOptimize(parsed);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StartTransactionMessageRoundTrip)->Unit(benchmark::kMicrosecond);

// Framed messages as they arrive from the link, parsed into their records.
namespace {

std::string framedMeterValues() {
    MeterValuesRequest m;
    m.connectorId() = 1;
    m.transactionId() = 4711;
    m.meterValue() = Value::List{Value(OCPProtocol::packInternalMeterValueListForMeterValueRequest(
        "VERSION_16_JSON", "Sample.Periodic", packed(10), std::string("2024-05-01T10:30:00Z")))};
    return R"([2,"19223201","MeterValues",)" + framework::jsonDump(m.toPayload()) + "]";
}

const std::string kFramedStartConf =
    R"([3,"19223201",{"idTagInfo":{"status":"Accepted","expiryDate":"2030-01-01T00:00:00Z",)"
    R"("parentIdTag":"PARENT1"},"transactionId":3000000000}])";

const std::string kFramedSetChargingProfile =
    R"([2,"19223202","SetChargingProfile",{"connectorId":1,"csChargingProfiles":{)"
    R"("chargingProfileId":12,"transactionId":4711,"stackLevel":1,)"
    R"("chargingProfilePurpose":"TxProfile","chargingProfileKind":"Absolute",)"
    R"("chargingSchedule":{"duration":3600,"startSchedule":"2024-05-01T10:00:00Z",)"
    R"("chargingRateUnit":"W","chargingSchedulePeriod":[{"startPeriod":0,"limit":50000.0},)"
    R"({"startPeriod":1800,"limit":25000.0,"numberPhases":3}],"minChargingRate":1000.0}}}])";

// The frame read in one pass straight into its record.
template <class Record>
void readFramed(benchmark::State& state, const std::string& text) {
    const FrameRecordClass recordClass = [](int, std::string_view, std::string_view) {
        return &Record::kClass;
    };
    for (auto _ : state) {
        std::optional<IncomingFrame> frame = readIncomingFrame(text, recordClass);
        if (!frame) {
            state.SkipWithError("the frame was not read");
            break;
        }
        benchmark::DoNotOptimize(frame);
    }
}

// The text parsed into a tree and the record filled from it: the road of a refused frame.
template <class Record>
void parseFramedTree(benchmark::State& state, const std::string& text) {
    for (auto _ : state) {
        const Json frame = Json::parse(text);
        Record record;
        record.setBody(frame[frame[0] == 2 ? 3 : 2]);
        benchmark::DoNotOptimize(record);
    }
}

}  // namespace

static void BM_ReadFramedMeterValues(benchmark::State& state) {
    readFramed<MeterValuesRequest>(state, framedMeterValues());
}
BENCHMARK(BM_ReadFramedMeterValues);

static void BM_ReadFramedStartTransactionConf(benchmark::State& state) {
    readFramed<StartTransactionResponse>(state, kFramedStartConf);
}
BENCHMARK(BM_ReadFramedStartTransactionConf);

static void BM_ReadFramedSetChargingProfile(benchmark::State& state) {
    readFramed<SetChargingProfileRequest>(state, kFramedSetChargingProfile);
}
BENCHMARK(BM_ReadFramedSetChargingProfile);

static void BM_ParseFramedTreeMeterValues(benchmark::State& state) {
    parseFramedTree<MeterValuesRequest>(state, framedMeterValues());
}
BENCHMARK(BM_ParseFramedTreeMeterValues);

static void BM_ParseFramedTreeStartTransactionConf(benchmark::State& state) {
    parseFramedTree<StartTransactionResponse>(state, kFramedStartConf);
}
BENCHMARK(BM_ParseFramedTreeStartTransactionConf);

static void BM_ParseFramedTreeSetChargingProfile(benchmark::State& state) {
    parseFramedTree<SetChargingProfileRequest>(state, kFramedSetChargingProfile);
}
BENCHMARK(BM_ParseFramedTreeSetChargingProfile);

// The send path of one request, as the protocol client takes it: the record made, queued (the
// queue keeps its readings compact while it waits; as newRequest queues it, the file written
// aside) and written as the CALL frame the link sends.
// Every 1,000 requests the queued ones are answered aside, as a link answers them (the queue
// lives on, as a running charger's does); only the request's own work is timed and its heap
// allocations counted.
namespace {

struct Counted {
    std::uint64_t allocations = 0;
    void report(benchmark::State& state) const {
        state.counters["allocs_per_msg"] =
            static_cast<double>(allocations) / static_cast<double>(state.iterations());
        state.SetItemsProcessed(state.iterations());
    }
};

template <class Make>
void recordQueueFrame(benchmark::State& state, Make&& make) {
    Bench b;
    b.make();
    b.handler->stopRequestHandling();
    b.loop.runReady();
    Counted counted;
    int queued = 0;
    for (auto _ : state) {
        const auto before = benchsupport::allocationCount();
        framework::Deferred outcome;
        outcome.addBoth(
            [](std::any) -> std::any { return std::string(OCPPRequestHandler::COMPLETE); });
        auto request = std::make_shared<OCPPRequest>(std::move(outcome), uuid4(), make(), 0,
                                                     Dispatcher{}, nullptr, true);
        b.handler->addRequest(request, request->uuidRequest, {}, false);
        std::string frame = callFrame(request->uuidRequest.view(), *request->reqMsg);
        benchmark::DoNotOptimize(frame.data());
        counted.allocations += benchsupport::allocationCount() - before;
        if (++queued == 1000) {
            state.PauseTiming();
            for (const OCPPRequestPtr& answered : b.handler->getRequests())
                b.handler->answeredRequest(std::string(OCPPRequestHandler::COMPLETE),
                                           answered->uuidRequest.view());
            b.loop.runReady();
            queued = 0;
            state.ResumeTiming();
        }
    }
    counted.report(state);
}

// As meterValuesOCPP makes it.
MessagePtr periodicMeterValues(const Json& values, double at) {
    auto message = std::make_shared<MeterValuesRequest>();
    const auto reading = OCPProtocol::packInternalMeterValueListForMeterValueRequest(
        "VERSION_16_JSON", "Sample.Periodic", values, ocppTimestampText(at).view());
    CompactList::Builder readings;  // after the reading's own
    readings.append(reading);
    message->meterValue() = readings.finish();
    message->connectorId() = 1;
    message->transactionId() = Json(4711);
    return message;
}

MessagePtr startTransaction() {
    auto message = std::make_shared<StartTransactionRequest>();
    message->connectorId() = 1;
    message->idTag() = "04A1B2C3D4E5F6";
    message->meterStart() = 12345;
    // As the StartTransaction request of a session sets it.
    message->timestamp() = ocppTimestampText(1714557600.0).view();
    return message;
}

}  // namespace

static void BM_MeterValuesRecordQueueFrame(benchmark::State& state) {
    const Json values = packed(10);
    double at = 1714559400.0;
    recordQueueFrame(state, [&] { return periodicMeterValues(values, at += 60); });
}
BENCHMARK(BM_MeterValuesRecordQueueFrame)->Unit(benchmark::kMicrosecond);

static void BM_StartTransactionRecordQueueFrame(benchmark::State& state) {
    recordQueueFrame(state, [] { return startTransaction(); });
}
BENCHMARK(BM_StartTransactionRecordQueueFrame)->Unit(benchmark::kMicrosecond);

namespace {

// A frame written per iteration by `write`, its heap allocations counted.
template <class Write>
void framed(benchmark::State& state, Write&& write) {
    Counted counted;
    for (auto _ : state) {
        const auto before = benchsupport::allocationCount();
        std::string frame = write();
        benchmark::DoNotOptimize(frame.data());
        counted.allocations += benchsupport::allocationCount() - before;
    }
    counted.report(state);
}

constexpr std::string_view kUniqueId = "19223201-8a4e-4f7b-9d2c-0c5e7a1b2c3d";

}  // namespace

// The CALL frame alone of a request already made.
static void BM_StartTransactionFrame(benchmark::State& state) {
    const MessagePtr message = startTransaction();
    framed(state, [&] { return callFrame(kUniqueId, *message); });
}
BENCHMARK(BM_StartTransactionFrame)->Unit(benchmark::kMicrosecond);

// A stored MeterValues request sent again: the queue holds its readings compact; the frame is
// written from them as they are (still_compact: they were not made records again).
static void BM_MeterValuesResendStored(benchmark::State& state) {
    const MessagePtr message = periodicMeterValues(packed(10), 1714559400.0);
    message->compact();
    framed(state, [&] { return callFrame(kUniqueId, *message); });
    bool compact = false;
    message->forEachField(
        [&](std::string_view, const Value& v) { compact = compact || v.isCompact(); });
    state.counters["still_compact"] = compact ? 1 : 0;
}
BENCHMARK(BM_MeterValuesResendStored)->Unit(benchmark::kMicrosecond);

// The charger's answer to a SetChargingProfile: the record made and written as its CALLRESULT.
static void BM_SetChargingProfileConfFrame(benchmark::State& state) {
    framed(state, [] {
        auto response = std::make_shared<SetChargingProfileResponse>();
        response->status() = "Accepted";
        return callResultFrame("19223202", *response);
    });
}
BENCHMARK(BM_SetChargingProfileConfFrame)->Unit(benchmark::kMicrosecond);

// A refusal of the charger's own (an action it does not know).
static void BM_CallErrorFrame(benchmark::State& state) {
    framed(state, [] {
        return callErrorFrame("19223202", Error::ERRORCODE_NOT_IMPLEMENTED,
                              "Requested Action is not known by receiver");
    });
}
BENCHMARK(BM_CallErrorFrame)->Unit(benchmark::kMicrosecond);

// 1,000 MeterValues of 100 sessions queued through meterValuesOCPP, then handed over one per
// pass and answered at once until the queue is empty.
static void BM_NewRequestToOutcome1000MeterValues(benchmark::State& state) {
    Bench b;
    b.make();
    std::vector<std::shared_ptr<domain::Session>> sessions;
    for (int i = 0; i < 100; ++i) {
        auto s = std::make_shared<domain::Session>();
        s->sessionId = "session-" + std::to_string(i);
        s->connectorId = 1 + i % 2;
        s->transactionId = 1000 + i;
        sessions.push_back(s);
    }
    const Json values = packed(10);
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i)
            b.protocol->meterValuesOCPP(sessions[static_cast<std::size_t>(i % 100)], values,
                                        1714559400.0 + i);
        b.drain();
        b.controller.samplingRuns.clear();
        b.link.sent.clear();
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_NewRequestToOutcome1000MeterValues)->Unit(benchmark::kMillisecond)->Iterations(3);

// A previous run left 1,000 stored MeterValues: read, replayed one at a time through a link that
// answers at once, and the file on disk written by the real file writer.
static void BM_Replay1000StoredRequests(benchmark::State& state) {
    Bench b;
    b.writer.emplace(b.router);
    bool fileMatchesQueue = true;
    for (auto _ : state) {
        state.PauseTiming();
        {
            OCPPRequestHandler previous(b.env, b.router, framework::getLogger("OCPP"), 100000, 100,
                                        (b.dir / "previous.json").string());
            previous.stopRequestHandling();
            for (int i = 0; i < 1000; ++i) {
                auto s = std::make_shared<domain::Session>();
                s->sessionId = "session-" + std::to_string(i / 10);
                auto m = std::make_shared<MeterValuesRequest>();
                m->connectorId() = 1;
                m->transactionId() = 1000 + i / 10;
                m->meterValue() =
                    Value::List{Value(OCPProtocol::packInternalMeterValueListForMeterValueRequest(
                        "VERSION_16_JSON", "Sample.Periodic", packed(10), std::nullopt))};
                auto r = std::make_shared<OCPPRequest>(std::nullopt, "stored-" + std::to_string(i),
                                                       m, 0, Dispatcher{}, s, true);
                previous.addRequest(r, r->uuidRequest, {}, false);
            }
            framework::writeFileAtomic(b.file(), previous._getExportRequestQueue());
        }
        b.protocol.reset();
        b.handler.reset();
        state.ResumeTiming();

        b.make();  // reads the file
        b.protocol->refreshOCPPRequestFromFile();
        b.drain();

        state.PauseTiming();
        const auto onDisk = framework::readFile(b.file());
        fileMatchesQueue =
            fileMatchesQueue && onDisk && *onDisk == b.handler->_getExportRequestQueue();
        b.link.sent.clear();
        b.controller.sessionUpdates.clear();
        state.ResumeTiming();
    }
    state.counters["file_matches_queue"] = fileMatchesQueue ? 1 : 0;
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_Replay1000StoredRequests)->Unit(benchmark::kMillisecond)->Iterations(3);

// Heap bytes one MeterValues request holds while it waits in the queue (the link down), queued
// as the charger queues its periodic samples: through meterValuesOCPP, with its outcome handling,
// stored in the open-request file; one and ten sampled values, ten requests per charging session
// (a tenth of the session counted).
static void BM_MemoryPerQueuedMeterValues(benchmark::State& state) {
    const auto n = static_cast<int>(state.range(0));
    const Json values = packed(static_cast<int>(state.range(1)));
    for (auto _ : state) {
        Bench b;
        b.make();
        b.handler->stopRequestHandling();
        b.loop.runReady();
        const auto before = mallinfo2().uordblks;
        std::shared_ptr<domain::Session> session;
        for (int i = 0; i < n; ++i) {
            if (i % 10 == 0) {
                session = std::make_shared<domain::Session>();
                session->sessionId = "session-" + std::to_string(i / 10);
                session->connectorId = 1 + i / 10 % 2;
                session->transactionId = 1000 + i / 10;
            }
            b.protocol->meterValuesOCPP(session, values, 1714559400.0 + i);
        }
        session.reset();
        b.loop.runReady();
        std::vector<FakeController::SamplingRun>().swap(b.controller.samplingRuns);
        const auto after = mallinfo2().uordblks;
        state.counters["bytes_per_request"] = static_cast<double>(after - before) / n;
        state.counters["queued"] = static_cast<double>(b.handler->size());
    }
}
BENCHMARK(BM_MemoryPerQueuedMeterValues)
    ->Args({1000, 1})
    ->Args({1000, 10})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
