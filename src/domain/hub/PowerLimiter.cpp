#include "domain/hub/PowerLimiter.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/util/ValueText.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace domain {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
// A figure of the log lines, whole.
std::string whole(double value) { return framework::intText(static_cast<std::int64_t>(std::llround(value))); }
}

void PowerLimiter::updateConsumerRequest(const std::string& consumerId, const Range& powerRange) {
    // A bound that is not a number is no request: the last one holds (none before: nothing
    // asked), as the power-flow link drops such a request and the stack keeps the last.
    if (std::isnan(powerRange.first) || std::isnan(powerRange.second)) {
        if (!requests_.contains(consumerId)) requests_.insert_or_assign(consumerId, Range{0.0, 0.0});
    } else {
        requests_.insert_or_assign(consumerId, powerRange);
    }
    recompute();
}

Range PowerLimiter::getOutputPowerLimitOfConsumer(const std::string& consumerId) const {
    auto it = powerLimits_.find(consumerId);
    return it == powerLimits_.end() ? Range{-kInf, kInf} : it->second;
}

Range PowerLimiter::getOutputCurrentLimitOfConsumer(const std::string& consumerId) const {
    auto it = currentLimits_.find(consumerId);
    return it == currentLimits_.end() ? Range{-kInf, kInf} : it->second;
}

void PowerLimiter::setTotalGridPower(double watts) {
    totalGridPower_ = watts;
    recompute();
}

void PowerLimiter::setOutputPowerLimit(const std::string& consumerId, const Range& limit) {
    powerLimits_.insert_or_assign(consumerId, limit);
    if (event_) event_->set();
}

void PowerLimiter::setOutputCurrentLimit(const std::string& consumerId, const Range& limit) {
    currentLimits_.insert_or_assign(consumerId, limit);
    if (event_) event_->set();
}

void PowerLimiter::setAllowedPowerPercent(double percent) {
    allowedPercent_ = std::isfinite(percent) ? std::clamp(percent, 0.0, 100.0) : 100.0;
    recompute();
}

void PowerLimiter::setGridConnectionCurrent(std::optional<double> amps) {
    connectionCurrent_ = amps && std::isfinite(*amps) && *amps > 0.0 ? amps : std::nullopt;
    updateSiteLimit();
    recompute();
}

PowerLimiter::GridReading PowerLimiter::updateGridCurrent(double l1, double l2, double l3,
                                                          std::optional<double> measuredAt, Clocks now) {
    const double highest = std::max({l1, l2, l3});
    if (!std::isfinite(highest) || !std::isfinite(now.monotonic))
        return {GridReading::Use::Dropped,
                "not a number (" + framework::floatText(l1) + ", " + framework::floatText(l2) + ", " +
                    framework::floatText(l3) + " A)"};
    const double arrival = now.monotonic;
    settlePending(arrival);
    if (lastArrival_ && arrival > *lastArrival_) {
        intervals_.push_back(arrival - *lastArrival_);
        if (intervals_.size() > REPORT_INTERVALS_KEPT) intervals_.pop_front();
    }
    lastArrival_ = arrival;
    // Its time on the monotonic clock, by the offset of the clocks as it arrives.
    const bool timed = measuredAt && std::isfinite(*measuredAt) && std::isfinite(now.wall);
    const double at = timed ? *measuredAt - (now.wall - arrival) : arrival;
    // Taken at its arrival when its time is not known; never later.
    const double takenAt = std::min(at, arrival);
    GridReading result;
    const bool stale = arrival - takenAt > readingMaxAge();
    const bool ahead = at > arrival + REPORT_SPREAD;
    if (stale)
        result = {GridReading::Use::OnlyAdds,
                  "measured " + whole(arrival - takenAt) +
                      " s before it arrived (at most " + whole(readingMaxAge()) + " s)"};
    else if (ahead)
        result = {GridReading::Use::OnlyAdds, "measured " + whole(at - arrival) +
                                                  " s ahead of this device's clock"};
    const double measured = highest * 3.0 * PHASE_VOLTAGE;
    // Behind the newest one taken: it cannot show that the other load went down since.
    const bool older = otherLoad_ && takenAt < otherLoadAt_;
    std::optional<std::pair<double, double>> drawn;
    if (timed && !stale && !ahead) drawn = drawnOver(at - REPORT_SPREAD, std::min(at + REPORT_SPREAD, arrival));
    // The reports of its time may still come: it proves no lowering yet.
    const bool told = arrival >= at + REPORT_SPREAD;
    // One waiting from before is dropped: what it would lower could undo what this one adds.
    pending_.reset();
    if (drawn && !older && !told) pending_ = PendingReading{measured, at};
    if (drawn) {
        // What the measurement proves of the other load: between what it leaves beside the
        // most and the least the consumers drew then.
        const double least = measured - drawn->second;
        const double most = measured - drawn->first;
        if (older || (otherLoad_ && !told))
            otherLoad_ = std::max(*otherLoad_, least);
        else
            otherLoad_ = otherLoad_ ? std::clamp(*otherLoad_, least, most) : least;
    } else {
        // Not placed in time: it only ever adds to the other load.
        double most = 0.0;
        for (const auto& [from, watts] : history_) most = std::max(most, watts);
        const double least = measured - most;
        otherLoad_ = otherLoad_ ? std::max(*otherLoad_, least) : least;
    }
    otherLoad_ = std::max(*otherLoad_, 0.0);
    if (!stale && takenAt > otherLoadAt_) {
        otherLoadAt_ = takenAt;
        silenceTold_ = false;
    }
    updateSiteLimit();
    recompute();
    return result;
}

double PowerLimiter::readingMaxAge() const {
    double longest = 0.0;
    for (const double interval : intervals_) longest = std::max(longest, interval);
    return std::max(READING_MAX_AGE, READING_AGE_FACTOR * longest);
}

void PowerLimiter::settlePending(double now) {
    if (!pending_ || now < pending_->at + REPORT_SPREAD) return;
    const PendingReading reading = *pending_;
    pending_.reset();
    const auto drawn = drawnOver(reading.at - REPORT_SPREAD, reading.at + REPORT_SPREAD);
    if (!drawn || !otherLoad_) return;
    otherLoad_ = std::max(
        std::clamp(*otherLoad_, reading.measured - drawn->second, reading.measured - drawn->first), 0.0);
    updateSiteLimit();
    recompute();
}

std::optional<std::string> PowerLimiter::superviseGridReading(double now) {
    settlePending(now);
    if (!otherLoad_ || !std::isfinite(otherLoadAt_)) return std::nullopt;
    const double age = now - otherLoadAt_;
    if (age <= readingMaxAge() || silenceTold_) return std::nullopt;
    silenceTold_ = true;
    return "no grid reading for " + whole(age) + " s (at most " + whole(readingMaxAge()) +
           " s expected): the last other load, " + whole(*otherLoad_) + " W, holds";
}

void PowerLimiter::updateConsumerPower(const std::string& consumerId, double watts, double at) {
    // Kept for the measurements to come: the last one was taken before this power was drawn,
    // so a report never changes the other load (nor the site limit) in between.
    drawn_.insert_or_assign(consumerId, std::isfinite(watts) ? std::max(watts, 0.0) : 0.0);
    double total = 0.0;
    for (const auto& [id, w] : drawn_) total += w;
    if (!std::isfinite(at)) return;
    // Monotonic: an earlier time is a caller's mistake; the times kept would not compare.
    if (at < history_.back().first) history_.clear();
    if (history_.empty() || history_.back().second != total) history_.emplace_back(at, total);
    // The entry in force HISTORY ago stays: it tells what they drew from then on.
    while (history_.size() > MAX_HISTORY ||
           (history_.size() > 1 && history_[1].first <= at - HISTORY))
        history_.pop_front();
    settlePending(at);
}

std::optional<std::pair<double, double>> PowerLimiter::drawnOver(double from, double to) const {
    if (history_.empty() || history_.front().first > from) return std::nullopt;
    std::optional<std::pair<double, double>> range;
    for (std::size_t i = 0; i < history_.size(); ++i) {
        const auto& [since, watts] = history_[i];
        if (since > to) break;
        // In force until the next entry.
        if (i + 1 < history_.size() && history_[i + 1].first <= from) continue;
        range = range ? std::pair(std::min(range->first, watts), std::max(range->second, watts))
                      : std::pair(watts, watts);
    }
    return range;
}

void PowerLimiter::updateSiteLimit() {
    if (!connectionCurrent_) {
        siteLimit_ = std::nullopt;
        return;
    }
    // Before any measurement: the connection.
    siteLimit_ = std::max(*connectionCurrent_ * 3.0 * PHASE_VOLTAGE - otherLoad_.value_or(0.0), 0.0);
}

void PowerLimiter::recompute() {
    // Water filling: an equal share of what is left, each capped at its own request.
    std::vector<std::pair<const std::string*, double>> wanting;
    for (const auto& [id, request] : requests_) {
        shares_.insert_or_assign(id, Range{0.0, 0.0});
        if (request.second > 0.0) wanting.emplace_back(&id, request.second);
    }
    std::sort(wanting.begin(), wanting.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    double left = std::max(totalGridPower_, 0.0);
    if (siteLimit_) left = std::min(left, *siteLimit_);
    const double scale = allowedPercent_ / 100.0;
    granted_ = 0.0;
    for (std::size_t i = 0; i < wanting.size(); ++i) {
        const double equal = left / static_cast<double>(wanting.size() - i);
        const double share = std::min(equal, wanting[i].second);
        shares_.insert_or_assign(*wanting[i].first, Range{0.0, share * scale});
        granted_ += share * scale;
        left -= share;
    }
    if (event_) event_->set();
}

}  // namespace domain
