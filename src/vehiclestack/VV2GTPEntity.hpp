#pragma once
// One charging point's instance of the vehicle communication stack: the only object the host
// creates. It owns no socket, thread or clock: input arrives through ReceiveEthernet,
// MainFunction and the QRX_ operations, every output leaves through the host's VEnvironment.
// It reassembles V2GTP frames (a datagram is always one whole frame, handled apart from the
// stream's buffer), answers SECC discovery, decodes requests for the protocol object and
// frames and sends its responses. It owns the SLAC responder, the SDP responder, the protocol
// object and the time supervisors.

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "vehiclestack/QRXEXIAdapter.hpp"
#include "vehiclestack/QRXMsgParameter.hpp"
#include "vehiclestack/TimeSupervisor.hpp"
#include "vehiclestack/VEnvironment.hpp"
#include "vehiclestack/VV2GEnvironment.hpp"
#include "vehiclestack/VV2GTypes.hpp"

class EVSEMMEHandler;
class VChargePointDiscoveryHandler;
class VQRXProtocolEVSE;
struct Exi_ISO_SalesTariffType;

// What the entity knows of the negotiated schema and of its own address.
struct VV2GTPConfig {
  std::string targetNamespace;
  uint32_t versionMajor = 0;
  uint32_t versionMinor = 0;
  int32_t addressFamily = 10;  // AF_INET6 10, AF_INET 2
};

class VV2GTPEntity : public VV2GEnvironment {
 public:
  static constexpr uint32_t kRxBufferSize = 15360;
  static constexpr uint32_t kMaxSendPayload = 5112;
  using ISupervisorSink = ::ISupervisorSink;
  using TimeSupervisor = ::TimeSupervisor;

  VV2GTPEntity(VEnvironment* environment, int addressFamily, std::string ipAddress, EvseIdType evseIds,
               const ByteString& macAddress);
  ~VV2GTPEntity() override;
  VV2GTPEntity(const VV2GTPEntity&) = delete;
  VV2GTPEntity& operator=(const VV2GTPEntity&) = delete;

  // Bytes from the SDP socket (UDP: one whole frame per call) or the V2G stream (TCP: frames
  // split or joined at any byte). False when a frame was refused or could not be handled.
  bool Receive(const VV2GRawMessage* message, ReceiveSocketType socketType);
  bool ProcessV2GMessage(uint8_t* exi, uint32_t length);
  bool DispatchV2GMessage(QRXExiElement& element, uint8_t* exi, uint16_t length);
  bool OnHandshake(QRXExiElement& element);
  // The host's answer to a certificate installation or update request, framed as is.
  bool SendCertificateResMsg(const uint8_t* exi, uint16_t length);
  void DelayNextMessage();
  void TriggerDelayedMessage();

  // VV2GEnvironment
  bool SendQRXMessage(QRXExiElement& element, VV2GRawMessage** frame) override;
  void OnSequenceError(uint64_t sessionId, uint32_t elementId) override;
  void OnProtocolFinished(uint64_t sessionId, bool indicate, bool resetSlac) override;
  void OnProtocolReset(uint64_t sessionId, bool indicate) override;
  uint64_t GetLastSessionId() override { return lastSessionId; }
  void SetLastSessionId(uint64_t sessionId) override { lastSessionId = sessionId; }
  std::string GetTargetNamespace() override { return configuration.targetNamespace; }
  uint32_t GetTargetVersionMajor() override { return configuration.versionMajor; }
  uint32_t GetTargetVersionMinor() override { return configuration.versionMinor; }

  // A received HomePlug frame, Ethernet header included, handed to the SLAC responder.
  void ReceiveEthernet(uint32_t length, const uint8_t* frame);
  // The milliseconds since the previous call (100 every 100 ms): advances the running supervisors.
  void MainFunction(uint16_t elapsedMs);

  // Time supervisors. Timeout 0 gives an inactive supervisor that is not registered; otherwise a
  // running one appended to the list. The creator owns what it gets; the entity deletes only
  // those still registered when it is destroyed. Safe to call from inside OnTimerEvent: a
  // supervisor removed during a pass is not visited, one appended waits for the next call.
  TimeSupervisor* CreateSupervisor(long id, uint32_t timeoutMs, ISupervisorSink& sink) override;
  void AddSupervisor(TimeSupervisor* supervisor) override;     // moves it to the end of the list
  void RemoveSupervisor(TimeSupervisor* supervisor) override;  // not deleted
  size_t SupervisorCount() const;

  // SLAC notifications from the responder.
  void OnSLACStarted(const uint8_t* runId, const uint8_t* macAddress) override;
  void OnSLACFinished(const uint8_t* runId, bool ok) override;

  bool SetSessionId(uint64_t sessionId);
  uint64_t GetSessionId() const;
  bool StopSession(uint64_t sessionId, bool resetSlac);
  // Called with the failing operation's name whenever an operation fails; does nothing.
  // Public: the operation helpers report through it.
  void errorInCallBackApi(std::string operation);

  // Typed parameters: ids from 102 go to the SLAC responder, 71 to 73 are the entity's own,
  // the others the protocol object's (false before the first handshake request).
  template <typename T>
  bool SetParameter(uint64_t sessionId, QRXMsgParameter id, T value, bool present);
  template <typename T>
  bool GetParameter(uint64_t sessionId, T* out, QRXMsgParameter id, int32_t index);
  bool SetParameter(uint64_t sessionId, QRXMsgParameter id, const char* text, bool present);
  bool GetParameter(uint64_t sessionId, char* buffer, QRXMsgParameter id, int32_t index);
  bool SetV2gParameter(QRXMsgParameter id, uint32_t value);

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
  bool QRX_SetSchemaToChoose(const char* ns, uint32_t major, uint32_t minor);
  void QRX_CertificateChainValidationResult(bool valid);
  bool QRX_SetSupportedPaymentOptions(uint64_t sessionId, bool externalPayment, bool contract);
  bool QRX_AddSignatureToMessage(uint8_t* exi, uint16_t length);
  bool QRX_AddPMaxSchedule(uint64_t sessionId, uint8_t tupleId, uint32_t start, int32_t duration, double pMax);
  bool QRX_AddSalesTariff(uint64_t sessionId, uint8_t tupleId, Exi_ISO_SalesTariffType* tariff);
  bool QRX_EnablePredefinedVAS(bool offered, bool freeService, uint8_t serviceId);
  bool QRX_EnablePredefinedParamSet(bool enabled, uint8_t serviceId, uint8_t parameterSetId);
  bool QRX_SetServiceListService(uint16_t serviceId, bool offered, bool freeService, const char* name,
                                 const char* scope);
  bool QRX_SetServiceListParameterSet(uint16_t serviceId, uint16_t parameterSetId, bool enabled);
  bool QRX_SetServiceListParameterSetParameter(uint16_t serviceId, uint16_t parameterSetId, const char* name,
                                               bool set, const char* type, double value, const char* text);

  // Response fields.
  bool QRX_SetEVSEMaxPower(uint64_t sessionId, double value, bool present);
  bool QRX_SetEVSEMaxVoltage(uint64_t sessionId, double value, bool present);
  bool QRX_SetEVSEMinVoltage(uint64_t sessionId, double value, bool present);
  bool QRX_SetEVSEMaxCurrent(uint64_t sessionId, double value, bool present);
  bool QRX_SetEVSEMinCurrent(uint64_t sessionId, double value, bool present);
  bool QRX_SetEVSEPeakCurrentRipple(uint64_t sessionId, double value, bool present);
  bool QRX_SetEVSECurrentRegulationTolerance(uint64_t sessionId, double value, bool present);
  bool QRX_SetEVSEEnergyToBeDelivered(uint64_t sessionId, double value, bool present);
  bool QRX_SetEVSEPresentVoltage(uint64_t sessionId, double value, bool present);
  bool QRX_SetEVSEPresentCurrent(uint64_t sessionId, double value, bool present);
  bool QRX_SetMeterReading(uint64_t sessionId, double value, bool present);
  bool QRX_SetMeterReading(uint64_t sessionId, uint64_t value, bool present);
  bool QRX_SetReceiptRequired(uint64_t sessionId, bool value, bool present);
  bool QRX_SetRCD(uint64_t sessionId, bool value, bool present);
  bool QRX_SetServiceDiscoveryFreeService(uint64_t sessionId, bool value, bool present);
  bool QRX_SetEVSEProcessing(uint64_t sessionId, bool processing, bool waitingForCustomer, bool present);
  bool QRX_SetNotificationMaxDelay(uint64_t sessionId, int32_t value, bool present);
  bool QRX_SetResponseCode(uint64_t sessionId, const char* text, bool present);
  bool QRX_SetDCStatusCode(uint64_t sessionId, const char* text, bool present);
  bool QRX_ResetDCStatusCode(uint64_t sessionId);
  bool QRX_SetIsolationStatus(uint64_t sessionId, const char* text, bool present);
  bool QRX_SetChargingMode(uint64_t sessionId, const char* text, bool present);
  bool QRX_SetEVSENotification(uint64_t sessionId, const char* text, bool present);
  bool QRX_SetServiceDiscoveryServiceScope(uint64_t sessionId, const char* text, bool present);
  bool QRX_SetMeterID(uint64_t sessionId, const char* text, bool present);

  // Request fields, read during the indication.
  int32_t QRX_GetChargingMode(uint64_t sessionId, char* text);
  int32_t QRX_GetEVErrorCode(uint64_t sessionId, char* text);
  int32_t QRX_GetChargingSession(uint64_t sessionId, char* text);
  bool QRX_GetSupportedAppProtocolReqNamespace(uint64_t sessionId, int32_t index, char* text);
  int32_t QRX_GetSupportedAppProtocolReqVersionNrMajor(uint64_t sessionId, int32_t index);
  int32_t QRX_GetSupportedAppProtocolReqVersionNrMinor(uint64_t sessionId, int32_t index);
  int32_t QRX_GetSupportedAppProtocolReqSchemaID(uint64_t sessionId, int32_t index);
  int32_t QRX_GetSupportedAppProtocolReqPriority(uint64_t sessionId, int32_t index);
  bool QRX_GetSessionSetupReqEVID(uint64_t sessionId, char* text);
  bool QRX_GetServiceDiscoveryReqServiceScope(uint64_t sessionId, char* text);
  bool QRX_GetServiceDiscoveryReqServiceType(uint64_t sessionId, char* text);
  int32_t QRX_GetServicePaymentSelectionReqServiceID(uint64_t sessionId, int32_t index);
  int32_t QRX_GetServicePaymentSelectionReqParameterSetID(uint64_t sessionId, int32_t index);
  double QRX_GetEVMaxPower(uint64_t sessionId);
  double QRX_GetEVMaxVoltage(uint64_t sessionId);
  double QRX_GetEVMaxCurrent(uint64_t sessionId);
  double QRX_GetEVMinCurrent(uint64_t sessionId);
  int32_t QRX_GetFullSOC(uint64_t sessionId);
  int32_t QRX_GetBulkSOC(uint64_t sessionId);
  int32_t QRX_GetMaxEntriesSaScheduleTuple(uint64_t sessionId);
  int32_t QRX_GetChargingProfileStart(uint64_t sessionId, int32_t index);
  double QRX_GetChargingProfileMaxPower(uint64_t sessionId, int32_t index);
  int32_t QRX_GetChargingProfileMaxNumberOfPhasesInUse(uint64_t sessionId, int32_t index);
  int32_t QRX_GetChargingProfileSAScheduleTupleID(uint64_t sessionId, int32_t index);
  bool QRX_GetMeteringReceiptReqData(uint64_t sessionId, uint8_t* meterId, uint8_t* sigMeterReading);
  double QRX_GetRemainingTimeToFullSOC(uint64_t sessionId);
  double QRX_GetRemainingTimeToBulkSOC(uint64_t sessionId);

  bool QRX_SetNumToggles(uint8_t toggles);
  bool QRX_SetValidationRequired(bool required, bool secondFlag);

  EVSEMMEHandler* GetSlacHandler() { return slacHandler.get(); }
  VQRXProtocolEVSE* GetProtocol() { return protocol.get(); }
  const VV2GTPConfig& GetConfig() const { return configuration; }

 protected:
  void Write(uint8_t level, const char* text, int32_t value = 0);

 private:
  friend class VV2GTPEntityTestAccess;
  bool ReceiveDatagram(const uint8_t* data, uint32_t length);
  void EmptyBuffer();
  bool FrameAndSend(const uint8_t* exi, uint32_t length);
  bool ProtocolInState(std::initializer_list<int32_t> states) const;
  template <typename T>
  T GetOr(const char* operation, QRXMsgParameter id, int32_t index, T failure,
          std::initializer_list<int32_t> states = {});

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
  std::unique_ptr<VChargePointDiscoveryHandler> discoveryHandler;
  std::unique_ptr<EVSEMMEHandler> slacHandler;
  std::unique_ptr<QRXEXIReader> reader;
  std::unique_ptr<QRXEXIWriter> writer;
  uint64_t lastSessionId = 0;
  std::unique_ptr<VQRXProtocolEVSE> protocol;
  // The stream's reassembly buffer; datagrams never touch it.
  std::unique_ptr<uint8_t[]> rxBuffer;
  uint32_t rxLength = 0;
  int32_t rxSocketType = 0;
  // Encode buffer and outgoing frame, reused: a response costs no allocation.
  std::unique_ptr<uint8_t[]> txExi;
  std::unique_ptr<VV2GRawMessage> txFrame;
};
