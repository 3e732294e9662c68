// The CurrentDemandReq turnaround once more, through VenvDLL("Pellinor.so") and C callbacks:
// frame in through receive(), venv_IndCurrentDemand, CurrentDemandRes out at venv_Send.

#include <benchmark/benchmark.h>

#include <cstring>

#include "sim/ev/EvMessages.hpp"
#include "tests/vehiclestack_capi/CHost.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"

namespace {

using vehiclelink::VenvDLL;
using Host = capitest::CHost<0, VenvDLL>;

// The C callbacks are plain function pointers without captures, so leanCurrentDemand finds the
// binding and its instance here. Both must be set before that callback is installed.
VenvDLL* gDll = nullptr;
void* gInstance = nullptr;
uint64_t gSent = 0, gDemands = 0;

// Returning the full length reports the whole frame as sent.
int32_t leanSend(int8_t*, uint32_t length, bool) {
  ++gSent;
  return static_cast<int32_t>(length);
}
// Hands the voltage and current it received straight back as present values under the same id, so
// the response can leave before receive() returns.
void leanCurrentDemand(uint64_t id, uint8_t*, double v, int32_t, double c, int32_t, int32_t, int32_t) {
  ++gDemands;
  gDll->QRXSetEVSEPresentVoltage(gInstance, id, v);
  gDll->QRXSetEVSEPresentCurrent(gInstance, id, c);
}

void dcStatus(Exi_DIN_DC_EVStatusType& s) {
  s.EVReady = true;
  s.EVRESSSOC = 50;
}
void pv(Exi_DIN_PhysicalValueType& p, int16_t v, int8_t m, Exi_DIN_unitSymbolType u) {
  p.Value = v;
  p.Multiplier = m;
  p.Unit = u;
  p.Unit_isUsed = true;
}

void BM_CurrentDemandTurnaroundThroughTheBinding(benchmark::State& state) {
  VenvDLL dll("Pellinor.so");
  const uint8_t mac[6] = {1, 1, 1, 1, 1, 1};
  capitest::HostState host;
  host.instance = dll.CreateInstance("fe80::1", 0, mac, "49A89A6F", "DE*ZPD*E1234");
  gDll = &dll;
  gInstance = host.instance;
  Host::attach(dll, host);
  sim::EvMessages ev;
  host.onStream = [&](const uint8_t* data, uint32_t length) { ev.dinResponse(sim::Bytes(data, data + length)); };
  // One setup step: the frame goes in, the host gets its turn, then mainFunction runs, so work
  // left over by receive() can be done before the next request.
  auto send = [&](const sim::Bytes& b) {
    dll.receive(host.instance, reinterpret_cast<const char*>(b.data()), static_cast<uint32_t>(b.size()), 2);
    host.tick();
    dll.mainFunction(host.instance, 100);
  };
  // From here to PowerDeliveryReq the session is walked in protocol order, since the stack reaches
  // the charging loop only through these messages.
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
    r.EVChargeParameter.elementId = Exi_DIN_DC_EVChargeParameter_ElementId;
    dcStatus(r.EVChargeParameter.DC_EVChargeParameter.DC_EVStatus);
    pv(r.EVChargeParameter.DC_EVChargeParameter.EVMaximumCurrentLimit, 200, 0, Exi_DIN_unitSymbolType_A);
    pv(r.EVChargeParameter.DC_EVChargeParameter.EVMaximumVoltageLimit, 450, 0, Exi_DIN_unitSymbolType_V);
  }));
  send(ev.din(Exi_DIN_CableCheckReq_ElementId, [](auto& b) { dcStatus(b.CableCheckReq.DC_EVStatus); }));
  // A fixed thirty rounds without a look at the replies; a session that stalls shows up only in
  // the counts compared after the timed loop.
  for (int i = 0; i < 30; ++i) {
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
  // Encoded once, so every timed round feeds in the same bytes and building the request is not
  // part of the figure.
  const sim::Bytes request = ev.din(Exi_DIN_CurrentDemandReq_ElementId, [](auto& b) {
    dcStatus(b.CurrentDemandReq.DC_EVStatus);
    pv(b.CurrentDemandReq.EVTargetCurrent, 1255, -1, Exi_DIN_unitSymbolType_A);
    pv(b.CurrentDemandReq.EVTargetVoltage, 4012, -1, Exi_DIN_unitSymbolType_V);
  });
  // Swapped in only now: setup needs the host's own callbacks to follow the responses, while the
  // timed rounds are to be free of that decoding.
  dll.set_venv_Send(host.instance, &leanSend);
  dll.set_venv_IndCurrentDemand(host.instance, &leanCurrentDemand);
  // The library may call this function several times with growing iteration counts, and the
  // globals keep their values between calls.
  gSent = gDemands = 0;
  const char* data = reinterpret_cast<const char*>(request.data());
  const auto length = static_cast<uint32_t>(request.size());
  // Neither tick() nor mainFunction() is called here, so both callbacks have to run inside
  // receive() itself.
  for (auto _ : state) benchmark::DoNotOptimize(dll.receive(host.instance, data, length, 2));
  const auto iterations = static_cast<uint64_t>(state.iterations());
  // Exact equality catches a doubled answer as well as a lost one.
  if (gDemands != iterations || gSent != iterations)
    state.SkipWithError("a CurrentDemandReq was not answered");
  dll.DeleteInstance(host.instance);
}
BENCHMARK(BM_CurrentDemandTurnaroundThroughTheBinding)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
