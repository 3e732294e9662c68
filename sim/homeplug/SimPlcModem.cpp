/*
 * Plays the modem through two synchronous entry points: fromHost() and fromWire() look at the
 * destination and either handle a frame for the modem's address or pass it to the other side.
 * Handled requests update the stored keys, map or poll counter, and an answer goes out through a
 * callback before the entry point returns. linkUp() ties the two sides together by comparing the
 * host's NMK with the keys collected from the wire.
 */
#include "sim/homeplug/SimPlcModem.hpp"

#include <algorithm>
#include <cstring>

namespace sim {

namespace {

constexpr size_t kEth = 14;

uint16_t mmTypeOf(const uint8_t* frame) { return static_cast<uint16_t>(frame[kEth + 1] | (frame[kEth + 2] << 8)); }

bool isModem(const uint8_t* mac) { return std::memcmp(mac, SimPlcModem::kAddress.data(), 6) == 0; }

}  // namespace

SimPlcModem::SimPlcModem(std::array<uint8_t, 6> hostMac, Output toHost, Output toWire)
    : hostMac_(hostMac), toHost_(std::move(toHost)), toWire_(std::move(toWire)) {}

// A forced state wins over the keys. Otherwise any key seen on the wire counts, not just the
// newest, so a host that goes back to an earlier NMK finds the link up again.
bool SimPlcModem::linkUp() const {
  if (forcedLink_) return *forcedLink_;
  if (!hostNmk_) return false;
  return std::any_of(wireKeys_.begin(), wireKeys_.end(), [&](const WireKey& k) { return k.nmk == *hostNmk_; });
}

SimPlcModem::Frame SimPlcModem::frame(const std::array<uint8_t, 6>& destination, uint16_t mmType, bool vendor,
                                      const Frame& payload) const {
  Frame f(kEth, 0);
  std::copy(destination.begin(), destination.end(), f.begin());
  std::copy(kAddress.begin(), kAddress.end(), f.begin() + 6);
  f[12] = 0x88;
  f[13] = 0xE1;
  f.push_back(vendor ? 0x00 : 0x01);
  f.push_back(static_cast<uint8_t>(mmType & 0xFF));
  f.push_back(static_cast<uint8_t>(mmType >> 8));
  if (!vendor) {
    f.push_back(0);
    f.push_back(0);
  }
  f.insert(f.end(), payload.begin(), payload.end());
  if (f.size() < 60) f.resize(60, 0);  // minimum Ethernet frame
  return f;
}

void SimPlcModem::fromHost(const uint8_t* data, size_t length) {
  if (length < kEth + 3) return;
  if (!isModem(data)) {
    // On the power line a frame is at least the Ethernet minimum, as the PHY pads it.
    Frame onWire(data, data + length);
    if (onWire.size() < 60) onWire.resize(60, 0);
    if (toWire_) toWire_(onWire);
    return;
  }
  const uint16_t type = mmTypeOf(data);
  const uint8_t* payload = data + kEth + ((type & 0xF000) == 0xA000 ? 3 : 5);
  const size_t payloadLength = length - static_cast<size_t>(payload - data);
  switch (type) {
    case 0x6008:  // CM_SET_KEY.REQ: NID at 14, NewKey at 22
      if (payloadLength < 38) return;
      // The key is stored before the answer goes out, so a host that reacts inside the callback
      // already sees it.
      hostNmk_.emplace();
      hostNid_.emplace();
      std::copy_n(payload + 22, 16, hostNmk_->begin());
      std::copy_n(payload + 14, 7, hostNid_->begin());
      toHost_(frame(hostMac_, 0x6009, false, {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0}));
      return;
    case 0xA050:  // VS_SET_KEY.REQ: NMK at 4
      if (payloadLength < 20) return;
      // hostNid_ is left alone here and keeps what an earlier CM_SET_KEY.REQ stored.
      hostNmk_.emplace();
      std::copy_n(payload + 4, 16, hostNmk_->begin());
      {
        Frame cnf{0x00, 0xB0, 0x52, 0x00};
        cnf.resize(43, 0);
        toHost_(frame(hostMac_, 0xA051, true, cnf));
      }
      return;
    case 0x601C: {  // CM_AMP_MAP.REQ
      if (payloadLength < 2) return;
      const size_t entries = payload[0] | (payload[1] << 8);
      // An odd count still takes a whole last byte: 5 entries need 2 + 3 = 5 bytes. A map cut
      // short is ignored without an answer, and the previous one stays.
      if (payloadLength < 2 + (entries + 1) / 2) return;
      ampMap_.clear();
      for (size_t i = 0; i < entries; ++i) {
        const uint8_t byte = payload[2 + i / 2];
        const uint8_t code = (i % 2 == 0) ? (byte >> 4) : (byte & 0x0F);
        // Inverse of the coding in ScriptedVehicle::ampMapReq(): code 7 gives (7 + 25) * 2 = 64.
        ampMap_.push_back(static_cast<uint8_t>((code + 25) * 2));
      }
      toHost_(frame(hostMac_, 0x601D, false, {0x00}));
      return;
    }
    case 0xA0B8:  // VS_PL_LNK_STATUS.REQ
      // Counted before the answer is decided, so a test can also see the polls it leaves
      // unanswered.
      ++linkStatusRequests_;
      if (answerLinkStatus_) toHost_(frame(hostMac_, 0xA0B9, true, {0x00, 0xB0, 0x52, 0x00, linkUp() ? uint8_t{1} : uint8_t{0}}));
      return;
    default:
      return;
  }
}

void SimPlcModem::fromWire(const uint8_t* data, size_t length) {
  if (length < kEth + 5) return;
  const uint16_t type = mmTypeOf(data);
  if (isModem(data)) {
    // The vehicle programs its own modem: answer on the wire, remember the key.
    if (type == 0x6008 && length >= kEth + 5 + 38) {
      const uint8_t* payload = data + kEth + 5;
      WireKey key{};
      std::copy_n(payload + 22, 16, key.nmk.begin());
      std::copy_n(payload + 14, 7, key.nid.begin());
      wireKeys_.push_back(key);
      std::array<uint8_t, 6> requester{};
      std::copy_n(data + 6, 6, requester.begin());
      toWire_(frame(requester, 0x6009, false, {0x01, 0, 0, 0, 0, 0, 0, 0, 0, 0x04, 0, 0, 0, 0}));
    }
    // Whatever else is addressed to the modem ends here, unanswered and unseen by the host.
    return;
  }
  toHost_(Frame(data, data + length));
  if (type == 0x6076) {  // CM_MNBC_SOUND.IND: the modem measured it
    // The host has the sound itself by now; the profile follows with 6 + 1 + 1 + 58 = 66 payload
    // bytes.
    Frame profile(data + 6, data + 12);  // PEV MAC: the sound's source
    profile.push_back(kGroups);
    profile.push_back(0);
    profile.insert(profile.end(), kGroups, attenuation_);
    toHost_(frame(hostMac_, 0x6086, false, profile));
  }
}

}  // namespace sim
