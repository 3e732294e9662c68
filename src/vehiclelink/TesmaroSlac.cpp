// SLAC reports: each step logged, the session flags kept, the charge controller and the modem
// controller told; the modem controller's key hook.
#include "vehiclelink/Tesmaro.hpp"

#include "framework/util/ValueText.hpp"
#include "vehiclelink/CcsChargeController.hpp"
#include "vehiclelink/QCAControl.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"

namespace vehiclelink {

namespace {

// "[1, 2, 3]"
std::string byteList(Tesmaro::ByteView bytes) {
    // Bytes print in decimal, so 255 shows as "255" and not as "ff"; an empty view gives "[]".
    std::string out = "[";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(bytes[i]);
    }
    return out + "]";
}

}  // namespace

// Starts a fresh session state for the vehicle now matching. Clearing sessionStopped lets
// stopSession act again, and the emptied protocol list and zero session id keep the previous
// session's values from being read as this one's.
void Tesmaro::py_venv_IndSlacStarted(ByteView runId, ByteView sourceMacAddress) {
    _ccLogger->info("SlacStarted", "runId:" + byteList(runId) + "\t srcMacAddr" + byteList(sourceMacAddress));
    // Each handler here leaves its own name, without the "py_venv_" prefix, as the last callback
    // seen from the stack.
    lastStackCallback = "IndSlacStarted";
    sessionStopped = false;
    stPEV.supportedProtocols.clear();
    stPEV.pevSessionId = 0;
    // Takes its time from runningTime(), the clock the receive paths in TesmaroTransport.cpp also
    // stamp halvekTime with.
    chrgController.setHalvekTime(runningTime());
    _qcaControl.setSLACStarted();
}

// The charge controller gets its start event here, when attenuation measuring begins, and not
// already in py_venv_IndSlacStarted.
void Tesmaro::py_venv_IndStartAttenCharInd(ByteView, ByteView, std::uint32_t numSounds, std::uint32_t timeout) {
    _ccLogger->info("StartAttenCharInd", "numSounds:" + std::to_string(numSounds) + " timeout:" + std::to_string(timeout));
    lastStackCallback = "IndStartAttenCharInd";
    chrgController.send(ChargeControllerEvent::E_START_SLAC);
}

void Tesmaro::py_venv_IndMSound(ByteView runId, ByteView sourceMacAddress, std::int32_t count) {
    _ccLogger->info("MSound", "runId:" + byteList(runId) + "\tsrcMacAdr:" + byteList(sourceMacAddress) +
                                  "\tcount:" + std::to_string(count));
    lastStackCallback = "IndMSound";
}

void Tesmaro::py_venv_IndAttenProfileInd(ByteView sourceMacAddress, std::uint8_t numGroups) {
    _ccLogger->info("AttenProfileInd",
                    "srcMacAdr:" + byteList(sourceMacAddress) + "\tnumGroups:" + std::to_string(numGroups));
    lastStackCallback = "IndAttenProfileInd";
}

// Logs the mean attenuation over the groups: values 10, 20 and 30 with numGroups 3 sum to 60 and
// log a mean of 20. Nothing but the log and lastStackCallback depends on it.
void Tesmaro::py_venv_IndAttenCharInd(ByteView runId, std::uint32_t mSoundCount, std::uint8_t numGroups,
                                      ByteView avgAttenChar) {
    lastStackCallback = "IndAttenCharInd";
    // numGroups arrives separately from the view, so the smaller of the two bounds the read: 58
    // groups announced with 60 bytes present read 58. The explicit size_t is needed because
    // std::min won't deduce one type from two different ones.
    const ByteView groups = avgAttenChar.first(std::min<std::size_t>(numGroups, avgAttenChar.size()));
    std::string text = "rundId:" + byteList(runId) + "\tmSoundCount:" + std::to_string(mSoundCount) +
                       "\tnumGroups:" + std::to_string(numGroups) + "\tavgAtteChar:" + byteList(groups);
    double sum = 0.0;
    for (const std::uint8_t g : groups) sum += g;
    // Without groups there is no mean, so the text says so instead of printing the result of 0.0 /
    // 0.
    if (numGroups != 0) {
        text += "\tsumAvgAttenChar:" + framework::floatText(sum / numGroups);
    } else {
        text += " zero Division";
    }
    _ccLogger->info("AttenCharInd", text);
}

// A result of 0 is success. The retry logic receives the raw code, while the modem controller
// receives it reduced to a bool.
void Tesmaro::py_venv_IndAttenCharRsp(ByteView runId, ByteView sourceMacAddress, std::uint8_t result) {
    lastStackCallback = "IndAttenCharRsp";
    const std::string text = "runId:" + byteList(runId) + "\tsrcMacAdr:" + byteList(sourceMacAddress) +
                             (result == 0 ? " Success" : " Failed");
    // A retry is closed only if one is running; in a first-time match the controller isn't told of
    // the result here.
    if (chrgController.commRetryOngoing()) chrgController.commRetryFinished(result);
    _qcaControl.setSLACFinished(result == 0);
    _ccLogger->info("AttenCharResp", text);
}

void Tesmaro::py_venv_IndValidateReq(ByteView runId, ByteView sourceMacAddress, std::uint8_t timer, std::uint8_t result) {
    lastStackCallback = "IndValidateReq";
    _ccLogger->info("ValidateReq", "runId:" + byteList(runId) + "\tsrcMacAdr:" + byteList(sourceMacAddress) +
                                       "\ttimer:" + std::to_string(timer) + "\tresult:" + std::to_string(result) + "\t");
}

// Here 0 means success, the reverse of py_venv_IndCMSetKeyCnf below, so the two tests can't be
// shared.
void Tesmaro::py_venv_IndVSSetKeyCnf(std::uint8_t result) {
    lastStackCallback = "IndVSSetKeyCnf";
    _ccLogger->info("VSSetKeyCnf", result == 0 ? "Success" : "Failed");
}

void Tesmaro::py_venv_IndCMSetKeyCnf(std::uint8_t result) {
    lastStackCallback = "IndCMSetKeyCnf";
    // CM_SET_KEY.CNF reads 0x01 as success.
    if (result != 0) {
        _ccLogger->info("CMSetKeyCnf", "Success");
        return;
    }
    // A result of 0 means the modem did not take the key, so the modem controller is asked for a
    // new one.
    _qcaControl.setNewNMK();
    _ccLogger->info("CMSetKeyCnf", "Failed try again");
}

// Picks at most one event from the result and the earlier outcome. A failure first sends
// E_SLAC_FAILED, a success then sends E_SLAC_FINISHED, and a further failure sends nothing and
// logs "None", because bSlacSuccesfull is already set.
void Tesmaro::py_venv_IndSlacFinished(ByteView, bool result) {
    lastStackCallback = "IndSlacFinished";
    std::optional<ChargeControllerEvent> event;
    if (result) {
        stCC.bSlacSuccesfull = true;
        event = ChargeControllerEvent::E_SLAC_FINISHED;
    } else {
        if (!stCC.bSlacSuccesfull) event = ChargeControllerEvent::E_SLAC_FAILED;
        stCC.bSlacFailed = true;
    }
    // Sent after the stCC flags are written, so a controller that reads them while handling the
    // event finds the new values.
    if (event) chrgController.send(*event);
    _ccLogger->info("SlacFinished", "SLAC: " + framework::boolText(result) +
                                        ", EVENT: " + (event ? std::string(eventName(*event)) : std::string("None")));
}

void Tesmaro::_setNmkAndNid(const std::array<std::uint8_t, 16>& nmk, const std::array<std::uint8_t, 7>& nid) {
    // Cleared before the key is handed over, so an indication raised during the call isn't wiped
    // out afterwards.
    CMSetKeyIndReceived = false;
    // The NID has 7 bytes but is passed through a bare pointer with no length; the eighth byte is
    // a zero pad.
    std::array<std::uint8_t, 8> nid8{};
    std::copy(nid.begin(), nid.end(), nid8.begin());
    // With no stack instance the call is skipped by the short circuit, and the log line reports a
    // false result.
    const bool result = instance && dll->QRXSetNmkAndNid(instance, nmk.data(), nid8.data(), false, true);
    static constexpr char digits[] = "0123456789abcdef";
    std::string nidHex;
    // Two hex digits per byte, high half first: 0xb0 becomes "b0". The text covers the 7 NID bytes
    // without the pad, and the NMK is left out of the log.
    for (const std::uint8_t b : nid) {
        nidHex += digits[b >> 4];
        nidHex += digits[b & 0xF];
    }
    _ccLogger->info("setNMK", "new NMK set, NID: " + nidHex + ", result: " + framework::boolText(result));
}

}  // namespace vehiclelink
