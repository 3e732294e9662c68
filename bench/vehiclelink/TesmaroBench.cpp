// One CurrentDemandReq through the whole vehicle link of a plug: the frame into the host's
// `_onTCPReceive`, the stack, the host's current demand handler with the simulated CCS charge
// controller, and the CurrentDemandRes out of `py_venv_Send` on the plug's in-process
// connection. No round trip is measured on that road, so the response is never held: the
// figure is the stack's and the handler's work. Counters: median and p99 of the turnaround.

#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include "domain/PelkPlugData.hpp"
#include "exi/generated/ExiDin.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/config/Config.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/Paths.hpp"
#include "sim/ev/EvMessages.hpp"
#include "sim/plugcontroller/SimCcsChargeController.hpp"
#include "sim/powerunit/SimPowerUnit.hpp"
#include "tests/vehiclelink/LoopbackSockets.hpp"
#include "vehiclelink/QCAControl.hpp"
#include "vehiclelink/transport/HalvekTCPServer.hpp"

namespace {

using vehiclelink::Tesmaro;
namespace fs = std::filesystem;

// The plug's process around the host, on virtual time, under a temporary root.
struct Bench {
    // mkdtemp replaces the X's in place, so it needs a writable string. The directory is the first
    // member because the root and the config file below are built from it.
    fs::path dir = [] {
        std::string pattern = (fs::temp_directory_path() / "vehiclelink-bench-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        return fs::path(pattern);
    }();
    framework::Paths::ScopedRoot root{dir};
    framework::Loop loop{framework::Loop::Mode::Virtual};
    framework::Router router{loop};
    framework::TaskManager tasks{loop, "CONTROL"};
    framework::Config config{loop, framework::Role::CHARGEBOX, dir / "chargebox.json"};
    framework::Environment environment;
    framework::TaskPtr mail;
    domain::PelkPlugData plug;
    int wire = -1;

    // The environment holds pointers to sibling members, so it is good only as long as this Bench
    // lives, and it has to be filled before a charge controller is built on it.
    Bench() {
        environment.reactor = &loop;
        environment.taskManager = &tasks;
        environment.router = &router;
        environment.deviceSerial = "1234567890";
        mail = framework::Task::create(loop, router.getMailProcessorLoop(), "mail");
        plug.name = "Plug1";
        plug.plugType = domain::PlugValues::PLUG_TYPE_CCS;
        wire = vltest::attachLoopbackSockets(plug, "lo");
    }
    ~Bench() {
        // Cancelled while the router and the loop it works on still exist; the members are
        // destroyed only after this body.
        mail->cancel();
        ::close(wire);
        // The error_code overload reports a failed removal without throwing; an exception leaving
        // a destructor would end the process.
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

void dcStatus(Exi_DIN_DC_EVStatusType& s) {
    s.EVReady = true;
    s.EVRESSSOC = 50;
}
// With multiplier -1 a v of 4012 stands for 401.2 V; with 0 the number is taken as it is, as in
// 450 V.
void pv(Exi_DIN_PhysicalValueType& p, int16_t v, int8_t m, Exi_DIN_unitSymbolType u) {
    p.Value = v;
    p.Multiplier = m;
    p.Unit = u;
    p.Unit_isUsed = true;
}

void BM_CurrentDemandThroughTheVehicleLink(benchmark::State& state) {
    Bench bench;
    // Set before the controller is built on this config, and matching the DIN 70121 namespace
    // offered in the handshake below.
    bench.config.setValue("Dispenser/Plugs/Plug1/CcsImplementation", "DIN70121");
    vehiclelink::QCAControl qca;
    sim::SimPowerUnit unit(bench.loop, sim::SimPowerUnitOptions{.readyDelay = 0.1, .ratedPower = 50000, .ratedCurrent = 125});
    // The delays pass in virtual time, which moves 0.05 s per send(): the 0.2 s insulation test
    // spans about four sends, the power unit's 0.1 s about two.
    sim::SimCcsChargeController charger(bench.environment, bench.config, bench.plug, qca, unit,
                                        sim::SimCcsOptions{.insulationTestTime = 0.2, .scheduleDelay = 0.05});
    auto& host = charger.host();
    charger.plugIn();
    // Set by hand, as no authorization takes place in this bench.
    host.stCC.contractAuthDone = true;
    sim::EvMessages ev;
    std::size_t responses = 0;
    // Null means no decoded answer since the last send() began, so the setup checks below never
    // take an earlier reply for the current one.
    const Exi_DIN_V2G_Message* last = nullptr;
    bool decode = true;
    host.tcpServer().attachStream([&](std::span<const std::uint8_t> d) {
        ++responses;
        if (decode) last = ev.dinResponse(sim::Bytes(d.begin(), d.end()));
    });
    // Advancing the loop lets an answer that waits on a timer arrive before send() returns, and
    // moves the simulated devices on.
    auto send = [&](const sim::Bytes& b) {
        last = nullptr;
        host._onTCPReceive(host.tcpServer(), b);
        bench.loop.advance(0.05);
    };
    // No answer counts as Ongoing, so the polling below goes on instead of following a null
    // pointer.
    auto processing = [&] {
        return last ? last->Body.BodyElement.ChargeParameterDiscoveryRes.EVSEProcessing : Exi_DIN_EVSEProcessingType_Ongoing;
    };
    send(ev.handshake({{"urn:din:70121:2012:MsgDef", 2, 0, 1, 1}}));
    send(ev.din(Exi_DIN_SessionSetupReq_ElementId, [](auto& b) { b.SessionSetupReq.EVCCID.bytesLen = 6; }));
    send(ev.din(Exi_DIN_ServiceDiscoveryReq_ElementId));
    send(ev.din(Exi_DIN_ServicePaymentSelectionReq_ElementId, [](auto& b) {
        b.ServicePaymentSelectionReq.SelectedPaymentOption = Exi_DIN_paymentOptionType_ExternalPayment;
        b.ServicePaymentSelectionReq.SelectedServiceList.SelectedService.arrayLen = 1;
        b.ServicePaymentSelectionReq.SelectedServiceList.SelectedService.array[0].ServiceID = 1;
    }));
    send(ev.din(Exi_DIN_ContractAuthenticationReq_ElementId));
    // The request is repeated until the reply says Finished. The cap of 100 rounds, 5 s of virtual
    // time, keeps a stuck session from polling forever.
    for (int i = 0; i < 100; ++i) {
        send(ev.din(Exi_DIN_ChargeParameterDiscoveryReq_ElementId, [](auto& b) {
            auto& r = b.ChargeParameterDiscoveryReq;
            r.EVRequestedEnergyTransferType = Exi_DIN_EVRequestedEnergyTransferType_DC_extended;
            r.EVChargeParameter.elementId = Exi_DIN_DC_EVChargeParameter_ElementId;
            dcStatus(r.EVChargeParameter.DC_EVChargeParameter.DC_EVStatus);
            pv(r.EVChargeParameter.DC_EVChargeParameter.EVMaximumCurrentLimit, 200, 0, Exi_DIN_unitSymbolType_A);
            pv(r.EVChargeParameter.DC_EVChargeParameter.EVMaximumVoltageLimit, 450, 0, Exi_DIN_unitSymbolType_V);
        }));
        if (processing() == Exi_DIN_EVSEProcessingType_Finished) break;
    }
    for (int i = 0; i < 100; ++i) {
        send(ev.din(Exi_DIN_CableCheckReq_ElementId, [](auto& b) { dcStatus(b.CableCheckReq.DC_EVStatus); }));
        if (last && last->Body.BodyElement.CableCheckRes.EVSEProcessing == Exi_DIN_EVSEProcessingType_Finished) break;
    }
    // No early exit here: all forty rounds run, giving the simulated output 2 s of virtual time.
    for (int i = 0; i < 40; ++i) {
        send(ev.din(Exi_DIN_PreChargeReq_ElementId, [](auto& b) {
            dcStatus(b.PreChargeReq.DC_EVStatus);
            pv(b.PreChargeReq.EVTargetVoltage, 400, 0, Exi_DIN_unitSymbolType_V);
            pv(b.PreChargeReq.EVTargetCurrent, 2, 0, Exi_DIN_unitSymbolType_A);
        }));
    }
    send(ev.din(Exi_DIN_PowerDeliveryReq_ElementId, [](auto& b) {
        b.PowerDeliveryReq.ReadyToChargeState = true;
        b.PowerDeliveryReq.EVPowerDeliveryParameter_isUsed = true;
        b.PowerDeliveryReq.EVPowerDeliveryParameter.elementId = Exi_DIN_DC_EVPowerDeliveryParameter_ElementId;
        dcStatus(b.PowerDeliveryReq.EVPowerDeliveryParameter.DC_EVPowerDeliveryParameter.DC_EVStatus);
    }));
    // Setup is judged by its last step: with no answer, or one of another type, the figures would
    // not be those of the charging loop.
    if (!last || last->Body.BodyElement.elementId != Exi_DIN_PowerDeliveryRes_ElementId) {
        state.SkipWithError("the session did not reach the charging loop");
        return;
    }
    // Asks for 125.5 A at 401.2 V, about 50.35 kW, which is slightly above both ratings given to
    // the simulated unit (125 and 50000).
    const sim::Bytes request = ev.din(Exi_DIN_CurrentDemandReq_ElementId, [](auto& b) {
        dcStatus(b.CurrentDemandReq.DC_EVStatus);
        pv(b.CurrentDemandReq.EVTargetCurrent, 1255, -1, Exi_DIN_unitSymbolType_A);
        pv(b.CurrentDemandReq.EVTargetVoltage, 4012, -1, Exi_DIN_unitSymbolType_V);
    });
    // From here the stream callback only counts, so decoding the response stays out of the timing.
    decode = false;
    responses = 0;
    std::vector<double> times;
    // Room for at least 1,048,576 samples up front. The capacity check in the loop drops later
    // samples instead of letting the vector grow, so a very long run has its percentiles from the
    // first part.
    times.reserve(1 << 20);
    const Tesmaro::ByteView frame(request);
    // The loop is not advanced here, so virtual time stands still and the response has to come out
    // within the call itself.
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        host._onTCPReceive(host.tcpServer(), frame);
        const auto t1 = std::chrono::steady_clock::now();
        const double seconds = std::chrono::duration<double>(t1 - t0).count();
        state.SetIterationTime(seconds);
        if (times.size() < times.capacity()) times.push_back(seconds);
    }
    // Exactly one response per request is expected; the setup's answers were cleared from the
    // count above.
    if (responses != static_cast<std::size_t>(state.iterations())) {
        state.SkipWithError("a CurrentDemandReq was not answered at once");
        return;
    }
    std::sort(times.begin(), times.end());
    if (!times.empty()) {
        // The upper middle for an even count: 4 samples give index 2. The factor turns seconds
        // into microseconds.
        state.counters["median_us"] = times[times.size() / 2] * 1e6;
        // 1000 sorted samples give index 990; a single sample gives index 0.
        state.counters["p99_us"] = times[std::min(times.size() - 1, times.size() * 99 / 100)] * 1e6;
    }
}
BENCHMARK(BM_CurrentDemandThroughTheVehicleLink)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
