/*
 * Runs the module as two flows that share the commanded state: CAN requests come in through
 * onRequest, which stores set-points or answers from the present state, and a timer tick carries
 * that state to the DC line. Each tick writes this module's source slot, lets the line settle and
 * then derives both board temperatures from the power that results. outputOn combines commands,
 * switches and temperature into the one condition that both flows use. Commands therefore reach
 * the line at the next tick, not in the callback that acknowledges them.
 */
#include "sim/powermodules/SimCanPowerModule.hpp"

#include "power/modules/Tavrinel.hpp"

#include <algorithm>
#include <cmath>

namespace sim {

namespace {
constexpr double kOverTemperature = 100.0;  // C on the DC board
}

// Attaching gives the module a slot that starts switched off; the line is held by reference, so it
// must outlive the module. The temperatures start at ambient, and the available current at the
// rated one.
SimCanPowerModule::SimCanPowerModule(framework::Loop& loop, hal::SimCanBus& bus, int address,
                                     SimDcLine& line, SimCanPowerModuleOptions options)
    : loop_(loop),
      db_(power::Tavrinel::CAN_DATABASE()),
      address_(address),
      line_(line),
      slot_(line.attach()),
      options_(options),
      channel_(bus.openChannel()),
      primaryTemp_(options.ambient),
      secondaryTemp_(options.ambient),
      availableCurrent_(options.ratedCurrent) {
    // Every frame of the database sent to this module: ids with the address in bits 8..15.
    for (const auto& m : db_.messages()) {
        // The database holds both directions; only what the controller sends is listened to.
        if (m.sender != "CTRL") continue;
        channel_->addFilteredListener(
            {.canId = m.frameId + (static_cast<std::uint32_t>(address_) << 8), .data = {}, .extended = m.extended},
            {.callback = [this](const hal::CANFrameData& f) { onRequest(f); }});
    }
    // Each tick schedules the next one, so there is one pending call at a time.
    tick_ = loop_.callLater(options_.step, [this] { tick(); });
}

// The pending call holds this, so it must not run once the module is gone.
SimCanPowerModule::~SimCanPowerModule() { tick_.cancel(); }

// Repeating the present state returns early, so it doesn't restart the boot time. Losing power
// also sets the off command: after the next boot the output stays off until a power-on command
// comes, though the old set-point is kept.
void SimCanPowerModule::setPowered(bool powered) {
    if (powered == powered_) return;
    powered_ = powered;
    poweredSince_ = loop_.monotonic();
    if (!powered) powerOff_ = true;
}

// With the default delay of 3 s, a module powered at 10.0 s counts as booted from 13.0 s on.
bool SimCanPowerModule::booted() const {
    return powered_ && loop_.monotonic() - poweredSince_ >= options_.bootDelay;
}

// A stuck output ignores commands, faults, temperature and mains, but it still needs power and the
// boot time. Otherwise the set-point must lie above the minimum: exactly 150 V keeps a default
// module off.
bool SimCanPowerModule::outputOn() const {
    if (stuck_) return booted();
    const bool overTemperature = overTemperatureForced_ || primaryTemp_ >= kOverTemperature;
    return booted() && !powerOff_ && !fault_ && !overTemperature && !mainsLost_ &&
           setVoltage_ > options_.minVoltage;
}

double SimCanPowerModule::outputCurrent() const { return line_.currentOf(slot_); }

void SimCanPowerModule::tick() {
    const double dt = options_.step;
    const double now = loop_.monotonic();
    // The timeout latches the off command. A later set-point alone doesn't bring the output back;
    // that takes a power-on command. Either of the two restarts the time, and a stuck module is
    // exempt.
    if (!powerOff_ && !stuck_ && now - lastCommand_ > options_.commandTimeout) powerOff_ = true;
    auto& source = line_.source(slot_);
    source.on = outputOn();
    source.voltage = std::min(setVoltage_, options_.maxVoltage);
    // Rated power at the voltage the output is at (in current limit it sits below the set-point).
    const double atVoltage = line_.voltage() > options_.minVoltage ? line_.voltage() : source.voltage;
    // The smallest limit holds. With the default 16 kW and 40 A, 500 V allows 16000 / 500 = 32 A,
    // while at 400 V and below the 40 A rating decides.
    const double limit = std::min({options_.ratedCurrent, availableCurrent_,
                                   atVoltage > 0 ? options_.ratedPower / atVoltage : options_.ratedCurrent});
    // The limit bounds the magnitude and keeps the sign, so a discharge command of -50 A becomes
    // -40 A under a 40 A limit.
    source.current = std::clamp(setCurrent_, -limit, limit);
    // The source must be written before this call, and the power below is read after it, so that
    // heat follows the settled line.
    line_.settle(now);
    // Heat follows the output power.
    const double power = std::abs(line_.voltage() * outputCurrent());
    // This is the exact first-order step for dt, so the result doesn't depend on how finely time
    // is cut.
    const double k = 1.0 - std::exp(-dt / options_.thermalTimeConstant);
    // At 16 kW the default target is 25 + 4 * 16 = 89 C, below the 100 C limit; the other board
    // goes to 73 C. A heat bias above 11 can thus trip the module at full power.
    const double primaryTarget = options_.ambient + options_.heatPerKw * power / 1000.0;
    const double secondaryTarget = options_.ambient + 0.75 * options_.heatPerKw * power / 1000.0;
    primaryTemp_ += (primaryTarget + heatBias_ - primaryTemp_) * k;
    secondaryTemp_ += (secondaryTarget - secondaryTemp_) * k;
    tick_ = loop_.callLater(options_.step, [this] { tick(); });
}

// Looks the answer up by name and puts the address in the low bits of its id, whereas requests
// carry it one byte higher.
void SimCanPowerModule::answer(const char* name, const std::vector<std::pair<std::string, double>>& values) {
    const auto& m = db_.messageByName(name);
    channel_->send({.canId = m.frameId + static_cast<std::uint32_t>(address_), .data = m.encode(values),
                    .extended = m.extended});
}

// A dropped request doesn't refresh the command time either, so silence also leads to the command
// timeout.
void SimCanPowerModule::onRequest(const hal::CANFrameData& frame) {
    if (!booted() || silent_) return;
    const double now = loop_.monotonic();
    // Taking the address out again gives the id the database knows: for address 3, 0x300 is
    // subtracted.
    const auto baseId = frame.canId - (static_cast<std::uint32_t>(address_) << 8);
    const auto* m = db_.findByFrameId(baseId);
    if (!m) return;
    const auto values = m->decode(frame.data);
    const std::string& name = m->name;
    const double round3 = 1000.0;
    const auto milli = [round3](double v) { return std::round(v * round3) / round3; };
    if (name == "REQUEST_VOLTAGE_CURRENT") {
        answer("RESPONSE_VOLTAGE_CURRENT",
               {{"OUTPUT_VOLTAGE", std::clamp(milli(line_.voltage()), 0.0, 1000.0)},
                {"OUTPUT_CURRENT", std::clamp(milli(outputCurrent()), -100.0, 100.0)}});
    } else if (name == "REQUEST_INPUT_VOLTAGE") {
        const double v = mainsLost_ ? 0.0 : options_.mainsVoltage;
        answer("RESPONSE_INPUT_VOLTAGE", {{"V_AB", v}, {"V_BC", v}, {"V_CA", v}});
    } else if (name == "REQUEST_TEMPERATURE_ERROR_INFO") {
        // Just this answer is withheld; commands are still taken, so the output can go on running.
        if (statusSilent_) return;
        // Must stay the same test as in outputOn, or the reported flag and the actual switch-off
        // would disagree.
        const bool overTemperature = overTemperatureForced_ || primaryTemp_ >= kOverTemperature;
        answer("RESPONSE_TEMPERATURE_ERROR_INFO",
               {{"AMBIENT_TEMPERATURE", std::round(options_.ambient)},
                {"MODULE_OFF_STATE", outputOn() ? 0.0 : 1.0},
                {"MODULE_FAULT", fault_ || stuck_ ? 1.0 : 0.0},
                {"OVER_TEMPERATURE", overTemperature ? 1.0 : 0.0},
                {"INPUT_UNDER_VOLTAGE", mainsLost_ ? 1.0 : 0.0},
                {"INPUT_PHASE_LOST", mainsLost_ ? 1.0 : 0.0}});
    } else if (name == "REQUEST_AVAILABLE_CURRENT") {
        answer("RESPONSE_AVAILABLE_CURRENT",
               {{"V_EXTERN", std::clamp(milli(line_.voltage()), 0.0, 1000.0)},
                {"I_AVAILABLE", std::clamp(availableCurrent_, 0.0, 1000.0)}});
    } else if (name == "REQUEST_MODEL_SPECIFICATION") {
        answer("RESPONSE_MODEL_SPECIFICATION", {{"V_OUT_MAX", options_.maxVoltage},
                                                {"V_OUT_MIN", options_.minVoltage},
                                                {"I_OUT_MAX", options_.ratedCurrent},
                                                {"RATED_OUTPUT_POWER", options_.ratedPower}});
    } else if (name == "REQUEST_BARCODE") {
        const long long barcode = options_.barcode ? options_.barcode : 815000 + address_;
        answer("RESPONSE_BARCODE", {{"BARCODE", static_cast<double>(barcode)}, {"BARCODE_VERSION", 1}});
    } else if (name == "REQUEST_VERSION_INFO") {
        answer("RESPONSE_VERSION_INFO", {{"SW_VERSION", 0x010A}, {"PFC_SW_VERSION", 0x0203}, {"HW_VERSION", 0x1A05}});
    } else if (name == "REQUEST_TEMPERATURE_FAN_SPEED") {
        // The tag selects the quantity and is echoed in the answer; a tag not handled here is
        // answered with 0.
        const double tag = values.at("MSG_TAG");
        double value = 0.0;
        if (tag == power::Tavrinel::TAG_DC_BOARD_TEMP) value = std::round(primaryTemp_ * 100) / 100;
        if (tag == power::Tavrinel::TAG_PFC_BOARD_TEMP) value = std::round(secondaryTemp_ * 100) / 100;
        if (tag == power::Tavrinel::TAG_FAN_RPM) value = outputOn() ? 3000 : 1200;
        answer("RESPONSE_TEMPERATURE_FAN_SPEED", {{"MSG_TAG", tag}, {"MSG", value}});
    } else if (name == "COMMAND_SET_VOLTAGE_CURRENT") {
        // A stuck module still acknowledges the command and refreshes its time, but keeps its
        // set-point.
        if (!stuck_) {
            setVoltage_ = values.at("OUTPUT_VOLTAGE");
            setCurrent_ = values.at("OUTPUT_CURRENT");
        }
        lastCommand_ = now;
        answer("RESPONSE_SET_VOLTAGE_CURRENT_ACK", {{"MODE", 0}});
    } else if (name == "COMMAND_POWER_ON_OFF") {
        if (!stuck_) powerOff_ = values.at("POWER_OFF") != 0;
        lastCommand_ = now;
        // Reports the state now held, not the one requested, so a stuck module may answer with its
        // old state.
        answer("RESPONSE_POWER_ON_OFF_ACK", {{"MODE", powerOff_ ? 1.0 : 0.0}});
    } else if (name == "COMMAND_WALK_IN") {
        // This command and the fan mode below are just echoed; the model keeps no state for them.
        answer("RESPONSE_WALK_IN_ACK", {{"MODE", values.at("ENABLED")}});
    } else if (name == "COMMAND_SET_FAN_MODE") {
        answer("RESPONSE_SET_FAN_MODE_ACK", {{"MODE", values.at("FAN_MODE")}});
    }
}

}  // namespace sim
