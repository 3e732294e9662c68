// SLAC responder: sessions, the dispatcher and the association messages. The modem link and
// the amplitude map exchange are in EVSEMMEHandlerModem.cpp.
#include "vehiclestack/EVSEMMEHandler.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "vehiclestack/MMEMessages.hpp"

namespace {

// A missing field (null) or one of another length is not "all zero", so the message checks built
// on this reject it.
bool allZero(const ByteString* v, size_t size) {
  return v && v->size() == size && std::all_of(v->begin(), v->end(), [](uint8_t b) { return b == 0; });
}

// Compares length first, so a missing or short field is a mismatch and memcmp never reads past its
// end.
bool equals(const ByteString* v, const uint8_t* bytes, size_t size) {
  return v && v->size() == size && std::memcmp(v->data(), bytes, size) == 0;
}

// Yields exactly 8 bytes whatever the message holds: a longer value is cut, a shorter one is
// filled with zeros at the end, so 01 02 03 becomes 01 02 03 00 00 00 00 00.
std::array<uint8_t, 8> runIdOf(const MMEFrame& message) {
  std::array<uint8_t, 8> id{};
  if (const ByteString* v = message.FindParameter(MMEFrame::RunId)) {
    std::copy_n(v->begin(), std::min<size_t>(8, v->size()), id.begin());
  }
  return id;
}

bool isBroadcast(const uint8_t* mac) {
  return std::memcmp(mac, VMMEMessageHandler::kBroadcastAddress.data(), 6) == 0;
}

}  // namespace

// ---- session ----

EVSEMMEHandler::VSLACSession::VSLACSession(EVSEMMEHandler* owner, const std::array<uint8_t, 8>& id,
                                           const uint8_t* mac)
    : runId(id), handler(owner) {
  // The caller must pass at least 6 readable bytes.
  std::memcpy(pevMac.data(), mac, 6);
}

// Gives each timer back to the handler, as a timer left behind would fire into a destroyed
// session. The handler must therefore still be usable when a session dies.
EVSEMMEHandler::VSLACSession::~VSLACSession() {
  for (TimeSupervisor** slot : {&deferSupervisor, &soundingSupervisor, &matchSequenceSupervisor,
                                &matchSessionSupervisor, &attenCharRspSupervisor, &validateSupervisor,
                                &toggleSupervisor, &ampMapSupervisor}) {
    handler->DestroySupervisor(*slot);
  }
}

// Gate for timer events while the host holds SLAC processing. Returns true when the event may run
// now; otherwise it arms the given supervisor to raise the same event again after an interval of 1
// and returns false. The event thus keeps coming back until processing is free.
bool EVSEMMEHandler::VSLACSession::CheckIfExecutionIsPossibleOrDelaySupervisor(TimeSupervisor** supervisor,
                                                                                eventId id) {
  if (handler->slacProcessingActive == 0) return true;
  // A supervisor is made for one event id, so it can be reused only if the deferred event is the
  // same.
  if (*supervisor == nullptr || deferredEvent != id) {
    handler->ReplaceSupervisor(*supervisor, id, 1, *this);
    deferredEvent = id;
  }
  if (*supervisor) {
    (*supervisor)->Restart(1);
    (*supervisor)->Start();
  }
  return false;
}

// Receives the timeouts of all supervisors of this session. Each event first passes the gate, so a
// timeout during held processing is postponed, not lost.
void EVSEMMEHandler::VSLACSession::OnTimerEvent(long id) {
  if (!handler) return;
  if (!CheckIfExecutionIsPossibleOrDelaySupervisor(&deferSupervisor, static_cast<eventId>(id))) return;
  EVSEMMEHandler& h = *handler;
  // Several branches delete this session: nothing touches it after that.
  switch (id) {
    // Reached at the end of the sounding window and also when the vehicle leaves a report
    // unanswered: the response supervisor carries this same id, which is what makes the report
    // repeat.
    case AttenCharTimeout:
      h.SendAttenuationReport(*this);
      return;
    case MatchSequenceTimeout: {
      // The host may reset the responder inside the report: keep what is needed after it.
      const auto id = runId;
      const auto count = static_cast<int32_t>(h.sessions.size());
      if (h.entity) h.entity->OnSLACFinished(id.data(), false);
      h.Write(2,
              "SLAC: Vehicle did not sent the CM_ATTEN_CHAR.IND within the TT_match_sequence timeout! Active "
              "session left: %i",
              count);
      // Looked up again by the copied id, since a reset inside the report has already removed the
      // session and there is nothing left to delete.
      if (h.GetSession(EVSEMMEHandler::RunIdKey(id.data(), 8))) h.DeleteSession(id);
      return;
    }
    case MatchSessionTimeout: {
      const auto id = runId;
      if (h.entity) h.entity->OnSLACFinished(id.data(), false);
      h.Write(2, "SLAC: Vehicle did not sent the CM_SLAC_MATCH.REQ within the TT_match_session timeout!");
      if (h.GetSession(EVSEMMEHandler::RunIdKey(id.data(), 8))) h.DeleteSession(id);
      return;
    }
    case AmpMapTimeout:
    case EvAmpMapReqTimeout:
    case EvAmpMapCnfTimeout:
    case ModemAmpMapCnfTimeout:
      h.OnSessionAmpMapTimeout(*this, id);
      return;
    case ValidateRepeatTimeout:
      // OnValidateReq sends the first answer and sets the counter to 2. The timeouts then resend
      // at 2 and at 1, and the third one finds 0 and reports failure. The session itself stays.
      if (validateRepeatsLeft == 0) {
        if (h.entity) h.entity->OnSLACFinished(runId.data(), false);
        return;
      }
      // Repeats the remembered answer; its result byte is worked out anew from the present
      // validation settings.
      h.Send_CM_Validate_Cnf(lastCnfTimer, pevMac.data(), lastCnfReady, lastCnfFailure);
      h.ReplaceSupervisor(validateSupervisor, ValidateRepeatTimeout, 400, *this);
      --validateRepeatsLeft;
      return;
    case ToggleTimeout:
      // The counting window is over. The answer is remembered before it is sent, as in
      // OnValidateReq.
      lastCnfTimer = toggleTimer;
      lastCnfReady = true;
      lastCnfFailure = false;
      h.Send_CM_Validate_Cnf(toggleTimer, pevMac.data(), true, false);
      // Cleared only after the answer, because Send_CM_Validate_Cnf reads numToggles. Clearing
      // toggleInProgress lets another session start its own count.
      if (togglesOwned) {
        h.numToggles = 0;
        togglesOwned = false;
        h.toggleInProgress = false;
      }
      return;
    default:
      return;
  }
}

// ---- responder ----

EVSEMMEHandler::EVSEMMEHandler(VV2GEnvironment* owner, VEnvironment* env, ByteString mac)
    : VMMEMessageHandler(owner, env, std::move(mac)) {}

// Sessions call back into the handler when destroyed, so they are removed while all its members
// still exist.
EVSEMMEHandler::~EVSEMMEHandler() { sessions.clear(); }

// Packs a run id into the session map's key, first byte highest. Bytes beyond `length` count as
// zero: 01 02 with length 2 gives 0x0102000000000000, the same key as the padded id from runIdOf.
uint64_t EVSEMMEHandler::RunIdKey(const uint8_t* bytes, size_t length) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) key = (key << 8) | (i < length ? bytes[i] : 0);
  return key;
}

// Returns the association to its starting values without touching the sessions or the polling
// timer; Start and Reset add those parts.
void EVSEMMEHandler::ClearAssociationState() {
  slacStarted = false;
  linkEstablished = false;
  toggleInProgress = false;
  numToggles = 0;
  // With this value a validation request with a zero timer is answered with result 0x01.
  validationMode = 2;
  matchedEvMac.fill(0);
  linkStatusRequested = false;
  linkState = 0xFF;
  // An exchange left running would keep GetLinkState at 0 for good.
  ampMapPending = false;
  ampMapActive = false;
}

// Clears the association and stops link polling but keeps existing sessions, unlike Reset.
bool EVSEMMEHandler::Start() {
  ClearAssociationState();
  if (linkStatusSupervisor) {
    linkStatusSupervisor->Stop();
    if (entity) entity->RemoveSupervisor(linkStatusSupervisor);
  }
  return true;
}

// Drops every session without reporting it through OnSLACFinished. With stopPolling false the link
// status timer runs on.
bool EVSEMMEHandler::Reset(bool stopPolling) {
  ClearAssociationState();
  if (stopPolling && linkStatusSupervisor) {
    linkStatusSupervisor->Stop();
    if (entity) entity->RemoveSupervisor(linkStatusSupervisor);
  }
  // Code that calls the host must expect this to happen inside the call, and so must not use a
  // session pointer afterwards without a new lookup.
  sessions.clear();
  return true;
}

// Counts nested holds: after true, true, false one hold remains and timer events stay deferred. A
// surplus false is ignored, so the count cannot go below zero.
void EVSEMMEHandler::SetSlacProcessingActive(bool active) {
  if (active) {
    ++slacProcessingActive;
  } else if (slacProcessingActive > 0) {
    --slacProcessingActive;
  }
}

// The one overload that accepts anything. Both values are kept as a single byte, so 300 would be
// stored as 44.
bool EVSEMMEHandler::SetParameter(QRXMsgParameter id, int32_t value, bool) {
  if (id == NumToggles) {
    numToggles = static_cast<uint8_t>(value);
    return true;
  }
  if (id == ValidationRequired) {
    validationMode = static_cast<uint8_t>(value);
    return true;
  }
  return false;
}
// This and the overloads below refuse every id and leave the output argument unwritten.
bool EVSEMMEHandler::GetParameter(int32_t*, QRXMsgParameter, int32_t) { return false; }
bool EVSEMMEHandler::SetParameter(QRXMsgParameter, uint32_t, bool) { return false; }
bool EVSEMMEHandler::GetParameter(uint32_t*, QRXMsgParameter, int32_t) { return false; }
bool EVSEMMEHandler::SetParameter(QRXMsgParameter, int64_t, bool) { return false; }
bool EVSEMMEHandler::GetParameter(int64_t*, QRXMsgParameter, int32_t) { return false; }
bool EVSEMMEHandler::SetParameter(QRXMsgParameter, uint64_t, bool) { return false; }
bool EVSEMMEHandler::GetParameter(uint64_t*, QRXMsgParameter, int32_t) { return false; }
bool EVSEMMEHandler::SetParameter(QRXMsgParameter, double, bool) { return false; }
bool EVSEMMEHandler::GetParameter(double*, QRXMsgParameter, int32_t) { return false; }
bool EVSEMMEHandler::SetParameter(QRXMsgParameter, const char*, bool) { return false; }
bool EVSEMMEHandler::GetParameter(char*, QRXMsgParameter, int32_t) { return false; }

const EVSEMMEHandler::VSLACSession* EVSEMMEHandler::GetSession(uint64_t key) const {
  const auto it = sessions.find(key);
  return it == sessions.end() ? nullptr : &it->second;
}

EVSEMMEHandler::VSLACSession* EVSEMMEHandler::FindSession(uint64_t key) {
  const auto it = sessions.find(key);
  return it == sessions.end() ? nullptr : &it->second;
}

EVSEMMEHandler::VSLACSession* EVSEMMEHandler::FindSession(const MMEFrame& message) {
  const auto id = runIdOf(message);
  return FindSession(RunIdKey(id.data(), id.size()));
}

// Linear search by vehicle address for messages that are not matched by run id; the first match
// wins. Expects 6 bytes, or null for no result.
EVSEMMEHandler::VSLACSession* EVSEMMEHandler::FindSessionByMac(const uint8_t* mac) {
  if (!mac) return nullptr;
  for (auto& [key, session] : sessions) {
    if (std::memcmp(session.pevMac.data(), mac, 6) == 0) return &session;
  }
  return nullptr;
}

// Decides what a parameter request means. A known run id from the same vehicle reuses its session,
// a known run id from another address is refused, and a new run id replaces the earlier sessions
// of that vehicle and then has to fit under kMaxSessions.
bool EVSEMMEHandler::CreateSession(const MMEFrame& message, const uint8_t* sourceMac) {
  const auto id = runIdOf(message);
  const uint64_t key = RunIdKey(id.data(), id.size());
  if (VSLACSession* existing = FindSession(key)) {
    if (std::memcmp(existing->pevMac.data(), sourceMac, 6) == 0) {
      existing->togglesOwned = false;
      Write(3, "CreateSession(): SLAC session does already exist, use existing session. Existing sessions: %i",
            static_cast<int32_t>(sessions.size()));
      return true;
    }
    Write(2, "CreateSession(): Received CM_SLAC_Parm_Req with a known RunID but different MAC address, discard message");
    return false;
  }
  // The vehicle has begun again under a new run id. Its old session goes before the limit is
  // checked, so a retry succeeds even when the table was full. The lookup is repeated each time
  // because the host may change the sessions inside the report.
  while (VSLACSession* previous = FindSessionByMac(sourceMac)) {
    // Copied, since deleting the session destroys the original.
    const auto previousId = previous->runId;
    if (entity) entity->OnSLACFinished(previousId.data(), false);
    DeleteSession(previousId);
  }
  if (sessions.size() >= kMaxSessions) {
    Write(2,
          "CreateSession(): Maximum number of SLAC session has been reached, creation of a new session is not "
          "possible. Existing sessions: %i",
          static_cast<int32_t>(sessions.size()));
    return false;
  }
  sessions.try_emplace(key, this, id, sourceMac);
  // Called once the session is in the map, so a host that looks it up by run id finds it.
  if (entity) entity->OnSLACStarted(id.data(), sourceMac);
  Write(3, "CreateSession(): New SLAC session has been created. Existing sessions: %i",
        static_cast<int32_t>(sessions.size()));
  return true;
}

// Erasing runs the session's destructor, which releases its timers. Pointers and references to the
// session are dead afterwards; an unknown id only logs and returns false.
bool EVSEMMEHandler::DeleteSession(const std::array<uint8_t, 8>& runId) {
  const auto it = sessions.find(RunIdKey(runId.data(), runId.size()));
  if (it == sessions.end()) {
    Write(2, "DeleteSession(): SLAC session not found! Remaining session: %i", static_cast<int32_t>(sessions.size()));
    return false;
  }
  sessions.erase(it);
  Write(3, "DeleteSession(): SLAC session has been deleted! Remaining session: %i",
        static_cast<int32_t>(sessions.size()));
  return true;
}

// Ends every session except the one named by the message's run id, reporting each as failed.
void EVSEMMEHandler::ClearOtherSessions(const MMEFrame& message) {
  const auto keep = runIdOf(message);
  bool again = true;
  while (again) {
    again = false;
    for (auto& [key, session] : sessions) {
      if (session.runId == keep) continue;
      const auto id = session.runId;
      if (entity) entity->OnSLACFinished(id.data(), false);
      DeleteSession(id);
      // The report and the deletion both may invalidate the iteration, so the scan starts afresh
      // after each removal. With A, B and C and B kept, the first pass removes A, the second C,
      // and the third finds nothing and ends.
      again = true;
      break;
    }
  }
}

// Passes a message on to the environment as a notification and changes no state. A null session is
// allowed and gives null run id and address; without an environment nothing happens.
void EVSEMMEHandler::IndicateMessage(MMEFrame::MMType type, const MMEFrame& message, const VSLACSession* session) {
  if (!environment) return;
  const uint8_t* runId = session ? session->runId.data() : nullptr;
  const uint8_t* pevMac = session ? session->pevMac.data() : nullptr;
  switch (type) {
    case MMEFrame::CM_START_ATTEN_CHAR_IND:
      environment->IndStartAttenCharInd(runId, pevMac, message.GetByte(MMEFrame::NumSounds),
                                        message.GetByte(MMEFrame::TimeOut));
      break;
    case MMEFrame::CM_MNBC_SOUND_IND:
      environment->IndMSound(runId, pevMac, message.GetByte(MMEFrame::Cnt));
      break;
    case MMEFrame::CM_ATTEN_PROFILE_IND: {
      // Taken from the message, not from the session; null when the field is missing.
      const ByteString* mac = message.FindParameter(MMEFrame::PevMac);
      environment->IndAttenProfileInd(mac ? mac->data() : nullptr, message.GetByte(MMEFrame::NumGroups));
      break;
    }
    case MMEFrame::CM_ATTEN_CHAR_RSP:
      environment->IndAttenCharRsp(runId, pevMac, message.GetByte(MMEFrame::AttenCharResult));
      break;
    case MMEFrame::CM_VALIDATE_REQ:
      environment->IndValidateReq(runId, pevMac, message.GetByte(MMEFrame::Timer),
                                  message.GetByte(MMEFrame::ValidateResult));
      break;
    case MMEFrame::CM_AMP_MAP_REQ:
      if (session) {
        // Reports the map stored in the session rather than the message's own bytes, so the
        // session must hold it before this call.
        environment->IndAmpMapReq(runId, nullptr, static_cast<uint16_t>(session->evAmpMap.size()),
                                  session->evAmpMap.data());
      }
      break;
    case MMEFrame::CM_AMP_MAP_CNF:
      environment->IndAmpMapCnf(runId, nullptr, message.GetByte(MMEFrame::ResType));
      break;
    case MMEFrame::CM_SET_KEY_CNF:
      environment->IndCMSetKeyCnf(message.GetByte(MMEFrame::SetKeyResult));
      break;
    case MMEFrame::VS_SET_KEY_CNF:
      environment->IndVSSetKeyCnf(message.GetByte(MMEFrame::MStatus));
      break;
    default:
      break;
  }
}

// Entry point for received messages: filters by address and link state, then hands each type to
// its handler. Handlers that need a session look it up themselves.
void EVSEMMEHandler::OnMMEMessage(const MMEFrame& message, const uint8_t* sourceMac, const uint8_t* destinationMac) {
  if (!sourceMac || !destinationMac) return;
  // Accepts frames for this station or the broadcast address. Handlers that must not accept
  // broadcasts get the destination and check it again.
  if (!isBroadcast(destinationMac) && std::memcmp(destinationMac, macAddress.data(), 6) != 0) {
    Write(2, "SLAC: Received message did not pass the MAC address filter.");
    return;
  }
  const MMEFrame::MMType type = message.GetMMType();
  // With a link up, only status confirmations pass, so another vehicle's request cannot disturb
  // it. Start and Reset clear the flag.
  if (linkEstablished && type != MMEFrame::VS_PL_LNK_STATUS_CNF) {
    Write(2, "SLAC: Message discarded, there is already an active session. MMEType: %i", type);
    return;
  }
  switch (type) {
    case MMEFrame::CM_SET_KEY_CNF:
    case MMEFrame::VS_SET_KEY_CNF:
      IndicateMessage(type, message, nullptr);
      return;
    case MMEFrame::CM_AMP_MAP_REQ: OnAmpMapReq(message, sourceMac); return;
    case MMEFrame::CM_AMP_MAP_CNF: OnAmpMapCnf(message, sourceMac); return;
    case MMEFrame::VS_PL_LNK_STATUS_CNF:
      // The link status byte is used only when the confirmation itself reports status 0.
      if (message.GetByte(MMEFrame::MStatus) == 0x00) HanldeLinkStateMessage(message.GetByte(MMEFrame::LinkStatus));
      return;
    case MMEFrame::CM_SLAC_PARM_REQ: OnSlacParmReq(message, sourceMac); return;
    case MMEFrame::CM_START_ATTEN_CHAR_IND: OnStartAttenCharInd(message, sourceMac); return;
    case MMEFrame::CM_MNBC_SOUND_IND: OnMnbcSoundInd(message); return;
    case MMEFrame::CM_ATTEN_PROFILE_IND: OnAttenProfileInd(message); return;
    case MMEFrame::CM_ATTEN_CHAR_RSP: OnAttenCharRsp(message, destinationMac); return;
    case MMEFrame::CM_VALIDATE_REQ: OnValidateReq(message, sourceMac); return;
    case MMEFrame::CM_SLAC_MATCH_REQ: OnSlacMatchReq(message, sourceMac, destinationMac); return;
    case MMEFrame::VS_ATTEN_CHAR_IND:
      Write(2,
            "SLAC: VS_Atten_Char received! This message is deprecated. CM_Atten_Profile.Ind expected and only this "
            "message is handled.");
      return;
    default:
      Write(2, "SLAC: Unexpected MME message received! MMEType: %i", type);
      return;
  }
}

// Begins an association: creates or reuses the session, confirms the request and puts the
// measurement state back to its start. A repeated request therefore starts the measurement over
// instead of adding to old sums.
void EVSEMMEHandler::OnSlacParmReq(const MMEFrame& message, const uint8_t* source) {
  if (message.GetByte(MMEFrame::SecurityType) != 0x00 || message.GetByte(MMEFrame::ApplicationType) != 0x00) {
    Write(2, "SLAC: CM_SLAC_Parm_Req received with invalid parameters set.");
    return;
  }
  if (!CreateSession(message, source)) {
    Write(2, "SLAC: New session could not be created discard CM_SLAC_Parm_Req");
    return;
  }
  // Looked up afresh because the host is called while the session is created and may have removed
  // it.
  VSLACSession* session = FindSession(message);
  if (!session) {
    Write(2, "SLAC: New session was created but could not be found discard CM_SLAC_Parm_Req");
    return;
  }
  linkEstablished = false;
  slacStarted = true;
  matchedEvMac.fill(0);
  Send_CM_SLAC_Parm_Cnf(message, source);
  session->attenCharSent = false;
  session->attenCharRspReceived = false;
  session->soundsReceived = 0;
  session->profilesReceived = 0;
  session->groupSums.clear();
  session->groupCounts.clear();
  session->attenCharTriesLeft = 3;
  // The vehicle has this long to announce its sounds. OnStartAttenCharInd stops the timer; if it
  // expires, OnTimerEvent reports failure and deletes the session.
  ReplaceSupervisor(session->matchSequenceSupervisor, MatchSequenceTimeout, 400, *session);
}

// Opens the sounding window in which sounds and attenuation profiles are counted. Zero announced
// sounds or non-zero type fields are refused before any state changes.
void EVSEMMEHandler::OnStartAttenCharInd(const MMEFrame& message, const uint8_t* source) {
  VSLACSession* session = FindSession(message);
  if (!session) {
    Write(3, "SLAC: CM_Start_Atten_Char_Ind received but Session not found!");
    return;
  }
  if (message.GetByte(MMEFrame::SecurityType) != 0x00 || message.GetByte(MMEFrame::ApplicationType) != 0x00 ||
      message.GetByte(MMEFrame::NumSounds) == 0) {
    Write(3, "SLAC: CM_Start_Atten_Char_Ind received but message elements are invalid!");
    return;
  }
  if (session->matchSequenceSupervisor) session->matchSequenceSupervisor->Stop();
  // From here on the sender's address identifies the vehicle: profiles are matched to it, and
  // later messages must carry it.
  std::memcpy(session->pevMac.data(), source, 6);
  session->attenCharTriesLeft = 3;
  // A repeated announcement must not wipe what has been counted, so only the first one clears the
  // counters and sets the window. Its length is the message's TimeOut times 100: a value of 6
  // gives 600.
  if (!session->soundingActive) {
    session->soundsReceived = 0;
    session->profilesReceived = 0;
    session->groupSums.clear();
    session->groupCounts.clear();
    ReplaceSupervisor(session->soundingSupervisor, AttenCharTimeout, message.GetByte(MMEFrame::TimeOut) * 100u,
                      *session);
    session->soundingActive = true;
  } else if (session->soundingSupervisor) {
    session->soundingSupervisor->Start();  // the window's first timeout again
  }
  IndicateMessage(MMEFrame::CM_START_ATTEN_CHAR_IND, message, session);
}

// Counts the vehicle's sounds; the measured values come separately through OnAttenProfileInd.
void EVSEMMEHandler::OnMnbcSoundInd(const MMEFrame& message) {
  VSLACSession* session = FindSession(message);
  // A sound that arrives after the window closed is still passed to the environment if others were
  // counted before, but it no longer raises the count.
  if (!session || (!session->soundingActive && session->soundsReceived == 0)) {
    Write(3, "SLAC: CM_MNBC_Sound_Ind received but Session not found!");
    return;
  }
  if (!allZero(message.FindParameter(MMEFrame::SenderId), 17) || !allZero(message.FindParameter(MMEFrame::Reserved), 8) ||
      message.GetByte(MMEFrame::SecurityType) != 0x00 || message.GetByte(MMEFrame::ApplicationType) != 0x00) {
    Write(3, "SLAC: CM_MNBC_Sound_Ind received but message elements are invalid!");
    return;
  }
  IndicateMessage(MMEFrame::CM_MNBC_SOUND_IND, message, session);
  if (session->soundingActive) {
    ++session->soundsReceived;
    // Cnt counts down, so 0 marks the last sound: 9 to 0 makes ten. The window's timer keeps
    // running, because the profile for this sound may still be on its way.
    if (message.GetByte(MMEFrame::Cnt) == 0) session->soundingActive = false;
  }
}

// Adds one measured profile to the session's per-group sums, from which the report's averages are
// made. The session is found by the vehicle address in the message, not by run id.
void EVSEMMEHandler::OnAttenProfileInd(const MMEFrame& message) {
  const ByteString* mac = message.FindParameter(MMEFrame::PevMac);
  VSLACSession* session = mac && mac->size() == 6 ? FindSessionByMac(mac->data()) : nullptr;
  if (!session) {
    Write(3, "SLAC: CM_Atten_Profile_Ind received but Session not found!");
    return;
  }
  // The report is out, so a late profile must not alter the sums behind it.
  if (session->attenCharSent) {
    Write(3, "SLAC: CM_Atten_Profile_Ind received after CM_Atten_Char_Ind was already sent!");
    return;
  }
  ++session->profilesReceived;
  const uint32_t groups = message.GetByte(MMEFrame::NumGroups);
  // The arrays grow to the largest group count seen. Each group has its own counter, so if one
  // profile has 58 groups and the next 56, the last two groups are averaged over one value and not
  // two.
  if (session->groupSums.size() < groups) {
    session->groupSums.resize(groups, 0);
    session->groupCounts.resize(groups, 0);
  }
  for (uint32_t i = 0; i < groups; ++i) {
    session->groupSums[i] += message.GetAAG(i);
    session->groupCounts[i] += 1;
  }
  IndicateMessage(MMEFrame::CM_ATTEN_PROFILE_IND, message, session);
  // Reports early only if the last sound was seen, there is a profile for each counted sound and
  // the window is still running. If profiles are missing, or the last profile came before its
  // sound, the timer's expiry sends the report instead.
  if (!session->soundingActive && session->soundsReceived == session->profilesReceived &&
      session->soundingSupervisor && session->soundingSupervisor->IsRunning()) {
    // All profiles are in: report now rather than at the window's end (deferred while processing).
    session->soundingSupervisor->Stop();
    // Goes through the timer entry so that the deferral applies here too. The session may be gone
    // when it returns.
    session->OnTimerEvent(AttenCharTimeout);
  }
}

// Sends the averaged attenuation to the vehicle and waits for its response. Each missing response
// leads back here: the tries left go 3, 2, 1 for three reports, and the fourth call finds 0,
// reports failure and deletes the session.
void EVSEMMEHandler::SendAttenuationReport(VSLACSession& session) {
  if (session.attenCharTriesLeft == 0) {
    if (session.attenCharRspSupervisor) session.attenCharRspSupervisor->Stop();
    session.attenCharTriesLeft = 3;
    // A copy, because the host may reset the responder in the report and destroy the session with
    // its run id.
    const auto id = session.runId;
    if (entity) entity->OnSLACFinished(id.data(), false);
    Write(2, "SLAC: Vehicle not responding to CM_Atten_Char_Ind!");
    if (GetSession(RunIdKey(id.data(), 8))) DeleteSession(id);
    return;
  }
  if (!session.attenCharRspSupervisor && entity) {
    // Created with the id of the sounding timeout, so its expiry runs this method again. Without
    // an entity there is no timer and so no repeat.
    session.attenCharRspSupervisor = entity->CreateSupervisor(AttenCharTimeout, 200, session);
  }
  if (session.attenCharRspSupervisor) session.attenCharRspSupervisor->Start();
  std::vector<uint8_t> averages;
  // Also fills `averages`, so the environment below is told the same values as the vehicle.
  Send_CM_Atten_Char_Ind(session, averages);
  if (session.soundingSupervisor) session.soundingSupervisor->Stop();
  --session.attenCharTriesLeft;
  session.soundingActive = false;
  // From now on further profiles are ignored and a response is accepted; OnAttenCharRsp refuses
  // one that comes before this.
  session.attenCharSent = true;
  session.attenCharRspReceived = false;
  if (environment) {
    environment->IndAttenCharInd(session.runId.data(), session.soundsReceived, static_cast<uint8_t>(averages.size()),
                                 averages.data());
  }
}

// Takes the vehicle's acceptance of the report, ends the repeats and starts the wait for
// validation or matching.
void EVSEMMEHandler::OnAttenCharRsp(const MMEFrame& message, const uint8_t* destination) {
  if (std::memcmp(destination, macAddress.data(), 6) != 0) {
    Write(2, "SLAC: CM_Atten_Char_Rsp as Broadcast received! Message ignored.");
    return;
  }
  VSLACSession* session = FindSession(message);
  if (!session) {
    Write(3, "SLAC: CM_Atten_Char_Rsp received but Session not found!");
    return;
  }
  // Unsolicited, foreign or negative responses change nothing, so the response timer runs on and
  // the report is repeated.
  if (!allZero(message.FindParameter(MMEFrame::RespId), 17) ||
      !equals(message.FindParameter(MMEFrame::SourceAddress), session->pevMac.data(), 6) ||
      message.GetByte(MMEFrame::SecurityType) != 0x00 || message.GetByte(MMEFrame::ApplicationType) != 0x00 ||
      message.GetByte(MMEFrame::AttenCharResult) != 0x00 || !session->attenCharSent) {
    Write(3, "SLAC: CM_Atten_Char_Rsp received but message elements are invalid or message was not expected!");
    return;
  }
  const ByteString respId = message.GetParameter(MMEFrame::RespId);
  // The check above has established that the field has exactly 17 bytes, so the copy stays within
  // it. The match confirmation sends this id back.
  std::copy_n(respId.begin(), 17, session->pevId.begin());
  session->attenCharRspReceived = true;
  if (session->soundingSupervisor) session->soundingSupervisor->Stop();
  if (session->attenCharRspSupervisor) session->attenCharRspSupervisor->Stop();
  IndicateMessage(MMEFrame::CM_ATTEN_CHAR_RSP, message, session);
  session->soundingActive = false;
  // With a zero count and a closed window, OnMnbcSoundInd rejects stragglers. attenCharSent stays
  // set, which keeps late profiles out of the cleared sums.
  session->soundsReceived = 0;
  session->profilesReceived = 0;
  session->groupSums.clear();
  session->groupCounts.clear();
  // Stopped by a validation or match request; on expiry OnTimerEvent reports failure and deletes
  // the session.
  ReplaceSupervisor(session->matchSessionSupervisor, MatchSessionTimeout, 10000, *session);
}

// Answers a validation request, which is matched to its session by the sender's address. It needs
// an accepted attenuation report first. Depending on the request it refuses, asks the vehicle to
// wait, opens a toggle count or confirms at once.
void EVSEMMEHandler::OnValidateReq(const MMEFrame& message, const uint8_t* source) {
  VSLACSession* session = FindSessionByMac(source);
  if (!session) {
    Write(3, "SLAC: CM_Validate_Req received but Session not found!");
    return;
  }
  if (message.GetByte(MMEFrame::SignalType) != 0x00 || !session->attenCharRspReceived) {
    Write(2, "SLAC: CM_Validate_Req received but message elements are invalid or message was not expected!");
    return;
  }
  // None of the earlier waits may end the session or repeat an old answer while this request is
  // handled.
  for (TimeSupervisor* s : {session->matchSessionSupervisor, session->soundingSupervisor,
                            session->attenCharRspSupervisor, session->validateSupervisor}) {
    if (s) s->Stop();
  }
  IndicateMessage(MMEFrame::CM_VALIDATE_REQ, message, session);
  const uint8_t result = message.GetByte(MMEFrame::ValidateResult);
  const uint8_t timer = message.GetByte(MMEFrame::Timer);
  // Sends an answer and keeps its arguments, so that the repeat timeout can send it again.
  auto remember = [&](uint8_t t, bool ready, bool failure) {
    session->lastCnfTimer = t;
    session->lastCnfReady = ready;
    session->lastCnfFailure = failure;
    Send_CM_Validate_Cnf(t, source, ready, failure);
  };
  // Anything but 0x01 from the vehicle ends the attempt: it is answered with 0x03 and reported as
  // failed, but the session is not deleted here.
  if (result != 0x01) {
    remember(0, false, true);
    if (entity) entity->OnSLACFinished(session->runId.data(), false);
  } else if (toggleInProgress) {
    // There is one toggle count for the whole responder, and it is in use. This answer carries
    // result 0x00 and is repeated up to twice if the vehicle sends nothing more.
    remember(0, false, false);
    ReplaceSupervisor(session->validateSupervisor, ValidateRepeatTimeout, 400, *session);
    session->validateRepeatsLeft = 2;
  } else if (timer > 0) {
    // No answer yet: it follows from ToggleTimeout once the toggles have been counted. The window
    // is the request's timer times 100, so 20 gives 2000.
    toggleInProgress = true;
    session->togglesOwned = true;
    session->toggleTimer = timer;
    ReplaceSupervisor(session->toggleSupervisor, ToggleTimeout, timer * 100u, *session);
  } else {
    // A zero timer asks for no count, so the answer depends on validationMode alone.
    remember(0, true, false);
    ReplaceSupervisor(session->validateSupervisor, ValidateRepeatTimeout, 400, *session);
    session->validateRepeatsLeft = 2;
  }
}

// Completes the association: confirms the match, reports the results to the host, starts link
// polling and removes the other sessions. The matched session stays for the amplitude map
// exchange.
void EVSEMMEHandler::OnSlacMatchReq(const MMEFrame& message, const uint8_t* source, const uint8_t* destination) {
  if (std::memcmp(destination, macAddress.data(), 6) != 0) {
    Write(2, "SLAC: CM_SLAC_Match_Req as Broadcast received! Message ignored.");
    return;
  }
  VSLACSession* session = FindSession(message);
  if (!session) {
    Write(2, "SLAC: CM_SLAC_Match_Req received but Session not found.");
    return;
  }
  // The vehicle must name both its own address and this station's, and must have accepted the
  // attenuation report; otherwise the request is dropped without an answer.
  if (!allZero(message.FindParameter(MMEFrame::PevId), 17) || !allZero(message.FindParameter(MMEFrame::EvseId), 17) ||
      !equals(message.FindParameter(MMEFrame::PevMac), session->pevMac.data(), 6) ||
      !equals(message.FindParameter(MMEFrame::EvseMac), destination, 6) ||
      message.GetByte(MMEFrame::SecurityType) != 0x00 || message.GetByte(MMEFrame::ApplicationType) != 0x00 ||
      !session->attenCharRspReceived) {
    Write(2, "SLAC: CM_SLAC_Match_Req received but message elements are invalid or message was not expected!");
    return;
  }
  if (session->validateSupervisor) session->validateSupervisor->Stop();
  if (session->matchSessionSupervisor) session->matchSessionSupervisor->Stop();
  // Sent before the host is told, while the session is certain to exist.
  Send_CM_SLAC_Match_Cnf(*session);
  if (entity) {
    // Reports are made from copies: the host may call into the stack (even reset it) inside them.
    std::array<std::array<uint8_t, 8>, kMaxSessions> others{};
    size_t otherCount = 0;
    for (const auto& [key, other] : sessions) {
      if (&other != session && otherCount < others.size()) others[otherCount++] = other.runId;
    }
    const auto matched = session->runId;
    // The pointer may dangle after the next call, so it is given up here; what follows uses copies
    // and the message.
    session = nullptr;
    entity->OnSLACFinished(matched.data(), true);
    for (size_t i = 0; i < otherCount; ++i) entity->OnSLACFinished(others[i].data(), false);
    std::memcpy(matchedEvMac.data(), source, 6);
    if (linkStatusSupervisor) {
      linkStatusSupervisor->Stop();
      // An existing supervisor was possibly removed from the entity by Start or Reset, so it is
      // added again with the current interval instead of creating a second one.
      linkStatusSupervisor->Restart(linkStatePollingInterval);
      entity->AddSupervisor(linkStatusSupervisor);
      linkStatusSupervisor->Start();
    } else {
      linkStatusSupervisor = entity->CreateSupervisor(LinkStatusPoll, linkStatePollingInterval, *this);
    }
  }
  // Works from the run id in the message, so it needs no pointer to the matched session.
  ClearOtherSessions(message);
  ampMapPending = true;
  ampMapActive = false;
  Write(3, "SLAC: Match finished, enabled waiting for AmpMap.");
}

// Stores one correction value for a group. Values must come in order without gaps: with two
// stored, index 2 appends, index 1 overwrites and index 3 is refused. Indexes from 256 and unknown
// run ids are refused too; a non-null runId must point to 8 bytes.
bool EVSEMMEHandler::SetAttnRxEvse(uint8_t* runId, uint32_t index, int32_t value) {
  VSLACSession* session = runId ? FindSession(RunIdKey(runId, 8)) : nullptr;
  if (!session || index > session->attnRxEvse.size() || index >= 256) return false;
  if (index == session->attnRxEvse.size()) {
    session->attnRxEvse.push_back(value);
  } else {
    session->attnRxEvse[index] = value;
  }
  return true;
}

// ---- senders ----

bool EVSEMMEHandler::Send_CM_SLAC_Parm_Cnf(const MMEFrame& request, const uint8_t* destination) {
  CreateEthernetFrame(macAddress.data(), destination);
  MME_CM_Slac_Parm_Cnf message(MmeBuffer(), kMaxMmeSize);
  message.SetParameter(MMEFrame::MSoundTarget, kBroadcastAddress.data(), 6);
  message.SetParameter(MMEFrame::NumSounds, numSounds);
  message.SetParameter(MMEFrame::TimeOut, timeOut);
  message.SetParameter(MMEFrame::RespType, MMEFrame::RespTypeOtherStation);
  message.SetParameter(MMEFrame::ForwardingSta, destination, 6);
  message.SetParameter(MMEFrame::ApplicationType, uint8_t{0x00});
  message.SetParameter(MMEFrame::SecurityType, uint8_t{0x00});
  // The id is sent back in the same padded 8-byte form under which the session is stored.
  const auto id = runIdOf(request);
  message.SetParameter(MMEFrame::RunId, id.data(), 8);
  return SendMessage(message);
}

// Works out the average attenuation of each group, applies the station's corrections and sends the
// result. `averages` is overwritten with the values sent.
bool EVSEMMEHandler::Send_CM_Atten_Char_Ind(VSLACSession& session, std::vector<uint8_t>& averages) {
  // The group count has to fit the message's one-byte field.
  const size_t groups = session.groupSums.size() % 256;
  averages.assign(groups, 0);
  // Corrections apply to all groups or to none: one value short, and the plain averages are sent.
  const bool corrected = session.attnRxEvse.size() >= groups;
  for (size_t i = 0; i < groups; ++i) {
    // Avoids a division by zero; such a group stays at 0.
    if (session.groupCounts[i] == 0) continue;
    // Rounds to the nearest whole number, halves upward: a sum of 125 over 2 profiles is 62.5 and
    // gives 63. With a correction of -5 the value sent is 58, while an average of 3 would come to
    // -2 and be held at 0.
    const auto average = static_cast<int64_t>(
        std::floor(static_cast<double>(session.groupSums[i]) / session.groupCounts[i] + 0.5));
    const int64_t value = corrected ? average + session.attnRxEvse[i] : average;
    // A correction past either end of the byte holds at that end (dB cannot wrap around).
    averages[i] = static_cast<uint8_t>(std::clamp<int64_t>(value, 0, 255));
  }
  CreateEthernetFrame(macAddress.data(), session.pevMac.data());
  MME_CM_Atten_Char_Ind message(MmeBuffer(), kMaxMmeSize, static_cast<uint8_t>(groups));
  message.SetParameter(MMEFrame::ApplicationType, uint8_t{0x00});
  message.SetParameter(MMEFrame::SecurityType, uint8_t{0x00});
  message.SetParameter(MMEFrame::SourceAddress, session.pevMac.data(), 6);
  message.SetParameter(MMEFrame::RunId, session.runId.data(), 8);
  message.SetParameter(MMEFrame::SourceId, stationId.data(), 17);
  message.SetParameter(MMEFrame::RespId, stationId.data(), 17);
  message.SetParameter(MMEFrame::NumSounds, session.soundsReceived);
  message.SetParameter(MMEFrame::NumGroups, static_cast<uint8_t>(groups));
  for (size_t i = 0; i < groups; ++i) message.SetAAG(static_cast<uint32_t>(i), averages[i]);
  return SendMessage(message);
}

// Turns the validation state into a result byte. Failure gives 0x03 and not ready 0x00. Ready with
// a zero timer follows validationMode: 0 gives 0x03, 1 gives 0x04, others 0x01. Ready after a
// counting window gives 0x02 with the number of toggles, or 0x03 if none were counted.
bool EVSEMMEHandler::Send_CM_Validate_Cnf(uint8_t timer, const uint8_t* destination, bool ready, bool failure) {
  uint8_t toggles = 0;
  uint8_t result = 0x03;
  if (failure) {
    result = 0x03;
  } else if (!ready) {
    result = 0x00;
  } else if (timer == 0) {
    result = validationMode == 0 ? 0x03 : validationMode == 1 ? 0x04 : 0x01;
  } else if (numToggles == 0) {
    result = 0x03;
  } else {
    // Only this branch reports a count; in the others the toggle field stays 0.
    toggles = numToggles;
    result = 0x02;
  }
  CreateEthernetFrame(macAddress.data(), destination);
  MME_CM_Validate_Cnf message(MmeBuffer(), kMaxMmeSize);
  message.SetParameter(MMEFrame::SignalType, uint8_t{0x00});
  message.SetParameter(MMEFrame::ToggleNum, toggles);
  message.SetParameter(MMEFrame::ValidateResult, result);
  return SendMessage(message);
}

// Hands the vehicle the network values nid and nmk. The frame goes to the session's vehicle
// address alone, and OnSlacMatchReq has checked the request before calling this.
bool EVSEMMEHandler::Send_CM_SLAC_Match_Cnf(const VSLACSession& session) {
  CreateEthernetFrame(macAddress.data(), session.pevMac.data());
  MME_CM_SLAC_Match_Cnf message(MmeBuffer(), kMaxMmeSize);
  message.SetParameter(MMEFrame::ApplicationType, uint8_t{0x00});
  message.SetParameter(MMEFrame::SecurityType, uint8_t{0x00});
  const uint8_t mvf[2] = {0x56, 0x00};
  message.SetParameter(MMEFrame::MvfLength, mvf, 2);
  message.SetParameter(MMEFrame::PevId, session.pevId.data(), 17);
  message.SetParameter(MMEFrame::PevMac, session.pevMac.data(), 6);
  message.SetParameter(MMEFrame::EvseId, stationId.data(), 17);
  message.SetParameter(MMEFrame::EvseMac, macAddress.data(), 6);
  message.SetParameter(MMEFrame::RunId, session.runId.data(), 8);
  message.SetParameter(MMEFrame::Reserved, ByteString(8, 0));
  message.SetParameter(MMEFrame::Nid, nid.data(), 8);
  message.SetParameter(MMEFrame::Nmk, nmk.data(), 16);
  return SendMessage(message);
}
