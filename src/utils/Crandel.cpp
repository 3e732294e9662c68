#include "utils/Crandel.hpp"

#include "domain/SensorMeterMsg.hpp"
#include "framework/async/Loop.hpp"
#include "framework/logging/LoggerLike.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/taskmanagement/TaskManager.hpp"

#include <stdexcept>

namespace utils {

namespace {

framework::Router& requiredRouter(framework::Router* router) {
    if (!router) throw std::invalid_argument("Crandel needs a router");
    return *router;
}

}  // namespace

Crandel::Crandel(framework::Loop& loop, std::shared_ptr<framework::LoggerLike> logger,
                 CrandelOptions options)
    : _loop(loop),
      _logger(std::move(logger)),
      _router(requiredRouter(options.router)),
      _sensor(std::move(options.sensorPath), options.reader) {
    if (!_logger) throw std::invalid_argument("Crandel needs a logger");
}

Crandel::~Crandel() {
    if (_readSensorTask) _readSensorTask->cancel();
}

void Crandel::startReadTask(std::optional<double> interval) {
    const double seconds =
        interval && *interval != 0.0 ? *interval : SENSOR_READOUT_DEFAULT_INTERVAL;
    _readSensorTask = framework::Task::create(_loop, _readSensors(seconds), READ_TASK_NAME);
    _readSensorTask->addDoneCallback(framework::handleTaskResultEndlessRunning);
}

boost::asio::awaitable<void> Crandel::_readSensors(double interval) {
    for (;;) {
        if (!_sensor.isFunctional()) {
            auto check = _sensor.checkCommunication();
            co_await std::move(check);
        } else {
            auto readHumidity = _sensor.getHumidity();
            const double humidity = (co_await std::move(readHumidity)).value_or(0.0);
            auto readTemperature = _sensor.getTemperature();
            const double temperature = (co_await std::move(readTemperature)).value_or(0.0);
            if (!_sensor.isFunctional()) {
                _logger->warning(READ_ERROR);
            } else if (humidity != _lastHumidity || temperature != _lastAmbientTemp) {
                domain::SensorMeterMsg msg;
                msg.humidity = humidity;
                _lastHumidity = humidity;
                msg.ambientTemp = temperature;
                _lastAmbientTemp = temperature;
                _router.send(std::move(msg));
            }
        }
        auto pause = _loop.sleep(interval);
        co_await std::move(pause);
    }
}

}  // namespace utils
