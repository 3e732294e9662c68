// SLAC responder toward the charger's own modem: key programming, link-status polling and the
// amplitude map exchange after a match.
#include <algorithm>
#include <cstring>

#include "vehiclestack/EVSEMMEHandler.hpp"
#include "vehiclestack/MMEMessages.hpp"

// Programs the network key into the modem, polls the modem for its link state and, after a match,
// steers the exchange of amplitude maps between vehicle, this side and modem. Sending a key also
// sets up the poll timer; each tick sends a status request, and the answer lands in
// HanldeLinkStateMessage. A pending exchange becomes active there once the link is up, then moves
// on with the requests and confirmations received until the modem confirms the merged map or a
// timeout ends it. The members ampMapPending and ampMapActive are shared by these steps, while the
// maps, waiting flags and timer belong to the session.
void EVSEMMEHandler::SetNmkAndNid(const ByteString& key, const ByteString& networkId, bool useVsSetKey,
                                  bool useCmSetKey) {
  // Clearing first means a key shorter than 16 bytes is followed by zeros, not by the tail of the
  // previous key; longer input is cut.
  nmk.fill(0);
  nid.fill(0);
  std::copy_n(key.begin(), std::min<size_t>(16, key.size()), nmk.begin());
  std::copy_n(networkId.begin(), std::min<size_t>(7, networkId.size()), nid.begin());
  const ByteString nmkBytes(nmk.begin(), nmk.end());
  if (useVsSetKey) {
    Send_VS_Set_Key_Req(nmkBytes);
    // A supervisor that already exists is left as it is on this path; the other path goes through
    // EnsurePollTimerRunning, which starts it again.
    if (!linkStatusSupervisor && entity) {
      linkStatusSupervisor = entity->CreateSupervisor(LinkStatusPoll, linkStatePollingInterval, *this);
    }
  } else if (useCmSetKey) {
    Send_CM_Set_Key_Req(nmkBytes, ByteString(nid.begin(), nid.begin() + 7));
    EnsurePollTimerRunning();
  }
}

void EVSEMMEHandler::EnsurePollTimerRunning() {
  if (!entity) return;
  if (linkStatusSupervisor) {
    entity->AddSupervisor(linkStatusSupervisor);
    linkStatusSupervisor->Start();
  } else {
    linkStatusSupervisor = entity->CreateSupervisor(LinkStatusPoll, linkStatePollingInterval, *this);
  }
}

void EVSEMMEHandler::SetLinkStatePollingInterval(uint16_t intervalMs, bool start) {
  // Stored even when no supervisor exists and start is false, so that one created later picks up
  // this interval.
  linkStatePollingInterval = intervalMs;
  if (linkStatusSupervisor) {
    if (linkStatusSupervisor->IsRunning()) linkStatusSupervisor->Stop();
    linkStatusSupervisor->Restart(intervalMs);
    if (start) EnsurePollTimerRunning();
  } else if (start && entity) {
    linkStatusSupervisor = entity->CreateSupervisor(LinkStatusPoll, intervalMs, *this);
  }
}

// While an exchange is pending or active the caller sees 0, even if the modem already reported
// 0x01. The link is thus shown as up only after the maps are dealt with.
uint8_t EVSEMMEHandler::GetLinkState() { return ampMapPending || ampMapActive ? 0 : linkState; }

// Entries must arrive without gaps: with three stored, index 3 appends, index 1 overwrites and
// index 5 is refused. The upper limit of 0xFF keeps the cast to one byte lossless, and a null run
// id ends as a missing session.
bool EVSEMMEHandler::SetEvseAmpMap(uint8_t* runId, uint32_t index, uint32_t value) {
  VSLACSession* session = runId ? FindSession(RunIdKey(runId, 8)) : nullptr;
  // A map longer than one frame can carry is refused entry by entry.
  if (!session || value < 50 || value > 0xFF || index > session->evseAmpMap.size() || index >= kMaxAmpMapEntries) {
    return false;
  }
  if (index == session->evseAmpMap.size()) {
    session->evseAmpMap.push_back(static_cast<uint8_t>(value));
  } else {
    session->evseAmpMap[index] = static_cast<uint8_t>(value);
  }
  return true;
}

void EVSEMMEHandler::OnTimerEvent(long id) {
  if (id != LinkStatusPoll) return;
  // Has to be tested before the flag is set again below. HanldeLinkStateMessage clears it, so
  // finding it still set means no answer came since the last tick.
  if (linkStatusRequested) linkState = 0xFF;  // the last request went unanswered
  Send_VS_PL_Lnk_Status_Req();
  linkStatusRequested = true;
  if (linkStatusSupervisor) {
    linkStatusSupervisor->Start();
  } else if (entity) {
    linkStatusSupervisor = entity->CreateSupervisor(LinkStatusPoll, linkStatePollingInterval, *this);
  }
}

// Takes the modem's answer to a poll and doubles as the trigger that turns a pending exchange into
// an active one.
void EVSEMMEHandler::HanldeLinkStateMessage(uint8_t state) {
  linkStatusRequested = false;
  if (state != linkState) Write(5, "SLAC: New link state: %i", state);
  linkState = state;
  if (ampMapPending) {
    // Any state but 0x01 leaves the exchange pending, so the next poll answer tries again.
    if (state != 0x01) return;
    ampMapActive = true;
    ampMapPending = false;
    VSLACSession* session = FindSessionByMac(matchedEvMac.data());
    if (!session) {
      // Without this reset GetLinkState would go on reporting 0 for an exchange that has no
      // session left to finish it.
      ampMapActive = false;
      Write(3, "SLAC: AmpMap exchange cannot be started, session is already deleted.");
      return;
    }
    // With a map from the application this side opens the exchange and gives the EV 200 to
    // confirm; otherwise the EV has 500 to send its own request.
    if (!session->ampMapSentToEv && !session->evseAmpMap.empty()) {
      Send_CM_Amp_Map_Req(*session, true);
      session->waitingEvAmpMapCnf = true;
      session->ampMapSentToEv = true;
      Write(3, "SLAC: Link is up, send AmpMap to EV.");
      ReplaceSupervisor(session->ampMapSupervisor, EvAmpMapCnfTimeout, 200, *session);
    } else {
      ReplaceSupervisor(session->ampMapSupervisor, AmpMapTimeout, 500, *session);
      Write(3,
            "SLAC: Link is up, application did not set AmpMap, start waiting if EV wants to start AmpMap exchange.");
    }
    return;
  }
  // Not reached by the answer that starts an exchange, which returns above. The link counts as
  // established only with a later 0x01 answer, once ampMapActive is false again.
  if (state == 0x01 && !ampMapActive && slacStarted && !linkEstablished) linkEstablished = true;
}

// Ends the exchange from any stage; a null session is accepted and only the shared flags are
// reset. The text is handed to Write in the place of its format string, so it should hold no
// percent signs.
void EVSEMMEHandler::SkipAmpMapExchange(VSLACSession* session, const char* text) {
  if (session) {
    DestroySupervisor(session->ampMapSupervisor);
    session->waitingEvAmpMapCnf = false;
    session->waitingModemAmpMapCnf = false;
  }
  ampMapPending = false;
  ampMapActive = false;
  Write(3, text);
}

void EVSEMMEHandler::OnAmpMapReq(const MMEFrame& message, const uint8_t* source) {
  VSLACSession* session = FindSessionByMac(source);
  if (!session) {
    Write(3, "SLAC: CM_Amp_Map_Req received but Session not found!");
    return;
  }
  if (!ampMapActive && !ampMapPending) return;
  const auto* parsed = dynamic_cast<const MME_CM_Amp_Map_Req*>(&message);
  if (!parsed) return;
  const MME_CM_Amp_Map_Req& request = *parsed;
  // The request has arrived, so the timer armed for an earlier step must not fire and end the
  // exchange while this one is handled.
  DestroySupervisor(session->ampMapSupervisor);
  if (request.GetAmLen() > kMaxAmpMapEntries) {
    // Neither this map nor the merged one would fit one frame to the modem.
    Send_CM_Amp_Map_Cnf(*session, false);
    SkipAmpMapExchange(session, "SLAC: AmpMap exchange skipped, AmpMap of the EV does not fit into one frame.");
    return;
  }
  session->evAmpMap.resize(request.GetAmLen());
  // Parsing has already checked that the data bytes cover the announced count, so each entry
  // decodes to a value from 50 to 80.
  for (uint32_t i = 0; i < request.GetAmLen(); ++i) session->evAmpMap[i] = message.GetAmpMapEntry(i);
  Write(3, "SLAC: AmpMapReq from EV received.");
  session->evAmpMapReceived = true;
  IndicateMessage(MMEFrame::CM_AMP_MAP_REQ, message, session);
  Send_CM_Amp_Map_Cnf(*session, !session->evseAmpMap.empty());
  Write(3, "SLAC: AmpMapCnf sent to EV.");
  if (session->evseAmpMap.empty()) {
    // Nothing to merge: end the exchange instead of leaving it running without a timer.
    SkipAmpMapExchange(session, "SLAC: AmpMap exchange skipped, application has not provided an AmpMap.");
    return;
  }
  // If the EV already has our map, only the modem is left to inform. If not, ours goes to the EV
  // first, and OnAmpMapCnf sends the merged map once the EV confirms.
  if (session->ampMapSentToEv) {
    Send_CM_Amp_Map_Req(*session, false);
    session->waitingModemAmpMapCnf = true;
    Write(3, "SLAC: Sending AmpMapReq to QCA.");
    ReplaceSupervisor(session->ampMapSupervisor, ModemAmpMapCnfTimeout, 200, *session);
  } else {
    Send_CM_Amp_Map_Req(*session, true);
    session->waitingEvAmpMapCnf = true;
    session->ampMapSentToEv = true;
    Write(3, "SLAC: Sending AmpMapReq to EV.");
    ReplaceSupervisor(session->ampMapSupervisor, EvAmpMapCnfTimeout, 200, *session);
  }
}

// The source address decides the meaning: a confirmation from the modem closes the exchange, one
// from a vehicle moves it on to the next step.
void EVSEMMEHandler::OnAmpMapCnf(const MMEFrame& message, const uint8_t* source) {
  if (std::memcmp(source, kModemAddress.data(), 6) == 0) {
    if (linkState != 0x01) {
      Write(3, "SLAC: CM_Amp_Map_Cnf received but message was not expected because there is no active link!");
      return;
    }
    // The modem's address names no vehicle, so the session is found through the matched EV's MAC.
    VSLACSession* session = FindSessionByMac(matchedEvMac.data());
    if (!session || !session->waitingModemAmpMapCnf || !ampMapActive) {
      Write(3, "SLAC: CM_Amp_Map_Cnf received but message was not expected!");
      return;
    }
    session->waitingModemAmpMapCnf = false;
    DestroySupervisor(session->ampMapSupervisor);
    IndicateMessage(MMEFrame::CM_AMP_MAP_CNF, message, session);
    Write(3, "SLAC: AmpMapCnf from QCA received.");
    ampMapActive = false;
    return;
  }
  VSLACSession* session = FindSessionByMac(source);
  if (!session) {
    Write(3, "SLAC: CM_Amp_Map_Cnf received but Session not found!");
    return;
  }
  if (!session->waitingEvAmpMapCnf || !ampMapActive) {
    Write(3, "SLAC: CM_Amp_Map_Cnf received but message was not expected!");
    return;
  }
  session->waitingEvAmpMapCnf = false;
  Write(3, "SLAC: AmpMapCnf received from EV.");
  IndicateMessage(MMEFrame::CM_AMP_MAP_CNF, message, session);
  // The merged map needs the EV's entries as well as its consent. If its request has not come yet,
  // or it answered with a failure, the 400 timer is armed instead.
  if (session->evAmpMapReceived && message.GetByte(MMEFrame::ResType) == 0x00) {
    Send_CM_Amp_Map_Req(*session, false);
    session->waitingModemAmpMapCnf = true;
    Write(3, "SLAC: Sending AmpMapReq to QCA.");
    ReplaceSupervisor(session->ampMapSupervisor, ModemAmpMapCnfTimeout, 200, *session);
  } else {
    ReplaceSupervisor(session->ampMapSupervisor, EvAmpMapReqTimeout, 400, *session);
  }
}

// A timeout gives up the exchange without a retry. Clearing both shared flags lets GetLinkState
// report the real state again and lets the next 0x01 answer set linkEstablished.
void EVSEMMEHandler::OnSessionAmpMapTimeout(VSLACSession& session, long id) {
  if (session.ampMapSupervisor) session.ampMapSupervisor->Stop();
  if (id == EvAmpMapCnfTimeout) session.waitingEvAmpMapCnf = false;
  if (id == ModemAmpMapCnfTimeout) session.waitingModemAmpMapCnf = false;
  ampMapPending = false;
  ampMapActive = false;
  switch (id) {
    case AmpMapTimeout:
      Write(3, "SLAC: AmpMap exchange skipped, EV did not sent an AmpMap and application has not provided an AmpMap.");
      break;
    case EvAmpMapReqTimeout: Write(3, "SLAC: AmpMap exchange skipped, EV did not sent an AmpMapReq."); break;
    case EvAmpMapCnfTimeout: Write(3, "SLAC: AmpMap exchange skipped, EV did not sent an AmpMapCnf."); break;
    default: Write(3, "SLAC: AmpMap exchange skipped, QCA did not sent an AmpMapCnf."); break;
  }
}

// The EV gets our map unchanged; the modem gets the larger value of each entry. With 60, 70 here
// and 64, 66, 50 from the EV, the merged map is 64, 70, 50: a missing entry counts as 0, so the
// longer map supplies the rest.
bool EVSEMMEHandler::Send_CM_Amp_Map_Req(VSLACSession& session, bool toEv) {
  const ByteString* map = &session.evseAmpMap;
  if (!toEv) {
    const size_t length = std::max(session.evseAmpMap.size(), session.evAmpMap.size());
    session.mergedAmpMap.assign(length, 0);
    for (size_t i = 0; i < length; ++i) {
      const uint8_t a = i < session.evseAmpMap.size() ? session.evseAmpMap[i] : 0;
      const uint8_t b = i < session.evAmpMap.size() ? session.evAmpMap[i] : 0;
      session.mergedAmpMap[i] = std::max(a, b);
    }
    map = &session.mergedAmpMap;
  }
  if (map->size() > kMaxAmpMapEntries) {
    Write(1, "Error sending MME message!");
    return false;
  }
  CreateEthernetFrame(macAddress.data(), toEv ? session.pevMac.data() : kModemAddress.data());
  // The entry count fixes the size of the data field. A count of 0 would make the constructor take
  // the count from the buffer instead.
  MME_CM_Amp_Map_Req message(MmeBuffer(), kMaxMmeSize, static_cast<uint16_t>(map->size()));
  // Entries are packed in steps of two, so an odd value is rounded down: 61 goes out as 60.
  for (size_t i = 0; i < map->size(); ++i) message.SetAmpMapEntry(static_cast<uint32_t>(i), (*map)[i]);
  return SendMessage(message);
}

bool EVSEMMEHandler::Send_CM_Amp_Map_Cnf(const VSLACSession& session, bool success) {
  CreateEthernetFrame(macAddress.data(), session.pevMac.data());
  MME_CM_Amp_Map_Cnf message(MmeBuffer(), kMaxMmeSize);
  message.SetParameter(MMEFrame::ResType, success ? MMEFrame::AmpMapSuccess : MMEFrame::AmpMapFailure);
  return SendMessage(message);
}

bool EVSEMMEHandler::Send_VS_PL_Lnk_Status_Req() {
  CreateEthernetFrame(macAddress.data(), kModemAddress.data());
  MME_VS_PL_Lnk_Status_Req message(MmeBuffer(), kMaxMmeSize);
  message.SetParameter(MMEFrame::Oui, kOui.data(), 3);
  return SendMessage(message);
}
