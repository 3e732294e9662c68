#pragma once
// An IO controller board on the CAN bus: named digital outputs (AC relays, enable signals) and
// inputs (relay feedback), by the board's signal map. Our own small protocol, two frames per
// board, standard ids:
//   - to the board:   OUTPUT_BASE_ID + controllerCanId, 2 bytes, one bit per output, repeated
//                     every OUTPUT_PERIOD by the channel (every output off from construction);
//   - from the board: INPUT_BASE_ID + controllerCanId, 2 bytes, one bit per input; supervised:
//                     with no frame for INPUT_TIMEOUT every input reads false.
//
//   PelkCanIO io(can, 1, buildPelkCanIOSignalMap(1));
//   io.setOutput("AC_RELAY_1", true);
//   bool closed = io.input("AC_RELAY_FEEDBACK_1");

#include "hal/can/SocketCan.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace domain {

struct PelkCanIOSignal {
    enum class Direction { Output, Input };
    std::string name;
    Direction direction = Direction::Output;
    unsigned bit = 0;  // 0..15
};
using PelkCanIOSignalMap = std::vector<PelkCanIOSignal>;

class PelkCanIO {
public:
    static constexpr std::uint32_t OUTPUT_BASE_ID = 0x640;
    static constexpr std::uint32_t INPUT_BASE_ID = 0x6C0;
    static constexpr int MAX_CONTROLLER_CAN_ID = 0x3F;
    static constexpr double OUTPUT_PERIOD = 0.1;  // s
    static constexpr double INPUT_TIMEOUT = 1.0;  // s

    // Throws std::invalid_argument for a controller id outside 0..63, a bit outside 0..15 or a
    // name used twice.
    PelkCanIO(hal::SocketCan& can, int controllerCanId, PelkCanIOSignalMap signals);
    ~PelkCanIO();
    PelkCanIO(const PelkCanIO&) = delete;
    PelkCanIO& operator=(const PelkCanIO&) = delete;

    int controllerCanId() const { return controllerCanId_; }
    const PelkCanIOSignalMap& signals() const { return signals_; }
    // Throw std::out_of_range for a name that is no output (input) of the map.
    void setOutput(std::string_view name, bool on);
    bool output(std::string_view name) const;
    bool input(std::string_view name) const;
    // True while the board's input frames arrive.
    bool boardPresent() const { return present_; }
    // Called on the loop after the inputs changed (also when the board falls silent).
    void addInputListener(std::function<void()> listener);

    // ---- plug boards (buildPelkPlugIOSignalMap); on a board without the signal these do nothing
    // The auxiliary output (a lamp, a fan or a contactor of the cabinet).
    void setAuxOutput(bool on);
    bool auxOutput() const;
    // Sends one frame with RCD_RESET set on top of the present outputs: the board resets its
    // residual-current devices on that edge. False when the board has no such output.
    bool resetRCD();
    // What the board's first digital input means ("RemoteSwitch", "DoorSwitch", ...; "" none).
    void setInputFunction(std::string function) { inputFunction_ = std::move(function); }
    const std::string& inputFunction() const { return inputFunction_; }
    // Called on the loop with the button's number when input "BUTTON_<n>" goes from released to
    // pressed.
    void addButtonListener(std::function<void(int button)> listener);

private:
    const PelkCanIOSignal& find(std::string_view name, PelkCanIOSignal::Direction direction) const;
    void sendOutputs();

    hal::SocketCan& can_;
    int controllerCanId_;
    PelkCanIOSignalMap signals_;
    std::uint16_t outputs_ = 0;
    std::uint16_t inputs_ = 0;
    bool present_ = false;
    hal::CanListenerId listener_ = 0;
    std::vector<std::function<void()>> inputListeners_;
    std::vector<std::function<void(int)>> buttonListeners_;
    std::string inputFunction_;
};

// The signal map of one board: for each of its `slots` power units k (1-based) the outputs
// "AC_RELAY_<k>" (bit 2k-2) and "ENABLE_<k>" (bit 2k-1) and the input "AC_RELAY_FEEDBACK_<k>"
// (bit k-1). Throws std::invalid_argument for a controller id outside 0..63 or slots outside 1..8.
PelkCanIOSignalMap buildPelkCanIOSignalMap(int controllerCanId, int slots = 4);

// What an auxiliary relay output drives: output 1 of a power cabinet's IO board (DC_RELAY,
// SERIES_MODE_SWITCH), or output 2 of the main board (STATUS_CHARGING: on while a plug transfers
// energy; STATUS_ERROR: on while a plug is in an error state).
enum class AuxRelayFunction { NONE, DC_RELAY, SERIES_MODE_SWITCH, STATUS_CHARGING, STATUS_ERROR };
// The configured text of a main board output ("StatusCharging", "StatusError"); NONE for any other.
AuxRelayFunction auxRelayFunctionOf(std::string_view configured);
inline constexpr std::string_view AUX_RELAY_STATUS_CHARGING = "StatusCharging";
inline constexpr std::string_view AUX_RELAY_STATUS_ERROR = "StatusError";
// A power cabinet's IO board: the unit signals of buildPelkCanIOSignalMap(controllerCanId) (so
// the power stack drives its units on it), output "RCD_RESET" (bit 13) and output 1 (bit 12):
// "AUX_OUTPUT" for DC_RELAY (setAuxOutput switches the merge relay), "SERIES_MODE_SWITCH" for
// SERIES_MODE_SWITCH, none for NONE.
inline constexpr unsigned CABINET_OUTPUT_1_BIT = 12;
inline constexpr unsigned CABINET_RCD_RESET_BIT = 13;
PelkCanIOSignalMap buildPelkCabinetIOSignalMap(int controllerCanId, AuxRelayFunction output1);

// The open IO boards of a process by controller CAN id.
using PelkCanIOMap = std::map<int, std::shared_ptr<PelkCanIO>>;
// The signal map of a plug's board (and the main board's plug): the unit signals of
// buildPelkCanIOSignalMap(controllerCanId) (a plug's board may control power units as well),
// outputs "AUX_OUTPUT" (bit 12), "RCD_RESET" (bit 13) and "OUTPUT_2" (bit 14, the main board's
// state relay); inputs "INPUT_1" (bit 8) and "BUTTON_0" .. "BUTTON_4" (bits 9..13). Every IO
// board keeps its unit signals in the low bits and output 1 and the RCD reset at bits 12 and 13.
inline constexpr unsigned PLUG_OUTPUT_2_BIT = 14;
inline constexpr unsigned PLUG_INPUT_1_BIT = 8;
PelkCanIOSignalMap buildPelkPlugIOSignalMap(int controllerCanId);

}  // namespace domain
