/*
 * Handles of one shared State, which owns the bus access and the set of failing addresses. The
 * first constructor builds a State and registers it for the process, and the default constructor
 * locks that registration to join it. Each transfer result reported to the observer passes through
 * State::observe(), which turns changes of a device's condition into log lines.
 */
#include "utils/i2c/I2CController.hpp"

#include "framework/logging/LoggerLike.hpp"
#include "init/I2cDevice.hpp"

#include <set>
#include <stdexcept>

namespace utils {

struct I2CController::State {
    framework::Loop& loop;
    std::shared_ptr<hal::AsyncI2cAccess> access;
    std::shared_ptr<framework::LoggerLike> warningLogger;
    // Addresses whose last transfer failed.
    std::set<int> failing;

    void observe(int address, const hal::I2cResult& result) {
        const bool failed = !result.ok();
        // Only a change gets past this line: for the results failed, failed, ok at one address,
        // the first logs the warning, the second nothing and the third the info line.
        if (failed == failing.contains(address)) return;
        if (failed) {
            failing.insert(address);
            warningLogger->warning("I2C device %s: %s", init::I2cDevice::addressText(address),
                                   hal::describe(result, address));
        } else {
            failing.erase(address);
            warningLogger->info("I2C device %s answers again",
                                init::I2cDevice::addressText(address));
        }
    }
};

std::weak_ptr<I2CController::State>& I2CController::processController() {
    static std::weak_ptr<State> current;
    return current;
}

I2CController::I2CController(framework::Loop& loop, std::shared_ptr<hal::I2cBus> bus,
                             hal::AsyncI2cAccess::Offload offload,
                             std::shared_ptr<framework::LoggerLike> warningLogger)
    : state_(std::make_shared<State>(
          State{.loop = loop,
                .access = std::make_shared<hal::AsyncI2cAccess>(loop, std::move(bus), offload),
                .warningLogger = std::move(warningLogger),
                .failing = {}})) {
    // The observer holds the State weakly because the State owns the access that keeps the
    // observer; a strong pointer would close a cycle and neither would be freed.
    state_->access->setObserver(
        [state = std::weak_ptr<State>(state_)](int address, const hal::I2cResult& result) {
            // An access kept through sharedAccess() can outlive the State, and its results then go
            // unlogged.
            if (auto s = state.lock()) s->observe(address, result);
        });
    // Handles of an earlier controller keep their own State; only later default constructions
    // reach this one.
    processController() = state_;
}

I2CController::I2CController() : state_(processController().lock()) {
    if (!state_) throw std::logic_error("no I2C controller in this process");
}

hal::AsyncI2cAccess& I2CController::access() const {
    return *state_->access;
}
std::shared_ptr<hal::AsyncI2cAccess> I2CController::sharedAccess() const {
    return state_->access;
}
framework::Loop& I2CController::loop() const {
    return state_->loop;
}
bool I2CController::exists() {
    return !processController().expired();
}

}  // namespace utils
