#pragma once
// The charging profiles the central system installed and the limits they give. Profiles are
// kept per connector (0: the whole charger) within the stack level and count limits. A
// connector's own limit is its transaction's TxProfile, else the TxDefaultProfile of the
// connector or of connector 0 (highest stack level first); the charger's ChargePointMaxProfile
// bounds what all connectors draw together. All limits are total watts.
//
// A TxProfile counts only while its transaction runs on its connector; it is dropped once
// another or no transaction runs there. The other profiles outlive a restart of the charger's
// processes: storedForm() gives them, restore() installs them again.

#include "domain/PlugValues.hpp"
#include "ocpp/ocpp16/controller/ProfilingStructure.hpp"

#include <nlohmann/json.hpp>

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

    // The transaction running on a connector: its id (none before the central system gave one)
    // and its start (seconds since the epoch).
    struct RunningTransaction {
        std::optional<std::int64_t> transactionId;
        double start = 0;
    };
    using TransactionLookup = std::function<std::optional<RunningTransaction>(int connectorId)>;

    struct InstalledProfile {
        int connectorId = 0;
        ProfilingStructure profile;
        // A remote start's TxProfile: for the next transaction started on the connector after
        // `installedAt`; bound to that transaction's start the first time it is looked at.
        bool awaitingTransaction = false;
        double installedAt = 0;
        mutable std::optional<double> boundStart = std::nullopt;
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
                   std::int64_t maxChargingProfilesInstalled)
        : plugs_(plugs),
          chargeProfileMaxStackLevel_(chargeProfileMaxStackLevel),
          maxChargingProfilesInstalled_(maxChargingProfilesInstalled) {}

    const domain::PlugMap& plugs() const { return plugs_; }
    std::int64_t chargeProfileMaxStackLevel() const { return chargeProfileMaxStackLevel_; }
    std::int64_t maxChargingProfilesInstalled() const { return maxChargingProfilesInstalled_; }
    // Where the running transactions and the wall clock (seconds since the epoch) come from.
    void setSources(TransactionLookup lookup, std::function<double()> wallClock) {
        transactions_ = std::move(lookup);
        wallClock_ = std::move(wallClock);
    }

    // Installs a converted profile on a connector; a profile with the same id, or with the same
    // purpose and stack level on the same connector, is replaced. The reason on refusal.
    std::optional<std::string> setProfile(int connectorId, ProfilingStructure profile);
    // The TxProfile of a remote start, for the transaction it starts on the connector.
    std::optional<std::string> setRemoteStartProfile(int connectorId, ProfilingStructure profile);
    // Removes the profiles matching every criterion given (none given: all); how many went.
    std::size_t clearProfiles(std::optional<std::int64_t> id, std::optional<int> connectorId,
                              std::optional<std::string> purpose,
                              std::optional<std::int64_t> stackLevel);
    const std::vector<InstalledProfile>& installed() const { return profiles_; }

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
    // a document again (over what is installed); restore gives how many were installed and
    // skips an entry it cannot read or install.
    nlohmann::ordered_json storedForm() const;
    std::size_t restore(const nlohmann::ordered_json& stored);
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
    // The period of `profile` in force at `t`, and the next moment it may change.
    std::optional<ProfilingStructure::ProfilingSchedule::ProfilingSchedulePeriods> periodAt(
        const InstalledProfile& installed, double t, std::optional<double> relativeStart,
        double& nextChange) const;
    std::optional<std::string> install(InstalledProfile entry);
    double now() const;
    bool txProfileApplies(const InstalledProfile& installed) const;
    bool transactionRuns(int connectorId) const;
    void dropEndedTxProfiles();

    const domain::PlugMap& plugs_;
    std::int64_t chargeProfileMaxStackLevel_;
    std::int64_t maxChargingProfilesInstalled_;
    TransactionLookup transactions_;
    std::function<double()> wallClock_;
    std::vector<InstalledProfile> profiles_;
};

}  // namespace ocpp
