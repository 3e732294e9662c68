// The EVSE's turnaround of one CurrentDemandReq (frame in through Receive, IndCurrentDemand,
// CurrentDemandRes frame out at Send) and a whole DIN 70121 session. Counter: heap
// allocations per turnaround.

#include "bench/support/AllocationCounter.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/vehiclestack_v2g/ChargerHost.hpp"


namespace {

using namespace vstest;

// In the charging loop the host answers as the vehicle link does and keeps nothing.
struct LeanHost : ChargerHost {
  // Stays false through the handshake so that ChargerHost records frames and answers as usual.
  // Only BM_CurrentDemandTurnaround turns it on, once the loop is reached; whole sessions run with
  // it off.
  bool lean = false;
  // Counts lean sends only, so it starts from zero at the first timed request and can be compared
  // with the iteration count.
  uint32_t sent = 0;
  int32_t Send(VV2GRawMessage& frame, bool s) override {
    if (!lean) return ChargerHost::Send(frame, s);
    ++sent;
    return static_cast<int32_t>(frame.length);
  }
  void IndCurrentDemand(uint64_t id, const EvStatusBytes* s, double v, int32_t vu, double c, int32_t cu, int32_t b,
                        int32_t done) override {
    if (!lean) return ChargerHost::IndCurrentDemand(id, s, v, vu, c, cu, b, done);
    // Answers inside the indication, echoing the requested voltage and current as the present
    // ones. The timed loop never calls tick, so the response can only go out within the same
    // Receive call.
    entity->QRX_SetEVSEPresentVoltage(id, v, true);
    entity->QRX_SetEVSEPresentCurrent(id, c, true);
  }
  // Unlike the two overrides above, these drop their text whatever lean says, so it costs nothing
  // in either benchmark.
  void Write(uint8_t, const char*, int32_t) override {}
  void Write2Char(uint8_t, const char*, const char*, const char*) override {}
};

void dcStatus(Exi_DIN_DC_EVStatusType& s) {
  s.EVReady = true;
  s.EVRESSSOC = 50;
}
// The physical value is v times ten to the power m: 1255 with -1 is 125.5, and 15000 with 1 is
// 150000, which an int16_t could not hold by itself. Unit is optional in the schema, hence its
// flag.
void pv(Exi_DIN_PhysicalValueType& p, int16_t v, int8_t m, Exi_DIN_unitSymbolType u) {
  p.Value = v;
  p.Multiplier = m;
  p.Unit = u;
  p.Unit_isUsed = true;
}

// One vehicle and one charger joined in memory. The host is declared before the entity because the
// entity is built with its address.
struct Session {
  LeanHost host;
  VV2GTPEntity entity{&host, 10, "fe80::1", EvseIdType{"49A89A6F", "DE*ZPD*E1234"}, ByteString(6, 1)};
  sim::EvMessages ev;
  VV2GRawMessage frame;

  Session() {
    // Closes the circle between host and entity. It must be set before the first send, since the
    // host answers through this pointer.
    host.entity = &entity;
    // toChargingLoop sends a single ChargeParameterDiscoveryReq and a single CableCheckReq, so the
    // host may not ask for more rounds of either.
    host.cpdRounds = 0;
    host.cableCheckRounds = 0;
  }
  void send(const sim::Bytes& bytes) {
    std::memcpy(frame.data, bytes.data(), bytes.size());
    frame.length = static_cast<uint32_t>(bytes.size());
    entity.Receive(&frame, TCP);
    // Shows the vehicle side the latest recorded response before the next request is built. A lean
    // host records none, so the last entry would be an old frame; the empty check guards back().
    if (!host.lean && !host.stream.empty()) ev.dinResponse(host.stream.back());
    host.tick();
  }
  // Builds the request without sending it, so a caller can encode once and replay the same bytes
  // for each cycle.
  sim::Bytes currentDemand() {
    return ev.din(Exi_DIN_CurrentDemandReq_ElementId, [](auto& b) {
      dcStatus(b.CurrentDemandReq.DC_EVStatus);
      pv(b.CurrentDemandReq.EVTargetCurrent, 1255, -1, Exi_DIN_unitSymbolType_A);
      pv(b.CurrentDemandReq.EVTargetVoltage, 4012, -1, Exi_DIN_unitSymbolType_V);
      b.CurrentDemandReq.EVMaximumPowerLimit_isUsed = true;
      pv(b.CurrentDemandReq.EVMaximumPowerLimit, 15000, 1, Exi_DIN_unitSymbolType_W);
    });
  }
  // Handshake to the charging loop (state 15).
  void toChargingLoop() {
    send(ev.handshake({{"urn:din:70121:2012:MsgDef", 2, 0, 1, 1}}));
    send(ev.din(Exi_DIN_SessionSetupReq_ElementId, [](auto& b) { b.SessionSetupReq.EVCCID.bytesLen = 6; }));
    send(ev.din(Exi_DIN_ServiceDiscoveryReq_ElementId));
    send(ev.din(Exi_DIN_ServicePaymentSelectionReq_ElementId, [](auto& b) {
      b.ServicePaymentSelectionReq.SelectedPaymentOption = Exi_DIN_paymentOptionType_ExternalPayment;
      b.ServicePaymentSelectionReq.SelectedServiceList.SelectedService.arrayLen = 1;
      b.ServicePaymentSelectionReq.SelectedServiceList.SelectedService.array[0].ServiceID = 1;
    }));
    send(ev.din(Exi_DIN_ContractAuthenticationReq_ElementId));
    send(ev.din(Exi_DIN_ChargeParameterDiscoveryReq_ElementId, [](auto& b) {
      auto& r = b.ChargeParameterDiscoveryReq;
      r.EVRequestedEnergyTransferType = Exi_DIN_EVRequestedEnergyTransferType_DC_extended;
      // Names which alternative of EVChargeParameter the encoder takes, so it has to match the
      // member filled below.
      r.EVChargeParameter.elementId = Exi_DIN_DC_EVChargeParameter_ElementId;
      dcStatus(r.EVChargeParameter.DC_EVChargeParameter.DC_EVStatus);
      pv(r.EVChargeParameter.DC_EVChargeParameter.EVMaximumCurrentLimit, 200, 0, Exi_DIN_unitSymbolType_A);
      pv(r.EVChargeParameter.DC_EVChargeParameter.EVMaximumVoltageLimit, 450, 0, Exi_DIN_unitSymbolType_V);
    }));
    send(ev.din(Exi_DIN_CableCheckReq_ElementId, [](auto& b) { dcStatus(b.CableCheckReq.DC_EVStatus); }));
    // Repeats PreChargeReq until the protocol reports state 9, testing before each one. The limit
    // of 40 keeps a stuck session from looping forever; running out raises nothing here, and the
    // benchmarks notice by checking the state later.
    for (int i = 0; i < 40 && entity.GetProtocol()->GetState() != 9; ++i) {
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
    }));
  }
  // Mirrors the end of toChargingLoop: this PowerDeliveryReq does not set ReadyToChargeState, then
  // welding detection and the session stop follow. BM_WholeDinSession expects state 0 afterwards.
  void finish() {
    send(ev.din(Exi_DIN_PowerDeliveryReq_ElementId, [](auto& b) {
      b.PowerDeliveryReq.EVPowerDeliveryParameter_isUsed = true;
      b.PowerDeliveryReq.EVPowerDeliveryParameter.elementId = Exi_DIN_DC_EVPowerDeliveryParameter_ElementId;
    }));
    send(ev.din(Exi_DIN_WeldingDetectionReq_ElementId, [](auto& b) { dcStatus(b.WeldingDetectionReq.DC_EVStatus); }));
    send(ev.din(Exi_DIN_SessionStopReq_ElementId));
  }
};

void BM_CurrentDemandTurnaround(benchmark::State& state) {
  Session s;
  s.toChargingLoop();
  // Checked before timing, as the figures would otherwise describe requests handled in some other
  // state.
  if (s.entity.GetProtocol()->GetState() != 15) {
    state.SkipWithError("the session did not reach the charging loop");
    return;
  }
  const sim::Bytes request = s.currentDemand();
  s.host.lean = true;
  VV2GRawMessage& frame = s.frame;
  // Read after the handshake and the encoding of the request, so neither adds to the count.
  const uint64_t before = benchsupport::allocationCount();
  for (auto _ : state) {
    // Goes to Receive directly instead of through Session::send, whose tick and response handling
    // would be measured too. The frame is refilled each time because Receive gets it through a
    // non-const pointer.
    std::memcpy(frame.data, request.data(), request.size());
    frame.length = static_cast<uint32_t>(request.size());
    benchmark::DoNotOptimize(s.entity.Receive(&frame, TCP));
  }
  if (s.host.sent != state.iterations()) state.SkipWithError("a CurrentDemandRes was not sent");
  // An average over the run: 3000 allocations in 1000 iterations would show as 3.
  state.counters["allocs/turnaround"] =
      static_cast<double>(benchsupport::allocationCount() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_CurrentDemandTurnaround)->Unit(benchmark::kMicrosecond);

void BM_WholeDinSession(benchmark::State& state) {
  const int cycles = static_cast<int>(state.range(0));
  for (auto _ : state) {
    // Built and destroyed inside the timed loop, so the time covers construction, handshake, the
    // charging cycles (100 as registered below), the ending and the host's recording.
    Session s;
    s.toChargingLoop();
    const sim::Bytes request = s.currentDemand();
    for (int i = 0; i < cycles; ++i) s.send(request);
    s.finish();
    if (s.entity.GetProtocol()->GetState() != 0) state.SkipWithError("the session did not end");
  }
}
BENCHMARK(BM_WholeDinSession)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
