#include "vehiclestack/capi/QueltVEnvironment.hpp"

namespace {
// The C callbacks take mutable byte pointers; the stack's buffers are only read through them.
uint8_t* bytes(const void* p) { return const_cast<uint8_t*>(static_cast<const uint8_t*>(p)); }
}  // namespace

#define QUELT_CALL(name, ...) \
  if (venv_##name) venv_##name(__VA_ARGS__)

void QueltVEnvironment::Write(uint8_t level, const char* format, int32_t value) { QUELT_CALL(Write, level, format, value); }
void QueltVEnvironment::Write2(uint8_t level, const char* format, uint64_t value1, uint64_t value2) {
  QUELT_CALL(Write2, level, format, value1, value2);
}
void QueltVEnvironment::Write2Char(uint8_t level, const char* format, const char* text1, const char* text2) {
  QUELT_CALL(Write2Char, level, format, text1, text2);
}
int32_t QueltVEnvironment::Send(VV2GRawMessage& frame, bool stream) {
  if (!venv_Send) return 0;
  return venv_Send(reinterpret_cast<int8_t*>(frame.data), frame.length, stream);
}
int32_t QueltVEnvironment::SendEthernetPacket(uint32_t length, const uint8_t* frame) {
  if (!venv_SendEthernetPacket) return 0;
  return venv_SendEthernetPacket(length, bytes(frame));
}
bool QueltVEnvironment::ValidateCertificateChain(uint64_t sessionId, const QrxCertType* certificates, uint8_t count) {
  if (!venv_ValidateCertificateChain) return false;
  return venv_ValidateCertificateChain(sessionId, const_cast<QrxCertType*>(certificates), count);
}
void QueltVEnvironment::IndSlacStarted(const uint8_t* runId, const uint8_t* mac) {
  QUELT_CALL(IndSlacStarted, bytes(runId), bytes(mac));
}
void QueltVEnvironment::IndVSSetKeyCnf(uint8_t result) { QUELT_CALL(IndVSSetKeyCnf, result); }
void QueltVEnvironment::IndCMSetKeyCnf(uint8_t result) { QUELT_CALL(IndCMSetKeyCnf, result); }
void QueltVEnvironment::IndStartAttenCharInd(const uint8_t* runId, const uint8_t* mac, uint32_t numSounds,
                                             uint32_t timeout) {
  QUELT_CALL(IndStartAttenCharInd, bytes(runId), bytes(mac), numSounds, timeout);
}
void QueltVEnvironment::IndMSound(const uint8_t* runId, const uint8_t* mac, int32_t count) {
  QUELT_CALL(IndMSound, bytes(runId), bytes(mac), count);
}
void QueltVEnvironment::IndAttenProfileInd(const uint8_t* mac, uint8_t numGroups) {
  QUELT_CALL(IndAttenProfileInd, bytes(mac), numGroups);
}
void QueltVEnvironment::IndAttenCharInd(const uint8_t* runId, uint32_t mSoundCount, uint8_t numGroups,
                                        const uint8_t* avgAttenChar) {
  QUELT_CALL(IndAttenCharInd, bytes(runId), mSoundCount, numGroups, bytes(avgAttenChar));
}
void QueltVEnvironment::IndAttenCharRsp(const uint8_t* runId, const uint8_t* mac, uint8_t result) {
  QUELT_CALL(IndAttenCharRsp, bytes(runId), bytes(mac), result);
}
void QueltVEnvironment::IndValidateReq(const uint8_t* runId, const uint8_t* mac, uint8_t timer, uint8_t result) {
  QUELT_CALL(IndValidateReq, bytes(runId), bytes(mac), timer, result);
}
void QueltVEnvironment::IndSlacFinished(const uint8_t* runId, bool result) {
  QUELT_CALL(IndSlacFinished, bytes(runId), result);
}
void QueltVEnvironment::IndSECCDiscovery(uint8_t security) { QUELT_CALL(IndSECCDiscovery, security); }
void QueltVEnvironment::IndSupportedAppProtocol(int32_t count) { QUELT_CALL(IndSupportedAppProtocol, count); }
void QueltVEnvironment::IndSessionSetup(uint64_t sessionId, const uint8_t* evId, uint16_t evIdLen) {
  QUELT_CALL(IndSessionSetup, sessionId, bytes(evId), evIdLen);
}
void QueltVEnvironment::IndServiceDiscovery(uint64_t sessionId, int32_t scopes, int32_t types) {
  QUELT_CALL(IndServiceDiscovery, sessionId, scopes, types);
}
void QueltVEnvironment::IndServiceDetail(uint64_t sessionId, uint32_t serviceId) {
  QUELT_CALL(IndServiceDetail, sessionId, serviceId);
}
void QueltVEnvironment::IndServicePaymentSelection(uint64_t sessionId, const char* option, int32_t count) {
  QUELT_CALL(IndServicePaymentSelection, sessionId, option, count);
}
void QueltVEnvironment::IndPaymentDetails(uint64_t sessionId, const char* contractId) {
  QUELT_CALL(IndPaymentDetails, sessionId, contractId);
}
void QueltVEnvironment::IndContractAuthentication(uint64_t sessionId, bool signatureIncluded) {
  QUELT_CALL(IndContractAuthentication, sessionId, signatureIncluded);
}
void QueltVEnvironment::IndChargeParameterDiscoveryAC(uint64_t sessionId, int32_t departureTime, double eAmount,
                                                      int32_t eAmountUnit) {
  QUELT_CALL(IndChargeParameterDiscoveryAC, sessionId, departureTime, eAmount, eAmountUnit);
}
void QueltVEnvironment::IndChargeParameterDiscoveryDC(uint64_t sessionId, int32_t departureTime,
                                                      const EvStatusBytes* evStatus, double energyCapacity,
                                                      int32_t energyCapacityUnit, double energyRequest,
                                                      int32_t energyRequestUnit) {
  QUELT_CALL(IndChargeParameterDiscoveryDC, sessionId, departureTime, bytes(evStatus), energyCapacity,
             energyCapacityUnit, energyRequest, energyRequestUnit);
}
void QueltVEnvironment::IndPowerDeliveryDC(uint64_t sessionId, const EvStatusBytes* evStatus,
                                           int32_t chargeProfileCount, int32_t chargeState, int32_t scheduleId,
                                           bool bulkChargingComplete, bool chargingComplete) {
  QUELT_CALL(IndPowerDeliveryDC, sessionId, bytes(evStatus), chargeProfileCount, chargeState, scheduleId,
             bulkChargingComplete, chargingComplete);
}
void QueltVEnvironment::IndMeteringReceipt(uint64_t sessionId, int32_t scheduleId, bool signatureIncluded) {
  QUELT_CALL(IndMeteringReceipt, sessionId, scheduleId, signatureIncluded);
}
void QueltVEnvironment::IndCableCheck(uint64_t sessionId, const EvStatusBytes* evStatus) {
  QUELT_CALL(IndCableCheck, sessionId, bytes(evStatus));
}
void QueltVEnvironment::IndPreCharge(uint64_t sessionId, const EvStatusBytes* evStatus, double targetVoltage,
                                     int32_t voltageUnit, double targetCurrent, int32_t currentUnit) {
  QUELT_CALL(IndPreCharge, sessionId, bytes(evStatus), targetVoltage, voltageUnit, targetCurrent, currentUnit);
}
void QueltVEnvironment::IndCurrentDemand(uint64_t sessionId, const EvStatusBytes* evStatus, double targetVoltage,
                                         int32_t targetVoltageUnit, double targetCurrent, int32_t targetCurrentUnit,
                                         int32_t bulkChargingComplete, int32_t chargingComplete) {
  QUELT_CALL(IndCurrentDemand, sessionId, bytes(evStatus), targetVoltage, targetVoltageUnit, targetCurrent,
             targetCurrentUnit, bulkChargingComplete, chargingComplete);
}
void QueltVEnvironment::IndWeldingDetection(uint64_t sessionId, const EvStatusBytes* evStatus) {
  QUELT_CALL(IndWeldingDetection, sessionId, bytes(evStatus));
}
void QueltVEnvironment::IndSessionStop(uint64_t sessionId) { QUELT_CALL(IndSessionStop, sessionId); }
void QueltVEnvironment::IndCertificateInstallation(uint64_t sessionId, const uint8_t* exi, uint16_t length) {
  QUELT_CALL(IndCertificateInstallation, sessionId, bytes(exi), length);
}
void QueltVEnvironment::IndCertificateUpdate(uint64_t sessionId, const uint8_t* exi, uint16_t length) {
  QUELT_CALL(IndCertificateUpdate, sessionId, bytes(exi), length);
}
void QueltVEnvironment::IndV2GSequenceError(uint64_t sessionId, uint32_t) { QUELT_CALL(IndV2GSequenceError, sessionId); }
void QueltVEnvironment::IndProtocolFinished(uint64_t sessionId) { QUELT_CALL(IndProtocolFinished, sessionId); }
