#pragma once
// The stack environment of one C-interface instance: every call the stack makes into its
// environment goes to the C function the host registered for it. A callback never registered
// is skipped: Send and SendEthernetPacket answer 0 (nothing sent), ValidateCertificateChain
// false (chain refused).

#include "vehiclestack/VEnvironment.hpp"
#include "vehiclestack/capi/Pellinor.h"

class QueltVEnvironment final : public VEnvironment {
 public:
#define QUELT_POINTER(name, result, args) venv_##name##_t venv_##name = nullptr;
  PELLINOR_CALLBACKS(QUELT_POINTER)
#undef QUELT_POINTER

  void Write(uint8_t level, const char* format, int32_t value) override;
  void Write2(uint8_t level, const char* format, uint64_t value1, uint64_t value2) override;
  void Write2Char(uint8_t level, const char* format, const char* text1, const char* text2) override;
  int32_t Send(VV2GRawMessage& frame, bool stream) override;
  int32_t SendEthernetPacket(uint32_t length, const uint8_t* frame) override;
  bool ValidateCertificateChain(uint64_t sessionId, const QrxCertType* certificates, uint8_t count) override;
  void IndSlacStarted(const uint8_t* runId, const uint8_t* sourceMacAddress) override;
  void IndVSSetKeyCnf(uint8_t result) override;
  void IndCMSetKeyCnf(uint8_t result) override;
  void IndStartAttenCharInd(const uint8_t* runId, const uint8_t* sourceMacAddress, uint32_t numSounds,
                            uint32_t timeout) override;
  void IndMSound(const uint8_t* runId, const uint8_t* sourceMacAddress, int32_t count) override;
  void IndAttenProfileInd(const uint8_t* sourceMacAddress, uint8_t numGroups) override;
  void IndAttenCharInd(const uint8_t* runId, uint32_t mSoundCount, uint8_t numGroups,
                       const uint8_t* avgAttenChar) override;
  void IndAttenCharRsp(const uint8_t* runId, const uint8_t* sourceMacAddress, uint8_t result) override;
  void IndValidateReq(const uint8_t* runId, const uint8_t* sourceMacAddress, uint8_t timer, uint8_t result) override;
  void IndAmpMapReq(const uint8_t*, const uint8_t*, uint16_t, const uint8_t*) override {}
  void IndAmpMapCnf(const uint8_t*, const uint8_t*, uint8_t) override {}
  void IndSlacFinished(const uint8_t* runId, bool result) override;
  void IndSECCDiscovery(uint8_t security) override;
  void IndSupportedAppProtocol(int32_t appProtocolCount) override;
  void IndSessionSetup(uint64_t sessionId, const uint8_t* evId, uint16_t evIdLen) override;
  void IndServiceDiscovery(uint64_t sessionId, int32_t serviceScopeCount, int32_t serviceTypeCount) override;
  void IndServiceDetail(uint64_t sessionId, uint32_t serviceId) override;
  void IndServicePaymentSelection(uint64_t sessionId, const char* selectedPaymentOption,
                                  int32_t serviceListCount) override;
  void IndPaymentDetails(uint64_t sessionId, const char* contractId) override;
  void IndContractAuthentication(uint64_t sessionId, bool signatureIncluded) override;
  void IndChargeParameterDiscoveryAC(uint64_t sessionId, int32_t departureTime, double eAmount,
                                     int32_t eAmountUnit) override;
  void IndChargeParameterDiscoveryDC(uint64_t sessionId, int32_t departureTime, const EvStatusBytes* evStatus,
                                     double energyCapacity, int32_t energyCapacityUnit, double energyRequest,
                                     int32_t energyRequestUnit) override;
  void IndPowerDeliveryDC(uint64_t sessionId, const EvStatusBytes* evStatus, int32_t chargeProfileCount,
                          int32_t chargeState, int32_t scheduleId, bool bulkChargingComplete,
                          bool chargingComplete) override;
  void IndMeteringReceipt(uint64_t sessionId, int32_t scheduleId, bool signatureIncluded) override;
  void IndCableCheck(uint64_t sessionId, const EvStatusBytes* evStatus) override;
  void IndPreCharge(uint64_t sessionId, const EvStatusBytes* evStatus, double targetVoltage, int32_t voltageUnit,
                    double targetCurrent, int32_t currentUnit) override;
  void IndCurrentDemand(uint64_t sessionId, const EvStatusBytes* evStatus, double targetVoltage,
                        int32_t targetVoltageUnit, double targetCurrent, int32_t targetCurrentUnit,
                        int32_t bulkChargingComplete, int32_t chargingComplete) override;
  void IndWeldingDetection(uint64_t sessionId, const EvStatusBytes* evStatus) override;
  void IndSessionStop(uint64_t sessionId) override;
  void IndCertificateInstallation(uint64_t sessionId, const uint8_t* exiMsg, uint16_t dataLength) override;
  void IndCertificateUpdate(uint64_t sessionId, const uint8_t* exiMsg, uint16_t dataLength) override;
  void IndV2GSequenceError(uint64_t sessionId, uint32_t messageId) override;
  void IndProtocolFinished(uint64_t sessionId) override;
};
