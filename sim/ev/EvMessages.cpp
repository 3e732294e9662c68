/*
 * Turns request structs into framed EXI bytes and response frames back into structs. A request is
 * filled into a zeroed message, stamped with the session id, encoded and given its 8-byte V2GTP
 * header; a response takes the reverse path and may update the session id for the next request.
 * Outgoing DIN and ISO messages reuse one struct per protocol, and responses share one decode
 * buffer, so an object handles one message at a time.
 */
#include "sim/ev/EvMessages.hpp"

#include <cstring>

namespace sim {

namespace {
constexpr uint32_t kStorage = 15360;

// Big-endian and always 8 bytes long: id 0x0102 becomes 00 00 00 00 00 00 01 02.
void writeId(Exi_Bytes<8>& out, uint64_t id) {
  for (int i = 0; i < 8; ++i) out.bytes[i] = static_cast<uint8_t>(id >> (8 * (7 - i)));
  out.bytesLen = 8;
}
// Accepts ids shorter than 8 bytes: the bytes 01 02 03 read as 0x010203, and an empty id as 0.
uint64_t readId(const Exi_Bytes<8>& id) {
  uint64_t v = 0;
  for (uint16_t i = 0; i < id.bytesLen && i < 8; ++i) v = (v << 8) | id.bytes[i];
  return v;
}
}  // namespace

EvMessages::EvMessages()
    : storage_(new uint8_t[kStorage]),
      dinOut_(std::make_unique<Exi_DIN_V2G_Message>()),
      isoOut_(std::make_unique<Exi_ISO_V2G_Message>()) {
  Exi_InitMemory();
  Exi_Init(&Exi_Config);
}

// The payload length is a 32-bit big-endian field. A uint16_t length leaves its upper bytes,
// out[4] and out[5], at the zero the vector starts with; 300 bytes give 00 00 01 2C.
Bytes EvMessages::frame(const uint8_t* exi, uint16_t length, uint16_t payloadType) {
  Bytes out(8u + length);
  out[0] = 0x01;
  out[1] = 0xFE;
  out[2] = static_cast<uint8_t>(payloadType >> 8);
  out[3] = static_cast<uint8_t>(payloadType);
  out[6] = static_cast<uint8_t>(length >> 8);
  out[7] = static_cast<uint8_t>(length);
  if (length) std::memcpy(out.data() + 8, exi, length);
  return out;
}

Bytes EvMessages::sdpRequest(uint8_t security, uint8_t transport) {
  const uint8_t payload[2] = {security, transport};
  return frame(payload, 2, 0x9000);
}

// An empty result means the codec refused the message; SimEv::send ends the session on it.
Bytes EvMessages::encode(const void* root, uint16_t rootId) {
  uint8_t buffer[8192];
  Exi_EncodeWorkspaceType ws{};
  if (Exi_InitEncodeWorkspace(&ws, root, buffer, sizeof(buffer), 0) != EXI_E_OK) return {};
  ws.rootElementId = rootId;
  if (Exi_Encode(&ws) != EXI_E_OK || Exi_FinalizeExiStream(&ws) != EXI_E_OK) return {};
  return frame(buffer, ws.bytesWritten);
}

Bytes EvMessages::handshake(const std::vector<AppOffer>& offers) {
  Exi_SAP_supportedAppProtocolReq req{};
  for (const AppOffer& o : offers) {
    auto& p = req.AppProtocol.array[req.AppProtocol.arrayLen++];
    std::memcpy(p.ProtocolNamespace.characters, o.ns.data(), o.ns.size());
    p.ProtocolNamespace.charactersLen = static_cast<uint16_t>(o.ns.size());
    p.VersionNumberMajor = o.major;
    p.VersionNumberMinor = o.minor;
    p.SchemaID = o.schemaId;
    p.Priority = o.priority;
  }
  return encode(&req, Exi_SAP_supportedAppProtocolReq_ElementId);
}

Bytes EvMessages::din(uint16_t bodyElementId, const std::function<void(Exi_DIN_BodyElementGroup&)>& fill) {
  Exi_DIN_V2G_Message& m = *dinOut_;
  std::memset(static_cast<void*>(&m), 0, sizeof(m));
  // Written before fill runs, so a fill may read or replace the header's id.
  writeId(m.Header.SessionID, sessionId);
  m.Body.BodyElement_isUsed = true;
  m.Body.BodyElement.elementId = bodyElementId;
  if (fill) fill(m.Body.BodyElement);
  return encode(&m, Exi_DIN_V2G_Message_ElementId);
}

Bytes EvMessages::iso(uint16_t bodyElementId, const std::function<void(Exi_ISO_V2G_Message&)>& fill) {
  Exi_ISO_V2G_Message& m = *isoOut_;
  std::memset(static_cast<void*>(&m), 0, sizeof(m));
  writeId(m.Header.SessionID, sessionId);
  m.Body.BodyElement_isUsed = true;
  m.Body.BodyElement.elementId = bodyElementId;
  if (fill) fill(m);
  return encode(&m, Exi_ISO_V2G_Message_ElementId);
}

// The decoder works in storage_, which the next decode reuses, so callers must copy what they want
// to keep. Null covers a frame shorter than the header, a codec error and a different root
// element.
const void* EvMessages::decode(const Bytes& frame, uint16_t selector, uint16_t expectedRoot) {
  if (frame.size() < 8) return nullptr;
  Exi_DecodeWorkspaceType ws{};
  if (Exi_InitDecodeWorkspace(&ws, frame.data() + 8, storage_.get(), static_cast<uint16_t>(frame.size() - 8), kStorage,
                              0) != EXI_E_OK)
    return nullptr;
  ws.schemaSelector = selector;
  if (Exi_Decode(&ws) != EXI_E_OK || ws.rootElementId != expectedRoot) return nullptr;
  return ws.rootStructure;
}

const Exi_SAP_supportedAppProtocolRes* EvMessages::handshakeResponse(const Bytes& f) {
  return static_cast<const Exi_SAP_supportedAppProtocolRes*>(decode(f, 0, Exi_SAP_supportedAppProtocolRes_ElementId));
}

const Exi_DIN_V2G_Message* EvMessages::dinResponse(const Bytes& f) {
  const auto* m = static_cast<const Exi_DIN_V2G_Message*>(decode(f, 2, Exi_DIN_V2G_Message_ElementId));
  // A frame that failed to decode leaves the id alone, and so does a cleared followSessionId.
  if (m && followSessionId) sessionId = readId(m->Header.SessionID);
  return m;
}

const Exi_ISO_V2G_Message* EvMessages::isoResponse(const Bytes& f) {
  const auto* m = static_cast<const Exi_ISO_V2G_Message*>(decode(f, 3, Exi_ISO_V2G_Message_ElementId));
  if (m && followSessionId) sessionId = readId(m->Header.SessionID);
  return m;
}

}  // namespace sim
