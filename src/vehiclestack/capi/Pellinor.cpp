// The stack's C interface: one QRXInstance per handle, each function forwarding to its entity.
// Null handles and null pointers give the failure value; nothing here throws across the
// C boundary (allocation failure in CreateInstance gives a null handle).

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "vehiclestack/VV2GTPEntity.hpp"
#include "vehiclestack/capi/Pellinor.h"
#include "vehiclestack/capi/QueltVEnvironment.hpp"

namespace {

struct QRXInstance {
  QueltVEnvironment environment;  // outlives the entity: declared first, destroyed last
  VV2GRawMessage rx;
  VV2GTPEntity entity;

  QRXInstance(const std::string& ip, EvseIdType ids, const ByteString& mac)
      : entity(&environment, 10, ip, std::move(ids), mac) {
    rx.length = sizeof rx.data;
  }
};

QRXInstance* of(void* h) { return static_cast<QRXInstance*>(h); }
VV2GTPEntity* E(void* h) { return h ? &of(h)->entity : nullptr; }
uint64_t current(VV2GTPEntity* e) { return e->QRX_GetSessionId(); }

double store(double value, double* out) {
  *out = value;
  return value;
}

// Double to int32 by truncation toward zero, saturating; NaN is 0.
int32_t truncate(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

}  // namespace

extern "C" {

#define PELLINOR_SETTER_DEF(name, result, args)                   \
  void set_venv_##name(void* instance, venv_##name##_t callback) { \
    if (instance) of(instance)->environment.venv_##name = callback; \
  }
PELLINOR_CALLBACKS(PELLINOR_SETTER_DEF)
#undef PELLINOR_SETTER_DEF

void* CreateInstance(const char* ipAddress, uint32_t, const uint8_t* macAddress, const char* dinEvseId,
                     const char* isoEvseId) {
  if (!ipAddress || !macAddress || !dinEvseId || !isoEvseId) return nullptr;
  try {
    return new QRXInstance(ipAddress, EvseIdType{dinEvseId, isoEvseId}, ByteString(macAddress, macAddress + 6));
  } catch (...) {
    return nullptr;
  }
}

void DeleteInstance(void* instance) { delete of(instance); }

bool receive(void* instance, const char* data, uint32_t length, int32_t socketType) {
  if (!instance || (!data && length)) return false;
  QRXInstance& q = *of(instance);
  const uint32_t piece = sizeof q.rx.data;
  if (socketType != TCP) {
    // A datagram is one whole frame: one that does not fit the buffer is refused.
    if (length > piece) return false;
    q.rx.length = length;
    if (length) std::memcpy(q.rx.data, data, length);
    return q.entity.Receive(&q.rx, static_cast<ReceiveSocketType>(socketType));
  }
  if (length == 0) {
    q.rx.length = 0;
    return q.entity.Receive(&q.rx, TCP);
  }
  // Stream bytes may be split anywhere: larger writes reach the entity piece by piece.
  bool ok = true;
  for (uint32_t at = 0; at < length; at += piece) {
    q.rx.length = std::min(piece, length - at);
    std::memcpy(q.rx.data, data + at, q.rx.length);
    ok = q.entity.Receive(&q.rx, TCP) && ok;
  }
  return ok;
}

void receiveEthernet(void* instance, uint32_t length, const uint8_t* frame) {
  if (E(instance) && frame) E(instance)->ReceiveEthernet(length, frame);
}
void mainFunction(void* instance, uint16_t elapsedMs) {
  if (E(instance)) E(instance)->MainFunction(elapsedMs);
}
void delayNextMessage(void* instance) {
  if (E(instance)) E(instance)->DelayNextMessage();
}
void triggerDelayedMessage(void* instance) {
  if (E(instance)) E(instance)->TriggerDelayedMessage();
}
void onSLACStarted(void* instance, void* runId, void* macAddress) {
  if (E(instance) && runId && macAddress)
    E(instance)->OnSLACStarted(static_cast<const uint8_t*>(runId), static_cast<const uint8_t*>(macAddress));
}
void onSLACFinished(void* instance, void* runId, bool ok) {
  if (E(instance) && runId) E(instance)->OnSLACFinished(static_cast<const uint8_t*>(runId), ok);
}
bool SendCertificateResMsg(void* instance, const uint8_t* exi, uint16_t length) {
  return E(instance) && exi && E(instance)->SendCertificateResMsg(exi, length);
}
void test(void) { std::puts("Hello"); }

// Request fields: the text getters write into the caller's buffer.
#define PELLINOR_TEXT_GET(fn, op, type, fail)            \
  type fn(void* instance, char* text) {                  \
    VV2GTPEntity* e = E(instance);                       \
    if (!e || !text) return fail;                        \
    return e->op(current(e), text);                      \
  }
PELLINOR_TEXT_GET(QRXGetChargingMode, QRX_GetChargingMode, int32_t, -1)
PELLINOR_TEXT_GET(QRXGetEVErrorCode, QRX_GetEVErrorCode, int32_t, -1)
PELLINOR_TEXT_GET(QRXGetChargingSession, QRX_GetChargingSession, int32_t, -1)
PELLINOR_TEXT_GET(QRXGetSessionSetupReqEVID, QRX_GetSessionSetupReqEVID, bool, false)
PELLINOR_TEXT_GET(QRXGetServiceDiscoveryReqServiceScope, QRX_GetServiceDiscoveryReqServiceScope, bool, false)
PELLINOR_TEXT_GET(QRXGetServiceDiscoveryReqServiceType, QRX_GetServiceDiscoveryReqServiceType, bool, false)
#undef PELLINOR_TEXT_GET

bool QRXGetSupportedAppProtocolReqNamespace(void* instance, int32_t index, char* text) {
  VV2GTPEntity* e = E(instance);
  return e && text && e->QRX_GetSupportedAppProtocolReqNamespace(current(e), index, text);
}

#define PELLINOR_INDEX_GET(fn, op)               \
  int32_t fn(void* instance, int32_t index) {    \
    VV2GTPEntity* e = E(instance);               \
    return e ? e->op(current(e), index) : -1;    \
  }
PELLINOR_INDEX_GET(QRXGetSupportedAppProtocolReqVersionNrMajor, QRX_GetSupportedAppProtocolReqVersionNrMajor)
PELLINOR_INDEX_GET(QRXGetSupportedAppProtocolReqVersionNrMinor, QRX_GetSupportedAppProtocolReqVersionNrMinor)
PELLINOR_INDEX_GET(QRXGetSupportedAppProtocolReqSchemaID, QRX_GetSupportedAppProtocolReqSchemaID)
PELLINOR_INDEX_GET(QRXGetSupportedAppProtocolReqPriority, QRX_GetSupportedAppProtocolReqPriority)
PELLINOR_INDEX_GET(QRXGetServicePaymentSelectionReqServiceID, QRX_GetServicePaymentSelectionReqServiceID)
PELLINOR_INDEX_GET(QRXGetServicePaymentSelectionReqParameterSetID, QRX_GetServicePaymentSelectionReqParameterSetID)
PELLINOR_INDEX_GET(QRXGetChargingProfileStart, QRX_GetChargingProfileStart)
PELLINOR_INDEX_GET(QRXGetChargingProfileSAScheduleTupleID, QRX_GetChargingProfileSAScheduleTupleID)
#undef PELLINOR_INDEX_GET

void QRXGetTargetNamespace(void* instance, char* text) {
  if (!E(instance) || !text) return;
  const std::string ns = E(instance)->GetTargetNamespace();
  std::memcpy(text, ns.c_str(), ns.size() + 1);
}
int32_t QRXGetTargetVersionMajor(void* instance) {
  return E(instance) ? static_cast<int32_t>(E(instance)->GetTargetVersionMajor()) : -1;
}
int32_t QRXGetTargetVersionMinor(void* instance) {
  return E(instance) ? static_cast<int32_t>(E(instance)->GetTargetVersionMinor()) : -1;
}

#define PELLINOR_DOUBLE_GET(fn, op)                   \
  double fn(void* instance, double* out) {            \
    VV2GTPEntity* e = E(instance);                    \
    if (!e || !out) return 0.0;                       \
    return store(e->op(current(e)), out);             \
  }
PELLINOR_DOUBLE_GET(QRXGetEVMaxPower, QRX_GetEVMaxPower)
PELLINOR_DOUBLE_GET(QRXGetEVMaxVoltage, QRX_GetEVMaxVoltage)
PELLINOR_DOUBLE_GET(QRXGetEVMaxCurrent, QRX_GetEVMaxCurrent)
PELLINOR_DOUBLE_GET(QRXGetEVMinCurrent, QRX_GetEVMinCurrent)
PELLINOR_DOUBLE_GET(QRXGetRemainingTimeToFullSOC, QRX_GetRemainingTimeToFullSOC)
PELLINOR_DOUBLE_GET(QRXGetRemainingTimeToBulkSOC, QRX_GetRemainingTimeToBulkSOC)
#undef PELLINOR_DOUBLE_GET

#define PELLINOR_PLAIN_GET(fn, op)               \
  int32_t fn(void* instance) {                   \
    VV2GTPEntity* e = E(instance);               \
    return e ? e->op(current(e)) : -1;           \
  }
PELLINOR_PLAIN_GET(QRXGetFullSOC, QRX_GetFullSOC)
PELLINOR_PLAIN_GET(QRXGetBulkSOC, QRX_GetBulkSOC)
PELLINOR_PLAIN_GET(QRXGetMaxEntriesSaScheduleTuple, QRX_GetMaxEntriesSaScheduleTuple)
#undef PELLINOR_PLAIN_GET

bool QRXGetMeteringReceiptReqData(void* instance, uint8_t* meterId, uint8_t* sigMeterReading) {
  VV2GTPEntity* e = E(instance);
  return e && meterId && sigMeterReading && e->QRX_GetMeteringReceiptReqData(current(e), meterId, sigMeterReading);
}
int32_t QRXGetChargingProfileMaxPower(void* instance, int32_t index) {
  VV2GTPEntity* e = E(instance);
  return e ? truncate(e->QRX_GetChargingProfileMaxPower(current(e), index)) : -1;
}
double QRXGetChargingProfileMaxNumberOfPhasesInUse(void* instance, int32_t index) {
  VV2GTPEntity* e = E(instance);
  return e ? static_cast<double>(e->QRX_GetChargingProfileMaxNumberOfPhasesInUse(current(e), index)) : -1.0;
}
uint64_t QRXGetSessionId(void* instance) { return E(instance) ? E(instance)->QRX_GetSessionId() : 0; }
uint8_t QRXGetLinkState(void* instance) { return E(instance) ? E(instance)->QRX_GetLinkState() : 255; }

// Response fields: the C setters send the value as present.
bool QRXSetSessionId(void* instance, uint64_t sessionId) { return E(instance) && E(instance)->QRX_SetSessionId(sessionId); }
bool QRXStopSession(void* instance, uint64_t sessionId, bool resetSlac) {
  return E(instance) && E(instance)->QRX_StopSession(sessionId, resetSlac);
}
bool QRXResetDCStatusCode(void* instance, uint64_t sessionId) {
  return E(instance) && E(instance)->QRX_ResetDCStatusCode(sessionId);
}

#define PELLINOR_TEXT_SET(fn, op)                                    \
  bool fn(void* instance, uint64_t sessionId, const char* text) {    \
    return E(instance) && text && E(instance)->op(sessionId, text, true); \
  }
PELLINOR_TEXT_SET(QRXSetResponseCode, QRX_SetResponseCode)
PELLINOR_TEXT_SET(QRXSetDCStatusCode, QRX_SetDCStatusCode)
PELLINOR_TEXT_SET(QRXSetIsolationStatus, QRX_SetIsolationStatus)
PELLINOR_TEXT_SET(QRXSetChargingMode, QRX_SetChargingMode)
PELLINOR_TEXT_SET(QRXSetEVSENotification, QRX_SetEVSENotification)
PELLINOR_TEXT_SET(QRXSetServiceDiscoveryServiceScope, QRX_SetServiceDiscoveryServiceScope)
PELLINOR_TEXT_SET(QRXSetMeterID, QRX_SetMeterID)
#undef PELLINOR_TEXT_SET

#define PELLINOR_VALUE_SET(fn, op, type)                            \
  bool fn(void* instance, uint64_t sessionId, type value) {         \
    return E(instance) && E(instance)->op(sessionId, value, true);  \
  }
PELLINOR_VALUE_SET(QRXSetEVSEMaxPower, QRX_SetEVSEMaxPower, double)
PELLINOR_VALUE_SET(QRXSetEVSEMaxVoltage, QRX_SetEVSEMaxVoltage, double)
PELLINOR_VALUE_SET(QRXSetEVSEMaxCurrent, QRX_SetEVSEMaxCurrent, double)
PELLINOR_VALUE_SET(QRXSetEVSEMinVoltage, QRX_SetEVSEMinVoltage, double)
PELLINOR_VALUE_SET(QRXSetEVSEMinCurrent, QRX_SetEVSEMinCurrent, double)
PELLINOR_VALUE_SET(QRXSetEVSEPeakCurrentRipple, QRX_SetEVSEPeakCurrentRipple, double)
PELLINOR_VALUE_SET(QRXSetEVSECurrentRegulationTolerance, QRX_SetEVSECurrentRegulationTolerance, double)
PELLINOR_VALUE_SET(QRXSetEVSEPresentVoltage, QRX_SetEVSEPresentVoltage, double)
PELLINOR_VALUE_SET(QRXSetEVSEPresentCurrent, QRX_SetEVSEPresentCurrent, double)
PELLINOR_VALUE_SET(QRXSetMeterReading, QRX_SetMeterReading, double)
PELLINOR_VALUE_SET(QRXSetReceiptRequired, QRX_SetReceiptRequired, bool)
PELLINOR_VALUE_SET(QRXSetServiceDiscoveryFreeService, QRX_SetServiceDiscoveryFreeService, bool)
PELLINOR_VALUE_SET(QRXSetNotificationMaxDelay, QRX_SetNotificationMaxDelay, int32_t)
#undef PELLINOR_VALUE_SET

bool QRXSetEVSEEnergyToBeDelivered(void* instance, uint64_t sessionId, double value, bool present) {
  return E(instance) && E(instance)->QRX_SetEVSEEnergyToBeDelivered(sessionId, value, present);
}
bool QRXSetRCD(void* instance, uint64_t sessionId, int32_t value) {
  return E(instance) && E(instance)->QRX_SetRCD(sessionId, value != 0, true);
}
bool QRXSetEVSEProcessing(void* instance, uint64_t sessionId, bool processing, bool waitingForCustomer) {
  return E(instance) && E(instance)->QRX_SetEVSEProcessing(sessionId, processing, waitingForCustomer, true);
}
bool QRXSetSupportedPaymentOptions(void* instance, uint64_t sessionId, bool externalPayment, bool contract) {
  return E(instance) && E(instance)->QRX_SetSupportedPaymentOptions(sessionId, externalPayment, contract);
}
void QRXCertificateChainValidationResult(void* instance, bool valid) {
  if (E(instance)) E(instance)->QRX_CertificateChainValidationResult(valid);
}
bool QRXAddSignatureToMessage(void* instance, uint8_t* exi, uint16_t length) {
  return E(instance) && exi && E(instance)->QRX_AddSignatureToMessage(exi, length);
}
bool QRXAddPMaxSchedule(void* instance, uint64_t sessionId, uint8_t tupleId, uint32_t start, int32_t duration,
                        double pMax) {
  return E(instance) && E(instance)->QRX_AddPMaxSchedule(sessionId, tupleId, start, duration, pMax);
}
bool QRXAddSalesTariff(void* instance, uint64_t sessionId, uint8_t tupleId, Exi_ISO_SalesTariffType* tariff) {
  return E(instance) && tariff && E(instance)->QRX_AddSalesTariff(sessionId, tupleId, tariff);
}
bool QRXSetSchemaToChoose(void* instance, const char* ns, uint32_t major, uint32_t minor) {
  return E(instance) && ns && E(instance)->QRX_SetSchemaToChoose(ns, major, minor);
}

bool QRXSetListenPort(void* instance, uint16_t port) { return E(instance) && E(instance)->QRX_SetListenPort(port); }
bool QRXSetTransportLayerSecurity(void* instance, uint8_t security) {
  return E(instance) && E(instance)->QRX_SetTransportLayerSecurity(security);
}
bool QRXEnablePredefinedVAS(void* instance, bool offered, bool freeService, uint8_t serviceId) {
  return E(instance) && E(instance)->QRX_EnablePredefinedVAS(offered, freeService, serviceId);
}
bool QRXEnablePredefinedParamSet(void* instance, bool enabled, uint8_t serviceId, uint8_t parameterSetId) {
  return E(instance) && E(instance)->QRX_EnablePredefinedParamSet(enabled, serviceId, parameterSetId);
}
bool QRXSetServiceListService(void* instance, uint16_t serviceId, bool offered, bool freeService, const char* name,
                              const char* scope) {
  return E(instance) && name && scope &&
         E(instance)->QRX_SetServiceListService(serviceId, offered, freeService, name, scope);
}
bool QRXSetServiceListParameterSet(void* instance, uint16_t serviceId, uint16_t parameterSetId, bool enabled) {
  return E(instance) && E(instance)->QRX_SetServiceListParameterSet(serviceId, parameterSetId, enabled);
}
bool QRXSetServiceListParameterSetParameter(void* instance, uint16_t serviceId, uint16_t parameterSetId,
                                            const char* name, bool set, const char* type, double value,
                                            const char* text) {
  return E(instance) && name && type && text &&
         E(instance)->QRX_SetServiceListParameterSetParameter(serviceId, parameterSetId, name, set, type, value, text);
}
bool QRXSetNumToggles(void* instance, uint8_t toggles) { return E(instance) && E(instance)->QRX_SetNumToggles(toggles); }
bool QRXSetNmkAndNid(void* instance, const uint8_t* nmk, const uint8_t* nid, bool useVsSetKey, bool useCmSetKey) {
  if (!E(instance) || !nmk || !nid) return false;
  return E(instance)->QRX_SetNmkAndNid(ByteString(nmk, nmk + 16), ByteString(nid, nid + 8), useVsSetKey, useCmSetKey);
}
bool QRXSetLinkStatePollingInterval(void* instance, uint16_t intervalMs, bool start) {
  return E(instance) && E(instance)->QRX_SetLinkStatePollingInterval(intervalMs, start);
}

}  // extern "C"
