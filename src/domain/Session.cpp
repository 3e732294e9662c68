/*
 * Turns sessions into stored JSON and back, and derives the figures taken from them: whole meter
 * readings, the current price, the kind of login and the summary of an ended transaction. to_json
 * and from_json mirror each other key by key, so a field added to one needs its counterpart in the
 * other, and a key that older files lack has to be read tolerantly. The price calculator itself is
 * not stored, just its table; from_json restores that table and attaches no calculator.
 */
#include "domain/Session.hpp"

#include "domain/PlugStatistics.hpp"
#include "framework/util/Rounding.hpp"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace domain {

namespace {

// Both slots are written even when one is unset, so a time of 5.0 without a reading becomes [5.0,
// null] and stays distinct from a reading of 0.
nlohmann::ordered_json pairToJson(const TimeEnergy& pair) {
    return nlohmann::ordered_json::array(
        {pair.time ? nlohmann::ordered_json(*pair.time) : nullptr,
         pair.energy ? nlohmann::ordered_json(*pair.energy) : nullptr});
}

TimeEnergy pairFromJson(const nlohmann::ordered_json& j) {
    // The size is checked before indexing because operator[] on a const JSON array does not check
    // its bounds.
    if (!j.is_array() || j.size() != 2) throw std::invalid_argument("Session: bad time pair");
    TimeEnergy pair;
    if (!j[0].is_null()) pair.time = j[0].get<double>();
    if (!j[1].is_null()) pair.energy = j[1].get<double>();
    return pair;
}

template <class T>
nlohmann::ordered_json optionalToJson(const std::optional<T>& value) {
    // An empty value is written as null instead of dropping the key, since readOptional insists on
    // finding the key.
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// Reads `key` into `field` as the field's own type: a stored number reads back into the type
// it was written from, and one beyond it is damage (storedInteger).
template <class T>
void readOptional(const nlohmann::ordered_json& j, const char* key, std::optional<T>& field) {
    // at() throws when the key is missing, so callers test contains() first for keys that older
    // files lack. A null clears the field, whatever it held before.
    const auto& value = j.at(key);
    if (value.is_null())
        field = std::nullopt;
    else if constexpr (std::is_integral_v<T>)
        field = storedInteger<T>(value);
    else
        field = value.get<T>();
}

// A whole meter reading in Wh, cut toward zero.
std::int64_t wholeReading(const std::optional<double>& energy) {
    // A missing, infinite or NaN reading counts as 0; converting a non-finite double to an integer
    // would be undefined. 1234.9 gives 1234.
    return energy && std::isfinite(*energy) ? static_cast<std::int64_t>(std::trunc(*energy)) : 0;
}

nlohmann::ordered_json priceTableToJson(const PriceTable& table) {
    // Each inner pair begins with a string, which makes the library build an object here and not
    // an array of arrays.
    return {{"currency", table.currency},
            {"maxThresholdEnergy", table.maxThresholdEnergy},
            {"cvmFreeLimit", table.cvmFreeLimit},
            {"tariff", table.tariff}};
}

PriceTablePtr priceTableFromJson(const nlohmann::ordered_json& j) {
    // Null stands for a session without a price table; from_json also passes null when the key is
    // absent.
    if (j.is_null()) return nullptr;
    // Filled while still mutable, then returned as a pointer to const, so later holders share it
    // read-only.
    auto table = std::make_shared<PriceTable>();
    table->currency = j.at("currency").get<std::string>();
    table->maxThresholdEnergy = j.at("maxThresholdEnergy").get<double>();
    table->cvmFreeLimit = j.at("cvmFreeLimit").get<double>();
    table->tariff = j.at("tariff");
    return table;
}

}  // namespace

std::int64_t transactionMeterStart(const Session& session) {
    // Without a start reading this is 0, the base that transactionMeterStop relies on in that
    // case.
    return wholeReading(session.transactionStart.energy);
}

std::int64_t transactionMeterStop(const Session& session) {
    // With no start reading the start counts as 0, so the session's own energy serves as the stop
    // value and the difference is still the energy charged: 1500.7 Wh gives 0 to 1500. Negative
    // energy is raised to 0.
    if (!session.transactionStart.energy)
        return wholeReading(std::max(session.energy, 0.0));
    // The stop never falls below the start, so consumption cannot turn negative. With a start of
    // 5000.2 and a stop of 7300.9 the result is 7300; with no stop reading yet it is 5000, meaning
    // nothing consumed.
    return std::max(wholeReading(session.transactionStop.energy),
                    wholeReading(session.transactionStart.energy));
}

bool Session::isTokenAuthenticated() const {
    // Decided by exclusion: a non-empty id tag is not enough, because any one of the five flags
    // marks another way in. A new kind of login that also fills idTag needs its flag added here.
    return user && !user->idTag.empty() && !user->bIsEMV && !user->bIsAutoCharge &&
           !user->bIsPlugAndCharge && !user->bIsRemoteStart && !user->bIsCloudPayment;
}

void Session::updatePrice() {
    // Without a calculator the last price stays, for example the one from_json restored.
    if (priceCalculator) currentPrice = priceCalculator->calculatePrice(*this);
}

void Session::loseAuthorization() {
    // Flag and timeout are reset together so that no old timeout outlives the authorization. The
    // user and any pending action stay on the session.
    bAuthorizedAccess = false;
    authorizedAccessTimeout = 0.0;
}

// plugValues may be null. In that case the meterValue key is missing altogether, whereas a plug
// record without a total energy entry yields meterValue null.
nlohmann::ordered_json Session::getEndedTransactionInfo(const PlugValues* plugValues) const {
    nlohmann::ordered_json info = nlohmann::ordered_json::object();
    info["plugName"] = plug;
    info["sessionId"] = sessionId;
    info["transactionId"] = optionalToJson(transactionId);
    // Uses the user's log form of the id tag, not idTag itself; without a user it is an empty
    // text.
    info["idTag"] = user ? user->getIdTagForLogs() : std::string();
    // Just the reported figure is rounded; the session keeps its full precision for billing and
    // storage.
    info["energy"] = framework::roundHalfEven(energy, 2);
    info["sessionStart"] = optionalToJson(sessionStart.time);
    info["sessionStop"] = optionalToJson(sessionStop.time);
    info["transactionRunningTime"] = fTransactionRunningTime;
    info["parkingTime"] = fParkingTime;
    info["stopReason"] = stopReason;
    if (plugValues) {
        // The statistics map is const here, so the entry is looked up with find(), which also
        // tells a missing total from a total of 0.
        auto it = plugValues->statistics.find(PlugStatistics::ENERGY_TOTAL);
        info["meterValue"] = it != plugValues->statistics.end() ? nlohmann::ordered_json(it->second)
                                                                : nlohmann::ordered_json(nullptr);
    }
    // An empty object keeps the receipt key present for sessions without a calculator.
    info["receipt"] =
        priceCalculator ? priceCalculator->getReceipt(*this) : nlohmann::ordered_json::object();
    return info;
}

std::string Session::toString() const {
    // Absent user and transaction id both print as None, so the text keeps its shape.
    return "Session(" + sessionId + ", " + plug + ", " + state + ", " +
           (user ? user->toString() : std::string("None")) + ", transactionId=" +
           (transactionId ? std::to_string(*transactionId) : std::string("None")) + ")";
}

void to_json(nlohmann::ordered_json& j, const Session& s) {
    // Discards whatever j held. Unset optionals and null pointers below are written as null,
    // because from_json reads most keys with at() and would reject a record that lacks them.
    j = nlohmann::ordered_json::object();
    j["sessionId"] = s.sessionId;
    j["plug"] = s.plug;
    j["connectorId"] = optionalToJson(s.connectorId);
    j["state"] = s.state;
    j["user"] = s.user ? nlohmann::ordered_json(*s.user) : nlohmann::ordered_json(nullptr);
    j["transactionId"] = optionalToJson(s.transactionId);
    j["reservationId"] = optionalToJson(s.reservationId);
    j["expireDate"] = optionalToJson(s.expireDate);
    j["reservationTimeLeft"] = optionalToJson(s.reservationTimeLeft);
    j["stopReason"] = s.stopReason;
    j["bIsAuthFirst"] = s.bIsAuthFirst;
    j["bAuthorizedAccess"] = s.bAuthorizedAccess;
    j["bReservationReceipted"] = s.bReservationReceipted;
    j["bChargerReservation"] = s.bChargerReservation;
    j["bAutoChargeCheckTriggered"] = s.bAutoChargeCheckTriggered;
    j["bPlugAndChargeCheckTriggered"] = s.bPlugAndChargeCheckTriggered;
    j["bAutoChargeAuthorizationStopped"] = s.bAutoChargeAuthorizationStopped;
    j["bTransactionRunningUnauthorized"] = s.bTransactionRunningUnauthorized;
    j["bFinishAfterTransactionStopped"] = s.bFinishAfterTransactionStopped;
    j["bStoppedBecauseMaxEnergyOnInvalidIdReached"] = s.bStoppedBecauseMaxEnergyOnInvalidIdReached;
    j["authorizedAccessTimeout"] = s.authorizedAccessTimeout;
    j["pendingAuthorizedAction"] = optionalToJson(s.pendingAuthorizedAction);
    j["userLastAction"] = s.userLastAction ? nlohmann::ordered_json(*s.userLastAction)
                                           : nlohmann::ordered_json(nullptr);
    j["midData"] = s.midData ? nlohmann::ordered_json(*s.midData) : nlohmann::ordered_json(nullptr);
    j["midTransactionId"] = s.midTransactionId;
    j["maxPrice"] = optionalToJson(s.maxPrice);
    j["currentPrice"] = s.currentPrice;
    j["emvTransactionId"] = s.emvTransactionId;
    j["localEMVPreAuthorizationRequestUuid"] =
        optionalToJson(s.localEMVPreAuthorizationRequestUuid);
    j["bPaymentCaptured"] = s.bPaymentCaptured;
    j["energy"] = s.energy;
    auto series = nlohmann::ordered_json::array();
    // Each point becomes a two-element array, time first, such as [12.0, 3500.0]; from_json
    // depends on this order and on the length.
    for (const auto& point : s.powerSeries) series.push_back({point.time, point.power});
    j["powerSeries"] = std::move(series);
    j["chargingSessionDetailUrl"] = s.chargingSessionDetailUrl;
    j["sessionStart"] = pairToJson(s.sessionStart);
    j["transactionStart"] = pairToJson(s.transactionStart);
    j["transactionInterm"] = pairToJson(s.transactionInterm);
    j["transactionStop"] = pairToJson(s.transactionStop);
    j["registerBase"] = optionalToJson(s.registerBase);
    // The calculator's table takes precedence, as it is the one prices come from. A session
    // restored without a calculator falls back to its stored table, so saving it again does not
    // lose the tariff.
    if (const auto table = s.priceCalculator ? &s.priceCalculator->priceTable() : s.priceTable.get())
        j["priceTable"] = priceTableToJson(*table);
    else
        j["priceTable"] = nullptr;
    j["sessionStop"] = pairToJson(s.sessionStop);
    // Time and wall are stored as a pair or not at all, so a reader never meets one without the
    // other.
    if (const auto& dated = s.transactionDated)
        j["transactionDated"] = nlohmann::ordered_json::array({dated->time, dated->wall});
    else
        j["transactionDated"] = nullptr;
    j["fTransactionRunningTime"] = s.fTransactionRunningTime;
    j["fParkingTime"] = s.fParkingTime;
    j["fEnergyOfferTime"] = s.fEnergyOfferTime;
}

// Fields are assigned one after another, so a throw leaves s partly overwritten. When their keys
// are absent, reservationTimeLeft and registerBase keep what s already held; they come out at
// their defaults just for a freshly constructed s.
void from_json(const nlohmann::ordered_json& j, Session& s) {
    try {
        s.sessionId = j.at("sessionId").get<std::string>();
        s.plug = j.at("plug").get<std::string>();
        readOptional(j, "connectorId", s.connectorId);
        s.state = j.at("state").get<std::string>();
        // Builds a new User, so the restored session shares no user record with other sessions.
        s.user =
            j.at("user").is_null() ? nullptr : std::make_shared<User>(j.at("user").get<User>());
        readOptional(j, "transactionId", s.transactionId);
        readOptional(j, "reservationId", s.reservationId);
        readOptional(j, "expireDate", s.expireDate);
        // Absent from files of earlier versions.
        if (j.contains("reservationTimeLeft")) readOptional(j, "reservationTimeLeft", s.reservationTimeLeft);
        s.stopReason = j.at("stopReason").get<std::string>();
        s.bIsAuthFirst = j.at("bIsAuthFirst").get<bool>();
        s.bAuthorizedAccess = j.at("bAuthorizedAccess").get<bool>();
        s.bReservationReceipted = j.at("bReservationReceipted").get<bool>();
        // Absent from files of earlier versions.
        s.bChargerReservation = j.value("bChargerReservation", false);
        s.bAutoChargeCheckTriggered = j.at("bAutoChargeCheckTriggered").get<bool>();
        s.bPlugAndChargeCheckTriggered = j.at("bPlugAndChargeCheckTriggered").get<bool>();
        s.bAutoChargeAuthorizationStopped = j.at("bAutoChargeAuthorizationStopped").get<bool>();
        s.bTransactionRunningUnauthorized = j.at("bTransactionRunningUnauthorized").get<bool>();
        s.bFinishAfterTransactionStopped = j.at("bFinishAfterTransactionStopped").get<bool>();
        s.bStoppedBecauseMaxEnergyOnInvalidIdReached =
            j.at("bStoppedBecauseMaxEnergyOnInvalidIdReached").get<bool>();
        s.authorizedAccessTimeout = j.at("authorizedAccessTimeout").get<double>();
        readOptional(j, "pendingAuthorizedAction", s.pendingAuthorizedAction);
        // Read independently of user: if both pointed to one object when saved, they are two equal
        // but separate objects after loading.
        s.userLastAction = j.at("userLastAction").is_null()
                               ? nullptr
                               : std::make_shared<User>(j.at("userLastAction").get<User>());
        s.midData = j.at("midData").is_null()
                        ? nullptr
                        : std::make_shared<EichrechtTransactionData>(
                              j.at("midData").get<EichrechtTransactionData>());
        s.midTransactionId = j.at("midTransactionId").get<std::string>();
        readOptional(j, "maxPrice", s.maxPrice);
        // Taken as stored, not recomputed, since no calculator is available at this point.
        s.currentPrice = j.at("currentPrice").get<double>();
        s.emvTransactionId = j.at("emvTransactionId").get<std::string>();
        readOptional(j, "localEMVPreAuthorizationRequestUuid",
                     s.localEMVPreAuthorizationRequestUuid);
        // Files written before the flag existed have none.
        s.bPaymentCaptured = j.value("bPaymentCaptured", false);
        s.energy = j.at("energy").get<double>();
        // Points are appended below, so any that s already holds must go first.
        s.powerSeries.clear();
        for (const auto& point : j.at("powerSeries")) {
            // One malformed point rejects the whole session instead of being skipped.
            if (!point.is_array() || point.size() != 2)
                throw std::invalid_argument("Session: bad power point");
            s.powerSeries.push_back({point[0].get<double>(), point[1].get<double>()});
        }
        s.chargingSessionDetailUrl = j.at("chargingSessionDetailUrl").get<std::string>();
        s.sessionStart = pairFromJson(j.at("sessionStart"));
        s.transactionStart = pairFromJson(j.at("transactionStart"));
        s.transactionInterm = pairFromJson(j.at("transactionInterm"));
        s.transactionStop = pairFromJson(j.at("transactionStop"));
        // Both absent from files of earlier versions.
        if (j.contains("registerBase")) readOptional(j, "registerBase", s.registerBase);
        // A missing key becomes null here and then a null table, the same result as a stored null.
        s.priceTable = priceTableFromJson(j.value("priceTable", nlohmann::ordered_json()));
        s.sessionStop = pairFromJson(j.at("sessionStop"));
        // Absent from files of earlier versions.
        if (const auto dated = j.find("transactionDated"); dated != j.end() && !dated->is_null()) {
            // Half a date counts as damage: [12.0] throws, while null or an absent key means
            // undated.
            if (!dated->is_array() || dated->size() != 2)
                throw std::invalid_argument("Session: bad transaction date");
            s.transactionDated = DatedAt{(*dated)[0].get<double>(), (*dated)[1].get<double>()};
        } else {
            // Clears the date explicitly, so one left in s from before does not survive.
            s.transactionDated = std::nullopt;
        }
        s.fTransactionRunningTime = j.at("fTransactionRunningTime").get<double>();
        s.fParkingTime = j.at("fParkingTime").get<double>();
        s.fEnergyOfferTime = j.at("fEnergyOfferTime").get<double>();
    } catch (const nlohmann::json::exception& e) {
        // Missing keys and wrong types surface as library exceptions and are rethrown as
        // std::invalid_argument, the type the shape checks above throw directly. Those checks are
        // not caught here and pass through with their own text.
        throw std::invalid_argument(std::string("Session: ") + e.what());
    }
}

}  // namespace domain
