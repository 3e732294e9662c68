#include "ocpp/ocpp16/controller/ProfileHandler.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ocpp {

namespace {

using Type = ProfilingStructure::Type;
using Period = ProfilingStructure::ProfilingSchedule::ProfilingSchedulePeriods;

constexpr double kNever = std::numeric_limits<double>::infinity();

double recurrence(Type type) {
    switch (type) {
        case Type::RecurringDaily: return 86400.0;
        case Type::RecurringWeekly: return 7 * 86400.0;
        case Type::RecurringHourly: return 3600.0;
        default: return 0;
    }
}

double bound(std::int64_t seconds) {
    return seconds == ProfilingStructure::OPEN_ENDED ? kNever : static_cast<double>(seconds);
}

void earliest(double& nextChange, double t, double candidate) {
    if (candidate > t && candidate < nextChange) nextChange = candidate;
}

}  // namespace

double ProfileHandler::now() const { return wallClock_ ? wallClock_() : 0.0; }

bool ProfileHandler::txProfileApplies(const InstalledProfile& installed) const {
    if (!transactions_) return false;
    const auto tx = transactions_(installed.connectorId);
    if (!tx) return false;
    if (installed.profile.transactionId) return tx->transactionId == installed.profile.transactionId;
    if (!installed.awaitingTransaction) return true;
    if (installed.boundStart) return *installed.boundStart == tx->start;
    if (tx->start < installed.installedAt - 1.0) return false;
    installed.boundStart = tx->start;
    return true;
}

void ProfileHandler::dropEndedTxProfiles() {
    const double t = now();
    for (InstalledProfile& p : profiles_)
        if (p.awaitingTransaction && !p.boundStart) txProfileApplies(p);
    std::erase_if(profiles_, [&](const InstalledProfile& p) {
        if (p.profile.purpose != PROFILE_PURPOSE_TX_PROFILE) return false;
        if (p.awaitingTransaction && !p.boundStart)
            return t - p.installedAt > REMOTE_START_PROFILE_WAIT;
        return !txProfileApplies(p);
    });
}

std::optional<std::string> ProfileHandler::install(InstalledProfile entry) {
    const ProfilingStructure& profile = entry.profile;
    if (profile.priority < 0 || profile.priority > chargeProfileMaxStackLevel_)
        return "stack level " + std::to_string(profile.priority) + " beyond " +
               std::to_string(chargeProfileMaxStackLevel_);
    dropEndedTxProfiles();
    const auto replaced = [&](const InstalledProfile& p) {
        return p.profile.id == profile.id ||
               (p.connectorId == entry.connectorId && p.profile.purpose == profile.purpose &&
                p.profile.priority == profile.priority);
    };
    const auto staying = std::count_if(profiles_.begin(), profiles_.end(),
                                       [&](const InstalledProfile& p) { return !replaced(p); });
    if (staying >= maxChargingProfilesInstalled_)
        return "the most profiles (" + std::to_string(maxChargingProfilesInstalled_) +
               ") are installed";
    std::erase_if(profiles_, replaced);
    profiles_.push_back(std::move(entry));
    return std::nullopt;
}

std::optional<std::string> ProfileHandler::setProfile(int connectorId, ProfilingStructure profile) {
    return install({.connectorId = connectorId, .profile = std::move(profile)});
}

std::optional<std::string> ProfileHandler::setRemoteStartProfile(int connectorId,
                                                                 ProfilingStructure profile) {
    return install({.connectorId = connectorId,
                    .profile = std::move(profile),
                    .awaitingTransaction = true,
                    .installedAt = now()});
}

std::size_t ProfileHandler::clearProfiles(std::optional<std::int64_t> id,
                                          std::optional<int> connectorId,
                                          std::optional<std::string> purpose,
                                          std::optional<std::int64_t> stackLevel) {
    dropEndedTxProfiles();
    return std::erase_if(profiles_, [&](const InstalledProfile& p) {
        if (id) return p.profile.id == *id;
        return (!connectorId || p.connectorId == *connectorId) &&
               (!purpose || p.profile.purpose == *purpose) &&
               (!stackLevel || p.profile.priority == *stackLevel);
    });
}

std::optional<Period> ProfileHandler::periodAt(const InstalledProfile& installed, double t,
                                               std::optional<double> relativeStart,
                                               double& nextChange) const {
    const ProfilingStructure& p = installed.profile;
    if (p.validFrom > 0 && t < p.validFrom) {
        earliest(nextChange, t, p.validFrom);
        return std::nullopt;
    }
    if (p.validTo > 0) {
        if (t >= p.validTo) return std::nullopt;
        earliest(nextChange, t, p.validTo);
    }
    for (const auto& schedule : p.schedules) {
        if (schedule.periods.empty()) continue;
        double start = 0;
        if (p.type == Type::RelativeToStartOfCharge) {
            std::optional<double> txStart;
            if (transactions_) {
                if (const auto tx = transactions_(installed.connectorId)) txStart = tx->start;
            }
            if (!txStart) txStart = relativeStart;
            if (!txStart) continue;
            start = *txStart;
        } else {
            start = schedule.absStart.value_or(0);
            if (const double every = recurrence(p.type); every > 0 && t >= start) {
                start += std::floor((t - start) / every) * every;
                earliest(nextChange, t, start + every);
            }
        }
        const double offset = t - start;
        if (offset < 0) {
            earliest(nextChange, t, start + static_cast<double>(schedule.periods.front().relStart));
            continue;
        }
        if (offset >= bound(schedule.duration)) continue;
        earliest(nextChange, t, start + bound(schedule.duration));
        for (const Period& period : schedule.periods) {
            const double from = static_cast<double>(period.relStart);
            const double to = bound(period.relEnd);
            if (offset < from) {
                earliest(nextChange, t, start + from);
                break;
            }
            if (offset < to) {
                earliest(nextChange, t, start + to);
                return period;
            }
        }
    }
    return std::nullopt;
}

ProfileHandler::Evaluation ProfileHandler::evaluate(int connectorId, double t,
                                                    std::optional<double> relativeStart) const {
    Evaluation result;
    result.nextChange = kNever;
    // The highest stack level among `purpose` on `connector` that has a period at t.
    const auto best = [&](int connector, std::string_view purpose) -> std::optional<Period> {
        std::optional<Period> found;
        std::int64_t level = -1;
        for (const InstalledProfile& p : profiles_) {
            if (p.connectorId != connector || p.profile.purpose != purpose) continue;
            if (purpose == PROFILE_PURPOSE_TX_PROFILE && !txProfileApplies(p)) continue;
            const auto period = periodAt(p, t, relativeStart, result.nextChange);
            if (period && p.profile.priority > level) {
                found = period;
                level = p.profile.priority;
            }
        }
        return found;
    };
    const auto take = [&](const std::optional<Period>& period) {
        if (!period) return;
        const auto limit = static_cast<double>(period->powerLimit);
        if (!result.limit || limit < *result.limit) {
            result.limit = limit;
            result.numberPhases = period->numberPhases;
        }
    };
    take(best(0, PROFILE_PURPOSE_CHARGE_POINT_MAX_PROFILE));
    if (connectorId != 0) {
        auto tx = best(connectorId, PROFILE_PURPOSE_TX_PROFILE);
        if (!tx) tx = best(connectorId, PROFILE_PURPOSE_TX_DEFAULT_PROFILE);
        if (!tx) tx = best(0, PROFILE_PURPOSE_TX_DEFAULT_PROFILE);
        take(tx);
    }
    return result;
}

std::optional<double> ProfileHandler::limitInForce(int connectorId, double t) const {
    return evaluate(connectorId, t, std::nullopt).limit;
}

ProfileHandler::CompositeSchedule ProfileHandler::compositeSchedule(
    int connectorId, double start, std::int64_t duration) const {
    CompositeSchedule composite;
    std::vector<CompositePeriod>& out = composite.periods;
    const double end = start + static_cast<double>(std::max<std::int64_t>(duration, 0));
    double t = start;
    // Unchanged limits (a recurring profile over a long window) cost steps, not periods.
    for (std::size_t steps = 0; t < end && out.size() < MAX_COMPOSITE_PERIODS &&
                                steps < 16 * MAX_COMPOSITE_PERIODS;
         ++steps) {
        const Evaluation e = evaluate(connectorId, t, start);
        if (!e.limit) {
            if (!out.empty()) {
                composite.end = t;
                return composite;
            }
        } else if (out.empty() || out.back().limit != *e.limit ||
                   out.back().numberPhases != e.numberPhases) {
            out.push_back({.start = t, .limit = *e.limit, .numberPhases = e.numberPhases});
        }
        t = std::min(e.nextChange, end);
    }
    composite.end = out.empty() ? start : t;
    return composite;
}

}  // namespace ocpp
