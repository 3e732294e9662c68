#pragma once
// The charger-side session logic of one V2G communication session (the base of the EVSE
// protocol object): state, session id, the request being answered and the response built in a
// fixed scratch area, and the way out through the entity.

#include <cstdint>
#include <memory>
#include <string>

#include "vehiclestack/IProtocolParameterClient.hpp"
#include "vehiclestack/QRXEXIAdapter.hpp"
#include "vehiclestack/QRXMessageDef.hpp"
#include "vehiclestack/TimeSupervisor.hpp"
#include "vehiclestack/V2GVersion.hpp"
#include "vehiclestack/VEnvironment.hpp"
#include "vehiclestack/VV2GEnvironment.hpp"

class VQRXProtocol : public IProtocolParameterClient, public ISupervisorSink {
 public:
  static constexpr uint32_t kScratchSize = 15360;

  VQRXProtocol(VV2GEnvironment* entity, VEnvironment* env);
  ~VQRXProtocol() override = default;
  VQRXProtocol(const VQRXProtocol&) = delete;
  VQRXProtocol& operator=(const VQRXProtocol&) = delete;

  // 0 handled, 1 finished, 2 certificate installation, 3 certificate update, 5 error.
  virtual int OnQRXMessage(QRXExiElement& rx) = 0;
  virtual void DelayNextMessage() = 0;
  virtual bool TriggerDelayedMessage() = 0;
  virtual void SetProtocolVersion(V2GVersion version) { sessionVersion = version; }
  virtual int QueryChargingMode() { return dcMode ? 1 : 2; }
  // False when the built response did not go out (it did not encode or was not sent).
  virtual bool SendTxMessage();
  virtual void FinalizeProtocol(bool indicate, bool resetSlac);
  void OnTimerEvent(long) override {}

  // Inside a request only marks the protocol finished and holds its response back.
  void Abort(bool resetSlac);
  void ErrorMessage(const char* text) const;
  void InvalidEnumMessage(const char* enumName, const char* value) const;

  uint64_t GetSessionId() const { return sessionId; }
  void SetSessionId(uint64_t id) {
    sessionId = id;
    sessionIdSet = true;
  }
  int32_t GetState() const { return state; }
  V2GVersion GetProtocolVersion() const { return sessionVersion; }
  bool GetAbortResetSlac() const { return abortResetSlac; }
  void ClearAbortFlag() { abortResetSlac = false; }
  bool IsFinished() const { return finished; }
  // The last request already reported the end of the protocol to the host.
  bool FinishIndicated() const { return finishIndicated; }

 protected:
  bool abortResetSlac = false;
  uint64_t sessionId = 0;
  bool sessionIdSet = false;
  VEnvironment* env;
  VV2GEnvironment* entity;
  int32_t state = 0;
  QRXExiElement rx;
  QRXExiElement tx;
  bool finished = false;
  bool suppressTx = false;
  bool dcMode = false;
  bool receiptInCurrentDemand = false;
  uint16_t scratchCount = 0;
  alignas(8) uint8_t scratch[kScratchSize];
  V2GVersion sessionVersion;
  bool inMessage = false;
  bool abortedInMessage = false;
  bool finishIndicated = false;
};
