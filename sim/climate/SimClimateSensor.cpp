/*
 * Feeds a file tree with sine-shaped climate values, computed from the loop time since
 * construction and renewed by a timer that rearms itself.
 */
#include "sim/climate/SimClimateSensor.hpp"

#include <cmath>
#include <numbers>

namespace sim {

SimClimateSensor::SimClimateSensor(framework::Loop& loop, const std::filesystem::path& root)
    : _loop(loop), _tree(root), _start(loop.monotonic()) {
    update();
}

// The pending timer calls update() on this object, so it must not outlive it.
SimClimateSensor::~SimClimateSensor() { _next.cancel(); }

void SimClimateSensor::update() {
    const double phase = 2.0 * std::numbers::pi * (_loop.monotonic() - _start) / PERIOD;
    const double temperature = MEAN_TEMPERATURE + SWING_TEMPERATURE * std::sin(phase);
    _tree.setTemperature(temperature);
    // Humidity falls as temperature rises.
    _tree.setHumidity(MEAN_HUMIDITY - SWING_HUMIDITY * std::sin(phase));
    _tree.setCpuTemperature(temperature + CPU_ABOVE_BOARD);
    _next = _loop.callLater(UPDATE_INTERVAL, [this] { update(); });
}

}  // namespace sim
