#include "tarn/climate/PwmCalculator.hpp"

#include "domain/SensorMeterMsg.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/util/Rounding.hpp"
#include "tarn/climate/PowerUnitDataExtractor.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tarn {

double PwmCalculator::dutyCycleAt(const Table& table, std::optional<double> temperature) {
    if (table.empty()) throw std::invalid_argument("fan curve without breakpoints");
    if (!temperature || std::isnan(*temperature)) return table.back().second;
    const double t = *temperature;
    if (t <= table.front().first) return table.front().second;
    if (t >= table.back().first) return table.back().second;
    // First breakpoint above t; the one before it lies at or below t, so the segment has width.
    for (std::size_t i = 1; i < table.size(); ++i) {
        const auto& [t1, d1] = table[i];
        if (t < t1) {
            const auto& [t0, d0] = table[i - 1];
            return d0 + (d1 - d0) * (t - t0) / (t1 - t0);
        }
    }
    return table.back().second;
}

std::array<int, 4> PwmCalculator::calculateDutyCycle(const Table& table,
                                                     const Temperatures& temperatures) {
    std::array<int, 4> dutyCycles{};
    for (std::size_t i = 0; i < temperatures.size(); ++i) {
        dutyCycles[i] =
            static_cast<int>(framework::roundHalfEvenToInt(dutyCycleAt(table, temperatures[i])));
    }
    return dutyCycles;
}

PwmCalculator::PwmCalculator(framework::Loop& loop, framework::Router& router,
                             PwmParameters parameters, const PowerUnitDataExtractor* extractor)
    : _loop(loop), _parameters(std::move(parameters)), _extractor(extractor), _event(loop) {
    std::weak_ptr<bool> alive = _alive;
    router.registerHandler<domain::SensorMeterMsg>([this, alive](const domain::SensorMeterMsg& m) {
        if (!alive.expired()) updateBoardTemperature(m.ambientTemp);
    });
    scheduleEvaluation();
}

PwmCalculator::~PwmCalculator() {
    _alive.reset();
    _nextEvaluation.cancel();
}

void PwmCalculator::scheduleEvaluation() {
    _nextEvaluation = _loop.callLater(EVALUATION_INTERVAL, [this] {
        evaluate();
        scheduleEvaluation();
    });
}

void PwmCalculator::updateBoardTemperature(std::optional<double> celsius) {
    _boardTemperature = celsius;
    evaluate();
}

void PwmCalculator::updateCpuTemperature(std::optional<double> celsius) {
    _cpuTemperature = celsius;
    evaluate();
}

void PwmCalculator::evaluate() {
    const auto powerUnits = _extractor ? _extractor->hottestTemperature() : std::nullopt;
    const auto capped = [this](const Table& curve, std::optional<double> t) {
        const auto duty = framework::roundHalfEvenToInt(dutyCycleAt(curve, t));
        return static_cast<int>(
            std::clamp<std::int64_t>(duty, 0, std::max(0, _parameters.maxDutyCycle)));
    };
    const DutyCycles next{capped(BOARD_CURVE, _boardTemperature),
                          capped(POWER_UNIT_CURVE, powerUnits ? powerUnits : _boardTemperature),
                          capped(CPU_CURVE, _cpuTemperature)};
    if (_evaluated && next == _recommended) return;
    _evaluated = true;
    _recommended = next;
    _event.set();
}

}  // namespace tarn
