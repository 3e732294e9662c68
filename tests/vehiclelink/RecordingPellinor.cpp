// See RecordingPellinor.hpp. Every export the binding needs exists with its declared type; those
// the host tests look at record, the rest answer their type's zero.
#include "RecordingPellinor.hpp"

#include <cstring>
#include <memory>

using namespace vehiclelink;

namespace {
int created = 0;
// Instances stay until the library goes, so a deleted one can still be looked at.
std::vector<std::unique_ptr<recording::Instance>>& all() {
    static std::vector<std::unique_ptr<recording::Instance>> instances;
    return instances;
}
recording::Instance* state(void* instance) { return static_cast<recording::Instance*>(instance); }
}  // namespace

// Generated defaults, except for the functions written out below.
#define CreateInstance CreateInstance_generated
#define DeleteInstance DeleteInstance_generated
#define receive receive_generated
#define receiveEthernet receiveEthernet_generated
#define mainFunction mainFunction_generated
#define QRXSetLinkStatePollingInterval QRXSetLinkStatePollingInterval_generated
#define QRXSetNmkAndNid QRXSetNmkAndNid_generated
#define QRXSetListenPort QRXSetListenPort_generated
#define QRXSetTransportLayerSecurity QRXSetTransportLayerSecurity_generated
#define RECORDING_DEFAULT(name, result, args) extern "C" result name args { return result(); }
VENV_REQUIRED_FUNCTIONS(RECORDING_DEFAULT)
VENV_OPTIONAL_EXPORTS(RECORDING_DEFAULT)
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
    auto* s = all().emplace_back(std::make_unique<recording::Instance>()).get();
    s->ip = ip ? ip : "";
    s->din = din ? din : "";
    s->iso = iso ? iso : "";
    if (mac) std::memcpy(s->mac, mac, 6);
    ++created;
    return s;
}
// Kept (marked), so tests can look at a deleted instance.
extern "C" void DeleteInstance(void* instance) { state(instance)->deleted = true; }
extern "C" bool receive(void* instance, const char* data, uint32_t length, int32_t type) {
    state(instance)->received.emplace_back(std::string(data, length), type);
    return state(instance)->receiveResult;
}
extern "C" void receiveEthernet(void* instance, uint32_t length, const uint8_t* frame) {
    state(instance)->frames.emplace_back(frame, frame + length);
}
extern "C" void mainFunction(void* instance, uint16_t elapsed) {
    ++state(instance)->mainCalls;
    state(instance)->lastElapsed = elapsed;
}
extern "C" bool QRXSetLinkStatePollingInterval(void* instance, uint16_t interval, bool start) {
    state(instance)->pollingIntervals.emplace_back(interval, start);
    return true;
}
extern "C" bool QRXSetNmkAndNid(void* instance, const uint8_t* nmk, const uint8_t* nid, bool, bool) {
    state(instance)->nmks.emplace_back(nmk, nmk + 16);
    state(instance)->nids.emplace_back(nid, nid + 8);
    return true;
}
extern "C" bool QRXSetListenPort(void* instance, uint16_t port) {
    state(instance)->listenPort = port;
    return true;
}
extern "C" bool QRXSetTransportLayerSecurity(void* instance, uint8_t security) {
    state(instance)->security = security;
    return true;
}

#define RECORDING_SETTER(name, result, args)                                          \
    extern "C" void set_venv_##name(void* instance, VenvDLL::venv_##name##_t callback) { \
        state(instance)->name = callback;                                             \
        ++state(instance)->callbacksSet;                                              \
    }
VENV_CALLBACK_TYPES(RECORDING_SETTER)

extern "C" recording::Instance* recording_state(void* instance) { return state(instance); }
extern "C" int recording_instances_created() { return created; }
