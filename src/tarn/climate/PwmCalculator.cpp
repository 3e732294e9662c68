/*
 * Turns the stored board and CPU temperatures and a fresh power unit reading into one capped duty
 * triple. New readings and a self-renewing timer both lead to evaluate(), which stores the triple
 * and sets the event on its first run or on a change. Construction computes nothing, so the triple
 * is all zeros until the first reading or timer tick.
 */
#include "tarn/climate/PwmCalculator.hpp"

#include "domain/SensorMeterMsg.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/util/Rounding.hpp"
#include "tarn/climate/PowerUnitDataExtractor.hpp"

#include <algorithm>

namespace tarn {

PwmCalculator::PwmCalculator(framework::Loop& loop, framework::Router& router,
                             PwmParameters parameters, const PowerUnitDataExtractor* extractor)
    : _loop(loop), _parameters(std::move(parameters)), _extractor(extractor), _event(loop) {
    std::weak_ptr<bool> alive = _alive;
    router.registerHandler<domain::SensorMeterMsg>([this, alive](const domain::SensorMeterMsg& m) {
        // A lost sensor counts as unread (the curve's hottest).
        if (!alive.expired())
            updateBoardTemperature(m.valid ? std::optional<double>(m.ambientTemp) : std::nullopt);
    });
    scheduleEvaluation();
}

PwmCalculator::~PwmCalculator() {
    // Expires the token the router handler checks, so a later message leaves this object
    // untouched; the pending timer call captures `this` too and is cancelled.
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
    const auto capped = [this](const utils::FanCurve::Table& curve, std::optional<double> t) {
        // The inner max keeps the clamp bounds in order: with a cap of 80 a duty of 95 becomes 80,
        // and a cap of -5 gives 0.
        const auto duty = framework::roundHalfEvenToInt(utils::FanCurve::dutyCycleAt(curve, t));
        return static_cast<int>(
            std::clamp<std::int64_t>(duty, 0, std::max(0, _parameters.maxDutyCycle)));
    };
    const DutyCycles next{capped(BOARD_CURVE, _boardTemperature),
                          capped(POWER_UNIT_CURVE, powerUnits ? powerUnits : _boardTemperature),
                          capped(CPU_CURVE, _cpuTemperature)};
    // With a cap of 0 the first triple equals the initial zeros; `_evaluated` makes that first run
    // signal all the same.
    if (_evaluated && next == _recommended) return;
    _evaluated = true;
    _recommended = next;
    _event.set();
}

}  // namespace tarn
