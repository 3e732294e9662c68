#pragma once
// Stand-in for a charger's HomePlug Green PHY modem at 00:B0:52:00:00:01, between the host
// (the vehicle stack) and the power line (the wire). It answers the host's CM_SET_KEY,
// VS_SET_KEY, CM_AMP_MAP and VS_PL_LNK_STATUS requests and the vehicle modem's CM_SET_KEY.REQ
// on the wire (the vehicle's own modem shares the management address); the link is down until
// that vehicle-side key equals the NMK the host programmed. Like a real modem it passes every
// other frame through and, per CM_MNBC_SOUND.IND from the wire, hands the host one
// CM_ATTEN_PROFILE.IND of 58 groups at the set attenuation. Frames are raw bytes, Ethernet
// header included; it is built independently of the stack's own message classes.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace sim {

class SimPlcModem {
 public:
  using Frame = std::vector<uint8_t>;
  using Output = std::function<void(const Frame&)>;
  static constexpr std::array<uint8_t, 6> kAddress{0x00, 0xB0, 0x52, 0x00, 0x00, 0x01};
  static constexpr uint8_t kGroups = 58;

  SimPlcModem(std::array<uint8_t, 6> hostMac, Output toHost, Output toWire);

  void fromHost(const uint8_t* frame, size_t length);  // a frame the stack sent
  void fromWire(const uint8_t* frame, size_t length);  // a frame from the vehicle side

  void setAttenuation(uint8_t dB) { attenuation_ = dB; }
  bool linkUp() const;
  // The host's last programmed key (CM_SET_KEY.REQ or VS_SET_KEY.REQ) and NID (CM_SET_KEY only).
  const std::optional<std::array<uint8_t, 16>>& hostNmk() const { return hostNmk_; }
  const std::optional<std::array<uint8_t, 7>>& hostNid() const { return hostNid_; }
  struct WireKey {
    std::array<uint8_t, 16> nmk;
    std::array<uint8_t, 7> nid;
  };
  // Every CM_SET_KEY.REQ the vehicle side sent to its modem, in order.
  const std::vector<WireKey>& wireKeys() const { return wireKeys_; }
  // The last amplitude map the host handed the modem (entries as values 50..80).
  const std::vector<uint8_t>& ampMap() const { return ampMap_; }
  int linkStatusRequests() const { return linkStatusRequests_; }
  // Tests can silence the modem's answers to link-status polls.
  void setAnswerLinkStatus(bool answer) { answerLinkStatus_ = answer; }
  void forceLink(std::optional<bool> up) { forcedLink_ = up; }

 private:
  Frame frame(const std::array<uint8_t, 6>& destination, uint16_t mmType, bool vendor, const Frame& payload) const;

  std::array<uint8_t, 6> hostMac_;
  Output toHost_;
  Output toWire_;
  uint8_t attenuation_ = 20;
  std::optional<std::array<uint8_t, 16>> hostNmk_;
  std::optional<std::array<uint8_t, 7>> hostNid_;
  std::vector<WireKey> wireKeys_;
  std::vector<uint8_t> ampMap_;
  int linkStatusRequests_ = 0;
  bool answerLinkStatus_ = true;
  std::optional<bool> forcedLink_;
};

}  // namespace sim
