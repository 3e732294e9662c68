/*
 * Plays the charger's side of a session by answering the stack's indications through the QRX
 * setters. attach() puts the Api and the HostState into static members and registers the
 * callbacks, which then find both without a context argument. Indications note their name and
 * session id in the state before they set any values. The vehicle's voltage request becomes a
 * target that HostState::tick() approaches, so the test has to call tick() for the reported
 * voltage to move.
 */
#pragma once
// A charger host on the C interface: plain C callbacks (no context argument, so one set of
// functions per slot) that answer as a charger would. `Api` is anything with members named like
// the exports: the library linked directly, or the run-time binding.

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "vehiclestack/capi/Pellinor.h"

namespace capitest {

struct HostState {
  // Must be set before attach(), which registers the callbacks on this handle.
  void* instance = nullptr;
  bool contract = false;           // offer Contract besides ExternalPayment
  uint64_t forcedSessionId = 0;    // set after the handshake when not 0
  double presentVoltage = 0, targetVoltage = 0;
  std::vector<std::string> indications;
  std::vector<uint64_t> sessionIds;     // of every V2G request indication
  std::vector<int32_t> scheduleIds;     // of every PowerDelivery indication
  std::vector<std::vector<uint8_t>> datagrams;
  std::function<void(const uint8_t*, uint32_t)> onStream;    // stream frames sent by the stack
  std::function<void(const uint8_t*, uint32_t)> onDatagram;  // SDP answers, after they are kept
  int chainChecks = 0;
  uint8_t seccSecurity = 0xFF;

  // Grows both lists together, so sessionIds[n] belongs to indications[n]. Discovery and handshake
  // have no session yet and enter 0.
  void seen(const char* name, uint64_t id) {
    indications.emplace_back(name);
    sessionIds.push_back(id);
  }
  // Merges neighbouring repeats only: A A B A becomes A B A. Polling loops shrink to one entry,
  // while a PowerDelivery before and another after CurrentDemand both stay visible.
  std::vector<std::string> distinct() const {
    std::vector<std::string> out;
    for (const auto& n : indications)
      if (out.empty() || out.back() != n) out.push_back(n);
    return out;
  }
  // Moves the voltage towards the target exponentially with a time constant of 0.3 s. From 0 V
  // with a target of 400 V, one step of 0.1 s covers about 28 percent and gives about 113 V, a
  // second one about 195 V. dt has to match the time that passes between calls.
  void tick(double dt = 0.1) { presentVoltage += (targetVoltage - presentVoltage) * (1 - std::exp(-dt / 0.3)); }
};

template <int Slot, class Api>
struct CHost {
  // Both pointers are set by attach() and used by the callbacks without a null check, so the Api
  // and the state must exist as long as the stack can call back.
  static inline Api* api = nullptr;
  static inline HostState* s = nullptr;

  // Stream frames are handed on without a copy, so a receiver that defers its work has to copy
  // them. Datagrams are stored first and then announced. Returning the full length tells the stack
  // that the frame went out; a lower answer would count as a failed send.
  static int32_t Send(int8_t* frame, uint32_t length, bool stream) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(frame);
    if (stream) {
      if (s->onStream) s->onStream(bytes, length);
    } else {
      s->datagrams.emplace_back(bytes, bytes + length);
      if (s->onDatagram) s->onDatagram(bytes, length);
    }
    return static_cast<int32_t>(length);
  }
  static void IndSECCDiscovery(uint8_t security) {
    s->seccSecurity = security;
    s->seen("IndSECCDiscovery", 0);
  }
  static void IndSupportedAppProtocol(int32_t) {
    s->seen("IndSupportedAppProtocol", 0);
    // Set at the handshake, before the session setup, so the host's id is in place when the
    // session starts. 0 leaves the choice of id to the stack.
    if (s->forcedSessionId) api->QRXSetSessionId(s->instance, s->forcedSessionId);
  }
  static void IndSessionSetup(uint64_t id, uint8_t*, uint16_t) {
    s->seen("IndSessionSetup", id);
    api->QRXSetChargingMode(s->instance, id, "DC_extended");
    api->QRXSetDCStatusCode(s->instance, id, "EVSE_Ready");
    // Stays "Invalid" until IndCableCheck sets it to "Valid", so the isolation result follows the
    // cable check.
    api->QRXSetIsolationStatus(s->instance, id, "Invalid");
  }
  static void IndServiceDiscovery(uint64_t id, int32_t, int32_t) {
    s->seen("IndServiceDiscovery", id);
    api->QRXSetSupportedPaymentOptions(s->instance, id, true, s->contract);
  }
  static void IndServicePaymentSelection(uint64_t id, const char*, int32_t) { s->seen("IndServicePaymentSelection", id); }
  static void IndPaymentDetails(uint64_t id, const char*) { s->seen("IndPaymentDetails", id); }
  static bool ValidateCertificateChain(uint64_t, void*, uint8_t) {
    ++s->chainChecks;
    return true;
  }
  static void IndContractAuthentication(uint64_t id, bool) {
    s->seen("IndContractAuthentication", id);
    // The chain result is reported only when Contract was offered; with external payment there is
    // no chain to judge.
    if (s->contract) api->QRXCertificateChainValidationResult(s->instance, true);
    api->QRXSetEVSEProcessing(s->instance, id, false, false);
  }
  static void IndChargeParameterDiscoveryDC(uint64_t id, int32_t, uint8_t*, double, int32_t, double, int32_t) {
    s->seen("IndChargeParameterDiscoveryDC", id);
    api->QRXSetEVSEMaxVoltage(s->instance, id, 920);
    api->QRXSetEVSEMinVoltage(s->instance, id, 150);
    api->QRXSetEVSEMaxCurrent(s->instance, id, 200);
    api->QRXSetEVSEMinCurrent(s->instance, id, 0);
    api->QRXSetEVSEMaxPower(s->instance, id, 150000);
    api->QRXSetEVSEPeakCurrentRipple(s->instance, id, 5);
    api->QRXSetEVSEProcessing(s->instance, id, false, false);
    api->QRXAddPMaxSchedule(s->instance, id, 1, 0, 86400, 30000);
  }
  static void IndCableCheck(uint64_t id, uint8_t*) {
    s->seen("IndCableCheck", id);
    api->QRXSetEVSEProcessing(s->instance, id, false, false);
    api->QRXSetIsolationStatus(s->instance, id, "Valid");
  }
  static void IndPreCharge(uint64_t id, uint8_t*, double v, int32_t, double, int32_t) {
    s->seen("IndPreCharge", id);
    s->targetVoltage = v;
    // Reports the voltage reached so far, since the new target has no effect before the next
    // tick(). A first request for 400 V from a standstill is answered with 0.
    api->QRXSetEVSEPresentVoltage(s->instance, id, s->presentVoltage);
  }
  static void IndPowerDeliveryDC(uint64_t id, uint8_t*, int32_t, int32_t state, int32_t schedule, bool, bool) {
    s->seen("IndPowerDeliveryDC", id);
    s->scheduleIds.push_back(schedule);
    // State 1 takes the target to 0, so the voltage reported in IndWeldingDetection falls with the
    // following ticks. Other states leave the target as it was.
    if (state == 1) s->targetVoltage = 0;
  }
  static void IndCurrentDemand(uint64_t id, uint8_t*, double v, int32_t, double c, int32_t, int32_t, int32_t) {
    s->seen("IndCurrentDemand", id);
    s->targetVoltage = v;
    api->QRXSetEVSEPresentVoltage(s->instance, id, s->presentVoltage);
    // The requested current is returned at once as the present current; only the voltage follows a
    // ramp.
    api->QRXSetEVSEPresentCurrent(s->instance, id, c);
  }
  static void IndWeldingDetection(uint64_t id, uint8_t*) {
    s->seen("IndWeldingDetection", id);
    api->QRXSetEVSEPresentVoltage(s->instance, id, s->presentVoltage);
  }
  static void IndMeteringReceipt(uint64_t id, int32_t, bool) { s->seen("IndMeteringReceipt", id); }
  static void IndSessionStop(uint64_t id) { s->seen("IndSessionStop", id); }
  static void IndProtocolFinished(uint64_t id) { s->seen("IndProtocolFinished", id); }
  static void IndV2GSequenceError(uint64_t id) { s->seen("IndV2GSequenceError", id); }
  // This callback and the four after it just leave a record, so a call the test does not expect
  // shows up in indications.
  static void IndLineLock(uint64_t id, uint8_t*, int32_t) { s->seen("IndLineLock", id); }
  static void IndPowerDeliveryAC(uint64_t id, int32_t, int32_t, int32_t) { s->seen("IndPowerDeliveryAC", id); }
  static void IndMeteringStatus(uint64_t id, uint8_t*) { s->seen("IndMeteringStatus", id); }
  static void IndChargingStatus(uint64_t id) { s->seen("IndChargingStatus", id); }
  static void IndStatusChange(uint64_t id) { s->seen("IndStatusChange", id); }

  // Registers every callback above on the instance.
  static void attach(Api& a, HostState& state) {
    api = &a;
    s = &state;
    void* h = state.instance;
// Joins the callback's name to set_venv_, so Send is registered through a.set_venv_Send. A
// callback the Api has no setter for fails to compile.
#define CHOST_SET(name) a.set_venv_##name(h, &name)
    CHOST_SET(Send); CHOST_SET(IndSECCDiscovery); CHOST_SET(IndSupportedAppProtocol); CHOST_SET(IndSessionSetup);
    CHOST_SET(IndServiceDiscovery); CHOST_SET(IndServicePaymentSelection); CHOST_SET(IndPaymentDetails);
    CHOST_SET(ValidateCertificateChain); CHOST_SET(IndContractAuthentication);
    CHOST_SET(IndChargeParameterDiscoveryDC); CHOST_SET(IndCableCheck); CHOST_SET(IndPreCharge);
    CHOST_SET(IndPowerDeliveryDC); CHOST_SET(IndCurrentDemand); CHOST_SET(IndWeldingDetection);
    CHOST_SET(IndMeteringReceipt); CHOST_SET(IndSessionStop); CHOST_SET(IndProtocolFinished);
    CHOST_SET(IndV2GSequenceError); CHOST_SET(IndLineLock); CHOST_SET(IndPowerDeliveryAC);
    CHOST_SET(IndMeteringStatus); CHOST_SET(IndChargingStatus); CHOST_SET(IndStatusChange);
#undef CHOST_SET
  }
};

}  // namespace capitest
