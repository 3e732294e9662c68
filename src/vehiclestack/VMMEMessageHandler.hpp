#pragma once
// The SLAC responder's base: its one transmit buffer, the frames toward the charger's own
// modem (00:B0:52:00:00:01) and the link-status state. EVSEMMEHandler is the responder.

#include <array>
#include <cstdint>
#include <memory>

#include "vehiclestack/IProtocolParameterClient.hpp"
#include "vehiclestack/MMEFrame.hpp"
#include "vehiclestack/TimeSupervisor.hpp"
#include "vehiclestack/VEnvironment.hpp"
#include "vehiclestack/VV2GEnvironment.hpp"
#include "vehiclestack/VV2GTypes.hpp"


class VMMEMessageHandler : public IProtocolParameterClient, public ISupervisorSink {
 public:
  // Supervisor ids.
  enum eventId : long {
    AttenCharTimeout = 0,
    MatchSequenceTimeout = 1,
    MatchSessionTimeout = 2,
    AmpMapTimeout = 3,
    EvAmpMapReqTimeout = 4,
    EvAmpMapCnfTimeout = 5,
    ModemAmpMapCnfTimeout = 6,
    ValidateRepeatTimeout = 7,
    ToggleTimeout = 8,
    LinkStatusPoll = 9,
  };

  static constexpr uint32_t kFrameBufferSize = 1024;
  static constexpr uint32_t kEthernetHeaderSize = 14;
  static constexpr uint32_t kMaxMmeSize = kFrameBufferSize - kEthernetHeaderSize;  // 1,010
  // Entries of an amplitude map that fit one CM_AMP_MAP.REQ in the transmit buffer.
  static constexpr uint32_t kMaxAmpMapEntries = (kMaxMmeSize - 5 - 2) * 2;       // 2,006
  static constexpr std::array<uint8_t, 6> kModemAddress{0x00, 0xB0, 0x52, 0x00, 0x00, 0x01};
  static constexpr std::array<uint8_t, 6> kBroadcastAddress{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  static constexpr std::array<uint8_t, 3> kOui{0x00, 0xB0, 0x52};

  ~VMMEMessageHandler() override;

  virtual bool Start() = 0;
  virtual bool Reset(bool stopPolling) = 0;
  virtual void SetSlacProcessingActive(bool active) = 0;
  virtual void OnMMEMessage(const MMEFrame& message, const uint8_t* sourceMac, const uint8_t* destinationMac) = 0;
  virtual void SetNmkAndNid(const ByteString& nmk, const ByteString& nid, bool useVsSetKey, bool useCmSetKey) = 0;
  virtual void SetLinkStatePollingInterval(uint16_t intervalMs, bool start) = 0;
  virtual uint8_t GetLinkState() = 0;
  virtual bool SetAttnRxEvse(uint8_t* runId, uint32_t index, int32_t value) = 0;
  virtual bool SetEvseAmpMap(uint8_t* runId, uint32_t index, uint32_t value) = 0;

 protected:
  VMMEMessageHandler(VV2GEnvironment* entity, VEnvironment* environment, ByteString macAddress);

  // Zero-fills the transmit buffer and writes the Ethernet header; the MME goes from byte 14 on.
  void CreateEthernetFrame(const uint8_t* source, const uint8_t* destination);
  uint8_t* MmeBuffer() { return frameBuffer.data() + kEthernetHeaderSize; }
  // Serialises the message after the Ethernet header and hands the frame to the host.
  bool SendMessage(const MMEFrame& message);
  bool Send_VS_Set_Key_Req(const ByteString& nmk);
  bool Send_CM_Set_Key_Req(const ByteString& nmk, const ByteString& nid);
  void Write(uint8_t level, const char* text, int32_t value = 0);

  // Stops, unregisters and deletes the supervisor in `slot`, which is null afterwards.
  void DestroySupervisor(TimeSupervisor*& slot);
  // DestroySupervisor, then a new running supervisor in `slot`.
  void ReplaceSupervisor(TimeSupervisor*& slot, long id, uint32_t timeoutMs, ISupervisorSink& sink);

  VV2GEnvironment* entity;
  VEnvironment* environment;
  std::array<uint8_t, kFrameBufferSize> frameBuffer{};
  ByteString macAddress;
  std::array<uint8_t, 17> stationId{};
  uint16_t linkStatePollingInterval = 400;
  uint8_t linkState = 0xFF;
  bool ampMapPending = false;
  bool ampMapActive = false;
  bool linkStatusRequested = false;
  TimeSupervisor* linkStatusSupervisor = nullptr;
};
