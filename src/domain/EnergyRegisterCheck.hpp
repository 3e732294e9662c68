#pragma once
// Whether an energy register reading can be true after the last good one. A register never runs
// back, and it rises no more than the plug can deliver between the two readings: its maximum
// power while it delivers, nothing while it does not (no energy transfer, no vehicle). A
// register that jumps while the plug is idle is therefore not taken, however long it has been
// idle; one that stalled while energy flowed and catches up is. A single implausible reading (a
// meter glitch, a bad frame) is ignored: the last good reading stands. A register that stays
// implausible for CONFIRM_TIME is a fault of the meter (a meter swapped or reset, a register
// that stays out of bounds).
//
// Times are monotonic seconds; a reading counts from the time it was first seen, so a register
// that counts in coarse steps is not taken for a jump. A reading may have been taken some time
// before it is seen: what the plug could deliver in that time before the last good reading was
// first seen counts too. That time follows how often the register is read and how often it
// rises (a reading is no older than the register's period), READING_DELAY at most.

#include <cstddef>
#include <deque>
#include <limits>
#include <optional>

namespace domain {

class EnergyRegisterCheck {
  public:
    // W: the bound of a plug that reports no power.
    static constexpr double DEFAULT_MAX_POWER = 1000000.0;
    // Above the highest maximum power the plug reported: a limit raised meanwhile, the meter's
    // own view.
    static constexpr double POWER_HEADROOM = 1.5;
    // Seconds added to the time between two readings: a reading is taken before it is seen. At
    // most READING_DELAY; MIN_READING_DELAY plus twice the register's period (the longest time
    // between two readings kept, or between its last two rises) below that.
    static constexpr double READING_DELAY = 60.0;
    static constexpr double MIN_READING_DELAY = 10.0;
    // Wh a reading may rise beyond the bound (a register's coarse resolution).
    static constexpr double RESOLUTION = 100.0;
    // Wh below the last good reading still taken as the same reading.
    static constexpr double TOLERANCE = 0.001;
    // Seconds a register stays implausible before it counts as a fault.
    static constexpr double CONFIRM_TIME = 30.0;
    // The power samples kept: the last READING_DELAY seconds of them, MIN_SAMPLE_GAP apart (a
    // sample dropped leaves an earlier one, which gives the plug more time to have delivered,
    // never less).
    static constexpr std::size_t MAX_SAMPLES = 256;
    static constexpr double MIN_SAMPLE_GAP = 0.5;

    // No measured power.
    static constexpr double NO_POWER = std::numeric_limits<double>::quiet_NaN();

    enum class Verdict { GOOD, IGNORED, FAULT };

    // The most a register can rise in `seconds` on a plug of `maxPowerW` (0 or less: none known)
    // delivering all the time.
    static double maxRise(double seconds, double maxPowerW);
    // `reading` after `lastGood`, `seconds` later, on a plug of `maxPowerW` delivering all the
    // time.
    static bool plausible(double lastGood, double reading, double seconds, double maxPowerW);

    // Starts from `reading`, first seen at `now`; the plug may have delivered at `maxPowerW` (0:
    // not known) for `priorSeconds` before (what is not known of the time before).
    void reset(double reading, double now, double maxPowerW = 0.0,
               double priorSeconds = READING_DELAY);
    // GOOD: `reading` is the new last good reading. IGNORED: it is not; FAULT: not, and the
    // register has been implausible since CONFIRM_TIME or longer. `maxPowerW`: the most the plug
    // says it can deliver now (its highest so far bounds the rise; 0: not known); `delivering`:
    // whether energy can flow at the plug now (from the previous reading on, the more of the two
    // counts); `measuredW`: the power the plug measures now, for a plug known to measure it
    // (NaN: none), which bounds it in place of its maximum while it delivers (a plug held at 0 W
    // delivers nothing). The first reading is good.
    Verdict take(double reading, double now, double maxPowerW = 0.0, bool delivering = true,
                 double measuredW = NO_POWER);
    // Whether take() would find `reading` good now; nothing of the check changes.
    bool accepts(double reading, double now, double maxPowerW = 0.0, bool delivering = true,
                 double measuredW = NO_POWER) const;

    std::optional<double> lastGood() const { return lastGood_; }
    // Seconds a reading seen at `now` may have been taken before.
    double readingDelay(double now) const;
    // The readings ignored since the last good one.
    int ignored() const { return ignored_; }
    // The register is below the last good reading (the last ignored reading was).
    bool wentBack() const { return wentBack_; }

  private:
    struct Sample {
        double at;
        // W·s the plug could have delivered from the reset to `at`.
        double energy;
    };
    // W the plug can deliver at most now.
    double bound(double maxPowerW, bool delivering, double measuredW = NO_POWER) const;
    // W·s the plug could have delivered from the reset to `now`.
    double deliverable(double now, double boundW) const;
    // W·s the plug could have delivered from the reset to `at` (before `now`'s sample), at most:
    // the earlier, the less.
    double deliverableAt(double at) const;

    std::optional<double> lastGood_;
    double goodSince_ = 0.0;
    // Seconds between the last two rises of the register (the first: since the reset).
    double riseGap_ = 0.0;
    // deliverableAt(goodSince_ - readingDelay(goodSince_)).
    double base_ = 0.0;
    std::optional<double> badSince_;
    double peakPower_ = 0.0;
    int ignored_ = 0;
    bool wentBack_ = false;

    double resetAt_ = 0.0;
    // W assumed before the reset (for its prior seconds) and since the last sample.
    double priorBound_ = 0.0;
    double priorSeconds_ = 0.0;
    double lastBound_ = 0.0;
    std::deque<Sample> samples_;
};

}  // namespace domain
