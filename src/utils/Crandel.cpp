/*
 * Polls the humidity and temperature sensor in an endless coroutine and publishes changes on the
 * router. Each cycle either checks communication, while the sensor is marked as failed, or takes
 * both readings, and then sleeps. The coroutine works on a shared State instead of the Crandel
 * object, so that it can outlive that object; the destructor tells it to stop through a flag in
 * that State.
 */
#include "utils/Crandel.hpp"

#include "domain/SensorMeterMsg.hpp"
#include "framework/async/Loop.hpp"
#include "framework/logging/LoggerLike.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/taskmanagement/TaskManager.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <stdexcept>

namespace utils {

namespace {

// State keeps a reference, so a null pointer has to be caught before State is built; this runs
// inside the initializer list.
framework::Router& requiredRouter(framework::Router* router) {
    if (!router) throw std::invalid_argument("Crandel needs a router");
    return *router;
}

}  // namespace

Crandel::Crandel(framework::Loop& loop, std::shared_ptr<framework::LoggerLike> logger,
                 CrandelOptions options)
    : _state(std::make_shared<State>(loop, std::move(logger), requiredRouter(options.router),
                                     Moxtern(std::move(options.sensorPath), options.reader))) {
    if (!_state->logger) throw std::invalid_argument("Crandel needs a logger");
}

Crandel::~Crandel() {
    // The flag is set before the cancellation, so a read that completes late finds it in
    // stopWhenGone and ends.
    _state->stopped = true;
    if (_readSensorTask) _readSensorTask->cancel();
}

void Crandel::startReadTask(std::optional<double> interval) {
    const double seconds =
        interval && *interval != 0.0 ? *interval : SENSOR_READOUT_DEFAULT_INTERVAL;
    _readSensorTask =
        framework::Task::create(_state->loop, _readSensors(_state, seconds), READ_TASK_NAME);
    _readSensorTask->addDoneCallback(framework::handleTaskResultEndlessRunning);
}

boost::asio::awaitable<void> Crandel::_readSensors(std::shared_ptr<State> state, double interval) {
    // After every wait: the reader may have gone meanwhile.
    const auto stopWhenGone = [&state] {
        if (state->stopped)
            throw boost::system::system_error(boost::asio::error::operation_aborted);
    };
    Moxtern& sensor = state->sensor;
    for (;;) {
        if (!sensor.isFunctional()) {
            auto check = sensor.checkCommunication();
            co_await std::move(check);
            stopWhenGone();
        } else {
            auto readHumidity = sensor.getHumidity();
            // The 0.0 is a stand-by that is not sent: a reading without a value has cleared the
            // functional flag, which is tested below.
            const double humidity = (co_await std::move(readHumidity)).value_or(0.0);
            stopWhenGone();
            auto readTemperature = sensor.getTemperature();
            const double temperature = (co_await std::move(readTemperature)).value_or(0.0);
            stopWhenGone();
            // Tested after both readings, so the failure of one discards the other too. The next
            // cycle takes the checking branch, which keeps the warning to one per loss; after a
            // successful check, figures are read one interval later.
            if (!sensor.isFunctional()) {
                state->logger->warning(READ_ERROR);
                // If no figures have gone out since the start or the last loss, there is nothing
                // to revoke and no message is sent.
                if (state->published) {
                    state->published = false;
                    state->router.send(domain::SensorMeterMsg{.valid = false});
                }
            } else if (!state->published || humidity != state->lastHumidity ||
                       temperature != state->lastAmbientTemp) {
                state->published = true;
                domain::SensorMeterMsg msg;
                msg.humidity = humidity;
                state->lastHumidity = humidity;
                msg.ambientTemp = temperature;
                state->lastAmbientTemp = temperature;
                state->router.send(std::move(msg));
            }
        }
        // The pause follows the work, so a cycle lasts the interval plus the time of the reads.
        auto pause = state->loop.sleep(interval);
        co_await std::move(pause);
        stopWhenGone();
    }
}

}  // namespace utils
