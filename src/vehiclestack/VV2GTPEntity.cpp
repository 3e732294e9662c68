#include "vehiclestack/VV2GTPEntity.hpp"

#include <algorithm>
#include <cstring>

#include <stdexcept>

#include "vehiclestack/EVSEMMEHandler.hpp"
#include "vehiclestack/MMEFrame.hpp"
#include "vehiclestack/VChargePointDiscoveryHandler.hpp"
#include "vehiclestack/VCryptoModule.hpp"
#include "vehiclestack/VQRXProtocolEVSE.hpp"

namespace {

constexpr uint32_t kHeader = 8;
constexpr uint32_t kMaxReceivePayload = VV2GTPEntity::kRxBufferSize - kHeader;
constexpr uint16_t kPayloadExi = 0x8001;
constexpr uint16_t kPayloadSdpRequest = 0x9000;
constexpr const char* kStreamingActive = "Buffer streaming is active, but there was other content indicated";
constexpr const char* kBadVersion =
    "The received message does not use a known V2GTP version or is of a different type";
constexpr const char* kTooBig = "Message that shall be received is bigger than the local buffer, message will be discard";
constexpr const char* kInvalidPayload =
    "V2G message invalid (unknown payload type or received on unexpected socket (UDP/TCP))";

uint32_t payloadLengthOf(const uint8_t* h) {
  return (uint32_t{h[4]} << 24) | (uint32_t{h[5]} << 16) | (uint32_t{h[6]} << 8) | uint32_t{h[7]};
}
uint16_t payloadTypeOf(const uint8_t* h) { return static_cast<uint16_t>((h[2] << 8) | h[3]); }

}  // namespace

VV2GTPEntity::VV2GTPEntity(VEnvironment* env, int addressFamily, std::string ip, EvseIdType evseIds,
                           const ByteString& mac)
    : environment(env),
      ipAddress(std::move(ip)),
      macAddress(mac),
      rxBuffer(std::make_unique<uint8_t[]>(kRxBufferSize)),
      txExi(std::make_unique<uint8_t[]>(kRxBufferSize)),
      txFrame(std::make_unique<VV2GRawMessage>()) {
  supervisors.reserve(32);
  reader = std::make_unique<QRXEXIReader>();
  writer = std::make_unique<QRXEXIWriter>();
  dinEvseId = std::move(evseIds.dinEvseId);
  isoEvseId = std::move(evseIds.isoEvseId);
  configuration.addressFamily = addressFamily;
  slacHandler = std::make_unique<EVSEMMEHandler>(this, environment, macAddress);
  slacHandler->Start();
}

VV2GTPEntity::~VV2GTPEntity() {
  configuration.targetNamespace.clear();
  reader.reset();
  writer.reset();
  discoveryHandler.reset();
  protocol.reset();
  // The responder and its sessions unregister and delete their own supervisors first.
  slacHandler.reset();
  for (TimeSupervisor* s : supervisors) delete s;
  supervisors.clear();
}

void VV2GTPEntity::Write(uint8_t level, const char* text, int32_t value) {
  if (environment) environment->Write(level, text, value);
}

// ---- supervisors ----

VV2GTPEntity::TimeSupervisor* VV2GTPEntity::CreateSupervisor(long id, uint32_t timeoutMs, ISupervisorSink& sink) {
  if (timeoutMs == 0) return new VSupervisorInactiveImpl();
  auto* supervisor = new VSupervisorImpl(id, timeoutMs, sink);
  supervisors.push_back(supervisor);
  return supervisor;
}

void VV2GTPEntity::AddSupervisor(TimeSupervisor* supervisor) {
  if (!supervisor) return;
  RemoveSupervisor(supervisor);
  supervisors.push_back(supervisor);
}

void VV2GTPEntity::RemoveSupervisor(TimeSupervisor* supervisor) {
  if (!supervisor) return;
  if (passDepth > 0) {
    // Inside a pass the indexes must stay put: leave a hole, compacted after the pass.
    for (auto& entry : supervisors) {
      if (entry == supervisor) {
        entry = nullptr;
        listHasHoles = true;
      }
    }
    return;
  }
  std::erase(supervisors, supervisor);
}

size_t VV2GTPEntity::SupervisorCount() const {
  return static_cast<size_t>(std::count_if(supervisors.begin(), supervisors.end(), [](auto* s) { return s; }));
}

void VV2GTPEntity::MainFunction(uint16_t elapsedMs) {
  if (supervisors.empty()) return;
  ++passDepth;
  // Last registered first; entries appended during the pass lie beyond the start index.
  for (size_t i = supervisors.size(); i-- > 0;) {
    TimeSupervisor* supervisor = supervisors[i];
    if (supervisor && supervisor->IsRunning()) supervisor->Elapse(elapsedMs);
  }
  if (--passDepth == 0 && listHasHoles) {
    std::erase(supervisors, nullptr);
    listHasHoles = false;
  }
}

// ---- HomePlug ----

void VV2GTPEntity::ReceiveEthernet(uint32_t length, const uint8_t* frame) {
  if (!slacHandler) {
    Write(2, "SLAC: MME message handler was not created yet. Received message is discard.");
    return;
  }
  MMEFrame* message = nullptr;
  if (frame && length >= 14) MMEFrame::CreateFromBuffer(&message, frame + 14, length - 14);
  if (!message) {
    Write(2, "SLAC: Message was not decoded successfully. Reason could be the message length or the MME Type");
    return;
  }
  const std::unique_ptr<MMEFrame> owned(message);
  slacHandler->SetSlacProcessingActive(true);
  slacHandler->OnMMEMessage(*owned, frame + 6, frame);
  slacHandler->SetSlacProcessingActive(false);
}

void VV2GTPEntity::OnSLACStarted(const uint8_t* runId, const uint8_t* mac) {
  Write(3, "New SLAC session started");
  if (environment) environment->IndSlacStarted(runId, mac);
}

void VV2GTPEntity::OnSLACFinished(const uint8_t* runId, bool ok) {
  if (environment) {
    environment->Write2Char(3, "SLAC finished, result : %s", ok ? "OK" : "NOK", nullptr);
    environment->IndSlacFinished(runId, ok);
  }
}

// ---- session ----

bool VV2GTPEntity::SetSessionId(uint64_t sessionId) {
  if (!protocol) return false;
  protocol->SetSessionId(sessionId);
  return true;
}

uint64_t VV2GTPEntity::GetSessionId() const { return protocol ? protocol->GetSessionId() : 0; }

bool VV2GTPEntity::StopSession(uint64_t, bool resetSlac) {
  // The connection has ended: a frame it left half received must not prefix the next one.
  EmptyBuffer();
  if (protocol) {
    protocol->Abort(resetSlac);
    return true;
  }
  if (slacHandler) {
    slacHandler->Reset(resetSlac);
    return true;
  }
  return false;
}

void VV2GTPEntity::errorInCallBackApi(std::string) {}

bool VV2GTPEntity::QRX_SetListenPort(uint16_t port) {
  listenPort = port;
  return true;
}

bool VV2GTPEntity::QRX_SetTransportLayerSecurity(uint8_t security) {
  transportLayerSecurity = security;
  return true;
}

bool VV2GTPEntity::QRX_StopSession(uint64_t sessionId, bool resetSlac) {
  const bool ok = StopSession(sessionId, resetSlac);
  if (!ok) errorInCallBackApi("QRX_StopSession");
  return ok;
}

bool VV2GTPEntity::QRX_SetSessionId(uint64_t sessionId) {
  const bool ok = ProtocolInState({0, 3}) && SetSessionId(sessionId);
  if (!ok) errorInCallBackApi("QRX_SetSessionId");
  return ok;
}

uint64_t VV2GTPEntity::QRX_GetSessionId() { return GetSessionId(); }

bool VV2GTPEntity::QRX_SLAC_CalculateNidFromNmk(const uint8_t* nmk, uint8_t nmkLength, uint8_t* nid,
                                                uint8_t nidLength) {
  if (!nid) return false;
  uint8_t digest[32];
  bool ok = nmk && nmkLength == 16 && nidLength == 7;
  if (ok) {
    eslt_WorkSpaceSHA256 workspace{};
    ok = esl_initSHA256(&workspace) == 0 && esl_updateSHA256(&workspace, 16, nmk) == 0 &&
         esl_finalizeSHA256(&workspace, digest) == 0;
    for (int round = 1; ok && round < 5; ++round) {
      ok = esl_initSHA256(&workspace) == 0 && esl_updateSHA256(&workspace, 32, digest) == 0 &&
           esl_finalizeSHA256(&workspace, digest) == 0;
    }
  }
  if (!ok) {
    std::memset(nid, 0, 7);
    return false;
  }
  std::memcpy(nid, digest, 7);
  nid[6] = static_cast<uint8_t>(nid[6] >> 4);  // security level bits end up 0
  return true;
}

bool VV2GTPEntity::QRX_SetNmkAndNid(const ByteString& nmk, const ByteString& nid, bool useVsSetKey, bool useCmSetKey) {
  if (!slacHandler) {
    errorInCallBackApi("QRX_SetNmkAndNid");
    return false;
  }
  slacHandler->SetNmkAndNid(nmk, nid, useVsSetKey, useCmSetKey);
  return true;
}

bool VV2GTPEntity::QRX_SetLinkStatePollingInterval(uint16_t intervalMs, bool start) {
  if (!slacHandler) {
    errorInCallBackApi("QRX_SetLinkStatePollingInterval");
    return false;
  }
  slacHandler->SetLinkStatePollingInterval(intervalMs, start);
  return true;
}

uint8_t VV2GTPEntity::QRX_GetLinkState() { return slacHandler ? slacHandler->GetLinkState() : 255; }

bool VV2GTPEntity::QRX_SetAttnRxEvse(uint8_t* runId, uint32_t index, int32_t value) {
  const bool ok = slacHandler && slacHandler->SetAttnRxEvse(runId, index, value);
  if (!ok) errorInCallBackApi("QRX_SetAttnRxEvse");
  return ok;
}

bool VV2GTPEntity::QRX_SetEvseAmpMap(uint8_t* runId, uint32_t index, uint32_t value) {
  const bool ok = slacHandler && slacHandler->SetEvseAmpMap(runId, index, value);
  if (!ok) errorInCallBackApi("QRX_SetEvseAmpMap");
  return ok;
}

bool VV2GTPEntity::QRX_SetNumToggles(uint8_t toggles) {
  const bool ok = SetParameter<int32_t>(0, NumToggles, toggles, true);
  if (!ok) errorInCallBackApi("QRX_SetNumToggles");
  return ok;
}

bool VV2GTPEntity::QRX_SetValidationRequired(bool required, bool secondFlag) {
  const bool ok = SetParameter<int32_t>(0, ValidationRequired, required ? 1 + (secondFlag ? 1 : 0) : 0, true);
  if (!ok) errorInCallBackApi("QRX_SetValidationRequired");
  return ok;
}

// ---- V2GTP transport ----

void VV2GTPEntity::EmptyBuffer() {
  std::memset(rxBuffer.get(), 0, rxLength);
  rxLength = 0;
  rxSocketType = 0;
}

bool VV2GTPEntity::Receive(const VV2GRawMessage* message, ReceiveSocketType socketType) {
  if (!message || message->length == 0) return true;
  const uint32_t total = std::min<uint32_t>(message->length, sizeof(message->data));
  // A datagram is always one whole frame: it is checked in place and never meets the stream's
  // buffer, so no station's datagram can break a frame the stream is carrying.
  if (socketType == UDP) return ReceiveDatagram(message->data, total);
  if (socketType != TCP) {
    Write(1, kStreamingActive);
    return false;
  }
  bool result = true;
  uint32_t used = 0;
  const uint8_t* in = message->data;
  auto fail = [this] {
    EmptyBuffer();
    return false;
  };
  while (used < total) {
    if (rxLength < kHeader) {
      if (rxLength == 0) rxSocketType = TCP;
      const uint32_t n = std::min(total - used, kHeader - rxLength);
      std::memcpy(rxBuffer.get() + rxLength, in + used, n);
      rxLength += n;
      used += n;
      if (rxLength < kHeader) return result;
    }
    const uint8_t* h = rxBuffer.get();
    if (h[0] != 0x01 || h[1] != 0xFE) {
      Write(1, kBadVersion);
      return fail();
    }
    const uint32_t payloadLength = payloadLengthOf(h);
    if (payloadLength > kMaxReceivePayload) {
      Write(1, kTooBig);
      return fail();
    }
    const uint32_t frameLength = kHeader + payloadLength;
    const uint32_t n = std::min(total - used, frameLength - rxLength);
    std::memcpy(rxBuffer.get() + rxLength, in + used, n);
    rxLength += n;
    used += n;
    if (rxLength < frameLength) return result;

    if (payloadTypeOf(h) == kPayloadExi) {
      result = ProcessV2GMessage(rxBuffer.get() + kHeader, payloadLength);
      if (!result) Write(2, "Error while processing the V2G message");
    } else {
      Write(2, kInvalidPayload);  // the frame is dropped; the stream goes on
    }
    EmptyBuffer();
  }
  return result;
}

bool VV2GTPEntity::ReceiveDatagram(const uint8_t* data, uint32_t length) {
  if (length < kHeader) return false;
  if (data[0] != 0x01 || data[1] != 0xFE) {
    Write(1, kBadVersion);
    return false;
  }
  const uint32_t payloadLength = payloadLengthOf(data);
  if (payloadLength > kMaxReceivePayload) {
    Write(1, kTooBig);
    return false;
  }
  if (length - kHeader < payloadLength) return false;  // a datagram is never continued
  if (payloadTypeOf(data) != kPayloadSdpRequest) {
    Write(2, kInvalidPayload);
    return false;
  }
  if (!discoveryHandler) {
    discoveryHandler = VChargePointDiscoveryHandler::Create(environment, configuration.addressFamily, [this] {
      return VChargePointDiscoveryHandler::Server{ipAddress, listenPort, transportLayerSecurity};
    });
  }
  // Bytes after the first frame of a datagram are ignored.
  return discoveryHandler->OnSDPRequest(data + kHeader, payloadLength);
}

bool VV2GTPEntity::ProcessV2GMessage(uint8_t* exi, uint32_t length) {
  const V2GVersion version{V2GProtocolFromNamespace(configuration.targetNamespace), configuration.versionMajor,
                           configuration.versionMinor};
  QRXExiElement element;
  const uint16_t length16 = static_cast<uint16_t>(std::min<uint32_t>(length, 0xFFFF));
  if (reader->Read(element, exi, length16, version)) return DispatchV2GMessage(element, exi, length16);
  const std::string detail = reader->detail();
  reader->clearDetail();
  const char* text = ParserErrorToString(reader->error());
  if (!environment) return false;
  if (detail.empty())
    environment->Write2Char(2, "Message parsing failed: %s", text, nullptr);
  else
    environment->Write2Char(2, "Message parsing failed: %s: %s", text, detail.c_str());
  return false;
}

bool VV2GTPEntity::DispatchV2GMessage(QRXExiElement& element, uint8_t* exi, uint16_t length) {
  if (element.rootElementId == Exi_SAP_supportedAppProtocolReq_ElementId ||
      element.rootElementId == Exi_SAP_supportedAppProtocolRes_ElementId) {
    if (!OnHandshake(element)) return false;
    const V2GVersion v = protocol->GetProtocolVersion();
    configuration.targetNamespace = V2GNamespaceText(v.protocol);
    configuration.versionMajor = v.major;
    configuration.versionMinor = v.minor;
    return true;
  }
  if (!protocol) {
    Write(1, "Unexpected QRX message received or wrong state, aborting protocol");
    return false;
  }
  const int code = protocol->OnQRXMessage(element);
  const uint64_t sessionId = protocol->GetSessionId();
  switch (code) {
    case 0: return true;
    case 1:
      // Once per session: a sequence error has told the host already.
      OnProtocolFinished(sessionId, !protocol->FinishIndicated(), protocol->GetAbortResetSlac());
      protocol->ClearAbortFlag();
      return true;
    case 2:
      if (environment) environment->IndCertificateInstallation(sessionId, exi, length);
      return true;
    case 3:
      if (environment) environment->IndCertificateUpdate(sessionId, exi, length);
      return true;
    default: return false;
  }
}

bool VV2GTPEntity::OnHandshake(QRXExiElement& element) {
  if (!protocol) {
    if (element.rootElementId != Exi_SAP_supportedAppProtocolReq_ElementId || !element.root) return false;
    protocol = VQRXProtocolEVSE::Create(this, environment, EvseIdType{dinEvseId, isoEvseId});
  }
  return protocol->OnQRXMessage(element) == 0;
}

bool VV2GTPEntity::FrameAndSend(const uint8_t* exi, uint32_t length) {
  if (length > kMaxSendPayload) return false;
  VV2GRawMessage& frame = *txFrame;
  const uint8_t header[kHeader] = {0x01, 0xFE, 0x80, 0x01, 0x00, 0x00, static_cast<uint8_t>(length >> 8),
                                   static_cast<uint8_t>(length)};
  std::memcpy(frame.data, header, kHeader);
  if (exi != frame.data + kHeader) std::memcpy(frame.data + kHeader, exi, length);
  frame.length = length + kHeader;
  if (!environment) return false;
  return environment->Send(frame, true) == static_cast<int32_t>(frame.length);
}

bool VV2GTPEntity::SendQRXMessage(QRXExiElement& element, VV2GRawMessage** frame) {
  if (frame) *frame = txFrame.get();
  const V2GVersion version{V2GProtocolFromNamespace(configuration.targetNamespace), configuration.versionMajor,
                           configuration.versionMinor};
  uint16_t length = 0;
  if (!writer->Write(element, txExi.get(), static_cast<uint16_t>(kRxBufferSize), length, version)) {
    const std::string detail = writer->detail();
    writer->clearDetail();
    const char* text = ParserErrorToString(writer->error());
    if (environment) {
      if (detail.empty())
        environment->Write2Char(2, "Message creation failed: %s", text, nullptr);
      else
        environment->Write2Char(2, "Message creation failed: %s in element %s", text, detail.c_str());
    }
    return false;
  }
  return FrameAndSend(txExi.get(), length);
}

bool VV2GTPEntity::SendCertificateResMsg(const uint8_t* exi, uint16_t length) {
  if (!exi || length > kMaxSendPayload) return false;
  return FrameAndSend(exi, length);
}

void VV2GTPEntity::DelayNextMessage() {
  if (protocol) protocol->DelayNextMessage();
}

void VV2GTPEntity::TriggerDelayedMessage() {
  if (protocol) protocol->TriggerDelayedMessage();
}

// ---- protocol notifications ----

void VV2GTPEntity::OnSequenceError(uint64_t sessionId, uint32_t elementId) {
  Write(4, "Sequence error occurred");
  if (environment) environment->IndV2GSequenceError(sessionId, elementId);
}

void VV2GTPEntity::OnProtocolFinished(uint64_t sessionId, bool indicate, bool resetSlac) {
  Write(4, "Protocol in finish state");
  if (indicate && environment) environment->IndProtocolFinished(sessionId);
  if (slacHandler) slacHandler->Reset(resetSlac);
}

void VV2GTPEntity::OnProtocolReset(uint64_t sessionId, bool indicate) {
  if (slacHandler) slacHandler->Reset(false);
  OnProtocolFinished(sessionId, indicate, false);
}
