/*
 * Polls the light sensor from a periodic task and passes valid readings on through the router. The
 * task's function holds only a weak pointer to the shared State, so it does not keep a destroyed
 * reader's state alive between readings. State also carries what one reading must remember for the
 * next: whether the sensor was activated and whether invalid data was already reported.
 */
#include "utils/ambientlight/ReadLTR329ALS01AmbientLight.hpp"

#include "framework/logging/LoggerLike.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "utils/i2c/I2CController.hpp"

namespace utils {

struct ReadLTR329ALS01AmbientLight::State {
    framework::Router& router;
    std::shared_ptr<framework::LoggerLike> warningLogger;
    I2CController i2c;
    bool active = false;
    bool invalidReported = false;
    std::optional<domain::AmbientLightSensorMessage> last = std::nullopt;
};

ReadLTR329ALS01AmbientLight::ReadLTR329ALS01AmbientLight(
    framework::TaskManager& taskManager, framework::Router& router,
    std::shared_ptr<framework::LoggerLike> warningLogger)
    : taskManager_(taskManager),
      state_(std::make_shared<State>(
          State{.router = router, .warningLogger = std::move(warningLogger), .i2c = {}})) {}

ReadLTR329ALS01AmbientLight::~ReadLTR329ALS01AmbientLight() {
    // Cancelling goes by task name, so it is done only when this reader registered the task.
    if (started_) taskManager_.requestCancel(READ_TASK_NAME);
}

const std::optional<domain::AmbientLightSensorMessage>& ReadLTR329ALS01AmbientLight::lastReading()
    const {
    return state_->last;
}

void ReadLTR329ALS01AmbientLight::startReadTask() {
    if (started_) return;
    started_ = true;
    // The reading holds the state; a reader that is gone reads no more.
    framework::TaskManager::AsyncFunction reading =
        [weak = std::weak_ptr<State>(state_)]() -> boost::asio::awaitable<void> {
        // The locked pointer stays in the coroutine frame across the co_await, so the reference
        // given to read remains valid even if the reader is destroyed meanwhile.
        if (auto state = weak.lock()) co_await read(*state);
    };
    taskManager_.registerTask(READ_TASK_NAME, std::move(reading), {.interval = READ_INTERVAL});
}

boost::asio::awaitable<void> ReadLTR329ALS01AmbientLight::read(State& state) {
    hal::AsyncI2cAccess& access = state.i2c.access();
    if (!state.active) {
        std::vector<std::uint8_t> activate{ALS_CONTR, ALS_ACTIVE};
        const hal::I2cResult set = co_await access.transfer(ADDRESS, std::move(activate), 0);
        if (!set.ok()) co_return;
        state.active = true;
    }
    // CH1 low, CH1 high, CH0 low, CH0 high, then the status, in one block read.
    std::vector<std::uint8_t> pointer{ALS_DATA_CH1_0};
    const hal::I2cResult data = co_await access.transfer(ADDRESS, std::move(pointer), 5);
    if (!data.ok() || data.data.size() != 5) {
        // Forgetting the activation makes the next reading write the control register again before
        // it asks for data.
        state.active = false;
        co_return;
    }
    const auto& b = data.data;
    if ((b[4] & STATUS_DATA_INVALID) != 0) {
        if (!state.invalidReported)
            state.warningLogger->warning(
                "Ambient light sensor LTR329ALS01: the sensor reports invalid data");
        state.invalidReported = true;
        co_return;
    }
    state.invalidReported = false;
    // The low byte comes first: b[2] = 0x34 and b[3] = 0x12 give 0x1234, which is 4660.
    const domain::AmbientLightSensorMessage reading{.channel0 = b[2] | (b[3] << 8),
                                                    .channel1 = b[0] | (b[1] << 8)};
    // Stored before sending, so that lastReading already agrees with the message when a receiver
    // handles it.
    state.last = reading;
    state.router.send(reading);
}

}  // namespace utils
