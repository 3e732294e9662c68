#pragma once
// The climate controller's calculator of recommended duty cycles on three fan curves
// (utils::FanCurve): it follows three temperatures and recommends one duty cycle per PWM output
// of the board,
//   output 1, cabinet air:   BOARD_CURVE over the board temperature (SensorMeterMsg);
//   output 2, power units:   POWER_UNIT_CURVE over the hottest power unit
//                            (PowerUnitDataExtractor), the board temperature without units;
//   output 3, CPU fan:       CPU_CURVE over the CPU temperature (CpuTemperatureExtractor),
// each capped to 0..maxDutyCycle. A temperature not read yet, or whose sensor stopped answering,
// counts as the curve's hottest breakpoint, so an unread sensor never slows the fans. The
// calculator evaluates when a temperature arrives and every EVALUATION_INTERVAL seconds (the power units are read then),
// and sets `event()` when the recommendation changed (and at its first evaluation). The
// consumer clears the event after it has applied the recommendation.

#include "tarn/climate/PwmParameters.hpp"
#include "utils/FanCurve.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Loop.hpp"

#include <array>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace framework {
class Router;
}

namespace tarn {

class PowerUnitDataExtractor;

class PwmCalculator {
  public:
    static inline const utils::FanCurve::Table BOARD_CURVE{{20.0, 20.0}, {40.0, 100.0}};
    static inline const utils::FanCurve::Table POWER_UNIT_CURVE{{30.0, 15.0}, {70.0, 95.0}};
    static inline const utils::FanCurve::Table CPU_CURVE{{50.0, 20.0}, {80.0, 100.0}};
    static constexpr double EVALUATION_INTERVAL = 10.0;  // s

    // Registers for SensorMeterMsg on `router` and starts the periodic evaluation. `extractor`
    // may be null (no power stack controller); it must outlive the calculator.
    PwmCalculator(framework::Loop& loop, framework::Router& router, PwmParameters parameters,
                  const PowerUnitDataExtractor* extractor);
    ~PwmCalculator();
    PwmCalculator(const PwmCalculator&) = delete;
    PwmCalculator& operator=(const PwmCalculator&) = delete;

    framework::AsyncEvent& event() { return _event; }
    const DutyCycles& recommendedDutyCycles() const { return _recommended; }
    const PwmParameters& parameters() const { return _parameters; }

    void updateBoardTemperature(std::optional<double> celsius);
    void updateCpuTemperature(std::optional<double> celsius);
    // Computes the recommendation from the latest temperatures; sets the event when it changed.
    void evaluate();

  private:
    void scheduleEvaluation();

    framework::Loop& _loop;
    PwmParameters _parameters;
    const PowerUnitDataExtractor* _extractor;
    framework::AsyncEvent _event;
    DutyCycles _recommended{};
    bool _evaluated = false;
    std::optional<double> _boardTemperature;
    std::optional<double> _cpuTemperature;
    framework::DelayedCall _nextEvaluation;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace tarn
