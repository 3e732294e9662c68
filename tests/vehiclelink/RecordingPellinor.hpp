#pragma once
// A stand-in for the stack's C interface that records what the host does with it: instances
// created and deleted, main-function calls, received bytes and frames, the callbacks each
// instance got (so tests call them through the host's own entry points), and the few setters
// the host uses. Built as a shared library; the test reaches an instance's record through
// recording_state(instance).

#include "vehiclelink/binding/VenvDLL.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace recording {

struct Instance {
    std::string ip, din, iso;
    std::uint8_t mac[6] = {};
    bool deleted = false;
    int mainCalls = 0;
    int lastElapsed = 0;
    std::vector<std::vector<std::uint8_t>> frames;          // receiveEthernet
    std::vector<std::pair<std::string, int32_t>> received;  // receive: bytes, socket type
    bool receiveResult = true;
    std::vector<std::pair<uint16_t, bool>> pollingIntervals;
    std::vector<std::vector<std::uint8_t>> nmks, nids;
    int listenPort = -1;
    int security = -1;
    int callbacksSet = 0;
    // Answers of the getters, and what the setters were given.
    std::string targetNamespace;
    int32_t errorCode = -1;
    std::string errorName;
    std::string chargingSession;
    double evMaxCurrent = 0, evMaxPower = 0, evMaxVoltage = 0;
    std::vector<uint64_t> sessionIdsSet;
    std::vector<std::string> responseCodes;
    std::vector<double> presentVoltages;
    std::vector<std::pair<uint64_t, bool>> stops;
    std::vector<std::string> statusCalls;  // "delay:5", "iso:Valid", "dc:EVSE_Ready", "not:None"
    std::vector<std::pair<bool, bool>> processing;
    int triggered = 0;
    std::vector<bool> chainVerdicts;
    std::vector<std::vector<std::uint8_t>> certificateResponses;  // SendCertificateResMsg
    bool certificateResult = true;
    int delayed = 0;
    std::vector<int32_t> selectedServices, selectedParameterSets;
    // Charge parameters and current demand: answers of the getters, and every value set as
    // "<setter without QRXSetEVSE>=<value>" ("MaxCurrent=125", "Energy=1000,1",
    // "Schedule=1,0,3600,50000", "PresentCurrent=10").
    int32_t fullSoc = -1, bulkSoc = -1;
    int32_t chargingModeInt = 1;
    std::string chargingMode = "DC_extended";
    double remainingFull = -1, remainingBulk = -1;
    std::vector<std::string> values;
    std::vector<std::string> offers;  // "mode:DC_extended", "pay:1,0", "vas:2,1,1", "set:3,4,1", "svc:100", "param:100,1,Port"
#define RECORDING_CALLBACK(name, result, args) vehiclelink::VenvDLL::venv_##name##_t name = nullptr;
    VENV_CALLBACK_TYPES(RECORDING_CALLBACK)
#undef RECORDING_CALLBACK
};

}  // namespace recording

extern "C" recording::Instance* recording_state(void* instance);
extern "C" int recording_instances_created();
