#pragma once
// The vehicle's messages on V2GTP bytes: the handshake, DIN 70121 and ISO 15118-2 requests
// built with the EXI codec and framed, and the charger's responses read back. Every request
// keeps the session id the charger assigned, unless a test says otherwise.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exi/ExiCodec.hpp"

namespace sim {

using Bytes = std::vector<uint8_t>;

struct AppOffer {
  std::string ns;
  uint32_t major = 0;
  uint32_t minor = 0;
  uint8_t schemaId = 0;
  uint8_t priority = 1;
};

class EvMessages {
 public:
  EvMessages();

  static Bytes sdpRequest(uint8_t security = 0x10, uint8_t transport = 0x00);
  Bytes handshake(const std::vector<AppOffer>& offers);
  // A DIN message: `fill` sets the body; the header carries sessionId.
  Bytes din(uint16_t bodyElementId, const std::function<void(Exi_DIN_BodyElementGroup&)>& fill = {});
  Bytes iso(uint16_t bodyElementId, const std::function<void(Exi_ISO_V2G_Message&)>& fill = {});

  // Decodes one response frame; null when the frame is no V2G message of that schema.
  const Exi_SAP_supportedAppProtocolRes* handshakeResponse(const Bytes& frame);
  const Exi_DIN_V2G_Message* dinResponse(const Bytes& frame);
  const Exi_ISO_V2G_Message* isoResponse(const Bytes& frame);

  uint64_t sessionId = 0;  // from the header of the last response read
  bool followSessionId = true;

  static Bytes frame(const uint8_t* exi, uint16_t length, uint16_t payloadType = 0x8001);

 private:
  Bytes encode(const void* root, uint16_t rootId);
  const void* decode(const Bytes& frame, uint16_t selector, uint16_t expectedRoot);
  std::unique_ptr<uint8_t[]> storage_;
  std::unique_ptr<Exi_DIN_V2G_Message> dinOut_;
  std::unique_ptr<Exi_ISO_V2G_Message> isoOut_;
};

}  // namespace sim
