#pragma once
// What the entity's parts see of it: for the protocol object transmission, the protocol's
// reports and the negotiated schema; for the SLAC responder the time supervisors and the SLAC
// reports. VV2GTPEntity implements it.

#include <cstdint>
#include <string>

#include "vehiclestack/QRXEXIAdapter.hpp"
#include "vehiclestack/TimeSupervisor.hpp"
#include "vehiclestack/VV2GTypes.hpp"

class VV2GEnvironment {
 public:
  virtual ~VV2GEnvironment() = default;
  // Encodes, frames and sends a response; `frame`, when given, receives the frame's address
  // (valid until the next send).
  virtual bool SendQRXMessage(QRXExiElement& element, VV2GRawMessage** frame) = 0;
  virtual void OnSequenceError(uint64_t sessionId, uint32_t elementId) = 0;
  virtual void OnProtocolFinished(uint64_t sessionId, bool indicate, bool resetSlac) = 0;
  virtual void OnProtocolReset(uint64_t sessionId, bool indicate) = 0;
  virtual uint64_t GetLastSessionId() = 0;
  virtual void SetLastSessionId(uint64_t sessionId) = 0;
  virtual std::string GetTargetNamespace() = 0;
  virtual uint32_t GetTargetVersionMajor() = 0;
  virtual uint32_t GetTargetVersionMinor() = 0;

  // Time supervisors on the entity's time base (see VV2GTPEntity::CreateSupervisor).
  virtual TimeSupervisor* CreateSupervisor(long id, uint32_t timeoutMs, ISupervisorSink& sink) = 0;
  virtual void AddSupervisor(TimeSupervisor* supervisor) = 0;
  virtual void RemoveSupervisor(TimeSupervisor* supervisor) = 0;
  // SLAC reports of the responder.
  virtual void OnSLACStarted(const uint8_t* runId, const uint8_t* macAddress) = 0;
  virtual void OnSLACFinished(const uint8_t* runId, bool ok) = 0;
};
