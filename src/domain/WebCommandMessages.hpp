#pragma once
// Router records the service web interface sends as test stimuli and maintenance requests: an
// ambient light reading, profiler control, a control-pilot state of a plug and the removal of a
// display's custom images. Their receivers live in the processes that own the hardware.

#include "framework/messaging/Record.hpp"

#include <optional>
#include <string>
#include <vector>

namespace domain {

// Readings of the two channels of the ambient light sensor.
struct AmbientLightSensorMessage {
    int channel0 = 0;
    int channel1 = 0;
};
FW_RECORD(AmbientLightSensorMessage, (), (channel0, channel1));

struct ProfilerActions {
    static inline const std::string START = "START";
    static inline const std::string STOP = "STOP";
};

// Starts or stops the profiler of the named processes.
struct YappiProfilingMsg {
    std::string action = ProfilerActions::STOP;
    std::vector<std::string> processList = {};
    std::string recordingName = {};
};
FW_RECORD(YappiProfilingMsg, (), (action, processList, recordingName));

// Control-pilot states (IEC 61851).
enum class CPStates { STATE_A, STATE_B, STATE_C, STATE_D, STATE_E, STATE_F };
BOOST_DESCRIBE_ENUM(CPStates, STATE_A, STATE_B, STATE_C, STATE_D, STATE_E, STATE_F)

// Whether a control-pilot state says a vehicle is connected (B, C, D) or not (A); none for the
// error states (E, F), which say neither.
inline std::optional<bool> vehicleConnectedAt(CPStates state) {
    if (state == CPStates::STATE_A) return false;
    if (state == CPStates::STATE_B || state == CPStates::STATE_C || state == CPStates::STATE_D)
        return true;
    return std::nullopt;
}

// Sets the control-pilot state a (simulated) plug sees.
struct CpStateMessage {
    CPStates cpState = CPStates::STATE_A;
    std::string plugName = {};
};
FW_RECORD(CpStateMessage, (), (cpState, plugName));

// Removes the display's custom brand images and/or its promotion images.
struct ClearCustomImages {
    bool clearWhiteLabelImages = false;
    bool clearPromotionImages = false;
};
FW_RECORD(ClearCustomImages, (), (clearWhiteLabelImages, clearPromotionImages));

// Check types of the control hub's SystemCheckMsg.
struct SystemCheckType {
    static inline const std::string VELKAR_VOLTAGE_CHECK = "VELKAR_VOLTAGE_CHECK";
};

}  // namespace domain
