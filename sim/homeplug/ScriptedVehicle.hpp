#pragma once
// A vehicle's SLAC side for scenario tests: builds the frames a vehicle sends (raw bytes,
// Ethernet header included) and reads the fields of the frames it receives. Independent of
// the stack's message classes.

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace sim {

class ScriptedVehicle {
 public:
  using Frame = std::vector<uint8_t>;
  using Mac = std::array<uint8_t, 6>;
  using RunId = std::array<uint8_t, 8>;
  static constexpr Mac kBroadcast{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

  ScriptedVehicle(Mac mac, RunId runId) : mac_(mac), runId_(runId) {}

  const Mac& mac() const { return mac_; }
  const RunId& runId() const { return runId_; }
  void setRunId(RunId runId) { runId_ = runId; }

  Frame slacParmReq(uint8_t securityType = 0) const;
  Frame startAttenCharInd(uint8_t numSounds = 10, uint8_t timeOut = 6) const;
  Frame mnbcSound(uint8_t countLeft) const;
  Frame attenCharRsp(const Mac& evse, uint8_t result = 0) const;
  Frame validateReq(const Mac& destination, uint8_t timer, uint8_t result) const;
  Frame slacMatchReq(const Mac& evse, const Mac& destination) const;
  Frame ampMapReq(const Mac& evse, const std::vector<uint8_t>& values) const;  // values 50..80
  Frame ampMapCnf(const Mac& evse, uint8_t resType) const;
  // CM_SET_KEY.REQ to the vehicle's own modem (at the modems' management address): joins the
  // network of the key the charger handed over in CM_SLAC_MATCH.CNF.
  Frame setKeyReq(const std::array<uint8_t, 16>& nmk, const std::array<uint8_t, 7>& nid) const;

  // A CM_ATTEN_PROFILE.IND as the charger's modem reports one of this vehicle's sounds.
  Frame attenProfile(const Mac& evse, const std::vector<uint8_t>& groups) const;

  // Reading a received frame.
  static uint16_t mmType(const Frame& f);
  static Mac destination(const Frame& f);
  static const uint8_t* payload(const Frame& f);  // after the MME header
  static size_t payloadLength(const Frame& f);
  static Mac source(const Frame& f);
  // RunID of a CM_SLAC_PARM.CNF, CM_ATTEN_CHAR.IND or CM_SLAC_MATCH.CNF; none for a frame too
  // short or of another type.
  static std::optional<RunId> runIdOf(const Frame& f);
  struct NetworkKey {
    std::array<uint8_t, 16> nmk;
    std::array<uint8_t, 7> nid;
  };
  // The key and network of a CM_SLAC_MATCH.CNF; none for a frame too short or of another type.
  static std::optional<NetworkKey> matchKey(const Frame& f);

 private:
  Frame frame(const Mac& destination, uint16_t type, const Frame& payload, const Mac* source = nullptr) const;

  Mac mac_;
  RunId runId_;
};

}  // namespace sim
