#pragma once
// Stand-in for the hub's grid power limiter: a settable total grid power shared equally among
// the consumers with a request (each share capped at its request, what a capped consumer leaves
// goes to the others), and per-consumer output limits that are unbounded unless set. Every
// change sets the evaluation event handed in. A consumer keeps its entry once it has made a
// request, also after asking for (0, 0).
//
// Two grid signals lower the total further:
//   - ripple control: every share is scaled to the allowed percentage (0: no grid power);
//   - the current measured at the site's grid connection: with the connection's current per
//     phase set, the consumers may draw together what the connection carries less the load
//     that is not theirs, never more than the connection. That load is the most loaded phase's
//     current times 3 x 230 V less what the consumers drew when it was measured: the limiter
//     keeps what they reported over the last HISTORY seconds, and a measurement is placed at
//     its time within REPORT_SPREAD (a report comes up to that late or early). Where they drew
//     more than one figure there, the other load stays as it was within what the measurement
//     allows (never below it less the most they drew). A measurement without a time, from the
//     future, from before what the limiter kept, older than the newest one taken or stale
//     (older than the age bound when it arrives) never lowers the other load (never raises the
//     limit); one that is not a number is dropped. A report between measurements changes
//     nothing until the next one.
//   Before any measurement the connection itself is the bound. Silence never raises the limit:
//   the last other load known holds until a measurement shows less; a meter silent for longer
//   than the age bound is told once (superviseGridReading).
// Every time the limiter keeps is on the monotonic clock: a measurement's time (on the wall
// clock, as meters stamp it) is taken over with the offset of the two clocks at its arrival,
// so a step of the wall clock changes no limit. The age bound follows how often the meter
// reports: READING_AGE_FACTOR times the longest of its last intervals, at least
// READING_MAX_AGE.

#include "domain/Range.hpp"
#include "framework/util/OrderedMap.hpp"

#include <cstddef>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <utility>

namespace framework {
class AsyncEvent;
}

namespace domain {

class PowerLimiter {
  public:
    using GridPowerMap = framework::OrderedMap<std::string, Range>;

    explicit PowerLimiter(double totalGridPower = 0.0) : totalGridPower_(totalGridPower) {}

    // Not owned; set on every later change.
    void provideEvaluationEventAccess(framework::AsyncEvent* event) { event_ = event; }

    // The consumer's requested power (W); one with a bound that is not a number changes nothing.
    void updateConsumerRequest(const std::string& consumerId, const Range& powerRange);
    // Consumer id -> granted grid power (0, share) in W, in the order consumers first asked.
    const GridPowerMap& getGridPowerPerConsumer() const { return shares_; }

    Range getOutputPowerLimitOfConsumer(const std::string& consumerId) const;
    Range getOutputCurrentLimitOfConsumer(const std::string& consumerId) const;

    void setTotalGridPower(double watts);
    double totalGridPower() const { return totalGridPower_; }
    void setOutputPowerLimit(const std::string& consumerId, const Range& limit);
    void setOutputCurrentLimit(const std::string& consumerId, const Range& limit);
    // Ripple control: the share (percent, 0 to 100) of the grid power still allowed.
    void setAllowedPowerPercent(double percent);
    double allowedPowerPercent() const { return allowedPercent_; }
    // The current per phase the site's grid connection carries (A; none or <= 0: no such limit).
    void setGridConnectionCurrent(std::optional<double> amps);
    // The present time on both clocks (s).
    struct Clocks {
        double wall;
        double monotonic;
    };
    // What became of a measurement; a text for the log where it was not taken as it came.
    struct GridReading {
        enum class Use { Taken, OnlyAdds, Dropped } use = Use::Taken;
        std::string note;
    };
    // The current measured per phase at the site's grid connection (A), the device's included,
    // at `measuredAt` on the wall clock (none: not known), arriving `now`.
    GridReading updateGridCurrent(double l1, double l2, double l3, std::optional<double> measuredAt,
                                  Clocks now);
    // The power the consumer draws (W), as it reports it at `at` (monotonic clock).
    void updateConsumerPower(const std::string& consumerId, double watts, double at);
    // Once the newest measurement is older than the age bound at `now` (monotonic clock), the
    // text that tells it, once per silence; the other load known holds. Called periodically.
    std::optional<std::string> superviseGridReading(double now);
    // What the consumers may draw together at the site (W); none without a connection current.
    std::optional<double> siteLimit() const { return siteLimit_; }
    // The load at the site that is not the consumers' (W), as the measurements show it; none
    // before the first.
    std::optional<double> otherLoad() const { return otherLoad_; }
    // How old a measurement may be to stand for the other load as it is now (s).
    double readingMaxAge() const;
    // Grid power granted to all consumers together (W).
    double grantedGridPower() const { return granted_; }

    // Volts per phase of the grid.
    static constexpr double PHASE_VOLTAGE = 230.0;
    // Seconds of the consumers' reports kept, at most MAX_HISTORY changes of their total.
    static constexpr double HISTORY = 120.0;
    static constexpr std::size_t MAX_HISTORY = 512;
    // Seconds a report may come before or after the power it tells of (its publishing and the
    // links' delays), and a measurement's time be off from the reports'.
    static constexpr double REPORT_SPREAD = 2.0;
    // Seconds a measurement of the grid current stands for the other load as it is, at least.
    static constexpr double READING_MAX_AGE = 60.0;
    // The age bound in intervals between the meter's measurements, over the last
    // REPORT_INTERVALS_KEPT of them.
    static constexpr double READING_AGE_FACTOR = 2.5;
    static constexpr std::size_t REPORT_INTERVALS_KEPT = 8;

  private:
    void recompute();
    void updateSiteLimit();
    // The least and the most the consumers drew together over [from, to]; none when the
    // history does not reach back to `from`.
    std::optional<std::pair<double, double>> drawnOver(double from, double to) const;
    // The newest reading placed in time while the reports of its time may still come: it has
    // raised the other load as far as the reports so far prove; whatever lowering it proves
    // waits until `now` is REPORT_SPREAD past its time (a fall of the consumers' power not yet
    // reported would make it show less other load than there is). The next reading drops it.
    void settlePending(double now);
    struct PendingReading {
        double measured;  // W
        double at;        // monotonic
    };
    std::optional<PendingReading> pending_;

    framework::AsyncEvent* event_ = nullptr;
    double totalGridPower_;
    double allowedPercent_ = 100.0;
    std::optional<double> connectionCurrent_;
    // The load at the site that is not the consumers' (W), from the measurements.
    std::optional<double> otherLoad_;
    // When the newest measurement taken was, and when the newest one arrived (monotonic).
    double otherLoadAt_ = -std::numeric_limits<double>::infinity();
    std::optional<double> lastArrival_;
    // The last intervals between arrivals (s), oldest first.
    std::deque<double> intervals_;
    bool silenceTold_ = false;
    std::optional<double> siteLimit_;
    framework::OrderedMap<std::string, double> drawn_;
    // From each time on, what the consumers drew together (W), oldest first; before the first
    // report they drew nothing.
    std::deque<std::pair<double, double>> history_{{-std::numeric_limits<double>::infinity(), 0.0}};
    double granted_ = 0.0;
    framework::OrderedMap<std::string, Range> requests_;
    GridPowerMap shares_;
    framework::OrderedMap<std::string, Range> powerLimits_;
    framework::OrderedMap<std::string, Range> currentLimits_;
};

}  // namespace domain
