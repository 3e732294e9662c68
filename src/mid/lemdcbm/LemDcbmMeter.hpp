#pragma once
// REST client of one LEM DCBM billing meter, shared by the controllers of the meter's plugs.
// HTTP/1.1 through net::HttpClient, every request bounded by REQUEST_TIMEOUT on the Loop's
// clock. Paths and JSON are those written down in docs/ARCHITECTURE.md ("DC billing meter").
// While a transaction runs, the poll task refreshes the current record in place every
// POLL_INTERVAL seconds (energy, power, time, running time).

#include "mid/lemdcbm/LemDcbmMeterI.hpp"

#include <memory>
#include <string>
#include <vector>

namespace framework {
class Loop;
class Logger;
class Task;
}  // namespace framework

namespace net {
class HttpClient;
struct HttpResponse;
}  // namespace net

namespace mid {

class LemDcbmMeter final : public LemDcbmMeterI {
  public:
    static constexpr double REQUEST_TIMEOUT = 10.0;
    static constexpr double POLL_INTERVAL = 1.0;

    // `url`: "http://" + address + ":" + port; `plugs`: the meter's plug names.
    LemDcbmMeter(framework::Loop& loop, std::string url, std::vector<std::string> plugs);
    ~LemDcbmMeter() override;

    const std::string& url() const { return url_; }
    const std::vector<std::string>& plugs() const override { return plugs_; }
    // The version the requests use: DEFAULT_PATH_V2 until decideAPIVersion found another.
    const std::string& apiVersion() const { return version_; }

    boost::asio::awaitable<std::string> decideAPIVersion() override;
    boost::asio::awaitable<std::vector<LemDcbmErrorEntry>> getAllErrors() override;
    boost::asio::awaitable<std::pair<std::string, std::string>> getDeviceInformation() override;
    boost::asio::awaitable<bool> isTransactionOngoing() override;
    boost::asio::awaitable<MeterResult<nlohmann::ordered_json>> startTransaction(
        LegalStartRequest request) override;
    boost::asio::awaitable<std::optional<LegalLastTransactionResponse>> getTransaction(
        std::optional<std::string> transactionId = std::nullopt) override;
    boost::asio::awaitable<MeterResult<LegalLastTransactionResponse>> stopTransaction(
        std::string transactionId) override;
    boost::asio::awaitable<MeterResult<std::string>> getOcmf(std::string transactionId) override;
    boost::asio::awaitable<std::optional<LogbookResponse>> getLogbookEntries() override;
    boost::asio::awaitable<void> setTimeOnDevice() override;
    boost::asio::awaitable<void> activateNTPonDevice(NtpSettings settings) override;

    void setCurrentPollData(domain::EichrechtTransactionDataPtr record) override;
    domain::EichrechtTransactionDataPtr currentPollData() const override { return current_; }
    void startPolling() override;
    void stopPolling() override;
    bool isPolling() const;
    // Requests to the meter under way (diagnostics).
    std::size_t requestsInFlight() const;

    // Copies a reading into the record in place: energies in Wh, times from the meter's texts.
    static void applyReading(domain::EichrechtTransactionData& record,
                             const LegalLastTransactionResponse& reading);
    // The UTC time as the meter takes it: "2024-05-01T12:00:00.250Z".
    static std::string isoUtc(double epochSeconds);
    // A transaction id as one path segment (percent-encoded).
    static std::string pathSegment(const std::string& id);

  private:
    boost::asio::awaitable<net::HttpResponse> send(std::string method, std::string path,
                                                   std::string body = {});
    boost::asio::awaitable<nlohmann::ordered_json> getJson(std::string path);
    boost::asio::awaitable<void> pollLoop();
    std::string prefixed(const std::string& path) const { return version_ + path; }

    framework::Loop& loop_;
    std::string url_;
    std::vector<std::string> plugs_;
    std::unique_ptr<net::HttpClient> http_;
    std::shared_ptr<framework::Logger> logger_;
    std::string version_ = DEFAULT_PATH_V2;
    domain::EichrechtTransactionDataPtr current_ = std::make_shared<domain::EichrechtTransactionData>();
    std::shared_ptr<framework::Task> pollTask_;
    bool pollFailing_ = false;
};

}  // namespace mid
