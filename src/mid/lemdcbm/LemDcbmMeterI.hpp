#pragma once
// What the billing meter controller asks of a LEM DCBM meter client (LemDcbmMeter; fakes in
// tests). Every awaited operation talks to the meter; a transport failure (refused, reset,
// timed out, malformed answer) is a LemDcbmTransportError, never an answer, except where an
// operation says how it shows one.

#include "domain/EichrechtTransactionData.hpp"
#include "mid/lemdcbm/LemDcbmRecords.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace mid {

class LemDcbmTransportError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct NtpSettings {
    std::string NTPip;
    int NTPport = 123;
    int syncPeriod = 36000;
};

// (response, error): the response is none when the meter did not do what was asked; the error
// is the meter's own text then.
template <class Response>
using MeterResult = std::pair<std::optional<Response>, std::optional<std::string>>;

class LemDcbmMeterI {
  public:
    // API versions: the path prefix of the version (compared by equality).
    static inline const std::string DEFAULT_PATH_V2 = "/v2";
    static inline const std::string DEFAULT_PATH_V1 = "/v1";
    static inline const std::string VERSION_ERROR = "VERSION_ERROR";
    // Logbook event code of a failure of the meter's power supply.
    static constexpr int EV_POWER_SUPPLY_FAILURE = 3;

    virtual ~LemDcbmMeterI() = default;

    // The names of the plugs the meter serves, in the configured order; empty when unknown.
    virtual const std::vector<std::string>& plugs() const {
        static const std::vector<std::string> none;
        return none;
    }

    // The version the meter serves; VERSION_ERROR when it answers that it serves neither. A
    // meter that does not answer, or answers with another HTTP error, raises
    // LemDcbmTransportError.
    virtual boost::asio::awaitable<std::string> decideAPIVersion() = 0;
    // The meter's current errors and status flags; a meter that cannot be reached gives
    // [LemDcbmErrors::NO_CONNECTION_TO_DEVICE].
    virtual boost::asio::awaitable<std::vector<LemDcbmErrorEntry>> getAllErrors() = 0;
    // (serial number, public key).
    virtual boost::asio::awaitable<std::pair<std::string, std::string>> getDeviceInformation() = 0;
    virtual boost::asio::awaitable<bool> isTransactionOngoing() = 0;
    // The response is the meter's answer to the start (not read further).
    virtual boost::asio::awaitable<MeterResult<nlohmann::ordered_json>> startTransaction(
        LegalStartRequest request) = 0;
    // The transaction of that id, or the latest one without an id; none only when the meter
    // answers that it has no such transaction.
    virtual boost::asio::awaitable<std::optional<LegalLastTransactionResponse>> getTransaction(
        std::optional<std::string> transactionId = std::nullopt) = 0;
    virtual boost::asio::awaitable<MeterResult<LegalLastTransactionResponse>> stopTransaction(
        std::string transactionId) = 0;
    // (OCMF text exactly as the meter gave it, or none; error).
    virtual boost::asio::awaitable<MeterResult<std::string>> getOcmf(std::string transactionId) = 0;
    virtual boost::asio::awaitable<std::optional<LogbookResponse>> getLogbookEntries() = 0;
    // Writes the charger's present time into the meter's clock.
    virtual boost::asio::awaitable<void> setTimeOnDevice() = 0;
    virtual boost::asio::awaitable<void> activateNTPonDevice(NtpSettings settings) = 0;

    // The record the client keeps current while a transaction runs (the same object: readers
    // that kept it see the updates).
    virtual void setCurrentPollData(domain::EichrechtTransactionDataPtr record) = 0;
    virtual domain::EichrechtTransactionDataPtr currentPollData() const = 0;
    virtual void startPolling() = 0;
    virtual void stopPolling() = 0;
};

}  // namespace mid
