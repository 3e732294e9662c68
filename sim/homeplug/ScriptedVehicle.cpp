/*
 * Builds SLAC frames as raw bytes: a request method lays out its payload in wire order, and
 * frame() puts the Ethernet and management headers in front. The static readers undo this on
 * received frames: mmType() decides the header length, payload() and payloadLength() depend on it,
 * and runIdOf() and matchKey() check the length before they copy. No session is tracked here, so
 * the order of frames is up to the caller.
 */
#include "sim/homeplug/ScriptedVehicle.hpp"

#include <algorithm>

namespace sim {

// Types 0xA000 to 0xAFFF are vendor messages with version 0 and a 3-byte header; the rest have
// version 1 and two more zero bytes, so the payload starts at byte 17 or 19. A null source means
// the vehicle's own MAC.
ScriptedVehicle::Frame ScriptedVehicle::frame(const Mac& destination, uint16_t type, const Frame& payload,
                                              const Mac* source) const {
  Frame f(destination.begin(), destination.end());
  const Mac& from = source ? *source : mac_;
  f.insert(f.end(), from.begin(), from.end());
  f.push_back(0x88);
  f.push_back(0xE1);
  const bool vendor = (type & 0xF000) == 0xA000;
  f.push_back(vendor ? 0x00 : 0x01);
  f.push_back(static_cast<uint8_t>(type & 0xFF));
  f.push_back(static_cast<uint8_t>(type >> 8));
  if (!vendor) {
    f.push_back(0);
    f.push_back(0);
  }
  f.insert(f.end(), payload.begin(), payload.end());
  // Padding hides the true payload length from a reader: the 11 bytes of slacParmReq() make a
  // frame of 30, yet payloadLength() reports 60 - 19 = 41.
  if (f.size() < 60) f.resize(60, 0);
  return f;
}

ScriptedVehicle::Frame ScriptedVehicle::slacParmReq(uint8_t securityType) const {
  Frame p{0x00, securityType};
  p.insert(p.end(), runId_.begin(), runId_.end());
  p.push_back(0);
  return frame(kBroadcast, 0x6064, p);
}

ScriptedVehicle::Frame ScriptedVehicle::startAttenCharInd(uint8_t numSounds, uint8_t timeOut) const {
  Frame p{0x00, 0x00, numSounds, timeOut, 0x01};
  p.insert(p.end(), mac_.begin(), mac_.end());
  p.insert(p.end(), runId_.begin(), runId_.end());
  return frame(kBroadcast, 0x606A, p);
}

ScriptedVehicle::Frame ScriptedVehicle::mnbcSound(uint8_t countLeft) const {
  Frame p{0x00, 0x00};
  p.insert(p.end(), 17, 0);  // SenderID
  p.push_back(countLeft);
  p.insert(p.end(), runId_.begin(), runId_.end());
  p.insert(p.end(), 8, 0);   // reserved
  for (uint8_t i = 0; i < 16; ++i) p.push_back(static_cast<uint8_t>(0xA0 + i));
  return frame(kBroadcast, 0x6076, p);
}

ScriptedVehicle::Frame ScriptedVehicle::attenCharRsp(const Mac& evse, uint8_t result) const {
  Frame p{0x00, 0x00};
  p.insert(p.end(), mac_.begin(), mac_.end());
  p.insert(p.end(), runId_.begin(), runId_.end());
  p.insert(p.end(), 34, 0);  // SOURCE_ID, RESP_ID
  p.push_back(result);
  return frame(evse, 0x606F, p);
}

ScriptedVehicle::Frame ScriptedVehicle::validateReq(const Mac& destination, uint8_t timer, uint8_t result) const {
  return frame(destination, 0x6078, {0x00, timer, result});
}

ScriptedVehicle::Frame ScriptedVehicle::slacMatchReq(const Mac& evse, const Mac& destination) const {
  // 0x3E, low byte first, is the length of what follows: 17 + 6 + 17 + 6 + 8 + 8 = 62. It has to
  // change with the fields.
  Frame p{0x00, 0x00, 0x3E, 0x00};
  p.insert(p.end(), 17, 0);
  p.insert(p.end(), mac_.begin(), mac_.end());
  p.insert(p.end(), 17, 0);
  p.insert(p.end(), evse.begin(), evse.end());
  p.insert(p.end(), runId_.begin(), runId_.end());
  p.insert(p.end(), 8, 0);
  return frame(destination, 0x607C, p);
}

// Packs two 4-bit codes into a byte, even index in the high half, after a 16-bit count with the
// low byte first. The values 50, 64, 80 become codes 0, 7, 15 and the bytes 03 00 07 F0. An odd
// value is rounded down: 65 also gives 7.
ScriptedVehicle::Frame ScriptedVehicle::ampMapReq(const Mac& evse, const std::vector<uint8_t>& values) const {
  Frame p{static_cast<uint8_t>(values.size() & 0xFF), static_cast<uint8_t>(values.size() >> 8)};
  p.resize(2 + (values.size() + 1) / 2, 0);
  for (size_t i = 0; i < values.size(); ++i) {
    const uint8_t code = static_cast<uint8_t>(((values[i] - 50) / 2) & 0x0F);
    p[2 + i / 2] |= (i % 2 == 0) ? static_cast<uint8_t>(code << 4) : code;
  }
  return frame(evse, 0x601C, p);
}

ScriptedVehicle::Frame ScriptedVehicle::ampMapCnf(const Mac& evse, uint8_t resType) const {
  return frame(evse, 0x601D, {resType});
}

// The NID lands at payload offset 14 (1 + 8 + 1 + 4) and the NMK at 22, where
// SimPlcModem::fromWire() reads them, so no field before them may change its size.
ScriptedVehicle::Frame ScriptedVehicle::setKeyReq(const std::array<uint8_t, 16>& nmk,
                                                 const std::array<uint8_t, 7>& nid) const {
  static constexpr Mac kModem{0x00, 0xB0, 0x52, 0x00, 0x00, 0x01};
  Frame p{0x01};          // KeyType: NMK
  p.insert(p.end(), 8, 0);  // MyNonce, YourNonce
  p.push_back(0x04);      // PID: HLE protocol
  p.insert(p.end(), {0x00, 0x00, 0x00, 0x01});  // PRN, PMN, CCo capability
  p.insert(p.end(), nid.begin(), nid.end());
  p.push_back(0x01);      // NewEKS
  p.insert(p.end(), nmk.begin(), nmk.end());
  p.insert(p.end(), 3, 0);
  return frame(kModem, 0x6008, p);
}

ScriptedVehicle::Frame ScriptedVehicle::attenProfile(const Mac& evse, const std::vector<uint8_t>& groups) const {
  static constexpr Mac kModem{0x00, 0xB0, 0x52, 0x00, 0x00, 0x01};
  Frame p(mac_.begin(), mac_.end());
  p.push_back(static_cast<uint8_t>(groups.size()));
  p.push_back(0);
  p.insert(p.end(), groups.begin(), groups.end());
  return frame(evse, 0x6086, p, &kModem);
}

// Gives 0 for a frame too short to hold the type; runIdOf() and matchKey() then turn it down as
// another type.
uint16_t ScriptedVehicle::mmType(const Frame& f) {
  return f.size() < 17 ? 0 : static_cast<uint16_t>(f[15] | (f[16] << 8));
}

ScriptedVehicle::Mac ScriptedVehicle::destination(const Frame& f) {
  Mac m{};
  if (f.size() >= 6) std::copy_n(f.begin(), 6, m.begin());
  return m;
}

ScriptedVehicle::Mac ScriptedVehicle::source(const Frame& f) {
  Mac m{};
  if (f.size() >= 12) std::copy_n(f.begin() + 6, 6, m.begin());
  return m;
}

std::optional<ScriptedVehicle::RunId> ScriptedVehicle::runIdOf(const Frame& f) {
  size_t at = 0;
  switch (mmType(f)) {
    case 0x6065: at = 17; break;  // CM_SLAC_PARM.CNF
    case 0x606E: at = 8; break;   // CM_ATTEN_CHAR.IND
    case 0x607D: at = 50; break;  // CM_SLAC_MATCH.CNF
    default: return std::nullopt;
  }
  // A match confirmation needs 50 + 8 = 58 payload bytes, hence a 77-byte frame; the other two
  // types also fit into the 60-byte minimum.
  if (payloadLength(f) < at + 8) return std::nullopt;
  RunId id{};
  std::copy_n(payload(f) + at, 8, id.begin());
  return id;
}

std::optional<ScriptedVehicle::NetworkKey> ScriptedVehicle::matchKey(const Frame& f) {
  if (mmType(f) != 0x607D || payloadLength(f) < 90) return std::nullopt;
  NetworkKey key{};
  std::copy_n(payload(f) + 66, 7, key.nid.begin());
  std::copy_n(payload(f) + 74, 16, key.nmk.begin());
  return key;
}

// Does not check the length: for a frame shorter than its header the pointer lies past the end, so
// ask payloadLength() first.
const uint8_t* ScriptedVehicle::payload(const Frame& f) {
  return f.data() + 14 + ((mmType(f) & 0xF000) == 0xA000 ? 3 : 5);
}

size_t ScriptedVehicle::payloadLength(const Frame& f) {
  const size_t header = 14 + ((mmType(f) & 0xF000) == 0xA000 ? 3 : 5);
  return f.size() > header ? f.size() - header : 0;
}

}  // namespace sim
