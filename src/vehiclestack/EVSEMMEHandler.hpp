#pragma once
// The charger's side of SLAC: parameter exchange, sounding and attenuation report, validation
// by toggling, match with the network key; then the modem link and the amplitude map exchange.
// Several vehicles may associate at once (at most 10 sessions); one ends matched. All timing
// runs on supervisors of the entity; during frame processing session events are deferred by
// one supervisor of 1 ms.

#include <array>
#include <cstdint>
#include <map>
#include <vector>

#include "vehiclestack/VMMEMessageHandler.hpp"

class EVSEMMEHandler final : public VMMEMessageHandler {
 public:
  // One vehicle run. Built in place in the session map and never copied: it owns its supervisors.
  class VSLACSession final : public ISupervisorSink {
   public:
    VSLACSession(EVSEMMEHandler* handler, const std::array<uint8_t, 8>& runId, const uint8_t* pevMac);
    ~VSLACSession() override;
    VSLACSession(const VSLACSession&) = delete;
    VSLACSession& operator=(const VSLACSession&) = delete;

    void OnTimerEvent(long id) override;
    // True: handle the event now. False: frame processing is active; the event comes back from
    // the deferral supervisor on the tick after next.
    bool CheckIfExecutionIsPossibleOrDelaySupervisor(TimeSupervisor** supervisor, eventId id);

    std::array<uint8_t, 8> runId{};
    std::array<uint8_t, 17> pevId{};
    std::array<uint8_t, 6> pevMac{};
    std::vector<uint32_t> groupCounts;
    std::vector<uint32_t> groupSums;
    std::vector<int32_t> attnRxEvse;
    ByteString evseAmpMap;
    ByteString evAmpMap;
    ByteString mergedAmpMap;
    bool ampMapSentToEv = false;
    bool evAmpMapReceived = false;
    bool waitingEvAmpMapCnf = false;
    bool waitingModemAmpMapCnf = false;
    uint8_t soundsReceived = 0;
    uint8_t profilesReceived = 0;
    uint8_t toggleTimer = 0;
    bool togglesOwned = false;
    uint8_t validateRepeatsLeft = 2;
    uint8_t lastCnfTimer = 0;
    bool lastCnfReady = false;
    bool lastCnfFailure = false;
    bool soundingActive = false;
    bool attenCharSent = false;
    uint16_t attenCharTriesLeft = 3;
    bool attenCharRspReceived = false;
    TimeSupervisor* deferSupervisor = nullptr;
    long deferredEvent = -1;
    TimeSupervisor* soundingSupervisor = nullptr;
    TimeSupervisor* matchSequenceSupervisor = nullptr;
    TimeSupervisor* matchSessionSupervisor = nullptr;
    TimeSupervisor* attenCharRspSupervisor = nullptr;
    TimeSupervisor* validateSupervisor = nullptr;
    TimeSupervisor* toggleSupervisor = nullptr;
    TimeSupervisor* ampMapSupervisor = nullptr;
    EVSEMMEHandler* handler;
  };

  static constexpr uint32_t kMaxSessions = 10;
  static constexpr uint8_t kNumSounds = 10;
  static constexpr uint8_t kTimeOut = 6;  // 600 ms

  EVSEMMEHandler(VV2GEnvironment* entity, VEnvironment* environment, ByteString macAddress);
  ~EVSEMMEHandler() override;

  bool SetParameter(QRXMsgParameter id, int32_t value, bool present) override;
  bool GetParameter(int32_t* out, QRXMsgParameter id, int32_t index) override;
  bool SetParameter(QRXMsgParameter id, uint32_t value, bool present) override;
  bool GetParameter(uint32_t* out, QRXMsgParameter id, int32_t index) override;
  bool SetParameter(QRXMsgParameter id, int64_t value, bool present) override;
  bool GetParameter(int64_t* out, QRXMsgParameter id, int32_t index) override;
  bool SetParameter(QRXMsgParameter id, uint64_t value, bool present) override;
  bool GetParameter(uint64_t* out, QRXMsgParameter id, int32_t index) override;
  bool SetParameter(QRXMsgParameter id, double value, bool present) override;
  bool GetParameter(double* out, QRXMsgParameter id, int32_t index) override;
  bool SetParameter(QRXMsgParameter id, const char* text, bool present) override;
  bool GetParameter(char* buffer, QRXMsgParameter id, int32_t index) override;

  void OnTimerEvent(long id) override;
  bool Start() override;
  bool Reset(bool stopPolling) override;
  void SetSlacProcessingActive(bool active) override;
  void OnMMEMessage(const MMEFrame& message, const uint8_t* sourceMac, const uint8_t* destinationMac) override;
  void SetNmkAndNid(const ByteString& nmk, const ByteString& nid, bool useVsSetKey, bool useCmSetKey) override;
  void SetLinkStatePollingInterval(uint16_t intervalMs, bool start) override;
  uint8_t GetLinkState() override;
  bool SetAttnRxEvse(uint8_t* runId, uint32_t index, int32_t value) override;
  bool SetEvseAmpMap(uint8_t* runId, uint32_t index, uint32_t value) override;

  // For tests and the host's diagnostics.
  size_t SessionCount() const { return sessions.size(); }
  const VSLACSession* GetSession(uint64_t key) const;
  bool IsLinkEstablished() const { return linkEstablished; }
  bool IsAmpMapPending() const { return ampMapPending; }
  bool IsAmpMapActive() const { return ampMapActive; }

  static uint64_t RunIdKey(const uint8_t* bytes, size_t length);

 private:
  friend class VSLACSession;

  void ClearAssociationState();
  bool CreateSession(const MMEFrame& message, const uint8_t* sourceMac);
  VSLACSession* FindSession(uint64_t key);
  VSLACSession* FindSession(const MMEFrame& message);  // by its RunId
  VSLACSession* FindSessionByMac(const uint8_t* mac);
  bool DeleteSession(const std::array<uint8_t, 8>& runId);
  void ClearOtherSessions(const MMEFrame& message);
  void IndicateMessage(MMEFrame::MMType type, const MMEFrame& message, const VSLACSession* session);

  void OnSlacParmReq(const MMEFrame& message, const uint8_t* source);
  void OnStartAttenCharInd(const MMEFrame& message, const uint8_t* source);
  void OnMnbcSoundInd(const MMEFrame& message);
  void OnAttenProfileInd(const MMEFrame& message);
  void OnAttenCharRsp(const MMEFrame& message, const uint8_t* destination);
  void OnValidateReq(const MMEFrame& message, const uint8_t* source);
  void OnSlacMatchReq(const MMEFrame& message, const uint8_t* source, const uint8_t* destination);
  void OnAmpMapReq(const MMEFrame& message, const uint8_t* source);
  void OnAmpMapCnf(const MMEFrame& message, const uint8_t* source);

  void SendAttenuationReport(VSLACSession& session);  // may delete the session
  void OnSessionAmpMapTimeout(VSLACSession& session, long id);
  void SkipAmpMapExchange(VSLACSession* session, const char* text);

  bool Send_CM_SLAC_Parm_Cnf(const MMEFrame& request, const uint8_t* destination);
  bool Send_CM_Atten_Char_Ind(VSLACSession& session, std::vector<uint8_t>& averages);
  bool Send_CM_Validate_Cnf(uint8_t timer, const uint8_t* destination, bool ready, bool failure);
  bool Send_CM_SLAC_Match_Cnf(const VSLACSession& session);
  bool Send_CM_Amp_Map_Req(VSLACSession& session, bool toEv);
  bool Send_CM_Amp_Map_Cnf(const VSLACSession& session, bool success);
  bool Send_VS_PL_Lnk_Status_Req();
  void HanldeLinkStateMessage(uint8_t state);
  void EnsurePollTimerRunning();

  int32_t slacProcessingActive = 0;
  std::map<uint64_t, VSLACSession> sessions;
  std::array<uint8_t, 8> nid{};
  std::array<uint8_t, 16> nmk{};
  uint8_t numSounds = kNumSounds;
  uint8_t numToggles = 0;
  uint8_t timeOut = kTimeOut;
  bool slacStarted = false;
  bool linkEstablished = false;
  uint8_t validationMode = 2;
  bool toggleInProgress = false;
  std::array<uint8_t, 6> matchedEvMac{};
};
