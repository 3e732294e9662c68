#pragma once
// The cabinet fan curve and the climate controller's calculator of recommended duty cycles.
//
// The static part interpolates duty cycles from temperatures in a breakpoint table (also used by
// the cabinet serial bus hub). An object of the class is the controller's calculator: it follows
// three temperatures and recommends one duty cycle per PWM output of the board,
//   output 1, cabinet air:   BOARD_CURVE over the board temperature (SensorMeterMsg);
//   output 2, power units:   POWER_UNIT_CURVE over the hottest power unit
//                            (PowerUnitDataExtractor), the board temperature without units;
//   output 3, CPU fan:       CPU_CURVE over the CPU temperature (CpuTemperatureExtractor),
// each capped to 0..maxDutyCycle. A temperature not read yet counts as the curve's hottest
// breakpoint, so an unread sensor never slows the fans. The calculator evaluates when a
// temperature arrives and every EVALUATION_INTERVAL seconds (the power units are read then),
// and sets `event()` when the recommendation changed (and at its first evaluation). The
// consumer clears the event after it has applied the recommendation.

#include "tarn/climate/PwmParameters.hpp"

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
    // (degrees Celsius, duty cycle in percent), ascending by temperature; two breakpoints may
    // share a temperature (a step of the curve).
    using Breakpoint = std::pair<double, double>;
    using Table = std::vector<Breakpoint>;
    using Temperatures = std::array<std::optional<double>, 4>;

    static inline const Table BOARD_CURVE{{20.0, 20.0}, {40.0, 100.0}};
    static inline const Table POWER_UNIT_CURVE{{30.0, 15.0}, {70.0, 95.0}};
    static inline const Table CPU_CURVE{{50.0, 20.0}, {80.0, 100.0}};
    static constexpr double EVALUATION_INTERVAL = 10.0;  // s

    // One whole duty cycle per temperature, in order: linear between breakpoints (at a step the
    // curve takes the upper value just above it), the first or last duty cycle outside the
    // table, rounded half-even. A temperature not read yet (empty or NaN) counts as the hottest
    // breakpoint, so an unread board never slows the fans. Throws std::invalid_argument for an
    // empty table.
    static std::array<int, 4> calculateDutyCycle(const Table& table,
                                                 const Temperatures& temperatures);
    // The duty cycle of one temperature, unrounded.
    static double dutyCycleAt(const Table& table, std::optional<double> temperature);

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
