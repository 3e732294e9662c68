#pragma once
// The charging profiles the central system installed and the limits they give. Profiles are
// kept per connector (0: the whole charger) within the stack level and count limits. A
// connector's own limit is its transaction's TxProfile, else the TxDefaultProfile of the
// connector or of connector 0 (highest stack level first); the charger's ChargePointMaxProfile
// bounds what all connectors draw together. All limits are total watts.
//
// A TxProfile counts only while the transaction it was set for runs on its connector; it is
// dropped once another or no transaction runs there. A remote start's TxProfile holds its place
// from the request on, is bound to the session that start takes and lives as long as that
// session waits for its transaction, then as long as the transaction runs. Relative profiles
// count the time elapsed on the monotonic clock: a transaction's origin is fixed once, when a
// relative profile first meets it (its start then, or that moment while its start is not known
// yet), and a step of the wall clock moves no relative schedule. Where the transaction's own
// running time is known, the origin lies at least that far back (so a restart, which forgets
// the origins, never moves a relative schedule back to an earlier period). A relative TxDefaultProfile of
// connector 0 runs on each connector from that connector's own transaction start; a
// ChargePointMaxProfile has no such start and is refused as relative. A profile past its
// validTo stops applying; it is removed once the time it had left at its installing has passed
// on the monotonic clock too, so a wall clock set far ahead by mistake removes nothing. The
// other profiles outlive a restart of the charger's processes: storedForm() gives them,
// restore() installs them again. No monotonic moment survives a restart: a profile restored
// past its validTo on the clock the charger started with is held (kept, not applying) until
// the wall clock reads it valid again or a trusted time confirms the clock
// (clockConfirmed()); only then does its time left count.

#include "domain/PlugValues.hpp"
#include "ocpp/ocpp16/controller/ProfilingStructure.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace ocpp {

class ProfileHandler {
  public:
    static constexpr std::string_view PROFILE_PURPOSE_TX_PROFILE =
        ProfilingStructure::PROFILE_PURPOSE_TX_PROFILE;
    static constexpr std::string_view PROFILE_PURPOSE_CHARGE_POINT_MAX_PROFILE =
        ProfilingStructure::PROFILE_PURPOSE_CHARGE_POINT_MAX_PROFILE;
    static constexpr std::string_view PROFILE_PURPOSE_TX_DEFAULT_PROFILE =
        ProfilingStructure::PROFILE_PURPOSE_TX_DEFAULT_PROFILE;
    // The most periods a composite schedule lists.
    static constexpr std::size_t MAX_COMPOSITE_PERIODS = 1024;
    // Ceilings of the configured bounds: what the stored profiles file and each check of the
    // limits cost stays bounded whatever the configuration says.
    static constexpr std::int64_t MOST_PROFILES_INSTALLED = 100;
    static constexpr std::int64_t MOST_SCHEDULE_PERIODS = 1024;

    // The transaction running on a connector: its id (none before the central system gave one),
    // its start (seconds since the epoch; none while it is not known yet), the charging
    // session it belongs to and how long it has run by that session's account (seconds; kept
    // with the session across a restart; none: not known).
    struct RunningTransaction {
        std::optional<std::int64_t> transactionId;
        std::optional<double> start;
        std::string session;
        std::optional<double> ranFor = std::nullopt;
    };
    using TransactionLookup = std::function<std::optional<RunningTransaction>(int connectorId)>;
    // Whether a session still waits for its transaction (reserved, authorizing, awaiting the
    // vehicle).
    using SessionWaits = std::function<bool(const std::string& session)>;

    struct InstalledProfile {
        int connectorId = 0;
        ProfilingStructure profile;
        // A remote start's TxProfile: unbound while the charger answers the start (since
        // `installedAt`, monotonic seconds), then bound to the session the start took.
        bool remoteStart = false;
        double installedAt = 0;
        // The monotonic moment its validTo passes, as the wall clock read at its installing;
        // HELD_EXPIRY while none is known (restored past its validTo).
        double expiresAt = 0;
        // The wall clock less the monotonic one when it was installed, or when a trusted time
        // last confirmed the clock (s).
        double anchorOffset = 0;
        // A TxProfile's transaction: its session and start (none until it is known).
        struct Binding {
            std::string session;
            std::optional<double> start = std::nullopt;
        };
        mutable std::optional<Binding> bound = std::nullopt;
    };
    // Seconds a remote start's TxProfile holds its place unbound (the charger's answer).
    static constexpr double REMOTE_START_ANSWER_WAIT = 60;
    // One period of a composite schedule: from `start` (seconds since the epoch) on, `limit`
    // watts over `numberPhases` phases.
    struct CompositePeriod {
        double start = 0;
        double limit = 0;
        int numberPhases = 3;
    };
    // The periods and where the schedule ends (the first moment without a limit, at most the
    // end asked for).
    struct CompositeSchedule {
        std::vector<CompositePeriod> periods;
        double end = 0;
    };

    ProfileHandler(const domain::PlugMap& plugs, std::int64_t chargeProfileMaxStackLevel,
                   std::int64_t maxChargingProfilesInstalled,
                   std::int64_t chargingScheduleMaxPeriods)
        : plugs_(plugs),
          chargeProfileMaxStackLevel_(chargeProfileMaxStackLevel),
          maxChargingProfilesInstalled_(
              std::min(maxChargingProfilesInstalled, MOST_PROFILES_INSTALLED)),
          chargingScheduleMaxPeriods_(std::min(chargingScheduleMaxPeriods, MOST_SCHEDULE_PERIODS)) {
    }

    const domain::PlugMap& plugs() const { return plugs_; }
    std::int64_t chargeProfileMaxStackLevel() const { return chargeProfileMaxStackLevel_; }
    std::int64_t maxChargingProfilesInstalled() const { return maxChargingProfilesInstalled_; }
    std::int64_t chargingScheduleMaxPeriods() const { return chargingScheduleMaxPeriods_; }
    // Where the running transactions, the wall clock (seconds since the epoch), the monotonic
    // clock (seconds) and the sessions that wait come from.
    void setSources(TransactionLookup lookup, std::function<double()> wallClock,
                    std::function<double()> monotonicClock, SessionWaits sessionWaits = {}) {
        transactions_ = std::move(lookup);
        wallClock_ = std::move(wallClock);
        monotonicClock_ = std::move(monotonicClock);
        sessionWaits_ = std::move(sessionWaits);
    }

    // Why `profile` cannot be installed on the connector (none given: on any): no OCPP 1.6
    // purpose, a connector the charger lacks, a stack level beyond the maximum, a relative
    // ChargePointMaxProfile, a validTo that has passed, more periods than a schedule may have,
    // a negative limit or fewer than one phase, or no room left; none when it can.
    // `restored`: a stored profile installed again, whose validTo may have passed.
    std::optional<std::string> refusal(std::optional<int> connectorId,
                                       const ProfilingStructure& profile, bool restored = false);
    static constexpr double HELD_EXPIRY = std::numeric_limits<double>::infinity();
    // A step of the wall clock against the monotonic one beyond this (s) puts the clock in
    // doubt: a profile's validity and absolute schedule are read on both the wall clock and
    // the clock of its installing, the more restrictive reading holding, until clockConfirmed().
    static constexpr double CLOCK_STEP_TOLERANCE = 5;
    // The wall clock agrees with a trusted time (the central system's): a held profile counts
    // the time it has left from now, so the next prune removes it when its validTo has passed.
    void clockConfirmed();
    // Installs a converted profile on a connector; a profile with the same id, or with the same
    // purpose and stack level on the same connector, is replaced. The reason on refusal.
    std::optional<std::string> setProfile(int connectorId, ProfilingStructure profile);
    // A TxProfile for the transaction running on the connector.
    std::optional<std::string> setTxProfile(int connectorId, ProfilingStructure profile,
                                            const RunningTransaction& transaction);
    // The TxProfile of a remote start, for the transaction it starts on the connector: it holds
    // its place unbound (replacing nothing yet) until bindRemoteStartProfile gives it the session
    // the start took, or dropRemoteStartProfile removes it (the start was refused); unbound it is
    // removed REMOTE_START_ANSWER_WAIT after it was set.
    std::optional<std::string> setRemoteStartProfile(int connectorId, ProfilingStructure profile);
    // What a call removed: how many profiles, and whether one of them was stored.
    struct Pruned {
        std::size_t removed = 0;
        bool stored = false;
    };
    // What the bound profile replaced; none when the unbound profile `id` is no longer
    // installed.
    std::optional<Pruned> bindRemoteStartProfile(std::int64_t id, const std::string& session);
    void dropRemoteStartProfile(std::int64_t id);
    // Removes the TxProfiles whose transaction ended (or whose remote start expired) and the
    // profiles past their validTo (on both clocks).
    Pruned prune();
    // Removes the profiles matching every criterion given (none given: all); how many went.
    std::size_t clearProfiles(std::optional<std::int64_t> id, std::optional<int> connectorId,
                              std::optional<std::string> purpose,
                              std::optional<std::int64_t> stackLevel);
    const std::vector<InstalledProfile>& installed() const { return profiles_; }
    // Puts back what installed() gave before a change that could not be kept.
    void reinstate(std::vector<InstalledProfile> profiles) { profiles_ = std::move(profiles); }

    // The most a connector may draw at `now` by the profiles, its own limit within the charge
    // point maximum (connector 0: the charge point maximum); none: no limit.
    std::optional<double> limitInForce(int connectorId, double now) const;

    // What each plug may draw at `now`, in the plug map's order. Under a charge point maximum
    // the plugs whose transaction runs share it: equal shares, a plug whose own limit is below
    // its share keeps its own and leaves the rest to the others; a plug without a transaction
    // holds no share (0 W). Without one each plug has its own limit.
    struct PlugLimit {
        std::string plug;
        std::optional<double> limit;
    };
    std::vector<PlugLimit> plugLimits(double now) const;

    // The ChargePointMaxProfiles and TxDefaultProfiles as a JSON document, and installing such
    // a document again (over what is installed); restore installs each entry it can read and
    // install and sets the others aside. Throws std::invalid_argument on a document that is not
    // in the stored form.
    struct Restored {
        std::size_t installed = 0;
        std::size_t setAside = 0;
        // Of the installed: past their validTo on this clock, held.
        std::size_t held = 0;
    };
    nlohmann::ordered_json storedForm() const;
    Restored restore(const nlohmann::ordered_json& stored);
    // The limits of a connector from `start` for `duration` seconds, one period per change,
    // from the first limited moment to the end asked for. Connector 0 gives what the charger as
    // a whole may draw: its maximum, and no more than its connectors' own limits together. A
    // moment without a profile limit takes the most the connector's plugs report they can
    // deliver (PlugValues::MaxPower); where they report none the schedule ends there. Empty
    // when no profile limits the connector within the window.
    CompositeSchedule compositeSchedule(int connectorId, double start, std::int64_t duration) const;

  private:
    // Which profiles an evaluation takes: the charge point maximum, the connector's own, or both.
    enum class Scope { ChargePoint, Connector, Both };
    struct Evaluation {
        std::optional<double> limit;
        int numberPhases = 3;
        // The next moment after `t` at which the limit may change.
        double nextChange = 0;
    };
    // `relativeStart`: where relative profiles start when no transaction runs (none: they give
    // no limit then).
    Evaluation evaluate(int connectorId, double t, std::optional<double> relativeStart,
                        Scope scope = Scope::Both) const;
    // The period of `profile` in force on `connectorId` at `t` (a relative profile from the
    // start of that connector's transaction), and the next moment it may change.
    std::optional<ProfilingStructure::ProfilingSchedule::ProfilingSchedulePeriods> periodAt(
        const InstalledProfile& installed, int connectorId, double t,
        std::optional<double> relativeStart, double& nextChange) const;
    // The same on the clock `shift` seconds off the wall clock (`t`, `relativeStart` and
    // `nextChange` on the wall clock).
    std::optional<ProfilingStructure::ProfilingSchedule::ProfilingSchedulePeriods> periodOn(
        const InstalledProfile& installed, int connectorId, double t,
        std::optional<double> relativeStart, double& nextChange, double shift) const;
    std::optional<std::string> install(InstalledProfile entry, bool restored = false);
    double now() const;
    double monotonic() const;
    // Where the relative schedules of the transaction on the connector start, on the wall clock
    // as it reads now.
    double relativeOrigin(int connectorId, const RunningTransaction& tx) const;
    bool txProfileApplies(const InstalledProfile& installed) const;
    bool transactionRuns(int connectorId) const;
    bool hasConnector(int connectorId) const;
    // What the connector's plugs report they can deliver at most (W); none when they do not.
    std::optional<double> capacity(int connectorId) const;
    // The composite's limit at `t`: the profiles', else the connector's capacity.
    Evaluation compositeAt(int connectorId, double t, double start, bool& byProfile) const;

    const domain::PlugMap& plugs_;
    std::int64_t chargeProfileMaxStackLevel_;
    std::int64_t maxChargingProfilesInstalled_;
    std::int64_t chargingScheduleMaxPeriods_;
    TransactionLookup transactions_;
    std::function<double()> wallClock_;
    std::function<double()> monotonicClock_;
    SessionWaits sessionWaits_;
    std::vector<InstalledProfile> profiles_;
    // The monotonic moment each running transaction's relative schedules start from, by
    // connector and session; one entry per connector at most once pruned.
    struct Origin {
        int connectorId = 0;
        std::string session;
        double monotonic = 0;
    };
    mutable std::vector<Origin> origins_;
};

}  // namespace ocpp
