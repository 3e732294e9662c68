#pragma once
// Whether an energy register reading can be true after the last good one. A register never runs
// back, and it rises no faster than the plug's power can deliver between the two readings. A
// single implausible reading (a meter glitch, a bad frame) is ignored: the last good reading
// stands. A register that stays implausible for CONFIRM_TIME is a fault of the meter (a meter
// swapped or reset, a register that stays out of bounds).
//
// Times are monotonic seconds; a reading counts from the time it was first seen, so a register
// that counts in coarse steps is not taken for a jump.

#include <optional>

namespace domain {

class EnergyRegisterCheck {
  public:
    // W: the bound of a plug that reports no power.
    static constexpr double DEFAULT_MAX_POWER = 1000000.0;
    // Above the highest maximum power the plug reported: a limit raised meanwhile, the meter's
    // own view.
    static constexpr double POWER_HEADROOM = 1.5;
    // Seconds added to the time between two readings: a reading is taken before it is seen.
    static constexpr double READING_DELAY = 60.0;
    // Wh a reading may rise beyond the bound (a register's coarse resolution).
    static constexpr double RESOLUTION = 100.0;
    // Wh below the last good reading still taken as the same reading.
    static constexpr double TOLERANCE = 0.001;
    // Seconds a register stays implausible before it counts as a fault.
    static constexpr double CONFIRM_TIME = 30.0;

    enum class Verdict { GOOD, IGNORED, FAULT };

    // The most a register can rise in `seconds` on a plug of `maxPowerW` (0 or less: none known).
    static double maxRise(double seconds, double maxPowerW);
    // `reading` after `lastGood`, `seconds` later, on a plug of `maxPowerW`.
    static bool plausible(double lastGood, double reading, double seconds, double maxPowerW);

    // Starts from `reading`, first seen at `now`.
    void reset(double reading, double now);
    // GOOD: `reading` is the new last good reading. IGNORED: it is not; FAULT: not, and the
    // register has been implausible since CONFIRM_TIME or longer. `maxPowerW`: the most the plug
    // says it can deliver now (its highest so far bounds the rise; 0: not known). The first
    // reading is good.
    Verdict take(double reading, double now, double maxPowerW = 0.0);
    // Whether take() would find `reading` good now; nothing of the check changes.
    bool accepts(double reading, double now, double maxPowerW = 0.0) const;

    std::optional<double> lastGood() const { return lastGood_; }
    // The readings ignored since the last good one.
    int ignored() const { return ignored_; }
    // The register is below the last good reading (the last ignored reading was).
    bool wentBack() const { return wentBack_; }

  private:
    std::optional<double> lastGood_;
    double goodSince_ = 0.0;
    std::optional<double> badSince_;
    double peakPower_ = 0.0;
    int ignored_ = 0;
    bool wentBack_ = false;
};

}  // namespace domain
