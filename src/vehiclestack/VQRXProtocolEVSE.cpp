// Construction, configuration, request processing, the handshake and both state machines.

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>

#include "vehiclestack/V2GMessageSets.hpp"
#include "vehiclestack/VQRXMessageIndicationHelper.hpp"
#include "vehiclestack/VQRXProtocolEVSE.hpp"

// Both message types are built in place in the scratch area, so the build stops here when one
// outgrows its 15360 bytes and placement new would write past the end.
static_assert(sizeof(Exi_ISO_V2G_Message) <= VQRXProtocol::kScratchSize);
static_assert(sizeof(Exi_DIN_V2G_Message) <= VQRXProtocol::kScratchSize);

// The constructor runs neither Init nor AfterInit, so an object made without this factory lacks
// both steps. The caller owns the result. entity and env are kept as plain pointers and have to
// outlive it, and entity must not be null.
std::unique_ptr<VQRXProtocolEVSE> VQRXProtocolEVSE::Create(VV2GEnvironment* entity,
                                                           VEnvironment* env, EvseIdType ids) {
    auto protocol = std::make_unique<VQRXProtocolEVSE>(entity, env, std::move(ids));
    protocol->Init(true);
    protocol->AfterInit();
    return protocol;
}

VQRXProtocolEVSE::VQRXProtocolEVSE(VV2GEnvironment* entity, VEnvironment* env, EvseIdType ids)
    : VQRXProtocol(entity, env),
      dinEvseId(std::move(ids.dinEvseId)),
      isoEvseId(std::move(ids.isoEvseId)) {
    supportedVersions = {kV2GVersionDin, kV2GVersionIsoFdis, kV2GVersionCustom};
    crypto = std::make_unique<VCryptoModule>(env);
    XmlSecurity_InitMemory();
    XmlSecurity_Init(&XmlSecurity_Config);
    // The workspace is given this as the context for its two callbacks, so the object has to stay
    // at one address for as long as the workspace is used. The XML security memory and library are
    // set up before it.
    XmlSecurity_InitSigValWorkspace(&sigWorkspace, this, VQRXProtocolEVSE_Dereference,
                                    VQRXProtocolEVSE_PublicKey, 0, 0);
}

VQRXProtocolEVSE::~VQRXProtocolEVSE() = default;

void VQRXProtocolEVSE::CreateDefaultConfig() {
    schemaToChoose = 4;
    meterId = "QrxMeter";
    for (Limit* l : {&maxPower, &maxVoltage, &minVoltage, &maxCurrent, &minCurrent,
                     &peakCurrentRipple, &currentRegulationTolerance, &energyToBeDelivered})
        *l = Limit{};
    serviceName = "AC_DC_Charging";
    chargeServiceId = 1;
    chargeServiceCategory = 0;
    serviceScope.clear();
    for (bool& m : allowedModes) m = false;
    // Replacing the whole list first makes WriteDefaultServiceList start from eight blank entries,
    // whatever an earlier configuration left behind.
    serviceList.assign(8, Service{});
    WriteDefaultServiceList(serviceList);
    pmaxSchedules.clear();
    salesTariffs.clear();
    paymentExternal = true;
    paymentContract = false;
}

// Clearing the two status values keeps those of an earlier session out of the new one. The
// handshake calls this first with kV2GVersionNone and again for each offer that beats the best so
// far.
void VQRXProtocolEVSE::SetProtocolVersion(V2GVersion version) {
    sessionVersion = version;
    status.statusCode = 0;
    status.isolationLevel = 0;
}

// Without DC the answer depends on the state number: state 7 gives 0, state 9 gives 2. The base
// class answers 2 in both cases.
int VQRXProtocolEVSE::QueryChargingMode() {
    if (dcMode) return 1;
    return state < 8 ? 0 : 2;
}

// Returns 0 for an exact match, 1 for the same major with a newer minor than a supported one, and
// 2 for no match. If 2.0 is supported, an offer of 2.0 gives 0, 2.1 gives 1 and 3.0 gives 2; if
// only 2.1 is supported, 2.0 gives 2. The loop goes on after a 1 because a later entry may still
// match exactly.
int VQRXProtocolEVSE::IsVersionSupported(V2GVersion v) const {
    int result = 2;
    for (const V2GVersion& s : supportedVersions) {
        if (s.protocol != v.protocol || s.major != v.major) continue;
        if (s.minor == v.minor) return 0;
        if (s.minor < v.minor) result = 1;
    }
    return result;
}

// Stores the host's preferred schema for the next choice in OnV2GHandshake. A newer minor version
// is accepted too, since only result 2 is refused. A refusal also drops an earlier preference by
// storing 4, and a null namespace is looked up as an empty string.
bool VQRXProtocolEVSE::SetSchemaToChoose(const char* ns, uint32_t major, uint32_t minor) {
    const V2GProtocol schema = V2GProtocolFromNamespace(ns ? std::string(ns) : std::string());
    if (IsVersionSupported(V2GVersion{schema, major, minor}) == 2) {
        schemaToChoose = 4;
        return false;
    }
    schemaToChoose = static_cast<int32_t>(schema);
    return true;
}

void VQRXProtocolEVSE::FinalizeProtocol(bool indicate, bool resetSlac) {
    // When the protocol is already marked finished, the session data is left alone here, but the
    // entity is still told.
    if (!finished) ResetSession();
    finished = true;
    if (indicate) finishIndicated = true;
    entity->OnProtocolFinished(sessionId, indicate, resetSlac);
    // The state is cleared after the entity call, so GetState still returns the old state during
    // OnProtocolFinished.
    state = 0;
}

// Puts the per-session values back to their start values. sessionId, state, dcMode and the built
// response in tx are not touched, so a caller can build a last response, finalize, and still have
// it sent afterwards.
void VQRXProtocolEVSE::ResetSession() {
    meterReading = 0;
    responseCode = -1;
    selectedTuple = 255;
    presentVoltage = 0;
    presentCurrent = 0;
    energyToBeDelivered = Limit{};
    maxEntriesSAScheduleTuple = 12;
    evseProcessing = 0;
    receiptRequired = false;
    delayNext = false;
    delayedMessage = QRX_NoMessage;
    certValidationState = 0;
    contractPayment = false;
    signNextResponse = false;
    for (bool& m : allowedModes) m = false;
    serviceScope.clear();
    ResetServiceList(serviceList);
    schemaToChoose = 4;
    pmaxSchedules.clear();
    salesTariffs.clear();
    authCopy.reset();
    contractPublicKey.CleanNew(0);
    genChallengeLength = 0;
}

// Sends what is in tx and ends the protocol if that fails. A response held back by Abort comes
// back as true and does not lead to a second finalization.
bool VQRXProtocolEVSE::SendResponse() {
    if (SendTxMessage()) return true;
    // The vehicle would wait for an answer that never comes.
    ErrorMessage("Response could not be sent, aborting protocol");
    if (!finished) FinalizeProtocol(true, false);
    return false;
}

// Only reports the end to the entity: unlike FinalizeProtocol, it leaves the session data, the
// state and the finished flag as they are.
void VQRXProtocolEVSE::OnTimeoutEvent() {
    entity->OnProtocolFinished(sessionId, true, false);
}

// A result counts only while a validation is pending (state 1). One that arrives after
// ResetSession or a new handshake has set the state to 0 is ignored.
void VQRXProtocolEVSE::CertificateChainValidationResult(bool valid) {
    if (certValidationState == 1) certValidationState = valid ? 2 : 0;
}

// ---- request access ----

const Exi_DIN_V2G_Message* VQRXProtocolEVSE::RxDin() const {
    // rx.root carries no type of its own, so the root element id decides whether the cast is
    // allowed. Callers get null for a request of another schema; RxIso and RxHandshake work the
    // same way.
    return rx.rootElementId == Exi_DIN_V2G_Message_ElementId
               ? static_cast<const Exi_DIN_V2G_Message*>(rx.root)
               : nullptr;
}
const Exi_ISO_V2G_Message* VQRXProtocolEVSE::RxIso() const {
    return rx.rootElementId == Exi_ISO_V2G_Message_ElementId
               ? static_cast<const Exi_ISO_V2G_Message*>(rx.root)
               : nullptr;
}
const Exi_SAP_supportedAppProtocolReq* VQRXProtocolEVSE::RxHandshake() const {
    return rx.rootElementId == Exi_SAP_supportedAppProtocolReq_ElementId
               ? static_cast<const Exi_SAP_supportedAppProtocolReq*>(rx.root)
               : nullptr;
}
// Gives the element id of the body in either schema, or 0 when the request has no body or is
// neither a DIN nor an ISO message.
uint16_t VQRXProtocolEVSE::RxBodyId() const {
    if (const auto* m = RxDin())
        return m->Body.BodyElement_isUsed ? m->Body.BodyElement.elementId : 0;
    if (const auto* m = RxIso())
        return m->Body.BodyElement_isUsed ? m->Body.BodyElement.elementId : 0;
    return 0;
}

// Starts an empty response at the beginning of the scratch area and points tx at it. The area
// holds one response at a time, so each call overwrites the one before and pointers into that one
// must no longer be used.
template <typename T>
T* VQRXProtocolEVSE::NewTx(uint16_t rootId) {
    scratchCount = 0;
    std::memset(scratch, 0, sizeof(T));
    T* message = new (scratch) T;
    // Default initialization leaves plain members indeterminate, so the zeroing has to follow
    // placement new. It makes every _isUsed flag and array length start at 0, and a generator sets
    // just the fields it sends.
    std::memset(static_cast<void*>(message), 0, sizeof(T));
    tx.rootElementId = rootId;
    tx.root = message;
    tx.reported = sizeof(T);
    scratchCount = sizeof(T);
    return message;
}

// The template body is in this source file, so other source files can link only against the types
// instantiated here. A further message type needs its own line.
template Exi_DIN_V2G_Message* VQRXProtocolEVSE::NewTx<Exi_DIN_V2G_Message>(uint16_t);
template Exi_ISO_V2G_Message* VQRXProtocolEVSE::NewTx<Exi_ISO_V2G_Message>(uint16_t);

// ---- processing ----

int VQRXProtocolEVSE::OnQRXMessage(QRXExiElement& element) {
    // From here to the end of the method, Abort only sets flags, because the state machine is
    // still working on the session that a finalization would reset.
    inMessage = true;
    abortedInMessage = false;
    finishIndicated = false;
    rx = element;
    const bool handshake = rx.rootElementId == Exi_SAP_supportedAppProtocolReq_ElementId;
    int result = 4;
    bool ranHandshake = false;
    // In states 0 and 1 any request goes to the handshake, which rejects everything but
    // SupportedAppProtocolReq. In states 2 and 3 only a repeated handshake goes there; a
    // SessionSetupReq in state 3, for example, falls through to the state machine.
    if (state < 4 && (state <= 1 || handshake)) {
        finished = false;
        // Lifts the send block that an Abort inside an earlier request has left, since otherwise
        // the handshake response would be held back as well.
        suppressTx = false;
        certValidationState = 0;
        result = OnV2GHandshake();
        ranHandshake = true;
    } else if (state >= 4 && handshake) {
        // The state is still 4 or higher here, so OnV2GHandshake answers this as a sequence error
        // and ends the running session.
        dcMode = false;
        status.AuxStatusFlag4 = false;
        finished = false;
        suppressTx = false;
        result = OnV2GHandshake();
        ranHandshake = true;
    } else if (V2GVersionRunsDin(sessionVersion)) {
        result = RunStateMachine_DIN_ISO();
    } else if (V2GVersionRunsIso(sessionVersion)) {
        result = RunStateMachine_ISO_FDIS();
    }
    // The state advances here and not in OnV2GHandshake, after the response has been built. State
    // 3 then accepts a SessionSetupReq.
    if (ranHandshake && result == 0) state = 3;
    int out;
    if (result == 4) {
        // Result 4 means that no response was built, so a pending delay is dropped and
        // TriggerDelayedMessage finds nothing to send.
        delayNext = false;
        if (!finished) {
            // A request in sequence with no answer: the vehicle would wait for one in vain.
            ErrorMessage("No response for the request, aborting protocol");
            FinalizeProtocol(true, false);
        }
        out = 1;
    } else {
        // Results 1 and 2 are certificate requests that the caller has to answer, so nothing is
        // sent for them. A delayed response keeps its response code and signing flag until
        // TriggerDelayedMessage; otherwise both are cleared after the send so that they cannot
        // leak into the next response.
        if (!delayNext && result != 1 && result != 2) {
            SendResponse();
            signNextResponse = false;
            responseCode = -1;
        }
        // The finished flag is tested first: a sequence error yields result 3 but has already
        // finalized, so the caller gets 1. With no delay pending, result 3 without finalization
        // becomes 5, and the certificate results 1 and 2 become 2 and 3.
        if (finished)
            out = 1;
        else if (result == 0 || delayNext)
            out = 0;
        else
            out = result == 1 ? 2 : result == 2 ? 3 : 5;
    }
    if (abortedInMessage) {
        // Abort from inside the request: finalize now, the entity reports it on our return.
        ResetSession();
        state = 0;
        abortedInMessage = false;
        out = 1;
    }
    inMessage = false;
    return out;
}

// Picks one of the vehicle's protocol offers and builds the response. Returns 0 when a version was
// agreed, 3 when a failure response is ready to send, and 4 when the request was no handshake and
// nothing was built.
int VQRXProtocolEVSE::OnV2GHandshake() {
    const auto* req = RxHandshake();
    if (!req) {
        FinalizeProtocol(false, false);
        return 4;
    }
    auto* res = static_cast<Exi_SAP_supportedAppProtocolRes*>(nullptr);
    auto newResponse = [&] {
        scratchCount = 0;
        std::memset(scratch, 0, sizeof(Exi_SAP_supportedAppProtocolRes));
        res = new (scratch) Exi_SAP_supportedAppProtocolRes{};
        tx.rootElementId = Exi_SAP_supportedAppProtocolRes_ElementId;
        tx.root = res;
        tx.reported = sizeof(*res);
    };
    newResponse();
    // A handshake is valid only as the first message. The failure response is built before
    // FinalizeProtocol, which leaves tx alone, so OnQRXMessage can still send it.
    if (state != 0) {
        res->ResponseCode = Exi_SAP_responseCodeType_Failed_NoNegotiation;
        res->SchemaID_isUsed = false;
        ErrorMessage("Sequence error SupportedAppProtocolReq received");
        entity->OnSequenceError(sessionId, Exi_SAP_supportedAppProtocolReq_ElementId);
        FinalizeProtocol(true, false);
        return 3;
    }
    SetProtocolVersion(kV2GVersionNone);
    // The host is told before the offers are compared, so a schema preference or response code it
    // sets during this call already counts below.
    IndicateMessage();
    int best = 2;
    uint32_t bestPriority = 21;
    uint8_t schemaId = 0;
    // At most 20 offers are read and at most 100 characters of each namespace, whatever lengths
    // the request states.
    for (uint16_t i = 0; i < req->AppProtocol.arrayLen && i < 20; ++i) {
        const Exi_SAP_AppProtocolType& p = req->AppProtocol.array[i];
        const V2GProtocol schema =
            V2GProtocolFromNamespace(p.ProtocolNamespace.characters,
                                     std::min<size_t>(p.ProtocolNamespace.charactersLen, 100));
        if (schema == V2GProtocol::NONE) continue;
        const V2GVersion v{schema, p.VersionNumberMajor, p.VersionNumberMinor};
        const int r = IsVersionSupported(v);
        // An exact match replaces a minor deviation whatever the priorities, and a deviation never
        // replaces an exact match. Among equals the lower number wins: exact offers with
        // priorities 3, 1 and 2 end with the one of priority 1. An offer of the preferred schema
        // wins over an equal match regardless of its number.
        const bool chosen = static_cast<int32_t>(schema) == schemaToChoose;
        bool take = false;
        if (r == 0)
            take = best != 0 || p.Priority < bestPriority || chosen;
        else if (r == 1)
            take = best == 2 || (best == 1 && (p.Priority < bestPriority || chosen));
        if (!take) continue;
        SetProtocolVersion(v);
        schemaId = p.SchemaID;
        best = r;
        // Priority 0 pins the preferred schema, because no later unsigned priority can be lower.
        // Only an exact match after a deviation, or another offer of the preferred schema, can
        // still replace it.
        bestPriority = chosen ? 0 : p.Priority;
    }
    if (best == 2) {
        res->ResponseCode = Exi_SAP_responseCodeType_Failed_NoNegotiation;
        FinalizeProtocol(false, false);
        return 3;
    }
    if (responseCode == 2) {
        // The host refused every offer: no session may follow this handshake.
        res->ResponseCode = Exi_SAP_responseCodeType_Failed_NoNegotiation;
        FinalizeProtocol(false, false);
        return 3;
    }
    // Only 0 and 1 get this far, and they are also the protocol's codes for a successful
    // negotiation and for one with a minor deviation.
    res->ResponseCode = static_cast<Exi_SAP_responseCodeType>(best);
    res->SchemaID = schemaId;
    res->SchemaID_isUsed = true;
    return 0;
}

// Answers a request that carries another session's id with a failure response, then ends the
// protocol. A response is the entry after its request in QRXMessageDef, hence the + 1. A response
// code that is already set is kept, as -1 stands for none.
int VQRXProtocolEVSE::CheckSessionId(uint64_t received, QRXMessageDef request) {
    char text[100];
    std::snprintf(text, sizeof(text), "Session IDs do not match: %16" PRIu64 "X and %16" PRIu64 "X",
                  received, sessionId);
    ErrorMessage(text);
    // The host never acts on a request of another session.
    if (responseCode == -1) responseCode = 7;
    GenerateMessage(static_cast<QRXMessageDef>(request + 1), false);
    FinalizeProtocol(false, false);
    return 3;
}

// Builds the failure response for a request that does not fit the state, reports it to the host
// and entity, and finalizes. The response's element id is the request's plus one. unknownState and
// iso change only the log text. Passing false to GenerateMessage keeps the request itself from
// being indicated.
int VQRXProtocolEVSE::SequenceError(uint16_t elementId, bool unknownState, bool iso) {
    if (responseCode == -1) responseCode = 5;
    const QRXMessageDef def = GetMessageDef(static_cast<uint32_t>(elementId) + 1);
    GenerateMessage(def, false);
    const char* text =
        iso ? (unknownState
                   ? "Unknown ISO V2G message received, indicate sequence error. EXI message ID: %i"
                   : "Sequence error unexpected ISO V2G message received. EXI message ID: %i")
            : (unknownState
                   ? "Unknown DIN V2G message received, indicate sequence error. EXI message ID: %i"
                   : "Sequence error unexpected DIN V2G message received. EXI message ID: %i");
    if (env) env->Write(1, text, elementId);
    entity->OnSequenceError(sessionId, elementId);
    FinalizeProtocol(true, false);
    return 3;
}

// Checks each DIN request against the state and advances only as the response allows. The usual DC
// path is 3, 4, 5, 17, 7, 13, 14, 9, 15, 16. Handlers give 0 for success and 5 for a request that
// has to be answered as a sequence error; other results are passed on to OnQRXMessage.
int VQRXProtocolEVSE::RunStateMachine_DIN_ISO() {
    const Exi_DIN_V2G_Message* m = RxDin();
    if (!m) return 3;
    const uint16_t body = RxBodyId();
    const QRXMessageDef req = GetMessageDef(body);
    // State 3 is exempt because the SessionSetupReq expected there comes before the session is
    // established. From state 4 on, each request has to carry the session's id.
    if (state > 3) {
        const uint64_t received = sessionIdOf(m->Header.SessionID);
        if (received != sessionId) return CheckSessionId(received, req);
    }
    auto handled = [&](QRXMessageDef def) {
        const int r = GenerateMessage(static_cast<QRXMessageDef>(def + 1), true);
        return r;
    };
    auto seq = [&](bool unknown) { return SequenceError(body, unknown, false); };
    auto stop = [&]() {
        const int r = handled(QRX_SessionStopReq);
        if (r == 5) return seq(false);
        if (r != 0) return r;
        // FinalizeProtocol sets the state to 0 at its end, so 1 is seen only by the entity during
        // its callback. The stop response is already in tx and is sent afterwards by OnQRXMessage.
        state = 1;
        FinalizeProtocol(false, false);
        return 0;
    };
    int r = 0;
    switch (state) {
        case 2:
        case 6:
        case 8:
        case 11:
        case 12:
            return seq(true);
        case 3:
            if (req != QRX_SessionSetupReq) return seq(false);
            if ((r = handled(req)) == 0) state = 4;
            break;
        case 10:
            if (req != QRX_SessionStopReq) return seq(false);
            return stop();
        case 13:
            if (req != QRX_CableCheckReq) return seq(false);
            // While evseProcessing is not 0 the charger is still busy, and the vehicle repeats the
            // same request in the same state. Cable check, authorization and charge parameter
            // discovery all work this way.
            if ((r = handled(req)) == 0) state = evseProcessing == 0 ? 14 : 13;
            break;
        case 14:
            if (req != QRX_PreChargeReq) return seq(false);
            // The first PreChargeReq already leads to state 9, which accepts further ones until a
            // PowerDeliveryReq arrives.
            if ((r = handled(req)) == 0) state = 9;
            break;
        case 15:
            if (req == QRX_CurrentDemandReq) {
                r = handled(req);
            } else if (req == QRX_PowerDeliveryReq) {
                r = handled(req);
                // The power switch decides here, not success: any result but 5 leaves the charging
                // loop once the switch is open. With the switch closed, the state stays 15.
                if (r != 5 && !status.PowerSwitchClosed) state = 16;
            } else {
                return seq(false);
            }
            break;
        case 16:
            if (req == QRX_WeldingDetectionReq) {
                r = handled(req);
            } else if (req == QRX_SessionStopReq) {
                return stop();
            } else {
                return seq(false);
            }
            break;
        case 17:
            if (req != QRX_ContractAuthenticationReq) return seq(false);
            if ((r = handled(req)) == 0 && evseProcessing == 0) {
                // Schedules and tariffs are emptied on the way into state 7, so that charge
                // parameter discovery does not start with old entries.
                pmaxSchedules.clear();
                salesTariffs.clear();
                state = 7;
            }
            break;
        default:  // 4, 5, 7, 9
            // In these states the vehicle may stop early, but only with the power switch open.
            // With it closed, a SessionStopReq ends up as a sequence error.
            if (req == QRX_SessionStopReq && !status.PowerSwitchClosed) {
                const int sr = handled(req);
                if (sr == 5) return seq(false);
                if (sr != 0) return sr;
                state = 1;
                FinalizeProtocol(false, false);
                return 0;
            }
            if (state == 4 && req == QRX_ServiceDiscoveryReq) {
                if ((r = handled(req)) == 0) state = 5;
            } else if (state == 5 && req == QRX_ServiceDetailReq) {
                r = handled(req);
            } else if (state == 5 && req == QRX_ServicePaymentSelectionReq) {
                contractPayment =
                    m->Body.BodyElement.ServicePaymentSelectionReq.SelectedPaymentOption ==
                    Exi_DIN_paymentOptionType_Contract;
                if ((r = handled(req)) == 0)
                    state = V2GVersionIs(sessionVersion, kV2GVersionDin) ? 17 : 5;
            } else if (state == 7 && req == QRX_ChargeParameterDiscoveryReq) {
                if ((r = handled(req)) == 0) state = (evseProcessing == 0 && dcMode) ? 13 : 7;
            } else if (state == 9 && req == QRX_PreChargeReq && dcMode) {
                r = handled(req);
            } else if (state == 9 && req == QRX_PowerDeliveryReq) {
                r = handled(req);
                if (r != 5) {
                    // A closed switch starts the DC charging loop, and an open one goes to state
                    // 16 for welding detection or stop. Without DC the state stays 9.
                    if (status.PowerSwitchClosed && dcMode) {
                        state = 15;
                    } else if (dcMode) {
                        status.statusCode = 2;
                        state = 16;
                    }
                }
            } else {
                return seq(false);
            }
            break;
    }
    // A 5 has not finalized anything yet. SequenceError builds the failure response over whatever
    // the handler left in the scratch area.
    if (r == 5) return seq(false);
    return r;
}

// The ISO counterpart of RunStateMachine_DIN_ISO, with the same result codes. It adds the contract
// path through state 11, metering receipts in state 8 and renegotiation, which leads from 15 back
// to 7.
int VQRXProtocolEVSE::RunStateMachine_ISO_FDIS() {
    const Exi_ISO_V2G_Message* m = RxIso();
    if (!m) return 3;
    const uint16_t body = RxBodyId();
    const QRXMessageDef req = GetMessageDef(body);
    if (state > 3) {
        const uint64_t received = sessionIdOf(m->Header.SessionID);
        if (received != sessionId) return CheckSessionId(received, req);
    }
    auto handled = [&](QRXMessageDef def) {
        return GenerateMessage(static_cast<QRXMessageDef>(def + 1), true);
    };
    auto seq = [&](bool unknown) { return SequenceError(body, unknown, true); };
    auto clearMaps = [&] {
        pmaxSchedules.clear();
        salesTariffs.clear();
    };
    int r = 0;
    switch (state) {
        case 2:
        case 12:
            return seq(true);
        case 3:
            if (req != QRX_SessionSetupReq) return seq(false);
            if ((r = handled(req)) == 0) state = 4;
            break;
        case 4:
            if (req != QRX_ServiceDiscoveryReq) return seq(false);
            if ((r = handled(req)) == 0) state = 5;
            break;
        case 5:
            if (req == QRX_ServiceDetailReq) {
                r = handled(req);
            } else if (req == QRX_ServicePaymentSelectionReq) {
                contractPayment =
                    m->Body.BodyElement.PaymentServiceSelectionReq.SelectedPaymentOption ==
                    Exi_ISO_paymentOptionType_Contract;
                // Contract payment goes through state 11 for the payment details first; external
                // payment goes straight to authorization in state 17.
                if ((r = handled(req)) == 0) state = contractPayment ? 11 : 17;
            } else {
                return seq(false);
            }
            break;
        case 6:
        case 11:
            if (req == QRX_PaymentDetailsReq && contractPayment) {
                // A pending validation (state 1) is not started again when the vehicle repeats its
                // request. The step runs before the response is built, so a code it sets for a bad
                // chain is in place by then.
                if (certValidationState != 1) CertificateChainStep();
                if ((r = handled(req)) == 0) state = 17;
            } else if (state == 11 && req == QRX_AuthorizationReq) {
                if ((r = handled(req)) == 0 && evseProcessing == 0) {
                    clearMaps();
                    state = 7;
                }
            } else if (state == 11 && req == QRX_CertificateInstallationReq) {
                // Returns without a response: OnQRXMessage turns the 1 into 2, and the 2 of the
                // update case into 3, for the caller to act on. State 6 then accepts only
                // PaymentDetailsReq, and only with contract payment.
                state = 6;
                return 1;
            } else if (state == 11 && req == QRX_CertificateUpdateReq) {
                state = 6;
                return 2;
            } else {
                return seq(false);
            }
            break;
        case 7:
            if (req != QRX_ChargeParameterDiscoveryReq) return seq(false);
            {
                const auto& cpd = m->Body.BodyElement.ChargeParameterDiscoveryReq;
                // When the vehicle sends no limit, the earlier value stays, which is 12 after
                // ResetSession.
                if (cpd.MaxEntriesSAScheduleTuple_isUsed)
                    maxEntriesSAScheduleTuple = cpd.MaxEntriesSAScheduleTuple;
            }
            if ((r = handled(req)) == 0) state = (evseProcessing == 0 && dcMode) ? 13 : 7;
            break;
        case 8:
            if (req != QRX_MeteringReceiptReq) return seq(false);
            // The mismatch is stored before the response is built. Unlike the other checks, this
            // one replaces a code that is already set.
            if (!ReceiptMatches()) responseCode = 20;
            if ((r = handled(req)) == 0 && status.PowerSwitchClosed) state = dcMode ? 15 : 12;
            break;
        case 9:
            if (req == QRX_PreChargeReq && dcMode) {
                r = handled(req);
            } else if (req == QRX_PowerDeliveryReq) {
                r = handled(req);
                if (r != 5) {
                    if (status.PowerSwitchClosed && dcMode) {
                        state = 15;
                    } else if (dcMode) {
                        status.statusCode = 2;
                        state = 16;
                    }
                }
            } else {
                return seq(false);
            }
            break;
        case 10:
        case 16:
            if (state == 16 && req == QRX_WeldingDetectionReq) {
                r = handled(req);
            } else if (req == QRX_SessionStopReq) {
                r = handled(req);
                if (r == 0) {
                    state = 1;
                    FinalizeProtocol(false, false);
                }
            } else {
                return seq(false);
            }
            break;
        case 13:
            if (req != QRX_CableCheckReq) return seq(false);
            if ((r = handled(req)) == 0) state = evseProcessing == 0 ? 14 : 13;
            break;
        case 14:
            if (req != QRX_PreChargeReq) return seq(false);
            if ((r = handled(req)) == 0) state = 9;
            break;
        case 15:
            if (req == QRX_PowerDeliveryReq) {
                r = handled(req);
                if (r != 5) {
                    // Renegotiation uses up its flag and returns to charge parameter discovery
                    // within the same session, with schedules and tariffs emptied. Otherwise any
                    // PowerDeliveryReq not answered with 5 ends the charging loop.
                    if (status.RenegotiationRequested) {
                        status.RenegotiationRequested = false;
                        clearMaps();
                        state = 7;
                    } else {
                        status.statusCode = 2;
                        state = 16;
                    }
                }
            } else if (req == QRX_CurrentDemandReq) {
                // A required receipt interrupts the loop: state 8 accepts only the
                // MeteringReceiptReq, and current demand resumes after it.
                if ((r = handled(req)) == 0) state = receiptRequired ? 8 : 15;
            } else {
                return seq(false);
            }
            break;
        case 17:
            if (req != QRX_AuthorizationReq) return seq(false);
            if ((r = handled(req)) == 0 && evseProcessing == 0) {
                clearMaps();
                state = 7;
            }
            break;
        default:
            return seq(false);
    }
    if (r == 5) return seq(false);
    return r;
}

// Compares the receipt with this session's id, meter reading and meter id; all three have to
// match. A missing reading counts as 0, so it matches only while meterReading is 0.
bool VQRXProtocolEVSE::ReceiptMatches() const {
    const Exi_ISO_V2G_Message* m = RxIso();
    if (!m || !m->Body.BodyElement_isUsed) return false;
    const auto& req = m->Body.BodyElement.MeteringReceiptReq;
    if (sessionIdOf(req.SessionID) != sessionId) return false;
    const uint64_t reading = req.MeterInfo.MeterReading_isUsed ? req.MeterInfo.MeterReading : 0;
    if (reading != meterReading) return false;
    // The exact MeterID: an empty or longer one is no match.
    const uint16_t n = std::min<uint16_t>(req.MeterInfo.MeterID.charactersLen, 32);
    // The lengths are compared first, so memcmp never reads past the end of meterId.
    return n == meterId.size() &&
           std::memcmp(req.MeterInfo.MeterID.characters, meterId.data(), n) == 0;
}

// Builds the response def, and with indicate set tells the host about the request first. Failure
// and delayed responses pass false, so the host does not hear of a request twice.
int VQRXProtocolEVSE::GenerateMessage(QRXMessageDef def, bool indicate) {
    int chargingMode = 0;
    if (indicate) {
        if (def == QRX_ChargeParameterDiscoveryRes) chargingMode = ReadChargingMode();
        // The delay is cleared before the host is told, because the host may ask for one during
        // that call. If it does, def is remembered for TriggerDelayedMessage.
        delayNext = false;
        delayedMessage = QRX_NoMessage;
        IndicateMessage();
        if (delayNext) delayedMessage = def;
    }
    int r;
    if (V2GVersionRunsDin(sessionVersion))
        r = Generate_DIN(def);
    else if (V2GVersionRunsIso(sessionVersion))
        r = Generate_ISO(def);
    else
        return 0;
    // A nonzero result from ReadChargingMode replaces the generator's, so a response that was
    // built does not advance the state. A 4 is kept because there is nothing to send.
    if (chargingMode != 0 && r != 4) r = chargingMode;
    return r;
}

void VQRXProtocolEVSE::IndicateMessage() const {
    if (rx.rootElementId == QRXExiElement::kEmpty || !env) return;
    VQRXMessageIndicationHelper::IndicateRequestMessage(*env, rx, sessionVersion, 2);
}

// Builds the postponed response again with the values valid now and sends it. The state machine
// already ran when the request came in, so the state is not advanced here. Returns true only if
// the result was 0 and the send succeeded; a failure response may go out and still give false.
bool VQRXProtocolEVSE::TriggerDelayedMessage() {
    if (!delayNext) {
        delayedMessage = QRX_NoMessage;
        return false;
    }
    delayNext = false;
    const int r = GenerateMessage(delayedMessage, false);
    delayedMessage = QRX_NoMessage;
    if (r == 4) {
        responseCode = -1;
        signNextResponse = false;
        return false;
    }
    const bool sent = SendResponse();
    responseCode = -1;
    signNextResponse = false;
    return r == 0 && sent;
}

// Has the host validate the contract certificate chain and keeps the contract's public key if it
// passes. The caller has to make sure that rx holds an ISO PaymentDetailsReq, as neither is tested
// here.
void VQRXProtocolEVSE::CertificateChainStep() {
    certValidationState = 1;
    const Exi_ISO_V2G_Message* m = RxIso();
    const auto& chain = m->Body.BodyElement.PaymentDetailsReq.ContractSignatureCertChain;
    // Holds the contract certificate first, then up to four sub-certificates. The entries point
    // into the request and copy nothing, so they are valid only as long as rx is.
    QrxCertType certs[5];
    uint8_t count = 0;
    certs[count++] = QrxCertType{chain.Certificate.bytes, chain.Certificate.bytesLen};
    if (chain.SubCertificates_isUsed) {
        for (uint16_t i = 0; i < chain.SubCertificates.Certificate.arrayLen && i < 4; ++i) {
            const auto& c = chain.SubCertificates.Certificate.array[i];
            certs[count++] = QrxCertType{c.bytes, c.bytesLen};
        }
    }
    const bool ok = env && env->ValidateCertificateChain(sessionId, certs, count);
    if (!ok) {
        // A failed check, or no env to ask, drops the key so that one from an earlier chain cannot
        // be used. A response code that is already set is kept.
        contractPublicKey.CleanNew(0);
        if (responseCode == -1) responseCode = 12;
        return;
    }
    contractPublicKey = crypto->BERDecodePublicKey(
        VCryptoModule::Block(chain.Certificate.bytes, chain.Certificate.bytesLen));
}
