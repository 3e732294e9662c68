#pragma once
// What the protocol object sees of the entity: transmission, the protocol's reports and the
// negotiated schema. VV2GTPEntity implements it.

#include <cstdint>
#include <string>

#include "vehiclestack/QRXEXIAdapter.hpp"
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
};
