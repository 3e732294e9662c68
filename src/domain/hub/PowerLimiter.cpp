#include "domain/hub/PowerLimiter.hpp"

#include "framework/async/AsyncEvent.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace domain {

namespace {
constexpr double kInf = std::numeric_limits<double>::infinity();
}

void PowerLimiter::updateConsumerRequest(const std::string& consumerId, const Range& powerRange) {
    requests_.insert_or_assign(consumerId, powerRange);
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

void PowerLimiter::updateGridCurrent(double l1, double l2, double l3,
                                     std::optional<double> measuredAt, double now) {
    const double highest = std::max({l1, l2, l3});
    const bool timed = measuredAt && std::isfinite(*measuredAt);
    // Taken now when its time is not known; never later than now.
    const double takenAt = timed ? std::min(*measuredAt, now) : now;
    if (!std::isfinite(highest)) {
        otherLoad_ = std::nullopt;
    } else if (!(now - takenAt <= READING_MAX_AGE)) {
        return;  // too old to stand for the other load
    } else {
        const double measured = highest * 3.0 * PHASE_VOLTAGE;
        // Behind the newest one taken: it cannot show that the other load went down since.
        const bool older = otherLoad_ && takenAt < otherLoadAt_;
        otherLoadAt_ = std::max(otherLoadAt_, takenAt);
        std::optional<std::pair<double, double>> drawn;
        if (timed && *measuredAt <= now + REPORT_SPREAD)
            drawn = drawnOver(*measuredAt - REPORT_SPREAD, std::min(*measuredAt + REPORT_SPREAD, now));
        if (drawn) {
            // What the measurement proves of the other load: between what it leaves beside the
            // most and the least the consumers drew then.
            const double least = measured - drawn->second;
            const double most = measured - drawn->first;
            if (older)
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
    }
    updateSiteLimit();
    recompute();
}

void PowerLimiter::expireGridReading(double now) {
    // Also when the clock went back past it: its age is no longer known.
    if (!otherLoad_ || std::abs(now - otherLoadAt_) <= READING_MAX_AGE) return;
    otherLoad_ = std::nullopt;
    updateSiteLimit();
    recompute();
}

void PowerLimiter::updateConsumerPower(const std::string& consumerId, double watts, double at) {
    expireGridReading(at);
    // Kept for the measurements to come: the last one was taken before this power was drawn,
    // so a report never changes the other load (nor the site limit) in between.
    drawn_.insert_or_assign(consumerId, std::isfinite(watts) ? std::max(watts, 0.0) : 0.0);
    double total = 0.0;
    for (const auto& [id, w] : drawn_) total += w;
    if (!std::isfinite(at)) return;
    // A clock that went back: the times kept no longer compare with the new ones.
    if (at < history_.back().first) history_.clear();
    if (history_.empty() || history_.back().second != total) history_.emplace_back(at, total);
    // The entry in force HISTORY ago stays: it tells what they drew from then on.
    while (history_.size() > MAX_HISTORY ||
           (history_.size() > 1 && history_[1].first <= at - HISTORY))
        history_.pop_front();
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
    // Without a fresh measurement: the connection.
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
