#include "vehiclestack/VV2GTPEntity.hpp"

#include <algorithm>
#include <cstring>

#include "vehiclestack/EVSEMMEHandler.hpp"
#include "vehiclestack/MMEFrame.hpp"
#include "vehiclestack/VCryptoModule.hpp"

VV2GTPEntity::VV2GTPEntity(VEnvironment* env, int addressFamily, std::string ip, EvseIdType evseIds,
                           const ByteString& mac)
    : environment(env), ipAddress(std::move(ip)), macAddress(mac) {
  supervisors.reserve(32);
  dinEvseId = std::move(evseIds.dinEvseId);
  isoEvseId = std::move(evseIds.isoEvseId);
  configuration.addressFamily = addressFamily;
  slacHandler = std::make_unique<EVSEMMEHandler>(this, environment, macAddress);
  slacHandler->Start();
}

VV2GTPEntity::~VV2GTPEntity() {
  configuration.targetNamespace.clear();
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

bool VV2GTPEntity::SetSessionId(uint64_t) {
  // The session id belongs to the protocol object, which the first handshake creates.
  return false;
}

uint64_t VV2GTPEntity::GetSessionId() const { return 0; }

bool VV2GTPEntity::StopSession(uint64_t, bool resetSlac) {
  if (slacHandler) {
    slacHandler->Reset(resetSlac);
    return true;
  }
  return false;
}

void VV2GTPEntity::errorInCallBackApi(std::string) {}

// ---- operations ----

template <typename T>
bool VV2GTPEntity::SetParameter(uint64_t, QRXMsgParameter id, T value, bool present) {
  if (id >= kFirstSlacParameter) return slacHandler && slacHandler->SetParameter(id, value, present);
  if (id == TargetNamespace) {
    configuration.targetNamespace = std::to_string(value);
    return true;
  }
  return false;  // protocol parameters: no protocol object yet
}

template bool VV2GTPEntity::SetParameter<int32_t>(uint64_t, QRXMsgParameter, int32_t, bool);
template bool VV2GTPEntity::SetParameter<double>(uint64_t, QRXMsgParameter, double, bool);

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
  const bool ok = SetSessionId(sessionId);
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
