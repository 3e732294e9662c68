#pragma once
// Fakes around the billing meter controller: a scripted meter client, a charge point controller
// that records the callbacks, and a clock state the test sets.

#include "mid/lemdcbm/LemDcbmMeterI.hpp"
#include "mid/lemdcbm/Sorvik.hpp"

#include "domain/CPCInterface.hpp"
#include "framework/async/Loop.hpp"
#include "framework/util/SystemTimeStatus.hpp"

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace lemtest {

using mid::LegalLastTransactionResponse;
using mid::LemDcbmErrorEntry;
using mid::LemDcbmTransportError;
using mid::MeterResult;

inline LegalLastTransactionResponse transaction(const std::string& id, bool final,
                                                const std::string& unit = "kWh") {
    LegalLastTransactionResponse t;
    t.transaction_id = id;
    t.meter_value.timestamp_start = "2024-05-01T12:00:00.000Z";
    t.meter_value.timestamp_stop = final ? "2024-05-01T12:30:00.500+00:00" : "2024-05-01T12:00:00.000Z";
    t.meter_value.transaction_duration = final ? 1800.5 : 0;
    t.meter_value.intermediate_read = !final;
    t.meter_value.sample_value = {.energy_unit = unit,
                                  .energy_import_total_start = 0.25,
                                  .energy_import_total_stop = final ? 0.75 : 0.25,
                                  .energy_import = final ? 0.5 : 0.0,
                                  .power = std::nullopt};
    return t;
}

// Scripted meter: answers from its fields; an operation named in `failing` raises a transport
// failure; one named in `delays` first sleeps that long on the loop.
class FakeMeter final : public mid::LemDcbmMeterI {
  public:
    explicit FakeMeter(framework::Loop& loop) : loop_(loop) {}

    std::vector<std::string> calls;
    std::string version = DEFAULT_PATH_V2;
    std::vector<LemDcbmErrorEntry> errors;
    std::pair<std::string, std::string> identity{"SER-1", "KEY-1"};
    std::map<std::string, LegalLastTransactionResponse> transactions;
    std::optional<std::string> latest;
    // Set: the answer to every start instead of opening a transaction.
    std::optional<MeterResult<nlohmann::ordered_json>> startAnswer;
    // Set: the answer to every stop instead of ending the transaction.
    std::optional<MeterResult<LegalLastTransactionResponse>> stopAnswer;
    // True: a started transaction is not found again (its read-back fails).
    bool hideStarted = false;
    std::optional<std::string> ocmfText = std::string("OCMF|{\"ID\":\"04A21F\"}|{\"SD\":\"30\"}");
    std::optional<mid::LogbookResponse> logbook = mid::LogbookResponse{{{1, "", "power up"}}};
    std::set<std::string> failing;
    std::map<std::string, double> delays;
    std::vector<mid::LegalStartRequest> starts;
    std::vector<mid::NtpSettings> ntp;

    bool running() const {
        return latest && transactions.at(*latest).meter_value.intermediate_read == true;
    }
    void begin(const std::string& id) {
        transactions[id] = transaction(id, false);
        latest = id;
    }
    void endByItself() { transactions[*latest] = transaction(*latest, true); }

    boost::asio::awaitable<std::string> decideAPIVersion() override {
        co_await step("decideAPIVersion");
        co_return version;
    }
    boost::asio::awaitable<std::vector<LemDcbmErrorEntry>> getAllErrors() override {
        co_await step("getAllErrors", false);
        if (failing.contains("getAllErrors"))
            co_return std::vector<LemDcbmErrorEntry>{mid::LemDcbmErrors::NO_CONNECTION_TO_DEVICE};
        co_return errors;
    }
    boost::asio::awaitable<std::pair<std::string, std::string>> getDeviceInformation() override {
        co_await step("getDeviceInformation");
        co_return identity;
    }
    boost::asio::awaitable<bool> isTransactionOngoing() override {
        co_await step("isTransactionOngoing");
        co_return running();
    }
    boost::asio::awaitable<MeterResult<nlohmann::ordered_json>> startTransaction(
        mid::LegalStartRequest request) override {
        co_await step("startTransaction");
        starts.push_back(request);
        if (startAnswer) co_return *startAnswer;
        const auto id = std::visit([](const auto& r) { return r.transaction_id; }, request);
        begin(id);
        co_return MeterResult<nlohmann::ordered_json>{nlohmann::ordered_json::object(),
                                                      std::nullopt};
    }
    boost::asio::awaitable<std::optional<LegalLastTransactionResponse>> getTransaction(
        std::optional<std::string> transactionId = std::nullopt) override {
        co_await step("getTransaction(" + transactionId.value_or("") + ")");
        if (failing.contains("getTransaction")) throw LemDcbmTransportError("timed out");
        const auto id = transactionId ? transactionId : latest;
        if (!id || !transactions.contains(*id)) co_return std::nullopt;
        if (hideStarted && transactionId) co_return std::nullopt;
        co_return transactions.at(*id);
    }
    boost::asio::awaitable<MeterResult<LegalLastTransactionResponse>> stopTransaction(
        std::string transactionId) override {
        co_await step("stopTransaction(" + transactionId + ")");
        if (stopAnswer) co_return *stopAnswer;
        if (!transactions.contains(transactionId))
            co_return MeterResult<LegalLastTransactionResponse>{std::nullopt, "no such transaction"};
        transactions[transactionId] = transaction(transactionId, true);
        co_return MeterResult<LegalLastTransactionResponse>{transactions[transactionId],
                                                            std::nullopt};
    }
    boost::asio::awaitable<MeterResult<std::string>> getOcmf(std::string transactionId) override {
        co_await step("getOcmf(" + transactionId + ")");
        co_return MeterResult<std::string>{ocmfText, ocmfText ? std::nullopt
                                                              : std::optional<std::string>("none")};
    }
    boost::asio::awaitable<std::optional<mid::LogbookResponse>> getLogbookEntries() override {
        co_await step("getLogbookEntries");
        co_return logbook;
    }
    boost::asio::awaitable<void> setTimeOnDevice() override { co_await step("setTimeOnDevice"); }
    boost::asio::awaitable<void> activateNTPonDevice(mid::NtpSettings settings) override {
        co_await step("activateNTPonDevice");
        ntp.push_back(settings);
    }

    void setCurrentPollData(domain::EichrechtTransactionDataPtr record) override {
        current = std::move(record);
    }
    domain::EichrechtTransactionDataPtr currentPollData() const override { return current; }
    void startPolling() override {
        calls.push_back("startPolling");
        polling = true;
    }
    void stopPolling() override {
        calls.push_back("stopPolling");
        polling = false;
    }

    domain::EichrechtTransactionDataPtr current = std::make_shared<domain::EichrechtTransactionData>();
    bool polling = false;

    int count(const std::string& call) const {
        return static_cast<int>(std::count(calls.begin(), calls.end(), call));
    }

  private:
    boost::asio::awaitable<void> step(std::string name, bool mayFail = true) {
        calls.push_back(name);
        const std::string op = name.substr(0, name.find('('));
        if (auto it = delays.find(op); it != delays.end()) co_await loop_.sleep(it->second);
        if (mayFail && failing.contains(op) && op != "getTransaction")
            throw LemDcbmTransportError(op + " timed out");
    }
    framework::Loop& loop_;
};

class FakeTimeStatus final : public framework::SystemTimeStatus {
  public:
    explicit FakeTimeStatus(framework::Loop& loop) : loop_(loop) {}
    double runningTime() override { return startRunningTime + loop_.monotonic(); }
    bool isSystemTimeSynchronized(double age) override {
        ages.push_back(age);
        return synchronized;
    }
    double startRunningTime = 3600;
    bool synchronized = true;
    std::vector<double> ages;

  private:
    framework::Loop& loop_;
};

// A controller's options as the tests give them: calibration-law operation, the clock of
// `clock`, no NTP mode, no warning log.
inline mid::SorvikOptions testOptions(const std::string& restUrl, const std::string& plug,
                                      std::shared_ptr<mid::LemDcbmMeterI> meter,
                                      std::shared_ptr<framework::SystemTimeStatus> clock) {
    return mid::SorvikOptions{.evseId = "DE*ABC*E1",
                              .restUrl = restUrl,
                              .plugName = plug,
                              .lemMeter = std::move(meter),
                              .ntpIP = "",
                              .autoNtpSync = false,
                              .cableID = std::nullopt,
                              .loggerWarning = nullptr,
                              .ocppTimeSyncEnabled = false,
                              .eichrechtCompliantOperation = true,
                              .timeStatus = std::move(clock)};
}

// Records the callbacks of the billing meter controller as texts.
class RecordingCpc final : public domain::CPCInterface {
  public:
    std::vector<std::string> events;
    std::vector<domain::EichrechtTransactionDataPtr> started, stopped;
    std::vector<domain::MeterInformation> meterInformation;
    bool centralSystemAvailable = true;
    int availabilityQuestions = 0;

    std::vector<std::string> starting(const std::string& prefix) const {
        std::vector<std::string> out;
        for (const auto& e : events)
            if (e.rfind(prefix, 0) == 0) out.push_back(e);
        return out;
    }

    void startedMidTransaction(const domain::PLUG& plug, const domain::EichrechtTransactionDataPtr& midData,
                               const std::optional<std::string>& error) override {
        started.push_back(midData);
        events.push_back("started(" + plug + "," + (midData ? midData->midTransactionId : "-") +
                         "," + error.value_or("-") + ")");
    }
    void stoppedMidTransaction(const domain::PLUG& plug, const domain::EichrechtTransactionDataPtr& midData,
                               const std::optional<std::string>& error) override {
        stopped.push_back(midData);
        events.push_back("stopped(" + plug + "," + (midData ? midData->midTransactionId : "-") +
                         "," + error.value_or("-") + ")");
    }
    void initializedMidController(const domain::MeterInformation& information,
                                  const std::optional<domain::MidInitError>& error) override {
        meterInformation.push_back(information);
        std::string text = "initialized(";
        for (const auto& [plug, info] : information)
            text += plug + "=" + info.attributes.dump();
        text += ",";
        if (error) {
            for (const auto& plug : error->first) text += plug + ":";
            text += error->second;
        } else {
            text += "-";
        }
        events.push_back(text + ")");
    }
    void midControllerFailureOnPlugs(const std::vector<domain::PLUG>& plugs,
                                     const std::string& error) override {
        events.push_back("failure(" + plugs.at(0) + "," + error + ")");
    }
    void midControllerFailureOnPlugsCleared(const std::vector<domain::PLUG>& plugs) override {
        events.push_back("cleared(" + plugs.at(0) + ")");
        if (onCleared) onCleared();
    }
    bool isCentralSystemAvailable() override {
        ++availabilityQuestions;
        return centralSystemAvailable;
    }
    std::function<void()> onCleared;

    // Not used by the billing meter controller.
    bool useQRReceiptForEMV() const override { return false; }
    domain::PlugValuesPtr getPlugValues(const domain::PLUG&) const override { return nullptr; }
    std::string getPlugSessionUserInfo(const domain::PLUG&) override { return {}; }
    std::vector<domain::SessionPtr> getAllSessions() override { return {}; }
    std::vector<domain::UserPtr> getAllCurrentUsers() override { return {}; }
    std::vector<domain::SessionPtr> getAllReservations() override { return {}; }
    bool backendAvailable() override { return true; }
    std::optional<bool> isTokenAvailable() const override { return std::nullopt; }
    std::optional<bool> isEmvAvailable() const override { return std::nullopt; }
    domain::SessionPtr getSessions(const domain::SessionQuery&) override { return nullptr; }
    // The stored sessions the charge point controller holds.
    std::vector<domain::SessionPtr> sessions;
    std::vector<domain::SessionPtr> getSessionList(const domain::SessionQuery& query) override {
        std::vector<domain::SessionPtr> out;
        for (const auto& s : sessions)
            if (!query.plug || s->plug == *query.plug) out.push_back(s);
        return out;
    }
    void scheduleShutdown(const std::optional<framework::ShutdownReasons>&) override {}
    // The buttons pushed, with their plug.
    std::vector<std::pair<std::string, std::optional<domain::PLUG>>> buttons;
    std::optional<bool> hmiButtonPushed(const std::string& button, const std::optional<domain::PLUG>& plug) override {
        buttons.emplace_back(button, plug);
        return std::nullopt;
    }
    bool onEMVCardScanned(const std::string&, std::optional<int>) override { return false; }
    void onCardScanned(const std::string&, std::optional<int>) override {}
    void refreshUiInformation() override {}
    void receivedReceiptFromTerminal(const std::string&, const std::string&,
                                     std::function<void(const std::string&)>) override {}
    void authorizationResponse(const domain::UserPtr&, bool) override {}
    void receivedTariffFormCloudTerminal(int, const std::string&, int, const nlohmann::ordered_json&,
                                         const std::string&) override {}
    void receivedReceiptFromOCPP(std::int64_t, const std::string&, const std::string&,
                                 const std::optional<std::string>&) override {}
    bool setTransactionId(const domain::SessionPtr&, std::int64_t) override { return false; }
    void writeSessionsNow() override {}
    void createReservation(const domain::PLUG&, int, const std::string&,
                           const std::optional<std::string>&, const std::optional<std::string>&,
                           const std::optional<std::string>&, domain::ActionCallback, bool) override {}
    bool removeReservation(int) override { return false; }
    void addPriceCalculatorToCloudPaymentSession(const domain::SessionPtr&) override {}
    void actionOnPlug(const std::string&, const std::optional<domain::PLUG>&, const domain::UserPtr&,
                      domain::ActionCallback) override {}
    std::vector<domain::EndedSessionInfo> getEndedTransactionInfo() override { return {}; }
    bool getMidControllerActive() const override { return true; }
    void removeOldSessions() override {}
    void stopAllTransactions() override {}
    std::string getAdditionalErrorInfo(const domain::PLUG&) const override { return {}; }
    void updateAuthenticationMethods(const domain::PLUG&, const domain::PlugValuesPtr&) override {}
    bool midTransactionHandlingNeeded(const domain::PLUG&) const override { return true; }
    bool midTransactionHandlingNeeded(const std::vector<domain::PLUG>&) const override { return true; }
    bool midUIisLegalRelevantForPlug(const domain::PLUG&) override { return true; }
    bool midFMUsedForPlug(const domain::PLUG&) const override { return false; }
    void setPersistentMalfunction() override {}
};

}  // namespace lemtest
