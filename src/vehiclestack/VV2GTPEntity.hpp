#pragma once
// One charging point's instance of the vehicle communication stack: the only object the host
// creates. It owns no socket, thread or clock: input arrives through ReceiveEthernet,
// MainFunction and the QRX_ operations, every output leaves through the host's VEnvironment.
// It owns the SLAC responder and the time supervisors. The V2GTP transport, SECC discovery
// and the protocol object join it with the protocol layer.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "vehiclestack/QRXMsgParameter.hpp"
#include "vehiclestack/TimeSupervisor.hpp"
#include "vehiclestack/VEnvironment.hpp"
#include "vehiclestack/VV2GTypes.hpp"

class EVSEMMEHandler;

// What the entity knows of the negotiated schema and of its own address.
struct VV2GTPConfig {
  std::string targetNamespace;
  uint32_t versionMajor = 0;
  uint32_t versionMinor = 0;
  int32_t addressFamily = 10;  // AF_INET6 10, AF_INET 2
};

class VV2GTPEntity {
 public:
  using ISupervisorSink = ::ISupervisorSink;
  using TimeSupervisor = ::TimeSupervisor;

  VV2GTPEntity(VEnvironment* environment, int addressFamily, std::string ipAddress, EvseIdType evseIds,
               const ByteString& macAddress);
  virtual ~VV2GTPEntity();
  VV2GTPEntity(const VV2GTPEntity&) = delete;
  VV2GTPEntity& operator=(const VV2GTPEntity&) = delete;

  // A received HomePlug frame, Ethernet header included, handed to the SLAC responder.
  void ReceiveEthernet(uint32_t length, const uint8_t* frame);
  // The milliseconds since the previous call (100 every 100 ms): advances the running supervisors.
  void MainFunction(uint16_t elapsedMs);

  // Time supervisors. Timeout 0 gives an inactive supervisor that is not registered; otherwise a
  // running one appended to the list. The creator owns what it gets; the entity deletes only
  // those still registered when it is destroyed. Safe to call from inside OnTimerEvent: a
  // supervisor removed during a pass is not visited, one appended waits for the next call.
  TimeSupervisor* CreateSupervisor(long id, uint32_t timeoutMs, ISupervisorSink& sink);
  void AddSupervisor(TimeSupervisor* supervisor);     // moves it to the end of the list
  void RemoveSupervisor(TimeSupervisor* supervisor);  // not deleted
  size_t SupervisorCount() const;

  // SLAC notifications from the responder.
  void OnSLACStarted(const uint8_t* runId, const uint8_t* macAddress);
  void OnSLACFinished(const uint8_t* runId, bool ok);

  bool SetSessionId(uint64_t sessionId);
  uint64_t GetSessionId() const;
  bool StopSession(uint64_t sessionId, bool resetSlac);
  // Called with the failing operation's name whenever an operation fails; does nothing.
  void errorInCallBackApi(std::string operation);

  // Typed parameters: ids from 102 go to the SLAC responder; the protocol's ids come with it.
  template <typename T>
  bool SetParameter(uint64_t sessionId, QRXMsgParameter id, T value, bool present);

  // Operations of the host.
  bool QRX_SetListenPort(uint16_t port);
  bool QRX_SetTransportLayerSecurity(uint8_t security);
  uint16_t GetListenPort() const { return listenPort; }
  uint8_t GetTransportLayerSecurity() const { return transportLayerSecurity; }
  bool QRX_StopSession(uint64_t sessionId, bool resetSlac);
  bool QRX_SetSessionId(uint64_t sessionId);
  uint64_t QRX_GetSessionId();
  // HomePlug AV rule: SHA-256 applied five times to the 16-byte NMK, the first 7 bytes, the
  // seventh shifted right by 4. Wrong lengths zero the NID's 7 bytes and give false.
  static bool QRX_SLAC_CalculateNidFromNmk(const uint8_t* nmk, uint8_t nmkLength, uint8_t* nid, uint8_t nidLength);
  bool QRX_SetNmkAndNid(const ByteString& nmk, const ByteString& nid, bool useVsSetKey, bool useCmSetKey);
  bool QRX_SetLinkStatePollingInterval(uint16_t intervalMs, bool start);
  uint8_t QRX_GetLinkState();  // 255 without a SLAC responder
  bool QRX_SetAttnRxEvse(uint8_t* runId, uint32_t index, int32_t value);
  bool QRX_SetEvseAmpMap(uint8_t* runId, uint32_t index, uint32_t value);
  bool QRX_SetNumToggles(uint8_t toggles);
  bool QRX_SetValidationRequired(bool required, bool secondFlag);

  EVSEMMEHandler* GetSlacHandler() { return slacHandler.get(); }
  const VV2GTPConfig& GetConfig() const { return configuration; }

 protected:
  void Write(uint8_t level, const char* text, int32_t value = 0);

 private:
  std::vector<TimeSupervisor*> supervisors;  // registration order; null: removed during a pass
  int passDepth = 0;
  bool listHasHoles = false;
  VV2GTPConfig configuration;
  VEnvironment* environment;
  std::string ipAddress;
  uint16_t listenPort = 15118;
  uint8_t transportLayerSecurity = 0x10;
  std::string dinEvseId;
  std::string isoEvseId;
  ByteString macAddress;
  std::unique_ptr<EVSEMMEHandler> slacHandler;
  uint64_t lastSessionId = 0;
};
