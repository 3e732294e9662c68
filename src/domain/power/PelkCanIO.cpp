/*
 * Mirrors the 16 outputs and 16 inputs of an IO board on CAN and lets callers address them by
 * signal name. setOutput() changes one bit of the output word, and sendOutputs() hands the whole
 * word to the periodic sender; in the other direction a filtered listener unpacks each input frame
 * into the word that input() reads, then calls the registered listeners. The signal map passed at
 * construction ties names to bits, and the build functions at the end make such maps for the
 * different boards.
 */
#include "domain/power/PelkCanIO.hpp"

#include <stdexcept>
#include <utility>

namespace domain {

// Checks everything before touching the channel, because the destructor that would undo a
// registration does not run when a constructor throws.
PelkCanIO::PelkCanIO(hal::SocketCan& can, int controllerCanId, PelkCanIOSignalMap signals)
    : can_(can), controllerCanId_(controllerCanId), signals_(std::move(signals)) {
    if (controllerCanId < 0 || controllerCanId > MAX_CONTROLLER_CAN_ID)
        throw std::invalid_argument("IO board controller CAN id " + std::to_string(controllerCanId) +
                                    " outside 0..63");
    // Names must be unique across both directions, so an input and an output cannot share one, and
    // a lookup has a single possible match.
    for (std::size_t i = 0; i < signals_.size(); ++i) {
        if (signals_[i].bit > 15) throw std::invalid_argument("IO signal " + signals_[i].name + ": bit outside 0..15");
        for (std::size_t j = 0; j < i; ++j)
            if (signals_[j].name == signals_[i].name)
                throw std::invalid_argument("IO signal " + signals_[i].name + " named twice");
    }
    // The board gets its output frames from the start, before the first setOutput().
    sendOutputs();
    const hal::CANFrameData filter{.canId = INPUT_BASE_ID + static_cast<std::uint32_t>(controllerCanId_)};
    listener_ = can_.addFilteredListener(
        filter, {.callback =
                     [this](const hal::CANFrameData& frame) {
                         // The old state is needed twice: to see whether anything changed and to
                         // find the inputs that just went on.
                         const auto before = inputs_;
                         const bool wasPresent = present_;
                         // The low byte comes first: the bytes 0x34, 0x12 give 0x1234. A byte
                         // missing from a short frame counts as 0.
                         inputs_ = static_cast<std::uint16_t>(
                             (frame.data.size() > 0 ? frame.data[0] : 0) |
                             ((frame.data.size() > 1 ? frame.data[1] : 0) << 8));
                         present_ = true;
                         // The first frame after a silence is told even with all inputs at 0,
                         // since the board's presence itself has changed.
                         if (before != inputs_ || !wasPresent)
                             for (const auto& l : inputListeners_) l();
                         if (!buttonListeners_.empty()) {
                             // Keeps only bits that went from 0 to 1: 0x0040 before and 0x00C0 now
                             // leave 0x0080. A held button is thus not told again with every
                             // frame, and a release not at all.
                             const auto pressed = static_cast<std::uint16_t>(inputs_ & ~before);
                             for (const auto& s : signals_) {
                                 if (s.direction != PelkCanIOSignal::Direction::Input ||
                                     s.name.rfind("BUTTON_", 0) != 0 || !((pressed >> s.bit) & 1u))
                                     continue;
                                 // The button number is the text after the seven characters of the
                                 // prefix, so BUTTON_3 calls the listeners with 3; a name with
                                 // this prefix must end in a number.
                                 const int button = std::stoi(s.name.substr(7));
                                 for (const auto& l : buttonListeners_) l(button);
                             }
                         }
                     },
                 .timeout = INPUT_TIMEOUT,
                 .timeoutCallback =
                     [this](std::uint32_t) {
                         // A silent board must not leave old inputs standing: all read as off, a
                         // relay feedback included, until the next frame. Button listeners are not
                         // called here, as nothing was pressed.
                         present_ = false;
                         inputs_ = 0;
                         for (const auto& l : inputListeners_) l();
                     }});
}

// Both registrations must end with the object, as the listener's callbacks hold a bare this. No
// exception may leave a destructor.
PelkCanIO::~PelkCanIO() {
    try {
        can_.removeListener(listener_);
        can_.stopPeriodicSend(OUTPUT_BASE_ID + static_cast<std::uint32_t>(controllerCanId_));
    } catch (...) {
        // The channel is going away with its interface: nothing left to stop.
    }
}

// The reference points into the object's own map. A name that exists only in the other direction
// is refused like an unknown one.
const PelkCanIOSignal& PelkCanIO::find(std::string_view name, PelkCanIOSignal::Direction direction) const {
    for (const auto& s : signals_)
        if (s.name == name && s.direction == direction) return s;
    throw std::out_of_range("IO board " + std::to_string(controllerCanId_) + " has no " +
                            (direction == PelkCanIOSignal::Direction::Output ? "output " : "input ") +
                            std::string(name));
}

void PelkCanIO::setOutput(std::string_view name, bool on) {
    // An unknown name throws here, before the output word changes.
    const auto mask = static_cast<std::uint16_t>(1u << find(name, PelkCanIOSignal::Direction::Output).bit);
    const auto next = static_cast<std::uint16_t>(on ? (outputs_ | mask) : (outputs_ & ~mask));
    // An unchanged word leaves the running periodic frame alone, so callers may repeat a command
    // every cycle.
    if (next == outputs_) return;
    outputs_ = next;
    sendOutputs();
}

// Gives the commanded state, not what the board has switched.
bool PelkCanIO::output(std::string_view name) const {
    return (outputs_ >> find(name, PelkCanIOSignal::Direction::Output).bit) & 1u;
}

bool PelkCanIO::input(std::string_view name) const {
    return (inputs_ >> find(name, PelkCanIOSignal::Direction::Input).bit) & 1u;
}

void PelkCanIO::addInputListener(std::function<void()> listener) {
    // An empty function is dropped here because calling it later would throw.
    if (listener) inputListeners_.push_back(std::move(listener));
}

namespace {
// Lets callers ask for signals that only some boards have, without the exception of find().
bool hasSignal(const PelkCanIOSignalMap& signals, std::string_view name,
               PelkCanIOSignal::Direction direction) {
    for (const auto& s : signals)
        if (s.name == name && s.direction == direction) return true;
    return false;
}
}  // namespace

void PelkCanIO::setAuxOutput(bool on) {
    if (hasSignal(signals_, "AUX_OUTPUT", PelkCanIOSignal::Direction::Output)) setOutput("AUX_OUTPUT", on);
}

bool PelkCanIO::auxOutput() const {
    return hasSignal(signals_, "AUX_OUTPUT", PelkCanIOSignal::Direction::Output) && output("AUX_OUTPUT");
}

bool PelkCanIO::resetRCD() {
    if (!hasSignal(signals_, "RCD_RESET", PelkCanIOSignal::Direction::Output)) return false;
    const auto pulse = static_cast<std::uint16_t>(
        outputs_ | (1u << find("RCD_RESET", PelkCanIOSignal::Direction::Output).bit));
    // The reset bit goes out in this single frame and is never stored in the output word, so the
    // next periodic frame clears it again: that makes the pulse. The other outputs keep their
    // state within it.
    can_.send({.canId = OUTPUT_BASE_ID + static_cast<std::uint32_t>(controllerCanId_),
               .data = hal::CanData{static_cast<std::uint8_t>(pulse & 0xFF),
                                    static_cast<std::uint8_t>(pulse >> 8)}});
    return true;
}

void PelkCanIO::addButtonListener(std::function<void(int button)> listener) {
    if (listener) buttonListeners_.push_back(std::move(listener));
}

void PelkCanIO::sendOutputs() {
    can_.sendPeriodic({.canId = OUTPUT_BASE_ID + static_cast<std::uint32_t>(controllerCanId_),
                       .data = hal::CanData{static_cast<std::uint8_t>(outputs_ & 0xFF),
                                            static_cast<std::uint8_t>(outputs_ >> 8)}},
                      OUTPUT_PERIOD);
}

// Each unit takes two neighbouring output bits and one input bit: unit 3 has outputs 4 and 5 and
// input 2. Unit 8 ends at output 15, the last bit of the word, hence the limit of 8.
PelkCanIOSignalMap buildPelkCanIOSignalMap(int controllerCanId, int slots) {
    if (controllerCanId < 0 || controllerCanId > PelkCanIO::MAX_CONTROLLER_CAN_ID)
        throw std::invalid_argument("IO board controller CAN id " + std::to_string(controllerCanId) +
                                    " outside 0..63");
    if (slots < 1 || slots > 8) throw std::invalid_argument("an IO board serves 1 to 8 power units");
    PelkCanIOSignalMap map;
    for (int k = 1; k <= slots; ++k) {
        const auto u = static_cast<unsigned>(k);
        map.push_back({"AC_RELAY_" + std::to_string(k), PelkCanIOSignal::Direction::Output, 2 * u - 2});
        map.push_back({"ENABLE_" + std::to_string(k), PelkCanIOSignal::Direction::Output, 2 * u - 1});
        map.push_back({"AC_RELAY_FEEDBACK_" + std::to_string(k), PelkCanIOSignal::Direction::Input, u - 1});
    }
    return map;
}

PelkCanIOSignalMap buildPelkPlugIOSignalMap(int controllerCanId) {
    // The units' slots as on every IO board: a plug's board may control power units too.
    PelkCanIOSignalMap map = buildPelkCanIOSignalMap(controllerCanId);
    map.push_back({"AUX_OUTPUT", PelkCanIOSignal::Direction::Output, CABINET_OUTPUT_1_BIT});
    map.push_back({"RCD_RESET", PelkCanIOSignal::Direction::Output, CABINET_RCD_RESET_BIT});
    map.push_back({"OUTPUT_2", PelkCanIOSignal::Direction::Output, PLUG_OUTPUT_2_BIT});
    map.push_back({"INPUT_1", PelkCanIOSignal::Direction::Input, PLUG_INPUT_1_BIT});
    // The buttons follow INPUT_1 directly: BUTTON_0 is one bit above it, BUTTON_4 five.
    for (unsigned n = 0; n < 5; ++n)
        map.push_back({"BUTTON_" + std::to_string(n), PelkCanIOSignal::Direction::Input, PLUG_INPUT_1_BIT + 1 + n});
    return map;
}

// Text must match exactly; whatever else is configured gives NONE. DC_RELAY and SERIES_MODE_SWITCH
// never result from here, so a caller has to choose them itself.
AuxRelayFunction auxRelayFunctionOf(std::string_view configured) {
    if (configured == AUX_RELAY_STATUS_CHARGING) return AuxRelayFunction::STATUS_CHARGING;
    if (configured == AUX_RELAY_STATUS_ERROR) return AuxRelayFunction::STATUS_ERROR;
    return AuxRelayFunction::NONE;
}

PelkCanIOSignalMap buildPelkCabinetIOSignalMap(int controllerCanId, AuxRelayFunction output1) {
    PelkCanIOSignalMap map = buildPelkCanIOSignalMap(controllerCanId);
    // Both functions use the same physical output, so at most one name is mapped. For any other
    // function the bit has no name here, and setAuxOutput() does nothing.
    if (output1 == AuxRelayFunction::DC_RELAY)
        map.push_back({"AUX_OUTPUT", PelkCanIOSignal::Direction::Output, CABINET_OUTPUT_1_BIT});
    else if (output1 == AuxRelayFunction::SERIES_MODE_SWITCH)
        map.push_back({"SERIES_MODE_SWITCH", PelkCanIOSignal::Direction::Output, CABINET_OUTPUT_1_BIT});
    map.push_back({"RCD_RESET", PelkCanIOSignal::Direction::Output, CABINET_RCD_RESET_BIT});
    return map;
}

}  // namespace domain
