/* C interface of the vehicle communication stack, exported by the shared object "Pellinor.so".
 * One instance per charging plug: CreateInstance, register the callbacks with the set_venv_
 * setters, then feed it received bytes and time. A null handle or pointer gives the function's
 * failure value. The callbacks carry no context: register distinct functions per instance. */
#ifndef VEHICLESTACK_CAPI_PELLINOR_H
#define VEHICLESTACK_CAPI_PELLINOR_H

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct Exi_ISO_SalesTariffType;

/* Callbacks in storage order: X(name, result, (arguments)). Buffers point into the stack's
 * memory and are valid only during the call. */
#define PELLINOR_CALLBACKS(X)                                                                        \
  X(IndSupportedAppProtocol, void, (int32_t))                                                        \
  X(IndSessionSetup, void, (uint64_t, uint8_t*, uint16_t))                                           \
  X(IndServiceDiscovery, void, (uint64_t, int32_t, int32_t))                                         \
  X(IndServiceDetail, void, (uint64_t, uint32_t))                                                    \
  X(IndServicePaymentSelection, void, (uint64_t, const char*, int32_t))                              \
  X(IndPaymentDetails, void, (uint64_t, const char*))                                                \
  X(IndContractAuthentication, void, (uint64_t, bool))                                               \
  X(IndChargeParameterDiscoveryAC, void, (uint64_t, int32_t, double, int32_t))                       \
  X(IndChargeParameterDiscoveryDC, void, (uint64_t, int32_t, uint8_t*, double, int32_t, double, int32_t)) \
  X(IndLineLock, void, (uint64_t, uint8_t*, int32_t))                                                \
  X(IndPowerDeliveryAC, void, (uint64_t, int32_t, int32_t, int32_t))                                 \
  X(IndPowerDeliveryDC, void, (uint64_t, uint8_t*, int32_t, int32_t, int32_t, bool, bool))           \
  X(IndMeteringStatus, void, (uint64_t, uint8_t*))                                                   \
  X(IndChargingStatus, void, (uint64_t))                                                             \
  X(IndMeteringReceipt, void, (uint64_t, int32_t, bool))                                             \
  X(IndCableCheck, void, (uint64_t, uint8_t*))                                                       \
  X(IndPreCharge, void, (uint64_t, uint8_t*, double, int32_t, double, int32_t))                      \
  X(IndCurrentDemand, void, (uint64_t, uint8_t*, double, int32_t, double, int32_t, int32_t, int32_t)) \
  X(IndWeldingDetection, void, (uint64_t, uint8_t*))                                                 \
  X(IndSessionStop, void, (uint64_t))                                                                \
  X(IndCertificateInstallation, void, (uint64_t, uint8_t*, uint16_t))                                \
  X(IndCertificateUpdate, void, (uint64_t, uint8_t*, uint16_t))                                      \
  X(IndSECCDiscovery, void, (uint8_t))                                                               \
  X(IndStatusChange, void, (uint64_t))                                                               \
  X(IndProtocolFinished, void, (uint64_t))                                                           \
  X(IndV2GSequenceError, void, (uint64_t))                                                           \
  X(Write, void, (uint8_t, const char*, int32_t))                                                    \
  X(Write2, void, (uint8_t, const char*, uint64_t, uint64_t))                                        \
  X(Write2Char, void, (uint8_t, const char*, const char*, const char*))                              \
  X(Send, int32_t, (int8_t*, uint32_t, bool))                                                        \
  X(SendEthernetPacket, int32_t, (uint32_t, uint8_t*))                                               \
  X(ValidateCertificateChain, bool, (uint64_t, void*, uint8_t))                                      \
  X(IndMSound, void, (uint8_t*, uint8_t*, int32_t))                                                  \
  X(IndStartAttenCharInd, void, (uint8_t*, uint8_t*, uint32_t, uint32_t))                            \
  X(IndAttenCharRsp, void, (uint8_t*, uint8_t*, uint8_t))                                            \
  X(IndValidateReq, void, (uint8_t*, uint8_t*, uint8_t, uint8_t))                                    \
  X(IndAttenProfileInd, void, (uint8_t*, uint8_t))                                                   \
  X(IndAttenCharInd, void, (uint8_t*, uint32_t, uint8_t, uint8_t*))                                  \
  X(IndVSSetKeyCnf, void, (uint8_t))                                                                 \
  X(IndCMSetKeyCnf, void, (uint8_t))                                                                 \
  X(IndSlacStarted, void, (uint8_t*, uint8_t*))                                                      \
  X(IndSlacFinished, void, (uint8_t*, bool))

#define PELLINOR_CALLBACK_TYPE(name, result, args) typedef result(*venv_##name##_t) args;
PELLINOR_CALLBACKS(PELLINOR_CALLBACK_TYPE)
#undef PELLINOR_CALLBACK_TYPE

#define PELLINOR_SETTER(name, result, args) void set_venv_##name(void* instance, venv_##name##_t callback);
PELLINOR_CALLBACKS(PELLINOR_SETTER)
#undef PELLINOR_SETTER

/* Lifecycle, input and time */
void* CreateInstance(const char* ipAddress, uint32_t ignored, const uint8_t* macAddress, const char* dinEvseId,
                     const char* isoEvseId);
void DeleteInstance(void* instance);
/* socketType 1: one SDP datagram (at most 5,120 bytes); 2: stream bytes, any length. */
bool receive(void* instance, const char* data, uint32_t length, int32_t socketType);
void receiveEthernet(void* instance, uint32_t length, const uint8_t* frame);
void mainFunction(void* instance, uint16_t elapsedMs);
void delayNextMessage(void* instance);
void triggerDelayedMessage(void* instance);
/* runId: 8 bytes; macAddress: 6 bytes */
void onSLACStarted(void* instance, void* runId, void* macAddress);
void onSLACFinished(void* instance, void* runId, bool ok);
bool SendCertificateResMsg(void* instance, const uint8_t* exi, uint16_t length);
void test(void);

/* Request fields */
int32_t QRXGetChargingMode(void* instance, char* text);
int32_t QRXGetEVErrorCode(void* instance, char* text);
int32_t QRXGetChargingSession(void* instance, char* text);
bool QRXGetSupportedAppProtocolReqNamespace(void* instance, int32_t index, char* text);
int32_t QRXGetSupportedAppProtocolReqVersionNrMajor(void* instance, int32_t index);
int32_t QRXGetSupportedAppProtocolReqVersionNrMinor(void* instance, int32_t index);
int32_t QRXGetSupportedAppProtocolReqSchemaID(void* instance, int32_t index);
int32_t QRXGetSupportedAppProtocolReqPriority(void* instance, int32_t index);
void QRXGetTargetNamespace(void* instance, char* text); /* 28 bytes suffice */
int32_t QRXGetTargetVersionMajor(void* instance);
int32_t QRXGetTargetVersionMinor(void* instance);
bool QRXGetSessionSetupReqEVID(void* instance, char* text);
bool QRXGetServiceDiscoveryReqServiceScope(void* instance, char* text);
bool QRXGetServiceDiscoveryReqServiceType(void* instance, char* text);
int32_t QRXGetServicePaymentSelectionReqServiceID(void* instance, int32_t index);
int32_t QRXGetServicePaymentSelectionReqParameterSetID(void* instance, int32_t index);
double QRXGetEVMaxPower(void* instance, double* out);
double QRXGetEVMaxVoltage(void* instance, double* out);
double QRXGetEVMaxCurrent(void* instance, double* out);
double QRXGetEVMinCurrent(void* instance, double* out);
double QRXGetRemainingTimeToFullSOC(void* instance, double* out);
double QRXGetRemainingTimeToBulkSOC(void* instance, double* out);
int32_t QRXGetFullSOC(void* instance);
int32_t QRXGetBulkSOC(void* instance);
int32_t QRXGetMaxEntriesSaScheduleTuple(void* instance);
bool QRXGetMeteringReceiptReqData(void* instance, uint8_t* meterId, uint8_t* sigMeterReading);
int32_t QRXGetChargingProfileStart(void* instance, int32_t index);
int32_t QRXGetChargingProfileMaxPower(void* instance, int32_t index);
double QRXGetChargingProfileMaxNumberOfPhasesInUse(void* instance, int32_t index);
int32_t QRXGetChargingProfileSAScheduleTupleID(void* instance, int32_t index);
uint64_t QRXGetSessionId(void* instance);
uint8_t QRXGetLinkState(void* instance);

/* Response fields and session */
bool QRXSetSessionId(void* instance, uint64_t sessionId);
bool QRXStopSession(void* instance, uint64_t sessionId, bool resetSlac);
bool QRXSetResponseCode(void* instance, uint64_t sessionId, const char* code);
bool QRXSetDCStatusCode(void* instance, uint64_t sessionId, const char* code);
bool QRXResetDCStatusCode(void* instance, uint64_t sessionId);
bool QRXSetIsolationStatus(void* instance, uint64_t sessionId, const char* status);
bool QRXSetChargingMode(void* instance, uint64_t sessionId, const char* mode);
bool QRXSetEVSENotification(void* instance, uint64_t sessionId, const char* notification);
bool QRXSetServiceDiscoveryServiceScope(void* instance, uint64_t sessionId, const char* scope);
bool QRXSetMeterID(void* instance, uint64_t sessionId, const char* meterId);
bool QRXSetEVSEMaxPower(void* instance, uint64_t sessionId, double value);
bool QRXSetEVSEMaxVoltage(void* instance, uint64_t sessionId, double value);
bool QRXSetEVSEMaxCurrent(void* instance, uint64_t sessionId, double value);
bool QRXSetEVSEMinVoltage(void* instance, uint64_t sessionId, double value);
bool QRXSetEVSEMinCurrent(void* instance, uint64_t sessionId, double value);
bool QRXSetEVSEPeakCurrentRipple(void* instance, uint64_t sessionId, double value);
bool QRXSetEVSECurrentRegulationTolerance(void* instance, uint64_t sessionId, double value);
bool QRXSetEVSEPresentVoltage(void* instance, uint64_t sessionId, double value);
bool QRXSetEVSEPresentCurrent(void* instance, uint64_t sessionId, double value);
bool QRXSetEVSEEnergyToBeDelivered(void* instance, uint64_t sessionId, double value, bool present);
bool QRXSetMeterReading(void* instance, uint64_t sessionId, double value);
bool QRXSetRCD(void* instance, uint64_t sessionId, int32_t value);
bool QRXSetReceiptRequired(void* instance, uint64_t sessionId, bool value);
bool QRXSetServiceDiscoveryFreeService(void* instance, uint64_t sessionId, bool value);
bool QRXSetEVSEProcessing(void* instance, uint64_t sessionId, bool processing, bool waitingForCustomer);
bool QRXSetNotificationMaxDelay(void* instance, uint64_t sessionId, int32_t value);
bool QRXSetSupportedPaymentOptions(void* instance, uint64_t sessionId, bool externalPayment, bool contract);
void QRXCertificateChainValidationResult(void* instance, bool valid);
bool QRXAddSignatureToMessage(void* instance, uint8_t* exi, uint16_t length);
bool QRXAddPMaxSchedule(void* instance, uint64_t sessionId, uint8_t tupleId, uint32_t start, int32_t duration,
                        double pMax);
bool QRXAddSalesTariff(void* instance, uint64_t sessionId, uint8_t tupleId, struct Exi_ISO_SalesTariffType* tariff);
bool QRXSetSchemaToChoose(void* instance, const char* ns, uint32_t major, uint32_t minor);

/* Announcement, services and SLAC */
bool QRXSetListenPort(void* instance, uint16_t port);
bool QRXSetTransportLayerSecurity(void* instance, uint8_t security);
bool QRXEnablePredefinedVAS(void* instance, bool offered, bool freeService, uint8_t serviceId);
bool QRXEnablePredefinedParamSet(void* instance, bool enabled, uint8_t serviceId, uint8_t parameterSetId);
bool QRXSetServiceListService(void* instance, uint16_t serviceId, bool offered, bool freeService, const char* name,
                              const char* scope);
bool QRXSetServiceListParameterSet(void* instance, uint16_t serviceId, uint16_t parameterSetId, bool enabled);
bool QRXSetServiceListParameterSetParameter(void* instance, uint16_t serviceId, uint16_t parameterSetId,
                                            const char* name, bool set, const char* type, double value,
                                            const char* text);
bool QRXSetNumToggles(void* instance, uint8_t toggles);
bool QRXSetNmkAndNid(void* instance, const uint8_t* nmk, const uint8_t* nid, bool useVsSetKey, bool useCmSetKey);
bool QRXSetLinkStatePollingInterval(void* instance, uint16_t intervalMs, bool start);

#ifdef __cplusplus
}
#endif

#endif
