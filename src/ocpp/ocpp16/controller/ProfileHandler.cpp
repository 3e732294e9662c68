/*
 * Keeps the installed charging profiles and works out which power limit holds at a moment. New
 * profiles pass through install, where refusal checks them and prunes the list before matching
 * entries are replaced. evaluate picks the highest stack level per purpose and combines the
 * results; plugLimits and compositeSchedule build on it. The wall clock dates validity and
 * schedules, while the monotonic clock covers steps of the wall clock until clockConfirmed anchors
 * the entries anew. Evaluation is const, yet it may record a session's origin or the start of a
 * bound transaction.
 */
#include "ocpp/ocpp16/controller/ProfileHandler.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace ocpp {

namespace {

using Type = ProfilingStructure::Type;
using Period = ProfilingStructure::ProfilingSchedule::ProfilingSchedulePeriods;

// Infinity stands for an open end and for no further change, so comparisons and minimums work
// without a special case.
constexpr double kNever = std::numeric_limits<double>::infinity();

// The repeat interval in seconds. Zero marks a type that does not repeat, which periodOn tests
// before dividing by it.
double recurrence(Type type) {
    switch (type) {
        case Type::RecurringDaily:
            return 86400.0;
        case Type::RecurringWeekly:
            return 7 * 86400.0;
        case Type::RecurringHourly:
            return 3600.0;
        default:
            return 0;
    }
}

double bound(std::int64_t seconds) {
    return seconds == ProfilingStructure::OPEN_ENDED ? kNever : static_cast<double>(seconds);
}

// Keeps the nearest change strictly after t. A candidate equal to t is dropped, since
// compositeSchedule steps to this moment and would otherwise stand still.
void earliest(double& nextChange, double t, double candidate) {
    if (candidate > t && candidate < nextChange) nextChange = candidate;
}

using Json = nlohmann::ordered_json;

// These names are part of the stored form and are used for writing and reading. Changing one makes
// restore set aside the profiles stored under the old name.
constexpr std::pair<Type, std::string_view> kTypeNames[] = {
    {Type::Absolute, "Absolute"},      {Type::RelativeToStartOfCharge, "Relative"},
    {Type::RecurringDaily, "Daily"},   {Type::RecurringWeekly, "Weekly"},
    {Type::RecurringHourly, "Hourly"},
};

// An open end is stored as null.
Json boundJson(std::int64_t seconds) {
    return seconds == ProfilingStructure::OPEN_ENDED ? Json() : Json(seconds);
}
// A whole number of type T; throws on any other value (a fraction, a text, out of T's range).
template <class T>
T whole(const Json& value) {
    // Unsigned numbers are compared as unsigned. Read as a signed number, a value above the 64-bit
    // signed maximum would wrap to a negative one and could pass the range check.
    if (value.is_number_unsigned()) {
        if (value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return static_cast<T>(value.get<std::uint64_t>());
    } else if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number >= std::numeric_limits<T>::min() && number <= std::numeric_limits<T>::max())
            return static_cast<T>(number);
    }
    throw std::invalid_argument("not a whole number in range: " + value.dump());
}
std::int64_t boundOf(const Json& value) {
    return value.is_null() ? ProfilingStructure::OPEN_ENDED : whole<std::int64_t>(value);
}

// The keys must match those read by profileOf and restore, whose at() throws when a key is absent.
// The transaction id is not stored, because profiles tied to a transaction are not kept over a
// restart.
Json storedProfile(int connectorId, const ProfilingStructure& p) {
    Json schedules = Json::array();
    for (const auto& schedule : p.schedules) {
        Json periods = Json::array();
        for (const Period& period : schedule.periods)
            periods.push_back({{"relStart", period.relStart},
                               {"relEnd", boundJson(period.relEnd)},
                               {"powerLimit", period.powerLimit},
                               {"numberPhases", period.numberPhases}});
        schedules.push_back({{"absStart", schedule.absStart ? Json(*schedule.absStart) : Json()},
                             {"duration", boundJson(schedule.duration)},
                             {"periods", std::move(periods)}});
    }
    std::string_view type;
    for (const auto& [t, name] : kTypeNames)
        if (t == p.type) type = name;
    return {{"connectorId", connectorId},
            {"id", p.id},
            {"stackLevel", p.priority},
            {"purpose", p.purpose},
            {"type", type},
            {"validFrom", p.validFrom},
            {"validTo", p.validTo},
            {"schedules", std::move(schedules)}};
}

// Throws on an entry that is not in the stored form.
ProfilingStructure profileOf(const Json& entry) {
    // The values are checked for their form only; whether stack level, limits and phases are
    // acceptable is decided later by refusal, when restore installs the profile.
    ProfilingStructure p;
    p.id = whole<std::int64_t>(entry.at("id"));
    p.priority = whole<std::int64_t>(entry.at("stackLevel"));
    p.purpose = entry.at("purpose").get<std::string>();
    const auto type = entry.at("type").get<std::string>();
    const auto* found = std::find_if(std::begin(kTypeNames), std::end(kTypeNames),
                                     [&](const auto& named) { return named.second == type; });
    if (found == std::end(kTypeNames)) throw std::invalid_argument("unknown type " + type);
    p.type = found->first;
    p.validFrom = entry.at("validFrom").get<double>();
    p.validTo = entry.at("validTo").get<double>();
    for (const Json& stored : entry.at("schedules")) {
        ProfilingStructure::ProfilingSchedule schedule;
        if (const Json& start = stored.at("absStart"); !start.is_null())
            schedule.absStart = start.get<double>();
        schedule.duration = boundOf(stored.at("duration"));
        for (const Json& period : stored.at("periods"))
            schedule.periods.push_back({.relStart = whole<std::int64_t>(period.at("relStart")),
                                        .relEnd = boundOf(period.at("relEnd")),
                                        .powerLimit = whole<std::int64_t>(period.at("powerLimit")),
                                        .numberPhases = whole<int>(period.at("numberPhases"))});
        p.schedules.push_back(std::move(schedule));
    }
    return p;
}

// A TxProfile belongs to one transaction and is left out. The same test sets the `stored` mark in
// prune and bindRemoteStartProfile, which tells their callers that the stored list has changed.
bool outlivesRestarts(std::string_view purpose) {
    return purpose == ProfilingStructure::PROFILE_PURPOSE_CHARGE_POINT_MAX_PROFILE ||
           purpose == ProfilingStructure::PROFILE_PURPOSE_TX_DEFAULT_PROFILE;
}

}  // namespace

Json ProfileHandler::storedForm() const {
    Json profiles = Json::array();
    for (const InstalledProfile& p : profiles_)
        if (outlivesRestarts(p.profile.purpose))
            profiles.push_back(storedProfile(p.connectorId, p.profile));
    return {{"profiles", std::move(profiles)}};
}

ProfileHandler::Restored ProfileHandler::restore(const Json& stored) {
    // Only a wrong outer form throws. A bad entry inside the list is counted as set aside, and the
    // others are still installed.
    if (!stored.is_object() || !stored.contains("profiles") || !stored["profiles"].is_array())
        throw std::invalid_argument("no list of profiles");
    Restored restored;
    for (const Json& entry : stored["profiles"]) {
        try {
            ProfilingStructure profile = profileOf(entry);
            const int connectorId = whole<int>(entry.at("connectorId"));
            // Worked out before the profile is moved into install. With validTo 1000 and a clock
            // reading 1200 the profile is past, yet it is installed and counted in `held`, because
            // the clock may be wrong after a start.
            const bool past = profile.validTo > 0 && profile.validTo <= now();
            // install returns a reason when it refuses, so an empty result means success. The
            // purpose is tested first, while the profile still holds its contents.
            if (connectorId >= 0 && outlivesRestarts(profile.purpose) &&
                !install({.connectorId = connectorId, .profile = std::move(profile)}, true)) {
                ++restored.installed;
                restored.held += past;
                continue;
            }
        } catch (const std::exception&) {
            // Not in the stored form: set aside.
        }
        // Reached by unreadable entries, negative connector ids, purposes that do not outlive a
        // restart, and profiles refused by install.
        ++restored.setAside;
    }
    return restored;
}

double ProfileHandler::now() const {
    // Without a clock the time reads 0, so no validTo above zero looks past.
    return wallClock_ ? wallClock_() : 0.0;
}

double ProfileHandler::monotonic() const {
    return monotonicClock_ ? monotonicClock_() : 0.0;
}

// Tells when the transaction began, on the wall clock as it reads now. With start 1000, wall 1300
// and monotonic 500 the origin is 200. If the wall clock has jumped to 5300 by monotonic 600, the
// result is 4900: still 400 seconds ago, whatever the jump.
double ProfileHandler::relativeOrigin(int connectorId, const RunningTransaction& tx) const {
    const double mono = monotonic();
    auto it = std::find_if(origins_.begin(), origins_.end(), [&](const Origin& o) {
        return o.connectorId == connectorId && o.session == tx.session;
    });
    // The origin is fixed the first time a session is asked about and then reused; a start time
    // that changes later does not move it. prune removes it when the connector's transaction ends
    // or belongs to another session.
    if (it == origins_.end()) {
        // A start on the wall clock ahead of it runs from now; an unknown one from now.
        const double byWall = tx.start ? std::max(now() - *tx.start, 0.0) : 0.0;
        // At least what the session's own account says (a wall clock corrected since the
        // start reads less).
        const double elapsed = std::max(byWall, tx.ranFor.value_or(0.0));
        it = origins_.insert(origins_.end(), {connectorId, tx.session, mono - elapsed});
    }
    return now() - (mono - it->monotonic);
}

bool ProfileHandler::transactionRuns(int connectorId) const {
    return transactions_ && transactions_(connectorId).has_value();
}

bool ProfileHandler::hasConnector(int connectorId) const {
    return std::any_of(plugs_.begin(), plugs_.end(), [&](const auto& named) {
        return named.second && named.second->connectorId == connectorId;
    });
}

// Tells whether a TxProfile belongs to the transaction now running on its connector. It also
// completes the binding, so a call can change the entry although the method is const.
bool ProfileHandler::txProfileApplies(const InstalledProfile& installed) const {
    if (!transactions_ || !installed.bound) return false;
    const auto tx = transactions_(installed.connectorId);
    if (!tx) return false;
    // The ids are compared only when both are known; a transaction still waiting for its id is
    // matched by session and start instead.
    if (installed.profile.transactionId && tx->transactionId &&
        *tx->transactionId != *installed.profile.transactionId)
        return false;
    InstalledProfile::Binding& bound = *installed.bound;
    if (bound.session != tx->session) return false;
    // The same session with another start is another transaction, so the profile must not carry
    // over to it.
    if (bound.start && tx->start) return *bound.start == *tx->start;
    // Its start became known since it was bound.
    if (tx->start) bound.start = tx->start;
    return true;
}

// Removes what no longer counts and reports how many profiles went and whether a stored one was
// among them. It runs before profiles are counted or cleared, so outdated entries do not distort
// the result.
ProfileHandler::Pruned ProfileHandler::prune() {
    const double t = now();
    const double mono = monotonic();
    std::erase_if(origins_, [&](const Origin& o) {
        const auto tx = transactions_ ? transactions_(o.connectorId) : std::nullopt;
        return !tx || tx->session != o.session;
    });
    // A held profile the wall clock reads valid again counts its time left from now.
    for (InstalledProfile& p : profiles_)
        if (p.expiresAt == HELD_EXPIRY && t < p.profile.validTo) p.expiresAt = mono + (p.profile.validTo - t);
    Pruned pruned;
    pruned.removed = std::erase_if(profiles_, [&](const InstalledProfile& p) {
        // Both clocks must agree that the time is up. Take validTo 2000, installed at wall 1000
        // and monotonic 100, which gives expiresAt 1100. A wall clock jumping to 3000 at monotonic
        // 200 does not remove the profile.
        if (p.profile.validTo > 0 && t >= p.profile.validTo && mono >= p.expiresAt) {
            pruned.stored = pruned.stored || outlivesRestarts(p.profile.purpose);
            return true;
        }
        // Profiles of the other purposes end by their validity alone; the rules below concern
        // those tied to a transaction.
        if (p.profile.purpose != PROFILE_PURPOSE_TX_PROFILE) return false;
        // A remote start's profile has no session yet, so it is kept for a limited wait after its
        // installation, measured on the monotonic clock.
        if (p.remoteStart && !p.bound) return mono - p.installedAt > REMOTE_START_ANSWER_WAIT;
        if (txProfileApplies(p)) return false;
        // A remote start whose transaction has not begun: as long as its session waits.
        return !(p.remoteStart && !p.bound->start && sessionWaits_ &&
                 sessionWaits_(p.bound->session));
    });
    return pruned;
}

void ProfileHandler::clockConfirmed() {
    const double t = now();
    const double mono = monotonic();
    // From now on the wall clock tells alone: every profile counts its time left by it.
    for (InstalledProfile& p : profiles_) {
        // A validTo already passed gives an expiresAt at or before now, so the next prune removes
        // the profile, including one held since a restart.
        if (p.profile.validTo > 0) p.expiresAt = mono + (p.profile.validTo - t);
        // With the offset renewed, periodAt finds no shift and evaluates the profile by the wall
        // clock alone.
        p.anchorOffset = t - mono;
    }
}

// Returns the reason for a refusal, or nothing if the profile may be installed. An unset
// connectorId skips the connector check and matches existing profiles by id alone. Unless an
// earlier check refuses, the call also prunes the list.
std::optional<std::string> ProfileHandler::refusal(std::optional<int> connectorId,
                                                   const ProfilingStructure& profile,
                                                   bool restored) {
    if (profile.purpose != PROFILE_PURPOSE_TX_PROFILE &&
        profile.purpose != PROFILE_PURPOSE_CHARGE_POINT_MAX_PROFILE &&
        profile.purpose != PROFILE_PURPOSE_TX_DEFAULT_PROFILE)
        return "no charging profile purpose";
    if (connectorId && *connectorId != 0 && !hasConnector(*connectorId))
        return "no connector " + std::to_string(*connectorId);
    if (profile.priority < 0 || profile.priority > chargeProfileMaxStackLevel_)
        return "stack level " + std::to_string(profile.priority) + " beyond " +
               std::to_string(chargeProfileMaxStackLevel_);
    if (profile.purpose == PROFILE_PURPOSE_CHARGE_POINT_MAX_PROFILE &&
        profile.type == Type::RelativeToStartOfCharge)
        return "a ChargePointMaxProfile has no start of charge to be relative to";
    // Restored profiles are exempt, so one that looks past on a clock not yet confirmed can be
    // held instead of lost.
    if (!restored && profile.validTo > 0 && profile.validTo <= now())
        return "valid only until a time passed";
    // The maximum applies to the periods of all schedules together, not to each schedule.
    std::size_t periods = 0;
    for (const auto& schedule : profile.schedules) {
        periods += schedule.periods.size();
        for (const Period& period : schedule.periods) {
            if (period.powerLimit < 0)
                return "negative limit " + std::to_string(period.powerLimit) + " W";
            if (period.numberPhases < 1)
                return std::to_string(period.numberPhases) + " phases";
        }
    }
    // The maximum is raised to at least 0 before the cast; a negative one would turn into a huge
    // unsigned number and let everything through.
    if (periods > static_cast<std::size_t>(std::max<std::int64_t>(chargingScheduleMaxPeriods_, 0)))
        return std::to_string(periods) + " periods beyond " +
               std::to_string(chargingScheduleMaxPeriods_);
    prune();
    // These are the rules by which install and bindRemoteStartProfile replace entries: same id, or
    // same connector, purpose and stack level. A change in one place has to be made in all three.
    const auto replaced = [&](const InstalledProfile& p) {
        return p.profile.id == profile.id ||
               (connectorId && p.connectorId == *connectorId &&
                p.profile.purpose == profile.purpose && p.profile.priority == profile.priority);
    };
    // Counts the profiles that would remain. With ten allowed and ten installed, a profile
    // replacing one of them leaves nine and is accepted, while an additional one is refused.
    const auto staying = std::count_if(profiles_.begin(), profiles_.end(),
                                       [&](const InstalledProfile& p) { return !replaced(p); });
    if (staying >= maxChargingProfilesInstalled_)
        return "the most profiles (" + std::to_string(maxChargingProfilesInstalled_) +
               ") are installed";
    return std::nullopt;
}

// The single way into the list. A refused profile replaces nothing.
std::optional<std::string> ProfileHandler::install(InstalledProfile entry, bool restored) {
    const ProfilingStructure& profile = entry.profile;
    if (auto refused = refusal(entry.connectorId, profile, restored)) return refused;
    // Turns the end of validity into a monotonic time: validTo 5000 at wall 4000 and monotonic 50
    // gives 1050. A restored profile that already looks past gets the held mark until the clock
    // reads it valid again or is confirmed. A validTo of 0 means no end.
    if (profile.validTo > 0)
        entry.expiresAt = restored && profile.validTo <= now()
                              ? HELD_EXPIRY
                              : monotonic() + (profile.validTo - now());
    // Remembers how far the wall clock was ahead of the monotonic one, so periodAt can later tell
    // that the wall clock was stepped.
    entry.anchorOffset = now() - monotonic();
    // An unbound remote start's profile replaces what it matches once it is bound.
    if (!entry.remoteStart)
        std::erase_if(profiles_, [&](const InstalledProfile& p) {
            return p.profile.id == profile.id ||
                   (p.connectorId == entry.connectorId && p.profile.purpose == profile.purpose &&
                    p.profile.priority == profile.priority);
        });
    // `profile` refers into the entry moved here, so it must not be used after this line.
    profiles_.push_back(std::move(entry));
    return std::nullopt;
}

// A TxProfile installed this way has no binding, so it applies to no transaction and the next
// prune removes it; setTxProfile and setRemoteStartProfile are the ways to install one.
std::optional<std::string> ProfileHandler::setProfile(int connectorId, ProfilingStructure profile) {
    return install({.connectorId = connectorId, .profile = std::move(profile)});
}

std::optional<std::string> ProfileHandler::setTxProfile(int connectorId, ProfilingStructure profile,
                                                        const RunningTransaction& transaction) {
    return install({.connectorId = connectorId,
                    .profile = std::move(profile),
                    .bound = InstalledProfile::Binding{transaction.session, transaction.start}});
}

std::optional<std::string> ProfileHandler::setRemoteStartProfile(int connectorId,
                                                                 ProfilingStructure profile) {
    // Until bindRemoteStartProfile names a session the profile limits nothing, and installedAt
    // starts the wait that prune measures.
    return install({.connectorId = connectorId,
                    .profile = std::move(profile),
                    .remoteStart = true,
                    .installedAt = monotonic()});
}

// Ties the waiting profile to the session that the remote start opened. Nothing is returned if no
// unbound profile has this id; a count of 0 means that it was bound and replaced none.
std::optional<ProfileHandler::Pruned> ProfileHandler::bindRemoteStartProfile(
    std::int64_t id, const std::string& session) {
    const auto unbound = [id](const InstalledProfile& p) {
        return p.remoteStart && !p.bound && p.profile.id == id;
    };
    const auto it = std::find_if(profiles_.begin(), profiles_.end(), unbound);
    if (it == profiles_.end()) return std::nullopt;
    // The start is left open because the transaction may not have begun; txProfileApplies fills it
    // in once it is known.
    it->bound = InstalledProfile::Binding{.session = session};
    // What it replaces goes now (its keys copied: the erasing moves the entries).
    const InstalledProfile* const bound = &*it;
    const int connectorId = it->connectorId;
    const std::string purpose = it->profile.purpose;
    const std::int64_t level = it->profile.priority;
    Pruned replaced;
    // The profile just bound matches its own keys and is spared by its address. That works because
    // erase_if tests each element at its original place before moving anything onto it.
    replaced.removed = std::erase_if(profiles_, [&](const InstalledProfile& p) {
        const bool replaces = &p != bound && (p.profile.id == id || (p.connectorId == connectorId &&
                                                                     p.profile.purpose == purpose &&
                                                                     p.profile.priority == level));
        replaced.stored = replaced.stored || (replaces && outlivesRestarts(p.profile.purpose));
        return replaces;
    });
    return replaced;
}

void ProfileHandler::dropRemoteStartProfile(std::int64_t id) {
    std::erase_if(profiles_, [id](const InstalledProfile& p) {
        // A profile already bound is kept, since it now belongs to a session and prune decides
        // about it.
        return p.remoteStart && !p.bound && p.profile.id == id;
    });
}

std::size_t ProfileHandler::clearProfiles(std::optional<std::int64_t> id,
                                          std::optional<int> connectorId,
                                          std::optional<std::string> purpose,
                                          std::optional<std::int64_t> stackLevel) {
    // Outdated profiles are removed first, so the returned count covers only profiles that were
    // still in force or waiting.
    prune();
    return std::erase_if(profiles_, [&](const InstalledProfile& p) {
        // An id decides alone and the other criteria are ignored. Without an id each given
        // criterion must match, and with none given every profile is cleared.
        if (id) return p.profile.id == *id;
        return (!connectorId || p.connectorId == *connectorId) &&
               (!purpose || p.profile.purpose == *purpose) &&
               (!stackLevel || p.profile.priority == *stackLevel);
    });
}

// Finds the profile's period at t, on two clocks if the wall clock was stepped since the profile
// was anchored.
std::optional<Period> ProfileHandler::periodAt(const InstalledProfile& installed, int connectorId,
                                               double t, std::optional<double> relativeStart,
                                               double& nextChange) const {
    const std::optional<Period> byWall = periodOn(installed, connectorId, t, relativeStart, nextChange, 0.0);
    // The wall clock stepped since the profile was anchored: the clock it read then tells too,
    // and the more restrictive reading holds until a trusted time confirms the clock.
    const double shift = installed.anchorOffset - (now() - monotonic());
    // Installed at wall 1000 and monotonic 100, the offset is 900. After a step of the wall clock
    // by +3600 it is 4500 and the shift is -3600, which leads from the present reading back to the
    // old one. Small differences within the tolerance are ignored.
    if (std::abs(shift) <= CLOCK_STEP_TOLERANCE) return byWall;
    double anchoredChange = kNever;
    const std::optional<Period> byAnchor =
        periodOn(installed, connectorId, t, relativeStart, anchoredChange, shift);
    // A change on either clock can alter the result, so the nearer one is reported.
    earliest(nextChange, t, anchoredChange);
    // If only one clock finds a period, that period applies: a stepped clock cannot lift a limit
    // merely by leaving the profile's time.
    if (!byWall) return byAnchor;
    if (!byAnchor) return byWall;
    return byAnchor->powerLimit < byWall->powerLimit ? byAnchor : byWall;
}

std::optional<Period> ProfileHandler::periodOn(const InstalledProfile& installed, int connectorId,
                                               double wallT, std::optional<double> relativeStart,
                                               double& wallNextChange, double shift) const {
    // On the clock `shift` seconds off the wall clock; the next change back on the wall clock.
    const double t = wallT + shift;
    // Changes found on the shifted clock are gathered separately; compared directly with wall
    // times they would be wrong by the shift.
    double shiftedChange = kNever;
    double& nextChange = shift == 0.0 ? wallNextChange : shiftedChange;
    // The destructor converts the gathered change on every way out, including the early returns.
    // It is declared after shiftedChange and so runs while that value still exists.
    struct BackToWall {
        double& change;
        const double& shifted;
        double t, shift;
        ~BackToWall() {
            if (shift != 0.0) earliest(change, t - shift, shifted - shift);
        }
    } backToWall{wallNextChange, shiftedChange, t, shift};
    // The caller gives this start on the wall clock, so it has to move by the same shift as t.
    if (relativeStart) relativeStart = *relativeStart + shift;
    const ProfilingStructure& p = installed.profile;
    if (p.validFrom > 0 && t < p.validFrom) {
        earliest(nextChange, t, p.validFrom);
        return std::nullopt;
    }
    if (p.validTo > 0) {
        // A profile past its end reports no further change, because it does not come back by
        // itself.
        if (t >= p.validTo) return std::nullopt;
        earliest(nextChange, t, p.validTo);
    }
    // The first schedule with a period at t decides. Those passed over before it still report when
    // they would next change.
    for (const auto& schedule : p.schedules) {
        if (schedule.periods.empty()) continue;
        double start = 0;
        if (p.type == Type::RelativeToStartOfCharge) {
            std::optional<double> txStart;
            if (transactions_) {
                // A running transaction has begun by any moment asked about.
                if (const auto tx = transactions_(connectorId))
                    txStart = std::min(relativeOrigin(connectorId, *tx) + shift, t);
            }
            // The running transaction's start comes first. The start handed in, which
            // compositeSchedule sets to the beginning of its window, serves when none runs; with
            // neither, a relative schedule does not count.
            if (!txStart) txStart = relativeStart;
            if (!txStart) continue;
            start = *txStart;
        } else {
            start = schedule.absStart.value_or(0);
            if (const double every = recurrence(p.type); every > 0 && t >= start) {
                // Moves the start to the latest repetition. For a daily profile starting at 1000
                // and t at 201000, two whole days have passed, so the start becomes 173800 and the
                // offset is 27200.
                start += std::floor((t - start) / every) * every;
                earliest(nextChange, t, start + every);
            }
        }
        const double offset = t - start;
        // The schedule has not begun; its first change is where its first period starts, which may
        // lie after the schedule's own start.
        if (offset < 0) {
            earliest(nextChange, t, start + static_cast<double>(schedule.periods.front().relStart));
            continue;
        }
        // Past its duration the schedule gives no limit; for a repeating one the next repetition
        // has already been noted above.
        if (offset >= bound(schedule.duration)) continue;
        earliest(nextChange, t, start + bound(schedule.duration));
        for (const Period& period : schedule.periods) {
            const double from = static_cast<double>(period.relStart);
            const double to = bound(period.relEnd);
            // The periods are taken to be in ascending order, so a later start means a gap. With
            // periods 0 to 600 and from 900, an offset of 700 gives no period and a change at 900.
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

// Combines the installed profiles into one limit. `scope` can narrow this to the charger's own
// maximum or to the connector's profiles, which lets plugLimits and compositeAt treat the two
// separately.
ProfileHandler::Evaluation ProfileHandler::evaluate(int connectorId, double t,
                                                    std::optional<double> relativeStart,
                                                    Scope scope) const {
    Evaluation result;
    result.nextChange = kNever;
    // The highest stack level among `purpose` on `connector` that has a period at t for the
    // connector evaluated.
    const auto best = [&](int connector, std::string_view purpose) -> std::optional<Period> {
        std::optional<Period> found;
        // Starts below 0, the lowest level that refusal admits, so level 0 can win. On equal
        // levels the profile found first stays.
        std::int64_t level = -1;
        for (const InstalledProfile& p : profiles_) {
            if (p.connectorId != connector || p.profile.purpose != purpose) continue;
            if (purpose == PROFILE_PURPOSE_TX_PROFILE && !txProfileApplies(p)) continue;
            // Called even for profiles of a lower level, because each adds its next change to the
            // result. The connector passed on is the one evaluated, so a default on connector 0
            // still runs relative to that connector's own transaction.
            const auto period = periodAt(p, connectorId, t, relativeStart, result.nextChange);
            if (period && p.profile.priority > level) {
                found = period;
                level = p.profile.priority;
            }
        }
        return found;
    };
    // The lower limit wins and brings its own number of phases. On equal limits the one taken
    // first stays, which is the charger's maximum.
    const auto take = [&](const std::optional<Period>& period) {
        if (!period) return;
        const auto limit = static_cast<double>(period->powerLimit);
        if (!result.limit || limit < *result.limit) {
            result.limit = limit;
            result.numberPhases = period->numberPhases;
        }
    };
    if (scope != Scope::Connector) take(best(0, PROFILE_PURPOSE_CHARGE_POINT_MAX_PROFILE));
    if (connectorId != 0 && scope != Scope::ChargePoint) {
        // The first purpose that has a period replaces the others instead of being combined with
        // them. A TxProfile of 11000 overrides a default of 7000, and a charger maximum of 9000
        // then lowers the result to 9000.
        auto tx = best(connectorId, PROFILE_PURPOSE_TX_PROFILE);
        if (!tx) tx = best(connectorId, PROFILE_PURPOSE_TX_DEFAULT_PROFILE);
        if (!tx) tx = best(0, PROFILE_PURPOSE_TX_DEFAULT_PROFILE);
        take(tx);
    }
    return result;
}

std::optional<double> ProfileHandler::limitInForce(int connectorId, double t) const {
    // No start is handed in, so a relative profile counts only on a connector with a running
    // transaction.
    return evaluate(connectorId, t, std::nullopt).limit;
}

// Gives each plug its limit and divides the charger's maximum among the charging ones. Without
// such a maximum the plugs keep their own limits, and a plug without a limit stays unlimited.
std::vector<ProfileHandler::PlugLimit> ProfileHandler::plugLimits(double t) const {
    std::vector<PlugLimit> limits;
    const std::optional<double> chargePoint =
        evaluate(0, t, std::nullopt, Scope::ChargePoint).limit;
    // The charging plugs (their entry in `limits`) with their own limit, none: unbounded.
    std::vector<std::pair<std::size_t, double>> sharing;
    for (const auto& [name, plug] : plugs_) {
        if (!plug) continue;
        limits.push_back(
            {name, evaluate(plug->connectorId, t, std::nullopt, Scope::Connector).limit});
        if (!chargePoint) continue;
        // Idle plugs get 0 so that the whole maximum is left for the charging ones. The entry is
        // remembered by its index, because `limits` still grows and references into it could
        // become invalid.
        if (transactionRuns(plug->connectorId))
            sharing.emplace_back(limits.size() - 1,
                                 std::max(limits.back().limit.value_or(kNever), 0.0));
        else
            limits.back().limit = 0.0;
    }
    if (!chargePoint) return limits;
    // Water filling: an equal share of what is left, each plug within its own limit.
    std::sort(sharing.begin(), sharing.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    // The plugs are served from the smallest own limit up, so what a small one leaves goes to the
    // rest. With 10000 for own limits of 2000, 6000 and none, the shares are 2000, 4000 and 4000.
    double left = std::max(*chargePoint, 0.0);
    for (std::size_t i = 0; i < sharing.size(); ++i) {
        const double share =
            std::min(left / static_cast<double>(sharing.size() - i), sharing[i].second);
        limits[sharing[i].first].limit = share;
        left -= share;
    }
    return limits;
}

// The highest MaxPower among the plugs on the connector; unset if none of them states one above
// zero.
std::optional<double> ProfileHandler::capacity(int connectorId) const {
    std::optional<double> most;
    for (const auto& [name, plug] : plugs_)
        if (plug && plug->connectorId == connectorId && plug->MaxPower > 0)
            most = std::max(most.value_or(0.0), plug->MaxPower);
    return most;
}

// The limit a composite schedule states at t, falling back on the plugs' power where no profile
// limits. byProfile is set and not reset here, so it collects over the steps of the whole window.
ProfileHandler::Evaluation ProfileHandler::compositeAt(int connectorId, double t, double start,
                                                       bool& byProfile) const {
    if (connectorId != 0) {
        Evaluation e = evaluate(connectorId, t, start);
        if (e.limit) byProfile = true;
        else e.limit = capacity(connectorId);
        return e;
    }
    // The whole charger: its maximum, and what its connectors may draw together.
    Evaluation e = evaluate(0, t, start, Scope::ChargePoint);
    if (e.limit) byProfile = true;
    // Several plugs can share a connector id, and each connector must enter the sum once.
    std::vector<int> connectors;
    for (const auto& [name, plug] : plugs_)
        if (plug && std::find(connectors.begin(), connectors.end(), plug->connectorId) ==
                        connectors.end())
            connectors.push_back(plug->connectorId);
    // Without connectors there is no sum, and it is also lost as soon as one connector has neither
    // a limit nor a known power, since the total is then unknown.
    std::optional<double> together = connectors.empty() ? std::nullopt : std::optional(0.0);
    bool profileInSum = false;
    for (const int connector : connectors) {
        const Evaluation own = evaluate(connector, t, start, Scope::Connector);
        // The charger's limit also changes when a single connector's limit does, so the nearest
        // change of all connectors counts.
        e.nextChange = std::min(e.nextChange, own.nextChange);
        profileInSum = profileInSum || own.limit.has_value();
        const std::optional<double> most = own.limit ? own.limit : capacity(connector);
        together = together && most ? std::optional(*together + std::max(*most, 0.0)) : std::nullopt;
    }
    // The sum matters only below the charger's maximum: connectors at 11000 and 22000 make 33000,
    // so a maximum of 30000 stays in force. A sum made of plug power alone does not count as
    // coming from a profile.
    if (together && (!e.limit || *together < *e.limit)) {
        e.limit = together;
        e.numberPhases = 3;
        byProfile = byProfile || profileInSum;
    }
    return e;
}

ProfileHandler::CompositeSchedule ProfileHandler::compositeSchedule(int connectorId, double start,
                                                                    std::int64_t duration) const {
    CompositeSchedule composite;
    std::vector<CompositePeriod>& out = composite.periods;
    // A negative duration is treated as 0, which gives an empty schedule ending at its start.
    const double end = start + static_cast<double>(std::max<std::int64_t>(duration, 0));
    double t = start;
    bool byProfile = false;
    // Unchanged limits (a recurring profile over a long window) cost steps, not periods.
    for (std::size_t steps = 0;
         t < end && out.size() < MAX_COMPOSITE_PERIODS && steps < 16 * MAX_COMPOSITE_PERIODS;
         ++steps) {
        const Evaluation e = compositeAt(connectorId, t, start, byProfile);
        // Moments without a limit before the first period are passed over, so the first period can
        // begin later than the window.
        if (!e.limit) {
            // A moment without a limit the schedule could state: it ends there.
            if (!out.empty()) break;
        } else if (out.empty() || out.back().limit != *e.limit ||
                   out.back().numberPhases != e.numberPhases) {
            out.push_back({.start = t, .limit = *e.limit, .numberPhases = e.numberPhases});
        }
        // The next change lies after t, so each step moves forward; where nothing changes any
        // more, infinity is cut to the end of the window.
        t = std::min(e.nextChange, end);
    }
    // If no profile had a say, the periods would state nothing but the plugs' power, so an empty
    // schedule is returned.
    if (!byProfile) out.clear();
    // t is where the loop stopped: the end of the window, the moment without a limit, or the point
    // at which the maximum of periods or steps was reached.
    composite.end = out.empty() ? start : t;
    return composite;
}

}  // namespace ocpp
