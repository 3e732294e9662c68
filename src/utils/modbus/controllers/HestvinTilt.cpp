// Tilt sensor monitoring of the serial peripheral controller.

#include "domain/CPCInterface.hpp"
#include "domain/ErrorCodes.hpp"
#include "domain/PlugAction.hpp"
#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "utils/modbus/controllers/Hestvin.hpp"

#include <stdexcept>

namespace utils {

namespace asio = boost::asio;

// Creates the monitoring task only while the pointer is empty; it stays set until
// stopTiltSensorTask moves it out, so a repeated call changes nothing.
void Hestvin::startTiltSensorTask() {
    if (_tiltSensorTask) return;
    _logger->info("Start tilt sensor monitoring.");
    _tiltSensorTask =
        framework::Task::create(_client->loop(), _checkTiltSensor(), std::string(TILT_SENSOR_TASK));
    _tiltSensorTask->addDoneCallback(&framework::handleTaskResultEndlessRunning);
}

asio::awaitable<void> Hestvin::stopTiltSensorTask() {
    if (!_tiltSensorTask) co_return;
    _logger->info("Stop tilt sensor monitoring.");
    // Emptying the member before the first suspension lets a second stop return at once and a new
    // start create its own task, while the local pointer keeps this task alive until it has ended.
    auto task = std::move(_tiltSensorTask);
    task->cancel();
    auto ended = task->wait();
    co_await std::move(ended);
    // Cancellation is the expected end here; another exception goes on to the caller.
    if (task->exception() && !framework::isCancellation(task->exception()))
        std::rethrow_exception(task->exception());
}

asio::awaitable<void> Hestvin::_checkTiltSensor() {
    // The event, not this object, is what the wait touches; a wait that ended just as the
    // controller went away must not reach it.
    const std::shared_ptr<framework::AsyncEvent> event = _newSerialDataEvent;
    const std::weak_ptr<bool> alive = alive_;
    for (;;) {
        auto wait = event->wait();
        // This wait stands outside the try block, so an exception from it, such as a cancellation,
        // ends the loop instead of being logged as a failed evaluation.
        co_await std::move(wait);
        // Must come before the use of a member, since the controller may have been destroyed
        // during the suspension.
        if (alive.expired()) co_return;
        // One bad evaluation must not end the monitoring: a tilted charger would go on charging.
        try {
            _evaluateTiltSensor();
        } catch (const std::exception& e) {
            _logger->error("Tilt sensor evaluation failed: %s", e.what());
        }
        // Also reached after a failed evaluation, so a bad status is not evaluated again until the
        // event is set anew.
        event->clear();
    }
}

// Acts on changes only, with _tiltActive as its memory: the statuses 0, 17, 1, 0 set the error at
// 17, do nothing at 1 and clear it at the last 0.
void Hestvin::_evaluateTiltSensor() {
    const RegisterValue& status =
        _client->getElementValue(TILT_SENSOR_REGISTER_NAME, RegisterType::INPUT_REGISTER,
                                 Fennoch::SLAVE_ID_UTILITY_AS_STR);
    _logger->debug("Tilt sensor status: %s active: %s", status, _tiltActive);
    // Not read (yet, or emptied by an outage): nothing to evaluate, the plugs stay as they are.
    if (status.is_null()) return;
    if (!status.is_number_integer())
        throw std::invalid_argument("tilt sensor status is not an integer");
    const auto value = status.get<std::int64_t>();
    if (value > 0) {
        if (_tiltActive) return;
        std::string text;
        for (const auto& [bit, message] : _tiltSensorBitMessageLookup) {
            // Status 17 is 16 + 1, so bits 0 and 4 match and both texts are joined. Status 4
            // matches no text, yet the error is still sent.
            if ((value & (std::int64_t{1} << bit)) != 0) {
                text += message;
                text += ' ';
            }
        }
        _logger->info(text);
        sendToAllPlugs(domain::PLUG_ACTION::SET_ERROR_ACTION, "Set error on %s.");
        // Changed only after sending, so if a send throws, the next evaluation tries again.
        _tiltActive = true;
    } else {
        if (!_tiltActive) return;
        _logger->info("Tilt sensor again in normal range. Reset plugs.");
        sendToAllPlugs(domain::PLUG_ACTION::CLEAR_ERROR_ACTION, "Clear error on %s.");
        _tiltActive = false;
    }
}

void Hestvin::sendToAllPlugs(const std::string& action, std::string_view logFormat) {
    if (!_plugs) return;
    for (const auto& [plug, values] : *_plugs) {
        (void)values;
        _logger->info(std::string(logFormat), plug);
        _router.send(domain::PlugAction{.plug = plug,
                                        .action = action,
                                        .errorCode =
                                            domain::ErrorCodes::ERROR_TILT_SENSOR_OUTSIDE_NORMAL_RANGE,
                                        .persistentError = true});
    }
}

}  // namespace utils
