// Session setup, the session's end (welding detection, session stop, protocol end, sequence
// errors) and the AC and metering indications, which are only logged.
#include "vehiclelink/Tesmaro.hpp"

#include "domain/VehicleIdMsg.hpp"
#include "framework/async/Loop.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/util/SecureRandom.hpp"
#include "framework/util/ValueText.hpp"
#include "vehiclelink/CcsChargeController.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"

namespace vehiclelink {

// The value 0 is excluded because py_venv_IndSessionSetup reads it as a vehicle that has no
// session yet.
std::uint64_t Tesmaro::newSessionId() {
    // Uniform over 1 .. 2^64 - 1: a draw of 0 is drawn again.
    for (;;) {
        std::uint8_t bytes[8];
        framework::secureRandomBytes(bytes, "session id");
        std::uint64_t id = 0;
        // The first byte drawn ends up as the top byte of the id.
        for (const std::uint8_t b : bytes) id = (id << 8) | b;
        if (id != 0) return id;
    }
}

// Clears what an earlier session left behind, then records the protocol and the vehicle's id
// before the controller and the router are told. Both therefore find the new values when they
// react.
void Tesmaro::py_venv_IndSessionSetup(std::uint64_t sessionId, ByteView evId,
                                      std::uint16_t evIdLen) {
    lastStackCallback = "IndSessionSetup";
    // A session resumed without a new SLAC (after a pause) must be stoppable again.
    sessionStopped = false;
    // Every session, a resumed one too, runs its own charge parameter discovery and
    // insulation test before energy flows: nothing of an earlier session counts.
    stCC.cableCheckProcess = 0;
    stCC.chargeParameterDiscoveryDCProcess = 0;
    // Taken from a freshly built struct, so the starting value is defined in one place only.
    stEVSE.evseIsolationStatus = QRXevseDataStruct{}.evseIsolationStatus;
    // Nor does an earlier session's failure or contract: a refused chain or a revoked contract
    // fails that session only, and the vehicle may go on with another payment.
    stCC.setResponseCodeFailed = 0;
    stCC.contractCertificateStatus.clear();
    stPEV.pevContractId.clear();
    stPEV.pevContractCertificateChain.clear();
    stPEV.pevContractHasExpired = false;
    stPEV.pevReceivedValidContractChallenge = false;
    _sessionSetUp = true;
    stPEV.pevSessionId = sessionId;
    std::array<char, 255> buffer{};
    dll->QRXGetTargetNamespace(instance, buffer.data());
    buffer.back() = 0;
    const std::string ns = _charArrayPointerToString(buffer.data(), buffer.size());
    std::string& negotiated = chrgController.plugValues().negotiatedCommunicationProtocol;
    // The namespace is the same with and without TLS, so the flag set at SECC discovery decides
    // which of the two ISO names is recorded.
    if (ns == ProtocolNamespace::ISO_2_MSG_DEF) {
        negotiated = stCC.bSecurityEnabled ? ProtocolNamespace::ISO_2_MSG_DEF_WITH_TLS
                                           : ProtocolNamespace::ISO_2_MSG_DEF;
    } else if (ns == ProtocolNamespace::DIN_MSG_DEF) {
        negotiated = ProtocolNamespace::DIN_MSG_DEF;
    } else {
        // An unknown namespace does not stop the session here; it is marked in the name and so in
        // the log.
        negotiated = ns + " (unknown prot)";
    }
    std::string msg = "ChosenProt: " + negotiated;
    // The length reported by the stack is capped by the bytes really passed, so the loop below
    // cannot read past them.
    const std::size_t length = std::min<std::size_t>(evIdLen, evId.size());
    // An id that is too long keeps its last bytes. If the limit were 6, an id of 8 bytes would
    // start at offset 2.
    const std::size_t offset = length > EVCCID_MAX_LEN ? length - EVCCID_MAX_LEN : 0;
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string id;
    for (std::size_t i = offset; i < length; ++i) {
        id += digits[evId[i] >> 4];
        id += digits[evId[i] & 0xF];
    }
    // Short ids are filled with zeros on the left, at two digits per byte, so the text has the
    // same length for every vehicle. With a limit of 6, an id of 4 bytes gives 8 digits and gets 4
    // zeros; an empty id becomes zeros throughout.
    if (id.size() < 2 * EVCCID_MAX_LEN) id.insert(0, 2 * EVCCID_MAX_LEN - id.size(), '0');
    stPEV.pevID = id;
    msg += "\tsessId:" + std::to_string(sessionId) + "\tpevID:" + stPEV.pevID;
    // Only a vehicle that sends 0 gets a new id; one that resumes a session keeps its own.
    if (sessionId == 0) {
        const std::uint64_t value = newSessionId();
        dll->QRXSetSessionId(instance, value);
        msg += " sessId set to:" + std::to_string(value);
    }
    _ccLogger->info("SessionSetup", msg);
    chrgController.send(ChargeControllerEvent::E_SESSION_SETUP);
    if (_router) _router->send(domain::VehicleIdMsg{.plug = _plugName, .id = stPEV.pevID});
}

// Answers with the externally measured DC voltage, from which the vehicle can tell whether its
// contactors have opened. A failure noted before replaces the response code, as in power delivery.
void Tesmaro::py_venv_IndWeldingDetection(std::uint64_t sessionId, ByteView evStatus) {
    lastStackCallback = "IndWeldingDetection";
    stPEV.pevSessionId = sessionId;
    _storeEVStatus(evStatus);
    _checkForErrors();
    const std::string msg = "EV Error:" + stPEV.pevErrorCode;
    dll->QRXSetEVSEPresentVoltage(instance, sessionId,
                                  chrgController.plugValues().MeasuredDCVoltageExtern);
    if (stCC.setResponseCodeFailed == 1) dll->QRXSetResponseCode(instance, sessionId, "FAILED");
    _ccLogger->info("WeldingDet", msg);
    chrgController.send(ChargeControllerEvent::E_WELDING_DETECTION);
    _setEVSEStatus(sessionId);
}

// Marks the session as stopped before handing the stop to the controller; the next session setup
// clears the mark again.
void Tesmaro::py_venv_IndSessionStop(std::uint64_t) {
    lastStackCallback = "IndSessionStop";
    _checkForErrors();
    _ccLogger->info("SessionStop", "ChargingSession: " + getChargingSession() +
                                       ", EV Error:" + stPEV.pevErrorCode);
    sessionStopped = true;
    chrgController.sessionStopRequest();
}

void Tesmaro::py_venv_IndProtocolFinished(std::uint64_t sessionId) {
    sessionStopped = true;
    _stopAwaitingVehicle();
    _ccLogger->info("ProtFinished", "finished up for session " + std::to_string(sessionId));
    // The application protocol handshake appends to this list, so it has to be empty before the
    // next vehicle's offers arrive.
    stPEV.supportedProtocols.clear();
    lastStackCallback = "IndProtocolFinished";
    // Outside the stack's processing, and never after the host is gone.
    auto alive = alive_;
    loop_->post([this, alive] {
        if (*alive) chrgController.carComProtocolFinished();
    });
    // A renegotiation that never reached a new start of power delivery must not carry over into
    // the next session.
    _inRenegotiation = false;
}

// Leaves sessionStopped untouched, unlike a regular session stop, and passes the error to the
// controller.
void Tesmaro::py_venv_IndV2GSequenceError(std::uint64_t) {
    lastStackCallback = "IndV2GSequenceError";
    _checkForErrors();
    _ccLogger->info("V2GSequenceError", "EV Error:" + stPEV.pevErrorCode);
    chrgController.sequenceError();
}

// Only logs, and does not change lastStackCallback. As the message is always the same, the logger
// drops repeats until its cache is reset.
void Tesmaro::py_venv_IndStatusChange(std::uint64_t) {
    _ccLogger->info("StatusChange", "");
}

void Tesmaro::py_venv_IndChargeParameterDiscoveryAC(std::uint64_t, std::int32_t departureTime,
                                                    double eAmount) {
    lastStackCallback = "IndChargeParameterDiscoveryAC";
    _ccLogger->info("ParamDiscAC", "DepTim:" + std::to_string(departureTime) +
                                       "\tEAmout:" + framework::floatText(eAmount));
}

// Like the status change, this leaves lastStackCallback as it was.
void Tesmaro::py_venv_IndPowerDeliveryAC(std::uint64_t, std::int32_t, std::int32_t, std::int32_t) {
    _ccLogger->info("PowerDelAC", "");
}

void Tesmaro::py_venv_IndLineLock(std::uint64_t, ByteView evStatus, std::int32_t reqLockStatus) {
    lastStackCallback = "IndLineLock";
    // The first status byte is logged; an empty status reads as 0 and looks the same in the log as
    // a real 0.
    const int ready = evStatus.empty() ? 0 : evStatus[0];
    _ccLogger->info("LineLock", "evStat:" + std::to_string(ready) +
                                    "\treqLockStat:" + std::to_string(reqLockStatus));
}

void Tesmaro::py_venv_IndChargingStatus(std::uint64_t) {
    lastStackCallback = "IndChargingStatus";
    _ccLogger->info("ChargingStatus", "");
}

void Tesmaro::py_venv_IndMeteringStatus(std::uint64_t, ByteView evStatus) {
    lastStackCallback = "IndMeteringStatus";
    _ccLogger->info("MeteringStatus",
                    "evStatus:" + std::to_string(evStatus.empty() ? 0 : evStatus[0]));
}

// An id of 0x0102030405060708 is logged as 1. The receipt itself is neither checked nor stored
// here.
void Tesmaro::py_venv_IndMeteringReceipt(std::uint64_t sessionId, std::int32_t, bool) {
    lastStackCallback = "IndMeteringReceipt";
    // The first byte of the request's SessionID: the top byte of the id, read big-endian.
    _ccLogger->info("MeteringReceipt", "MessageSesID:" + std::to_string(sessionId >> 56));
}

}  // namespace vehiclelink
