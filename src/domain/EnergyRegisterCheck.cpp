/*
 * Judges whether an energy register's reading can be true by comparing its rise with the energy
 * the plug could have delivered. Calls of take extend a running total of deliverable watt-seconds,
 * kept as timed samples, and base_ marks the total from which the next rise is counted. accepts
 * allows a rise up to the total gained since base_, plus margins. A higher good reading moves both
 * lastGood_ and base_; bad ones leave them and become a fault once they have lasted long enough.
 */
#include "domain/EnergyRegisterCheck.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace domain {

// The result is in watt-hours: 1000 W over 3600 s gives 1000 before headroom, delay and
// resolution. A NaN or non-positive power takes the default.
double EnergyRegisterCheck::maxRise(double seconds, double maxPowerW) {
    const double power = maxPowerW > 0.0 ? maxPowerW : DEFAULT_MAX_POWER;
    return RESOLUTION +
           power * POWER_HEADROOM * (std::max(seconds, 0.0) + READING_DELAY) / 3600.0;
}

bool EnergyRegisterCheck::plausible(double lastGood, double reading, double seconds,
                                    double maxPowerW) {
    if (!std::isfinite(reading)) return false;
    return reading >= lastGood - TOLERANCE && reading - lastGood <= maxRise(seconds, maxPowerW);
}

// A finite measurement wins over the limits, a negative one counting as 0. Otherwise the highest
// limit seen holds: after a peak of 11000, a limit of 7000 still gives 11000.
double EnergyRegisterCheck::bound(double maxPowerW, bool delivering, double measuredW) const {
    if (!delivering) return 0.0;
    if (std::isfinite(measuredW)) return std::max(measuredW, 0.0);
    const double peak =
        std::isfinite(maxPowerW) ? std::max(peakPower_, std::fabs(maxPowerW)) : peakPower_;
    return peak > 0.0 ? peak : DEFAULT_MAX_POWER;
}

double EnergyRegisterCheck::deliverable(double now, double boundW) const {
    if (samples_.empty()) return 0.0;
    const Sample& last = samples_.back();
    // The power may have changed at any moment since the last sample, so the higher bound covers
    // the whole gap: 5000 Ws, bounds of 1000 and 3000 W and 2 s give 5000 + 3000 * 2 = 11000.
    return last.energy + std::max(lastBound_, boundW) * std::max(now - last.at, 0.0);
}

double EnergyRegisterCheck::deliverableAt(double at) const {
    if (samples_.empty()) return 0.0;
    const Sample& first = samples_.front();
    if (at < first.at) {
        // Before the reset: its prior seconds at its assumed power, nothing known beyond. Before
        // the oldest sample kept: the plug's full power.
        if (first.at == resetAt_ && first.energy == 0.0)
            return -priorBound_ * std::min(first.at - at, priorSeconds_);
        return first.energy - std::max(priorBound_, bound(0.0, true)) * (first.at - at);
    }
    // The latest sample at or before `at`: the plug may have delivered more by `at`, never less.
    const auto after = std::upper_bound(samples_.begin(), samples_.end(), at,
                                        [](double t, const Sample& s) { return t < s.at; });
    // upper_bound cannot return begin() here, as `at` is not before the first sample. With samples
    // at 10 s (0) and 12 s (4000), 11 s gives 0.
    return std::prev(after)->energy;
}

double EnergyRegisterCheck::readingDelay(double now) const {
    double period = riseGap_;
    if (!samples_.empty()) {
        period = std::max(period, now - samples_.back().at);
        for (std::size_t i = 1; i < samples_.size(); ++i)
            period = std::max(period, samples_[i].at - samples_[i - 1].at);
    }
    // Sparse calls widen the delay: a longest gap of 3 s adds 6 s to the minimum, up to the cap.
    return std::min(READING_DELAY, MIN_READING_DELAY + 2.0 * std::max(period, 0.0));
}

void EnergyRegisterCheck::reset(double reading, double now, double maxPowerW,
                                double priorSeconds) {
    lastGood_ = reading;
    goodSince_ = now;
    riseGap_ = 0.0;
    badSince_.reset();
    peakPower_ = std::isfinite(maxPowerW) ? std::fabs(maxPowerW) : 0.0;
    ignored_ = 0;
    wentBack_ = false;
    resetAt_ = now;
    // Must follow the assignment of peakPower_, which bound reads.
    priorBound_ = bound(maxPowerW, true);
    priorSeconds_ = std::max(priorSeconds, 0.0);
    // Until the first sample says otherwise, the plug may deliver.
    lastBound_ = priorBound_;
    samples_.assign(1, Sample{.at = now, .energy = 0.0});
    // Starts at or below zero to allow for energy from before the reset: 10 prior seconds at 2000
    // W give -20000 Ws.
    base_ = -priorBound_ * priorSeconds_;
}

EnergyRegisterCheck::Verdict EnergyRegisterCheck::take(double reading, double now,
                                                       double maxPowerW, bool delivering,
                                                       double measuredW) {
    const bool good = accepts(reading, now, maxPowerW, delivering, measuredW);
    if (!lastGood_) {
        if (!good) {
            // Only a non-finite reading gets here; its limit is remembered for the reset that the
            // first finite one makes.
            if (std::isfinite(maxPowerW)) peakPower_ = std::max(peakPower_, std::fabs(maxPowerW));
            return Verdict::IGNORED;
        }
        const double peak = std::isfinite(maxPowerW) ? std::max(peakPower_, std::fabs(maxPowerW))
                                                     : peakPower_;
        reset(reading, now, peak);
        return Verdict::GOOD;
    }
    // What the plug could deliver up to now; then its bound from now on.
    const double boundW = bound(maxPowerW, delivering, measuredW);
    if (now >= samples_.back().at) {
        // Samples kept apart by at least MIN_SAMPLE_GAP: the newest one moves on until then.
        const Sample next{.at = now, .energy = deliverable(now, boundW)};
        const std::size_t n = samples_.size();
        // A lone sample is not overwritten, which keeps the reset's starting point. `next` already
        // includes the energy of the sample it replaces, so none is lost.
        if (n >= 2 && now - samples_[n - 2].at < MIN_SAMPLE_GAP)
            samples_.back() = next;
        else
            samples_.push_back(next);
        lastBound_ = boundW;
    } else {
        // Time went back: no sample is added, since deliverableAt needs them in ascending time.
        lastBound_ = std::max(lastBound_, boundW);
    }
    if (std::isfinite(maxPowerW)) peakPower_ = std::max(peakPower_, std::fabs(maxPowerW));
    while (samples_.size() >= 2 && samples_[1].at <= now - READING_DELAY) samples_.pop_front();
    while (samples_.size() > MAX_SAMPLES) samples_.pop_front();
    if (good) {
        // The same reading again keeps the time it was first seen.
        if (reading > *lastGood_) {
            lastGood_ = reading;
            riseGap_ = now - goodSince_;
            goodSince_ = now;
            // The register may lag, so energy delivered during the delay stays available to the
            // next rise.
            base_ = deliverableAt(now - readingDelay(now));
        }
        badSince_.reset();
        ignored_ = 0;
        wentBack_ = false;
        return Verdict::GOOD;
    }
    if (!badSince_) badSince_ = now;
    ++ignored_;
    wentBack_ = reading < *lastGood_;
    // As lastGood_ and base_ stay put, the allowance can grow until a reading refused now is
    // accepted. A good reading in between restarts the confirmation time.
    return now - *badSince_ >= CONFIRM_TIME ? Verdict::FAULT : Verdict::IGNORED;
}

bool EnergyRegisterCheck::accepts(double reading, double now, double maxPowerW,
                                  bool delivering, double measuredW) const {
    if (!std::isfinite(reading)) return false;
    if (!lastGood_) return true;
    // Watt-seconds gained since base_: 36000 allow a rise of 10 Wh before headroom and resolution.
    const double budget = deliverable(now, bound(maxPowerW, delivering, measuredW)) - base_;
    return reading >= *lastGood_ - TOLERANCE &&
           reading - *lastGood_ <= RESOLUTION + POWER_HEADROOM * budget / 3600.0;
}

}  // namespace domain
