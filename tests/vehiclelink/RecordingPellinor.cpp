// See RecordingPellinor.hpp. Every export the binding needs exists with its declared type; those
// the host tests look at record, the rest answer their type's zero.
#include "RecordingPellinor.hpp"

#include <cstdio>
#include <cstring>
#include <memory>

using namespace vehiclelink;

namespace {
// Goes up with each CreateInstance and is not lowered by DeleteInstance.
int created = 0;
// Instances stay until the library goes, so a deleted one can still be looked at.
std::vector<std::unique_ptr<recording::Instance>>& all() {
    // Holds pointers rather than the instances themselves: the vector may move its elements when
    // it grows, but the handles given out must keep their address.
    static std::vector<std::unique_ptr<recording::Instance>> instances;
    return instances;
}
// The handle is the record's own address, so it must come from CreateInstance below. It is not
// checked for null.
recording::Instance* state(void* instance) { return static_cast<recording::Instance*>(instance); }
}  // namespace

// Generated defaults, except for the functions written out below.
#define CreateInstance CreateInstance_generated
// While these names are defined, a table row such as receive expands to receive_generated, so the
// default gets another symbol and the real name is free for the handwritten function. A new
// handwritten export needs three things: a line here, an #undef after the tables have been
// expanded, and its definition. Without the line here, the default and the handwritten function
// would clash.
#define DeleteInstance DeleteInstance_generated
#define receive receive_generated
// Needs its own line: the preprocessor replaces whole names, so the define for receive does not
// touch this one.
#define receiveEthernet receiveEthernet_generated
#define mainFunction mainFunction_generated
#define QRXSetLinkStatePollingInterval QRXSetLinkStatePollingInterval_generated
#define QRXSetNmkAndNid QRXSetNmkAndNid_generated
#define QRXSetListenPort QRXSetListenPort_generated
#define QRXSetTransportLayerSecurity QRXSetTransportLayerSecurity_generated
#define QRXGetTargetNamespace QRXGetTargetNamespace_generated
#define QRXSetSessionId QRXSetSessionId_generated
#define QRXGetEVErrorCode QRXGetEVErrorCode_generated
#define QRXGetChargingSession QRXGetChargingSession_generated
#define QRXSetEVSEPresentVoltage QRXSetEVSEPresentVoltage_generated
#define QRXSetResponseCode QRXSetResponseCode_generated
#define QRXStopSession QRXStopSession_generated
#define QRXSetNotificationMaxDelay QRXSetNotificationMaxDelay_generated
#define QRXSetIsolationStatus QRXSetIsolationStatus_generated
#define QRXSetDCStatusCode QRXSetDCStatusCode_generated
#define QRXSetEVSENotification QRXSetEVSENotification_generated
#define QRXSetEVSEProcessing QRXSetEVSEProcessing_generated
#define triggerDelayedMessage triggerDelayedMessage_generated
#define QRXGetEVMaxCurrent QRXGetEVMaxCurrent_generated
#define QRXGetEVMaxPower QRXGetEVMaxPower_generated
#define QRXGetEVMaxVoltage QRXGetEVMaxVoltage_generated
#define QRXCertificateChainValidationResult QRXCertificateChainValidationResult_generated
#define delayNextMessage delayNextMessage_generated
#define QRXGetServicePaymentSelectionReqServiceID QRXGetServicePaymentSelectionReqServiceID_generated
#define QRXGetServicePaymentSelectionReqParameterSetID QRXGetServicePaymentSelectionReqParameterSetID_generated
#define QRXSetChargingMode QRXSetChargingMode_generated
#define QRXSetSupportedPaymentOptions QRXSetSupportedPaymentOptions_generated
#define QRXEnablePredefinedVAS QRXEnablePredefinedVAS_generated
#define QRXEnablePredefinedParamSet QRXEnablePredefinedParamSet_generated
#define QRXSetServiceListService QRXSetServiceListService_generated
#define QRXSetServiceListParameterSet QRXSetServiceListParameterSet_generated
#define QRXSetServiceListParameterSetParameter QRXSetServiceListParameterSetParameter_generated
#define QRXGetFullSOC QRXGetFullSOC_generated
#define QRXGetBulkSOC QRXGetBulkSOC_generated
#define QRXGetChargingMode QRXGetChargingMode_generated
#define QRXGetRemainingTimeToFullSOC QRXGetRemainingTimeToFullSOC_generated
#define QRXGetRemainingTimeToBulkSOC QRXGetRemainingTimeToBulkSOC_generated
// The value setters from here on are renamed too, although most of them are produced by
// RECORDING_VALUE further down.
#define QRXSetEVSEMaxCurrent QRXSetEVSEMaxCurrent_generated
#define QRXSetEVSEMaxPower QRXSetEVSEMaxPower_generated
#define QRXSetEVSEMaxVoltage QRXSetEVSEMaxVoltage_generated
#define QRXSetEVSEMinVoltage QRXSetEVSEMinVoltage_generated
#define QRXSetEVSEMinCurrent QRXSetEVSEMinCurrent_generated
#define QRXSetEVSEPeakCurrentRipple QRXSetEVSEPeakCurrentRipple_generated
#define QRXSetEVSEPresentCurrent QRXSetEVSEPresentCurrent_generated
#define QRXSetEVSEEnergyToBeDelivered QRXSetEVSEEnergyToBeDelivered_generated
#define QRXAddPMaxSchedule QRXAddPMaxSchedule_generated
#define SendCertificateResMsg SendCertificateResMsg_generated
// result() is the type's zero value: false, 0, 0.0 or a null pointer, and for void the expression
// is allowed in a return. It needs a type written as a single name, since void*() is not valid
// C++; a pointer result must go through a typedef. args already brings its parentheses.
#define RECORDING_DEFAULT(name, result, args) extern "C" result name args { return result(); }
// Must stand between the defines and the #undef lines. Before the defines, the defaults would take
// the real names; after the #undef lines they would as well.
VENV_REQUIRED_FUNCTIONS(RECORDING_DEFAULT)
VENV_OPTIONAL_EXPORTS(RECORDING_DEFAULT)
#undef QRXGetFullSOC
#undef QRXGetBulkSOC
#undef QRXGetChargingMode
#undef QRXGetRemainingTimeToFullSOC
#undef QRXGetRemainingTimeToBulkSOC
#undef QRXSetEVSEMaxCurrent
#undef QRXSetEVSEMaxPower
#undef QRXSetEVSEMaxVoltage
#undef QRXSetEVSEMinVoltage
#undef QRXSetEVSEMinCurrent
#undef QRXSetEVSEPeakCurrentRipple
#undef QRXSetEVSEPresentCurrent
#undef QRXSetEVSEEnergyToBeDelivered
#undef QRXAddPMaxSchedule
#undef QRXGetTargetNamespace
#undef QRXSetSessionId
#undef QRXGetEVErrorCode
#undef QRXGetChargingSession
#undef QRXSetEVSEPresentVoltage
#undef QRXSetResponseCode
#undef QRXStopSession
#undef QRXSetNotificationMaxDelay
#undef QRXSetIsolationStatus
#undef QRXSetDCStatusCode
#undef QRXSetEVSENotification
#undef QRXSetEVSEProcessing
#undef triggerDelayedMessage
#undef QRXGetEVMaxCurrent
#undef QRXGetEVMaxPower
#undef QRXGetEVMaxVoltage
#undef QRXCertificateChainValidationResult
#undef delayNextMessage
#undef QRXGetServicePaymentSelectionReqServiceID
#undef QRXGetServicePaymentSelectionReqParameterSetID
#undef QRXSetChargingMode
#undef QRXSetSupportedPaymentOptions
#undef QRXEnablePredefinedVAS
#undef QRXEnablePredefinedParamSet
#undef QRXSetServiceListService
#undef QRXSetServiceListParameterSet
#undef QRXSetServiceListParameterSetParameter
#undef SendCertificateResMsg
#undef CreateInstance
#undef DeleteInstance
#undef receive
#undef receiveEthernet
#undef mainFunction
#undef QRXSetLinkStatePollingInterval
#undef QRXSetNmkAndNid
#undef QRXSetListenPort
#undef QRXSetTransportLayerSecurity

extern "C" void* CreateInstance(const char* ip, uint32_t, const uint8_t* mac, const char* din, const char* iso) {
    // A null text is stored as an empty string, because a std::string must not be built from null.
    // The number after the address is not recorded.
    auto* s = all().emplace_back(std::make_unique<recording::Instance>()).get();
    s->ip = ip ? ip : "";
    s->din = din ? din : "";
    s->iso = iso ? iso : "";
    // Six bytes are read; with a null pointer the record keeps its initial address.
    if (mac) std::memcpy(s->mac, mac, 6);
    ++created;
    return s;
}
// Kept (marked), so tests can look at a deleted instance.
extern "C" void DeleteInstance(void* instance) { state(instance)->deleted = true; }
// Nothing is parsed and no callback fires; a test that wants an indication calls the stored
// callback itself. The explicit length keeps zero bytes inside the message. The answer is whatever
// the test put into receiveResult.
extern "C" bool receive(void* instance, const char* data, uint32_t length, int32_t type) {
    state(instance)->received.emplace_back(std::string(data, length), type);
    return state(instance)->receiveResult;
}
extern "C" void receiveEthernet(void* instance, uint32_t length, const uint8_t* frame) {
    // Copied, since the frame belongs to the caller and is looked at later.
    state(instance)->frames.emplace_back(frame, frame + length);
}
extern "C" void mainFunction(void* instance, uint16_t elapsed) {
    // Each call is counted, but only the latest elapsed time is kept.
    ++state(instance)->mainCalls;
    state(instance)->lastElapsed = elapsed;
}
extern "C" bool QRXSetLinkStatePollingInterval(void* instance, uint16_t interval, bool start) {
    // The whole series is kept, so a test can see polling switched on and later off.
    state(instance)->pollingIntervals.emplace_back(interval, start);
    return true;
}
extern "C" bool QRXSetNmkAndNid(void* instance, const uint8_t* nmk, const uint8_t* nid, bool, bool) {
    // Reads 16 bytes of key and 8 of network id, so the caller's buffers must be at least that
    // long. The two lists grow together: the same index gives a matching pair.
    state(instance)->nmks.emplace_back(nmk, nmk + 16);
    state(instance)->nids.emplace_back(nid, nid + 8);
    return true;
}
extern "C" bool QRXSetListenPort(void* instance, uint16_t port) {
    // Only the last value is kept, as with the transport security below.
    state(instance)->listenPort = port;
    return true;
}
extern "C" bool QRXSetTransportLayerSecurity(void* instance, uint8_t security) {
    state(instance)->security = security;
    return true;
}

// The caller's buffer must hold the name and its terminator: "urn:iso:15118:2:2013:MsgDef" takes
// 28 bytes.
extern "C" void QRXGetTargetNamespace(void* instance, char* text) {
    std::strcpy(text, state(instance)->targetNamespace.c_str());
}
extern "C" bool QRXSetSessionId(void* instance, uint64_t id) {
    state(instance)->sessionIdsSet.push_back(id);
    return true;
}
// -1 stands for no error and leaves text untouched, so a caller must look at the result before
// reading the name.
extern "C" int32_t QRXGetEVErrorCode(void* instance, char* text) {
    if (state(instance)->errorCode != -1) std::strcpy(text, state(instance)->errorName.c_str());
    return state(instance)->errorCode;
}
// An empty session name gives -1, but unlike the error code getter this one writes to text in
// either case: an empty string.
extern "C" int32_t QRXGetChargingSession(void* instance, char* text) {
    std::strcpy(text, state(instance)->chargingSession.c_str());
    return state(instance)->chargingSession.empty() ? -1 : 0;
}
// Kept as numbers in a list of their own, apart from the labelled texts in values. The session id
// is ignored, as in most setters here.
extern "C" bool QRXSetEVSEPresentVoltage(void* instance, uint64_t, double v) {
    state(instance)->presentVoltages.push_back(v);
    return true;
}
extern "C" bool QRXSetResponseCode(void* instance, uint64_t, const char* code) {
    // Copied into a string, so the caller's text need not live on. code must not be null.
    state(instance)->responseCodes.emplace_back(code);
    return true;
}
// Here the session id is recorded along with the flag, so a test can tell which session was
// stopped and whether SLAC was to be reset.
extern "C" bool QRXStopSession(void* instance, uint64_t id, bool resetSlac) {
    state(instance)->stops.emplace_back(id, resetSlac);
    return true;
}
// This and the next three setters share statusCalls, each with its own prefix, so the order
// between them can be checked as well. A delay of 5 gives "delay:5".
extern "C" bool QRXSetNotificationMaxDelay(void* instance, uint64_t, int32_t delay) {
    state(instance)->statusCalls.push_back("delay:" + std::to_string(delay));
    return true;
}
extern "C" bool QRXSetIsolationStatus(void* instance, uint64_t, const char* t) {
    state(instance)->statusCalls.push_back(std::string("iso:") + t);
    return true;
}
extern "C" bool QRXSetDCStatusCode(void* instance, uint64_t, const char* t) {
    state(instance)->statusCalls.push_back(std::string("dc:") + t);
    return true;
}
extern "C" bool QRXSetEVSENotification(void* instance, uint64_t, const char* t) {
    state(instance)->statusCalls.push_back(std::string("not:") + t);
    return true;
}
extern "C" bool QRXSetEVSEProcessing(void* instance, uint64_t, bool processing, bool waiting) {
    // Both flags are stored as one pair, so they can be compared as they were set together.
    state(instance)->processing.emplace_back(processing, waiting);
    return true;
}
extern "C" void QRXCertificateChainValidationResult(void* instance, bool valid) {
    // One entry per verdict, in order, so a second verdict for the same chain would show.
    state(instance)->chainVerdicts.push_back(valid);
}
// Only counts; no message is held back. triggerDelayedMessage has a counter of its own, so a test
// can compare the two.
extern "C" void delayNextMessage(void* instance) { ++state(instance)->delayed; }
// Null data is refused and leaves no record. Otherwise the bytes are kept even when
// certificateResult makes the call answer false, so a test can inspect a response that was turned
// down.
extern "C" bool SendCertificateResMsg(void* instance, const uint8_t* data, uint16_t length) {
    if (!data) return false;
    state(instance)->certificateResponses.emplace_back(data, data + length);
    return state(instance)->certificateResult;
}
// Answers by index, with -1 outside the list, so a caller can count up from 0 until -1. With
// selectedServices {1, 2}, index 1 gives 2, and index 2 gives -1.
extern "C" int32_t QRXGetServicePaymentSelectionReqServiceID(void* instance, int32_t i) {
    const auto& v = state(instance)->selectedServices;
    return i >= 0 && static_cast<size_t>(i) < v.size() ? v[static_cast<size_t>(i)] : -1;
}
// Runs parallel to the service ids: the same index belongs to the same selection. If this list is
// shorter, the remaining selections answer -1.
extern "C" int32_t QRXGetServicePaymentSelectionReqParameterSetID(void* instance, int32_t i) {
    const auto& v = state(instance)->selectedParameterSets;
    return i >= 0 && static_cast<size_t>(i) < v.size() ? v[static_cast<size_t>(i)] : -1;
}
// The seven functions from here to the parameter setter all write to offers, so one list shows
// what was offered and in which order. mode must not be null.
extern "C" bool QRXSetChargingMode(void* instance, uint64_t, const char* mode) {
    state(instance)->offers.push_back(std::string("mode:") + mode);
    return true;
}
extern "C" bool QRXSetSupportedPaymentOptions(void* instance, uint64_t, bool external, bool contract) {
    // std::to_string turns the flags into 1 and 0: external payment without contract reads
    // "pay:1,0".
    state(instance)->offers.push_back("pay:" + std::to_string(external) + "," + std::to_string(contract));
    return true;
}
extern "C" bool QRXEnablePredefinedVAS(void* instance, bool offered, bool free, uint8_t id) {
    // The id is written first although it is the last argument: offered true, free false, id 2
    // reads "vas:2,1,0". to_string prints the uint8_t as a number, where a stream would print a
    // character.
    state(instance)->offers.push_back("vas:" + std::to_string(id) + "," + std::to_string(offered) + "," + std::to_string(free));
    return true;
}
extern "C" bool QRXEnablePredefinedParamSet(void* instance, bool enabled, uint8_t id, uint8_t set) {
    // The flag moves to the end: enabled true, id 2, set 1 reads "set:2,1,1".
    state(instance)->offers.push_back("set:" + std::to_string(id) + "," + std::to_string(set) + "," + std::to_string(enabled));
    return true;
}
extern "C" bool QRXSetServiceListService(void* instance, uint16_t id, bool, bool, const char*, const char*) {
    // Only the id is recorded; the flags and both texts are dropped.
    state(instance)->offers.push_back("svc:" + std::to_string(id));
    return true;
}
extern "C" bool QRXSetServiceListParameterSet(void* instance, uint16_t id, uint16_t set, bool) {
    state(instance)->offers.push_back("pset:" + std::to_string(id) + "," + std::to_string(set));
    return true;
}
extern "C" bool QRXSetServiceListParameterSetParameter(void* instance, uint16_t id, uint16_t set, const char* name, bool,
                                                       const char*, double, const char*) {
    // Service id, set id and parameter name are recorded, but not the value or its unit, so a
    // wrong value would not show here. name must not be null.
    state(instance)->offers.push_back("param:" + std::to_string(id) + "," + std::to_string(set) + "," + name);
    return true;
}
extern "C" void triggerDelayedMessage(void* instance) { ++state(instance)->triggered; }
// The assignment is also the returned value, so out and the result agree. out must not be null.
// The two getters below work alike.
extern "C" double QRXGetEVMaxCurrent(void* instance, double* out) { return *out = state(instance)->evMaxCurrent; }
extern "C" double QRXGetEVMaxPower(void* instance, double* out) { return *out = state(instance)->evMaxPower; }
extern "C" double QRXGetEVMaxVoltage(void* instance, double* out) { return *out = state(instance)->evMaxVoltage; }

extern "C" int32_t QRXGetFullSOC(void* instance) { return state(instance)->fullSoc; }
extern "C" int32_t QRXGetBulkSOC(void* instance) { return state(instance)->bulkSoc; }
// The name and the number come from separate fields, so a test that sets one must also set the
// other to keep them consistent.
extern "C" int32_t QRXGetChargingMode(void* instance, char* text) {
    std::strcpy(text, state(instance)->chargingMode.c_str());
    return state(instance)->chargingModeInt;
}
extern "C" double QRXGetRemainingTimeToFullSOC(void* instance, double* out) { return *out = state(instance)->remainingFull; }
extern "C" double QRXGetRemainingTimeToBulkSOC(void* instance, double* out) { return *out = state(instance)->remainingBulk; }
namespace {
// %g keeps six significant digits and drops trailing zeros: 400.0 becomes "400", 0.5 stays "0.5",
// and 1234567 becomes "1.23457e+06". Expected texts in tests must be written that way. The longest
// result fits easily into 32 bytes.
std::string number(double v) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%g", v);
    return buffer;
}
}  // namespace
// label must be a string literal, because it is joined with "=" at compile time. fn is the real
// export name, so its #undef has to come first.
#define RECORDING_VALUE(fn, label)                                       \
    extern "C" bool fn(void* instance, uint64_t, double v) {             \
        state(instance)->values.push_back(std::string(label "=") + number(v)); \
        return true;                                                     \
    }
// A call with 125 adds "MaxCurrent=125". All the generated setters append to the same list,
// together with the energy and schedule below, so the order of the calls is kept.
RECORDING_VALUE(QRXSetEVSEMaxCurrent, "MaxCurrent")
RECORDING_VALUE(QRXSetEVSEMaxPower, "MaxPower")
RECORDING_VALUE(QRXSetEVSEMaxVoltage, "MaxVoltage")
RECORDING_VALUE(QRXSetEVSEMinVoltage, "MinVoltage")
RECORDING_VALUE(QRXSetEVSEMinCurrent, "MinCurrent")
RECORDING_VALUE(QRXSetEVSEPeakCurrentRipple, "PeakCurrentRipple")
RECORDING_VALUE(QRXSetEVSEPresentCurrent, "PresentCurrent")
#undef RECORDING_VALUE
extern "C" bool QRXSetEVSEEnergyToBeDelivered(void* instance, uint64_t, double v, bool present) {
    // The flag says whether the value is present: 50000 with true reads "Energy=50000,1".
    state(instance)->values.push_back("Energy=" + number(v) + "," + std::to_string(present));
    return true;
}
extern "C" bool QRXAddPMaxSchedule(void* instance, uint64_t, uint8_t tuple, uint32_t start, int32_t duration, double pMax) {
    // Tuple, start, duration and power in that order: tuple 1 from 0 for 86400 at 50000 reads
    // "Schedule=1,0,86400,50000".
    state(instance)->values.push_back("Schedule=" + std::to_string(tuple) + "," + std::to_string(start) + "," +
                                      std::to_string(duration) + "," + number(pMax));
    return true;
}

// The name is used three ways: pasted into the setter's symbol, pasted into the callback's type,
// and plain as the field of the record. Each callback in the table therefore needs a field of the
// same name in recording::Instance. Setting one again replaces the pointer and still raises
// callbacksSet, which counts calls, not distinct callbacks.
#define RECORDING_SETTER(name, result, args)                                          \
    extern "C" void set_venv_##name(void* instance, VenvDLL::venv_##name##_t callback) { \
        state(instance)->name = callback;                                             \
        ++state(instance)->callbacksSet;                                              \
    }
// Uses the table that also carries the signatures, so each setter takes its callback with the
// declared type.
VENV_CALLBACK_TYPES(RECORDING_SETTER)

extern "C" recording::Instance* recording_state(void* instance) { return state(instance); }
// Counts over the life of the loaded library, deleted instances included, so a test interested in
// its own instances takes the difference between two readings.
extern "C" int recording_instances_created() { return created; }
