#pragma once
// The charging profiles the central system installed and the limits they give. Profiles are
// kept per connector (0: the whole charger) within the stack level and count limits. A
// connector's own limit is its transaction's TxProfile, else the TxDefaultProfile of the
// connector or of connector 0 (highest stack level first); the charger's ChargePointMaxProfile
// bounds what all connectors draw together. All limits are total watts.
//
// A TxProfile counts only while the transaction it was set for runs on its connector; it is
// dropped once another or no transaction runs there. A relative TxDefaultProfile of connector 0
// runs on each connector from that connector's own transaction start; a ChargePointMaxProfile
// has no such start and is refused as relative. The other profiles outlive a restart of the
// charger's processes: storedForm() gives them, restore() installs them again.

#include "domain/PlugValues.hpp"
#include "ocpp/ocpp16/controller/ProfilingStructure.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <functional>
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
    // its start (seconds since the epoch) and the charging session it belongs to.
    struct RunningTransaction {
        std::optional<std::int64_t> transactionId;
        double start = 0;
        std::string session;
    };
    using TransactionLookup = std::function<std::optional<RunningTransaction>(int connectorId)>;

    struct InstalledProfile {
        int connectorId = 0;
        ProfilingStructure profile;
        // A remote start's TxProfile: for the next transaction started on the connector after
        // `installedAt`; bound to that transaction the first time it is looked at.
        bool awaitingTransaction = false;
        double installedAt = 0;
        // A TxProfile's transaction: its session and start.
        struct Binding {
            std::string session;
            double start = 0;
        };
        mutable std::optional<Binding> bound = std::nullopt;
    };
    // Seconds a remote start's TxProfile waits for its transaction.
    static constexpr double REMOTE_START_PROFILE_WAIT = 600;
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
    // Where the running transactions and the wall clock (seconds since the epoch) come from.
    void setSources(TransactionLookup lookup, std::function<double()> wallClock) {
        transactions_ = std::move(lookup);
        wallClock_ = std::move(wallClock);
    }

    // Why `profile` cannot be installed on the connector (none given: on any): a stack level
    // beyond the maximum, a relative ChargePointMaxProfile, more periods than a schedule may
    // have, a negative limit, or no room left; none when it can.
    std::optional<std::string> refusal(std::optional<int> connectorId,
                                       const ProfilingStructure& profile);
    // Installs a converted profile on a connector; a profile with the same id, or with the same
    // purpose and stack level on the same connector, is replaced. The reason on refusal.
    std::optional<std::string> setProfile(int connectorId, ProfilingStructure profile);
    // A TxProfile for the transaction running on the connector.
    std::optional<std::string> setTxProfile(int connectorId, ProfilingStructure profile,
                                            const RunningTransaction& transaction);
    // The TxProfile of a remote start, for the transaction it starts on the connector.
    std::optional<std::string> setRemoteStartProfile(int connectorId, ProfilingStructure profile);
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
    };
    nlohmann::ordered_json storedForm() const;
    Restored restore(const nlohmann::ordered_json& stored);
    // The limits of a connector from `start` for `duration` seconds, one period per change,
    // starting at the first limited moment and ending before the first moment without a limit.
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
    std::optional<std::string> install(InstalledProfile entry);
    double now() const;
    bool txProfileApplies(const InstalledProfile& installed) const;
    bool transactionRuns(int connectorId) const;
    void dropEndedTxProfiles();

    const domain::PlugMap& plugs_;
    std::int64_t chargeProfileMaxStackLevel_;
    std::int64_t maxChargingProfilesInstalled_;
    std::int64_t chargingScheduleMaxPeriods_;
    TransactionLookup transactions_;
    std::function<double()> wallClock_;
    std::vector<InstalledProfile> profiles_;
};

}  // namespace ocpp
