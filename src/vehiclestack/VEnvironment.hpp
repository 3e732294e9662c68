#pragma once
// The stack's one way out: log lines, frames and every report go through the host's
// implementation of this interface. The order of the operations is part of the interface.
// Every call is synchronous; pointer arguments are valid only during the call.

#include <cstdint>

#include "vehiclestack/VV2GTypes.hpp"

class VEnvironment {
 public:
  virtual ~VEnvironment() = default;

  // Log lines; level 0 always, 1 error, 2 warning, 3 information, 4 debug, 5 trace.
  // `format` holds at most one "%i" (Write) or up to two "%s" (Write2Char, unused text null).
  virtual void Write(uint8_t level, const char* format, int32_t value) = 0;
  virtual void Write2(uint8_t level, const char* format, uint64_t value1, uint64_t value2) = 0;
  virtual void Write2Char(uint8_t level, const char* format, const char* text1, const char* text2) = 0;

  // A complete V2GTP frame; stream true: the vehicle's TCP/TLS connection, false: the SDP datagram.
  // Counts as sent only when the result equals the frame's length.
  virtual int32_t Send(VV2GRawMessage& frame, bool stream) = 0;
  // A HomePlug frame, Ethernet header included. Counts as sent only when the result equals length.
  virtual int32_t SendEthernetPacket(uint32_t length, const uint8_t* frame) = 0;
  // Element 0 is the contract certificate, the others its sub-certificates in message order.
  virtual bool ValidateCertificateChain(uint64_t sessionId, const QrxCertType* certificates, uint8_t count) = 0;

  // SLAC progress. Run ids are 8 bytes, MAC addresses 6.
  virtual void IndSlacStarted(const uint8_t* runId, const uint8_t* sourceMacAddress) = 0;
  virtual void IndVSSetKeyCnf(uint8_t result) = 0;
  virtual void IndCMSetKeyCnf(uint8_t result) = 0;
  virtual void IndStartAttenCharInd(const uint8_t* runId, const uint8_t* sourceMacAddress, uint32_t numSounds,
                                    uint32_t timeout) = 0;
  virtual void IndMSound(const uint8_t* runId, const uint8_t* sourceMacAddress, int32_t count) = 0;
  virtual void IndAttenProfileInd(const uint8_t* sourceMacAddress, uint8_t numGroups) = 0;
  virtual void IndAttenCharInd(const uint8_t* runId, uint32_t mSoundCount, uint8_t numGroups,
                               const uint8_t* avgAttenChar) = 0;
  virtual void IndAttenCharRsp(const uint8_t* runId, const uint8_t* sourceMacAddress, uint8_t result) = 0;
  virtual void IndValidateReq(const uint8_t* runId, const uint8_t* sourceMacAddress, uint8_t timer,
                              uint8_t result) = 0;
  // CM_AMP_MAP carries no station address: sourceMacAddress is always null.
  virtual void IndAmpMapReq(const uint8_t* runId, const uint8_t* sourceMacAddress, uint16_t length,
                            const uint8_t* ampMap) = 0;
  virtual void IndAmpMapCnf(const uint8_t* runId, const uint8_t* sourceMacAddress, uint8_t result) = 0;
  virtual void IndSlacFinished(const uint8_t* runId, bool result) = 0;

  // SECC discovery: called before the response is built, so port and security set here are announced.
  virtual void IndSECCDiscovery(uint8_t security) = 0;

  // Request indications; the host sets the response fields through the stack's operations.
  virtual void IndSupportedAppProtocol(int32_t appProtocolCount) = 0;
  virtual void IndSessionSetup(uint64_t sessionId, const uint8_t* evId, uint16_t evIdLen) = 0;
  virtual void IndServiceDiscovery(uint64_t sessionId, int32_t serviceScopeCount, int32_t serviceTypeCount) = 0;
  virtual void IndServiceDetail(uint64_t sessionId, uint32_t serviceId) = 0;
  virtual void IndServicePaymentSelection(uint64_t sessionId, const char* selectedPaymentOption,
                                          int32_t serviceListCount) = 0;
  virtual void IndPaymentDetails(uint64_t sessionId, const char* contractId) = 0;
  virtual void IndContractAuthentication(uint64_t sessionId, bool signatureIncluded) = 0;
  virtual void IndChargeParameterDiscoveryAC(uint64_t sessionId, int32_t departureTime, double eAmount,
                                             int32_t eAmountUnit) = 0;
  virtual void IndChargeParameterDiscoveryDC(uint64_t sessionId, int32_t departureTime, const EvStatusBytes* evStatus,
                                             double energyCapacity, int32_t energyCapacityUnit, double energyRequest,
                                             int32_t energyRequestUnit) = 0;
  virtual void IndPowerDeliveryDC(uint64_t sessionId, const EvStatusBytes* evStatus, int32_t chargeProfileCount,
                                  int32_t chargeState, int32_t scheduleId, bool bulkChargingComplete,
                                  bool chargingComplete) = 0;
  virtual void IndMeteringReceipt(uint64_t sessionId, int32_t scheduleId, bool signatureIncluded) = 0;
  virtual void IndCableCheck(uint64_t sessionId, const EvStatusBytes* evStatus) = 0;
  virtual void IndPreCharge(uint64_t sessionId, const EvStatusBytes* evStatus, double targetVoltage,
                            int32_t voltageUnit, double targetCurrent, int32_t currentUnit) = 0;
  virtual void IndCurrentDemand(uint64_t sessionId, const EvStatusBytes* evStatus, double targetVoltage,
                                int32_t targetVoltageUnit, double targetCurrent, int32_t targetCurrentUnit,
                                int32_t bulkChargingComplete, int32_t chargingComplete) = 0;
  virtual void IndWeldingDetection(uint64_t sessionId, const EvStatusBytes* evStatus) = 0;
  virtual void IndSessionStop(uint64_t sessionId) = 0;
  virtual void IndCertificateInstallation(uint64_t sessionId, const uint8_t* exiMsg, uint16_t dataLength) = 0;
  virtual void IndCertificateUpdate(uint64_t sessionId, const uint8_t* exiMsg, uint16_t dataLength) = 0;
  virtual void IndV2GSequenceError(uint64_t sessionId, uint32_t messageId) = 0;
  virtual void IndProtocolFinished(uint64_t sessionId) = 0;
};
