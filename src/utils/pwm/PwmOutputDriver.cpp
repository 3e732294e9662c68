/*
 * Holds configured PCA9685 channels at a fixed duty cycle. createDrivers() turns the matching
 * config entries into drivers and starts each one; a driver's task then loops in run(), where
 * keepOutput() compares the chip with the wanted value and corrects it, followed by a pause. The
 * task works on a shared State rather than on the driver, so the State stays valid if the driver
 * is destroyed while the task waits.
 */
#include "utils/pwm/PwmOutputDriver.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/LoggerLike.hpp"
#include "framework/util/NumberParsing.hpp"
#include "utils/i2c/I2CController.hpp"
#include "utils/i2c/PCA9685Device.hpp"

#include <algorithm>

namespace utils {

namespace {

// The address of the first working PCA9685, else none.
std::optional<int> pwmChipAddress(const std::vector<init::I2cDevice>& devices) {
    for (const auto& device : devices) {
        if (device.type != "PCA9685" || !device.isWorking) continue;
        // A working chip without a usable address is passed over and the search goes on.
        if (const auto address = device.addressNumber()) return address;
    }
    return std::nullopt;
}

}  // namespace

std::string_view sourceOf(PwmOutputType type) {
    switch (type) {
        case PwmOutputType::RETRACTOR_LOCK:
            return "RetractorLock";
    }
    return {};
}

std::vector<std::unique_ptr<PwmOutputDriver>> PwmOutputDriver::createDrivers(
    const std::vector<init::I2cDevice>& foundI2cDevices, const framework::ConfigBase& config,
    std::shared_ptr<framework::LoggerLike> logger, PwmOutputType type) {
    std::vector<std::unique_ptr<PwmOutputDriver>> drivers;
    const auto section = config.getValue(CONFIG_KEY_PWM);
    // Tested before the chip lookup, so that a configuration without PWM outputs logs no error
    // about a missing chip.
    if (!section.is_object()) return drivers;
    const auto address = pwmChipAddress(foundI2cDevices);
    if (!address) {
        logger->error("PWM outputs: I2C device PCA9685 not found");
        return drivers;
    }
    for (const auto& [key, entry] : section.items()) {
        if (key.rfind("Output", 0) != 0 || !entry.is_object()) continue;
        // An entry without a Source yields null here, which equals no string, so it is skipped
        // without a log line.
        if (entry.value("Source", nlohmann::ordered_json()) != sourceOf(type)) continue;
        // The text after "Output" is the channel: Output3 drives channel 3. A missing DutyCycle
        // means 100.
        const auto channel = framework::parseInt(std::string_view(key).substr(6));
        const auto duty = entry.value("DutyCycle", nlohmann::ordered_json(100));
        // The integer test must precede the conversions, which would throw on a string. A duty
        // cycle of 50.0 is a floating-point value and is refused too.
        if (!channel || *channel < 0 || *channel >= PCA9685Device::CHANNELS ||
            !duty.is_number_integer() || duty.get<int>() < 0 || duty.get<int>() > 100) {
            logger->error(
                "PWM outputs: %s left out: channel 0..15 and a duty cycle of 0..100 %% expected",
                key);
            continue;
        }
        drivers.push_back(std::make_unique<PwmOutputDriver>(
            key, *address, static_cast<int>(*channel), duty.get<int>(), logger));
        drivers.back()->start();
    }
    return drivers;
}

struct PwmOutputDriver::State {
    std::string output;
    int channel;
    int dutyCycle;
    std::shared_ptr<framework::LoggerLike> logger;
    I2CController i2c;
    PCA9685Device chip;
    // Remembers that the last check failed, so a lasting bus fault logs one error and one recovery
    // message instead of a line per check.
    bool failing = false;
};

PwmOutputDriver::PwmOutputDriver(std::string output, int address, int channel, int dutyCycle,
                                 std::shared_ptr<framework::LoggerLike> logger) {
    I2CController i2c;
    // The chip takes its bus access from the controller before the controller is moved into the
    // State.
    PCA9685Device chip(i2c.access(), address, PWM_FREQUENCY_HZ);
    state_ = std::make_shared<State>(State{.output = std::move(output),
                                           .channel = channel,
                                           .dutyCycle = dutyCycle,
                                           .logger = std::move(logger),
                                           .i2c = std::move(i2c),
                                           .chip = std::move(chip)});
}

PwmOutputDriver::~PwmOutputDriver() {
    if (task_) task_->cancel();
}

const std::string& PwmOutputDriver::output() const {
    return state_->output;
}
int PwmOutputDriver::channel() const {
    return state_->channel;
}
int PwmOutputDriver::dutyCycle() const {
    return state_->dutyCycle;
}

void PwmOutputDriver::start() {
    // A second call must not put a second loop on the same channel.
    if (task_) return;
    task_ = framework::Task::create(state_->i2c.loop(), run(state_),
                                    "PwmOutputDriver(" + state_->output + ")");
}

boost::asio::awaitable<void> PwmOutputDriver::run(std::shared_ptr<State> state) {
    for (;;) {
        try {
            co_await keepOutput(*state);
            if (state->failing) state->logger->info("PWM output %s works again", state->output);
            state->failing = false;
        } catch (const hal::I2cError& e) {
            if (!state->failing) state->logger->error("PWM output %s: %s", state->output, e.what());
            state->failing = true;
        }
        // Stands after the handler, where co_await is not allowed, so success and failure both
        // wait before the next check.
        co_await state->i2c.loop().sleep(CHECK_INTERVAL);
    }
}

boost::asio::awaitable<void> PwmOutputDriver::keepOutput(State& state) {
    // One co_await per statement, none in a condition: GCC 12 miscompiles those.
    if (!state.chip.isFunctional()) co_await state.chip.reset();
    // Reading first saves a write while the chip still holds the value; a channel that lost its
    // setting gets it back at the next check.
    const int held = co_await state.chip.getDutyCycle(state.channel);
    if (held != state.dutyCycle) co_await state.chip.setDutyCycle(state.channel, state.dutyCycle);
}

}  // namespace utils
