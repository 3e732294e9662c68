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

void PowerLimiter::updateGridCurrent(double l1, double l2, double l3) {
    const double highest = std::max({l1, l2, l3});
    if (std::isfinite(highest)) {
        // The load that is not the consumers' is what was measured less what they reported
        // drawing at this measurement; never negative, so a reading that lags behind their
        // reports gives them no more than the connection.
        double consumers = 0.0;
        for (const auto& [id, watts] : drawn_) consumers += watts;
        otherLoad_ = std::max(highest * 3.0 * PHASE_VOLTAGE - consumers, 0.0);
    } else {
        otherLoad_ = std::nullopt;
    }
    updateSiteLimit();
    recompute();
}

void PowerLimiter::updateConsumerPower(const std::string& consumerId, double watts) {
    // Kept for the next measurement only: the last one was taken before this power was drawn,
    // so a report never lowers the other load (and never raises the site limit) in between.
    drawn_.insert_or_assign(consumerId, std::isfinite(watts) ? std::max(watts, 0.0) : 0.0);
}

void PowerLimiter::updateSiteLimit() {
    if (!connectionCurrent_ || !otherLoad_) {
        siteLimit_ = std::nullopt;
        return;
    }
    siteLimit_ = std::max(*connectionCurrent_ * 3.0 * PHASE_VOLTAGE - *otherLoad_, 0.0);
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
