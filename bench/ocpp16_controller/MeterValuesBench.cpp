// Meter values of a running transaction: packing 10 measurands from the measurement containers
// (budget MAX_TIME_PACK_METER_VALUES, 3 ms), and one sample from sampleMeterValuesAndSend to
// the queued MeterValues request's payload text, with the request taken out of the queue again.

#include "tests/ocpp16_controller/FakeCpc.hpp"

#include "domain/DebugDataContainer.hpp"
#include "domain/PlugValues.hpp"
#include "domain/Session.hpp"
#include "domain/Sessions.hpp"
#include "framework/async/Task.hpp"
#include "framework/config/Config.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/Paths.hpp"
#include "ocpp/ocpp16/model/MeterValuesRequest.hpp"
#include "ocpp/ocpp16/controller/OcppController.hpp"
#include "ocpp/ocpp16/requests/ReceivedOcppMessageHandlers.hpp"

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace {

using namespace ocpp;

// Three from the plug's record, seven from the debug container (the last container asked).
const std::vector<std::string> kMeasurands{
    "Energy.Active.Import.Register", "Power.Active.Import", "SoC",         "Current.Import",
    "Voltage",                       "Temperature",         "Frequency",   "Current.Offered",
    "Power.Offered",                 "Energy.Active.Import.Interval"};

struct Bench {
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("ocpp-metervalues-bench-" + std::to_string(::getpid()));
    framework::Paths::ScopedRoot root{(std::filesystem::remove_all(dir),
                                       std::filesystem::create_directories(dir / "data"), dir)};
    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::TaskManager tasks{loop, "bench"};
    framework::Router router{loop};
    framework::TaskPtr mail = framework::Task::create(loop, router.getMailProcessorLoop());
    framework::Environment env;
    framework::Config config{loop, framework::Role::CHARGEBOX, dir / "config.json"};
    domain::DebugDataContainer debug;
    ocpp::testing::FakeCpc cpc;
    std::unique_ptr<OcppController> controller;
    domain::SessionPtr session = std::make_shared<domain::Session>();

    Bench() {
        env.reactor = &loop;
        env.taskManager = &tasks;
        env.router = &router;
        env.authMaster = "OCPP";
        config.setValue("OCPP/ConnectionParameters/CsAddress", "ws://127.0.0.1:9/ocpp");
        config.setValue("OCPP/ConfigurationParameters/MeterValueSampleInterval", 60);
        std::string list;
        for (const auto& m : kMeasurands) list += (list.empty() ? "" : ",") + m;
        config.setValue("OCPP/ConfigurationParameters/MeterValuesSampledData", list);
        auto pv = std::make_shared<domain::PlugValues>();
        pv->connectorId = 1;
        pv->genericControllerState = domain::PlugValues::S_CURRENT_DEMAND;
        pv->Energy = 12345.6;
        pv->MeasuredPower = 49800.0;
        pv->TotalBatteryCapacity = 77000.0;
        pv->RemainingBatteryCapacity = 38500.0;
        cpc.plugs.insert_or_assign("Plug1", pv);
        debug.meterValues["Plug1"] = {{"CurrentImport", 124.5},       {"Voltage", 400.2},
                                      {"Temperature", 41.0},          {"Frequency", 50.0},
                                      {"CurrentOffered", 200.0},      {"PowerOffered", 150000.0},
                                      {"EnergyActiveImportInterval", 2100.0}};
        controller = std::make_unique<OcppController>(env, router, config, &debug);
        ocpp::installCentralSystemRequests(*controller);
        controller->ambrelReady(cpc, cpc.plugs);
        session->sessionId = "S1";
        session->plug = "Plug1";
        session->connectorId = 1;
        session->transactionId = 4711;
        session->state = domain::Sessions::TRANSACTION_RUNNING;
        cpc.sessions["Plug1"] = session;
        loop.runReady();
    }
    ~Bench() {
        controller.reset();
        mail->cancel();
        loop.runReady();
        std::filesystem::remove_all(dir);
    }
};

void BM_PackTenMeasurands(benchmark::State& state) {
    Bench b;
    std::size_t packed = 0;
    for (auto _ : state) {
        Json record = b.controller->packMeterValueObjects("Plug1", kMeasurands);
        packed = record["valuesList"].size();
        benchmark::DoNotOptimize(record);
    }
    if (packed != kMeasurands.size()) state.SkipWithError("not every measurand was packed");
    state.counters["budget_ms"] = OcppController::MAX_TIME_PACK_METER_VALUES * 1000.0;
}
BENCHMARK(BM_PackTenMeasurands)->Unit(benchmark::kMicrosecond);

void BM_SampleToQueuedMeterValuesPayload(benchmark::State& state) {
    Bench b;
    OCPPRequestHandler& queue = *b.controller->requestHandler;
    std::size_t bytes = 0;
    for (auto _ : state) {
        b.controller->sampleMeterValuesAndSend(b.session);
        const auto queued = queue.getRequests({.messageType = MessageType::of<MeterValuesRequest>()});
        if (queued.size() != 1) {
            state.SkipWithError("the sample was not queued");
            break;
        }
        const std::string payload = queued[0]->reqMsg->toPayload().dump();
        bytes = payload.size();
        queue.removeRequest(queued[0]);
    }
    state.counters["payload_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SampleToQueuedMeterValuesPayload)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
