#pragma once
// One use of a plug by one user, from the moment the charge point controller follows it until
// it is finished. Sessions are shared records: a lookup returns the stored object.

#include "domain/EichrechtTransactionData.hpp"
#include "domain/PlugValues.hpp"
#include "domain/PriceCalculator.hpp"
#include "domain/PriceTable.hpp"
#include "domain/User.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace domain {

// A time (seconds since the epoch) and a meter reading (Wh); unset while both are none.
struct TimeEnergy {
    std::optional<double> time = std::nullopt;
    std::optional<double> energy = std::nullopt;

    bool isSet() const { return time.has_value() || energy.has_value(); }
    bool operator==(const TimeEnergy&) const = default;
};

// A timestamp given to a message and the wall-clock time (seconds since the epoch) it was
// given at.
struct DatedAt {
    double time = 0.0;
    double wall = 0.0;
    bool operator==(const DatedAt&) const = default;
};

struct PowerPoint {
    double time = 0.0;
    // W.
    double power = 0.0;
    bool operator==(const PowerPoint&) const = default;
};

struct Session {
    // Identity.
    std::string sessionId;
    std::string plug;
    std::optional<int> connectorId = std::nullopt;
    std::string state;
    UserPtr user = std::make_shared<User>();
    std::optional<std::int64_t> transactionId = std::nullopt;
    std::optional<int> reservationId = std::nullopt;
    // Expiry date of a reservation (ISO 8601 text).
    std::optional<std::string> expireDate = std::nullopt;
    // What the reservation had left when the store was last written (s, monotonic clock).
    std::optional<double> reservationTimeLeft = std::nullopt;
    // "" while no stop reason is set.
    std::string stopReason;

    // Flags.
    bool bIsAuthFirst = false;
    bool bAuthorizedAccess = false;
    bool bReservationReceipted = false;
    // A reservation of the whole charger (connector 0): it holds its plug only while that is the
    // charger's last free one, and its card takes it at whichever plug the card is shown.
    bool bChargerReservation = false;
    bool bAutoChargeCheckTriggered = false;
    bool bPlugAndChargeCheckTriggered = false;
    bool bAutoChargeAuthorizationStopped = false;
    bool bTransactionRunningUnauthorized = false;
    bool bFinishAfterTransactionStopped = false;
    bool bStoppedBecauseMaxEnergyOnInvalidIdReached = false;
    // The price or energy limit of a card payment has stopped the charging (not persisted).
    bool bLimitStopSent = false;
    // A fault of the meter's register (it stayed below or out of bounds of the last good
    // reading) has been reported for the session (not persisted).
    bool bMeterWentBack = false;

    // Values.
    // Seconds left of a granted authorization.
    double authorizedAccessTimeout = 0.0;
    // Plug action held until the user has identified.
    std::optional<std::string> pendingAuthorizedAction = std::nullopt;
    UserPtr userLastAction = nullptr;
    EichrechtTransactionDataPtr midData = nullptr;
    std::string midTransactionId;
    PriceCalculatorPtr priceCalculator = nullptr;
    // The tariff the session is priced on, kept with it: a session recovered after a restart
    // is priced as it began, whatever tariff is in force then. Stored from the calculator's.
    PriceTablePtr priceTable = nullptr;
    // Price limit of a payment session; none when there is no limit.
    std::optional<double> maxPrice = std::nullopt;
    double currentPrice = 0.0;
    std::string emvTransactionId;
    std::optional<std::string> localEMVPreAuthorizationRequestUuid = std::nullopt;
    // The card payment has been captured (or released) on the terminals: a session's amount is
    // captured once, across restarts too.
    bool bPaymentCaptured = false;
    // Wh charged in the transaction.
    double energy = 0.0;
    std::vector<PowerPoint> powerSeries = {};
    std::string chargingSessionDetailUrl;
    // Transaction data prepared for the StopTransaction (signed meter values); null when none.
    // Built at the stop, not persisted.
    nlohmann::ordered_json stopTransactionData = nullptr;

    TimeEnergy sessionStart = {};
    TimeEnergy transactionStart = {};
    TimeEnergy transactionInterm = {};
    TimeEnergy transactionStop = {};
    // Wh: the register the energy counts from when the transaction started without a reading
    // (its start reported 0): the first good reading after the start.
    std::optional<double> registerBase = std::nullopt;
    TimeEnergy sessionStop = {};
    // The latest timestamp given to a message of the transaction (sent or queued): no later
    // one, after a restart too, is dated before it. None in files of earlier versions.
    std::optional<DatedAt> transactionDated = std::nullopt;
    // Seconds.
    double fTransactionRunningTime = 0.0;
    double fParkingTime = 0.0;
    double fEnergyOfferTime = 0.0;

    // Identified or paid by payment card.
    bool isEMVTransaction() const { return user && user->bIsEMV; }
    // Identified by an RFID token (a real identifier, not a card payment, vehicle or remote start).
    bool isTokenAuthenticated() const;
    bool isAutoCharge() const { return user && user->bIsAutoCharge; }
    bool isPlugAndCharge() const { return user && user->bIsPlugAndCharge; }
    bool isRemoteStart() const { return user && user->bIsRemoteStart; }
    bool isReservationSession() const { return reservationId.has_value(); }
    // Recomputes currentPrice with the price calculator; nothing without one.
    void updatePrice();
    // Ends the granted authorization.
    void loseAuthorization();
    // Summary of the ended session for receipts and displays (plugName, receipt, ...); the
    // user's id tag in its form for logs.
    nlohmann::ordered_json getEndedTransactionInfo(const PlugValues* plugValues) const;
    // Text form for log lines.
    std::string toString() const;
};

using SessionPtr = std::shared_ptr<Session>;

// The registers (whole Wh) a transaction's start and stop report: the stop less the start is
// the transaction's energy, never below 0. Without a start reading the start reports 0 and the
// stop the energy counted from the session's register base.
std::int64_t transactionMeterStart(const Session& session);
std::int64_t transactionMeterStop(const Session& session);

// Everything but the price calculator, which is rebuilt by its owner.
void to_json(nlohmann::ordered_json& j, const Session& session);
void from_json(const nlohmann::ordered_json& j, Session& session);

// A stored number as an integer of type T (a fraction cut towards zero);
// std::invalid_argument for a number beyond T's range.
template <class T>
T storedInteger(const nlohmann::ordered_json& j) {
    using Limits = std::numeric_limits<T>;
    if (j.is_number_unsigned()) {
        const auto v = j.get<std::uint64_t>();
        if (std::cmp_less_equal(v, Limits::max())) return static_cast<T>(v);
    } else if (j.is_number_integer()) {
        const auto v = j.get<std::int64_t>();
        if (std::cmp_greater_equal(v, Limits::min()) && std::cmp_less_equal(v, Limits::max()))
            return static_cast<T>(v);
    } else if (j.is_number_float()) {
        // Within (min - 1, max + 1) the cut value fits.
        const double v = j.get<double>();
        if (v > static_cast<double>(Limits::min()) - 1.0 &&
            v < static_cast<double>(Limits::max()) + 1.0)
            return static_cast<T>(v);
    } else {
        return j.get<T>();
    }
    throw std::invalid_argument("a number beyond the range of its field");
}

}  // namespace domain
