// Cabinet heating through the power stack controller and timed ventilation.

#include "tarn/climate/Yarblo.hpp"

#include "domain/SensorMeterMsg.hpp"
#include "framework/async/Loop.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/Rounding.hpp"
#include "tarn/climate/PwmCalculator.hpp"
#include "tarn/velkar/PowerStackServices.hpp"

namespace tarn {

// ---------------------------------------------------------------- heating

void Yarblo::_pcbBasedHeating(const domain::SensorMeterMsg& msg) {
    // A lost sensor counts as hot, as before its first reading: no heating on a stale figure.
    if (!msg.valid) {
        _logger->warning("Board temperature lost. Stop Heating cycle.");
        _heatingDoneEvent.set();
        return;
    }
    _pcbTemperature = framework::roundHalfEven(msg.ambientTemp, TEMPERATURE_PRECISION);
    if (_pcbTemperature <= _temperatureThreshold && !(_pusInUse && _pusInUse->is_set())) {
        _logger->info("Start Heating cycle.");
        startHeatingTask();
    }
    if (_pcbTemperature > _temperatureThreshold + _temperatureHysteresis) {
        _logger->info("Stop Heating cycle.");
        _heatingDoneEvent.set();
    }
}

void Yarblo::startHeatingTask() {
    if (_heatingTask || !_velkar) return;
    _heatingTask = framework::Task::create(
        _loop, _velkar->applyHeatingCycle(_heatingUnits, _heatingDoneEvent), HEATING_TASK);
    std::weak_ptr<bool> alive = _alive;
    _heatingTask->addDoneCallback([this, alive](framework::Task& task) {
        if (!alive.expired()) heatingDoneCallback(task);
    });
    _logger->info("Heating task started.");
    // The fans take the heating duty cycles now, not at the calculator's next change.
    _pwmCalculator->event().set();
}

void Yarblo::heatingDoneCallback(framework::Task& task) {
    // Logged, then reset as after any cycle: a failed cycle must not keep the heating duty
    // cycles or block every later cycle.
    if (task.exception())
        _logger->error("Heating task ended with an error: %s", task.exceptionText());
    if (_heatingTask && _heatingTask.get() != &task) return;  // a newer cycle runs
    _heatingDoneEvent.clear();
    _heatingTask = nullptr;
    // The fans leave the heating duty cycles now, not at the calculator's next change.
    _pwmCalculator->event().set();
}

boost::asio::awaitable<void> Yarblo::stopHeatingTask() {
    if (!_heatingTask) co_return;
    const auto task = _heatingTask;
    task->cancel();
    auto end = task->wait();
    co_await std::move(end);
    if (_heatingTask == task) _heatingTask = nullptr;
    _logger->info("Heating task stopped.");
}

// ---------------------------------------------------------------- ventilation

void Yarblo::startVentilationTask() {
    if (_ventilationTask) return;
    _ventilationTask =
        framework::Task::create(_loop, _manualVentilationControl(), MANUAL_VENTILATION_TASK);
    std::weak_ptr<bool> alive = _alive;
    _ventilationTask->addDoneCallback([this, alive](framework::Task& task) {
        if (!alive.expired()) ventilationDoneCallback(task);
    });
    _logger->info("Manual ventilation task started.");
}

boost::asio::awaitable<void> Yarblo::_manualVentilationControl() {
    for (;;) {
        const int intensity = _ventilationIntensity;
        if (_climateAdapter) _climateAdapter->setPwmOutput({intensity, intensity, 0});
        auto ventilate = _loop.sleep(_ventilationDuration);
        co_await std::move(ventilate);
        if (_climateAdapter) _climateAdapter->setPwmOutput({0, 0, 0});
        auto pause = _loop.sleep(_ventilationPause);
        co_await std::move(pause);
    }
}

void Yarblo::ventilationDoneCallback(framework::Task& task) {
    // Logged, then reset: the next signal starts a new timetable.
    if (task.exception())
        _logger->error("Manual ventilation task ended with an error: %s", task.exceptionText());
    if (_ventilationTask && _ventilationTask.get() != &task) return;
    _ventilationTask = nullptr;
}

boost::asio::awaitable<void> Yarblo::stopVentilationTask() {
    if (!_ventilationTask) co_return;
    const auto task = _ventilationTask;
    task->cancel();
    auto end = task->wait();
    co_await std::move(end);
    if (_ventilationTask == task) _ventilationTask = nullptr;
    _logger->info("Manual ventilation task stopped.");
}

}  // namespace tarn
