/*
 * Simulates a billing meter in memory behind the `LemDcbmMeterI` interface. Transactions are kept
 * by id, with start and stop readings taken from a callback, and at most one is open at a time.
 * Most requests first pass through `answer()`, which throws while the meter is silent, and only
 * then act on their own state. A poll coroutine on the loop separately copies the current
 * transaction's reading into a shared record. Requests and poll share the members without a lock,
 * so both belong on the loop's thread.
 */
#pragma once
// The world's signing DC billing meter: a LEM DCBM meter as the billing meter controller (the
// real `Sorvik`) reaches it, counting the energy of the plug it sits on (the plug's register).
// Its faults: the next start refused, the next stop refused, silent (every request a transport
// failure, as a meter that no longer answers). A transaction it opened runs on through a
// restart of the charger, as on the device.

#include "mid/lemdcbm/LemDcbmMeter.hpp"
#include "mid/lemdcbm/LemDcbmMeterI.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace explorer {

class SigningMeter final : public mid::LemDcbmMeterI {
  public:
    // `reading`: the plug's register (Wh) and power (W) now.
    SigningMeter(framework::Loop& loop, const std::string& plug,
                 std::function<std::pair<double, double>()> reading)
        : loop_(loop), reading_(std::move(reading)), plugs_{plug} {}
    // The poll coroutine reads this object's members, so it is cancelled before they go.
    ~SigningMeter() override { stopPolling(); }
    SigningMeter(const SigningMeter&) = delete;
    SigningMeter& operator=(const SigningMeter&) = delete;

    // Each refusal is used up by the next call that reaches its check. A call made while the meter
    // is silent throws earlier and leaves the refusal pending; arming twice still refuses once.
    void refuseNextStart() { refuseStart_ = true; }
    void refuseNextStop() { refuseStop_ = true; }
    // Lasts until lifted. The open transaction stays open meanwhile, and its energy still grows
    // with the plug's register.
    void setSilent(bool silent) { silent_ = silent; }
    // Every fault lifted.
    void behave() { refuseStart_ = refuseStop_ = silent_ = false; }
    bool silent() const { return silent_; }
    // Answers even when the meter is silent, unlike `isTransactionOngoing()`, which throws then.
    bool running() const { return open_.has_value(); }
    const std::vector<std::string>& plugs() const override { return plugs_; }
    // The meter transactions the meter refused to open (by the id the charger gave).
    const std::vector<std::string>& refusedStarts() const { return refusedStarts_; }

    boost::asio::awaitable<std::string> decideAPIVersion() override {
        answer("device");
        co_return DEFAULT_PATH_V2;
    }
    // Silence comes back here as an error entry, not as an exception.
    boost::asio::awaitable<std::vector<mid::LemDcbmErrorEntry>> getAllErrors() override {
        if (silent_) co_return std::vector<mid::LemDcbmErrorEntry>{mid::LemDcbmErrors::NO_CONNECTION_TO_DEVICE};
        co_return std::vector<mid::LemDcbmErrorEntry>{};
    }
    boost::asio::awaitable<std::pair<std::string, std::string>> getDeviceInformation() override {
        answer("device");
        co_return std::pair<std::string, std::string>{"LEM-EXPLORER", "3059301306072A8648CE3D0201"};
    }
    boost::asio::awaitable<bool> isTransactionOngoing() override {
        answer("status");
        co_return running();
    }
    boost::asio::awaitable<mid::MeterResult<nlohmann::ordered_json>> startTransaction(
        mid::LegalStartRequest request) override {
        answer("transactions");
        const auto id = std::visit([](const auto& r) { return r.transaction_id; }, request);
        if (refuseStart_ || open_) {
            // Kept before the flag is cleared, because the error text below depends on it. If a
            // refusal is armed while a transaction runs, the text is "start refused" and the
            // refusal is spent.
            const bool refused = refuseStart_;
            refuseStart_ = false;
            refusedStarts_.push_back(id);
            co_return mid::MeterResult<nlohmann::ordered_json>{
                std::nullopt, refused ? "start refused" : "a transaction is already running"};
        }
        Transaction t;
        t.id = id;
        t.start = reading_().first;
        t.startTime = loop_.wallSeconds();
        // An id used again after its stop overwrites the earlier transaction's record.
        transactions_[id] = t;
        latest_ = id;
        open_ = id;
        co_return mid::MeterResult<nlohmann::ordered_json>{nlohmann::ordered_json::object(),
                                                           std::nullopt};
    }
    // Without an id this reads the transaction started last, running or stopped, since `latest_`
    // outlives the stop. An unknown id gives nullopt.
    boost::asio::awaitable<std::optional<mid::LegalLastTransactionResponse>> getTransaction(
        std::optional<std::string> transactionId = std::nullopt) override {
        answer("transactions");
        co_return record(transactionId ? *transactionId : latest_.value_or(""));
    }
    boost::asio::awaitable<mid::MeterResult<mid::LegalLastTransactionResponse>> stopTransaction(
        std::string transactionId) override {
        answer("stop");
        using Result = mid::MeterResult<mid::LegalLastTransactionResponse>;
        // Checked before the id, so even a stop for a wrong id spends the refusal. The transaction
        // stays open and a repeated stop can succeed.
        if (refuseStop_) {
            refuseStop_ = false;
            co_return Result{std::nullopt, "stop refused"};
        }
        // Only the open transaction can be stopped: a second stop of the same id fails here,
        // though its record can still be read.
        if (!open_ || *open_ != transactionId) co_return Result{std::nullopt, "no such transaction"};
        auto& t = transactions_[transactionId];
        // Set before `record()` is called below, which takes a present `stop` as the sign that the
        // reading is final.
        t.stop = reading_().first;
        t.stopTime = loop_.wallSeconds();
        open_.reset();
        co_return Result{record(transactionId), std::nullopt};
    }
    boost::asio::awaitable<mid::MeterResult<std::string>> getOcmf(std::string transactionId) override {
        answer("ocmf");
        const auto t = transactions_.find(transactionId);
        if (t == transactions_.end()) co_return mid::MeterResult<std::string>{std::nullopt, "no such transaction"};
        // The begin reading, and the end once stopped (not signed: nothing here checks it).
        const Transaction& tr = t->second;
        nlohmann::ordered_json readings = nlohmann::ordered_json::array();
        // The register counts Wh and the record states kWh: 12500 Wh is written as 12.5.
        readings.push_back({{"TM", mid::LemDcbmMeter::isoUtc(tr.startTime)}, {"TX", "B"},
                            {"RV", tr.start / 1000.0}, {"RU", "kWh"}});
        if (tr.stop)
            readings.push_back({{"TM", mid::LemDcbmMeter::isoUtc(tr.stopTime)}, {"TX", "E"},
                                {"RV", *tr.stop / 1000.0}, {"RU", "kWh"}});
        const nlohmann::ordered_json payload = {{"ID", transactionId}, {"RD", std::move(readings)}};
        co_return mid::MeterResult<std::string>{
            "OCMF|" + payload.dump() + "|{\"SA\":\"ECDSA-secp256r1-SHA256\",\"SD\":\"30\"}",
            std::nullopt};
    }
    boost::asio::awaitable<std::optional<mid::LogbookResponse>> getLogbookEntries() override {
        answer("logbook");
        co_return mid::LogbookResponse{{{1, "", "power up"}}};
    }
    boost::asio::awaitable<void> setTimeOnDevice() override {
        answer("time");
        co_return;
    }
    boost::asio::awaitable<void> activateNTPonDevice(mid::NtpSettings) override {
        answer("ntp");
        co_return;
    }

    void setCurrentPollData(domain::EichrechtTransactionDataPtr record) override {
        // A null record is replaced by a fresh one, so `currentPollData()` has an object to
        // return.
        current_ = record ? std::move(record) : std::make_shared<domain::EichrechtTransactionData>();
    }
    domain::EichrechtTransactionDataPtr currentPollData() const override { return current_; }
    // The client's poll, as the REST client does it: the current record refreshed every
    // second from the meter's reading of its transaction; no power while there is none.
    void startPolling() override {
        // A poll still running is kept, so two never write the same record; one that has finished
        // is replaced.
        if (pollTask_ && !pollTask_->done()) return;
        pollTask_ = framework::Task::create(loop_, poll(), "SigningMeter-PollTask");
    }
    void stopPolling() override {
        if (pollTask_) pollTask_->cancel();
        pollTask_.reset();
    }

  private:
    // Readings are in Wh, times in the loop's wall seconds. `stopTime` means something only once
    // `stop` is set.
    struct Transaction {
        std::string id;
        double start = 0.0;
        double startTime = 0.0;
        std::optional<double> stop;
        double stopTime = 0.0;
    };

    // A silent meter answers nothing: the client's request runs into its deadline.
    void answer(const char* what) const {
        if (silent_) throw mid::LemDcbmTransportError(std::string(what) + ": timed out");
    }

    std::optional<mid::LegalLastTransactionResponse> record(const std::string& id) const {
        const auto it = transactions_.find(id);
        if (it == transactions_.end()) return std::nullopt;
        const Transaction& t = it->second;
        const auto [energy, power] = reading_();
        const bool final = t.stop.has_value();
        // A running transaction ends at the register's present value, a stopped one at its frozen
        // reading. Started at 1000 with the register at 3500, it has imported 2500 Wh; stopped at
        // 4000, it stays at 3000 however far the register moves on.
        const double end = final ? *t.stop : energy;
        const double endTime = final ? t.stopTime : loop_.wallSeconds();
        mid::LegalLastTransactionResponse r;
        r.transaction_id = t.id;
        r.meter_value.timestamp_start = mid::LemDcbmMeter::isoUtc(t.startTime);
        r.meter_value.timestamp_stop = mid::LemDcbmMeter::isoUtc(endTime);
        r.meter_value.transaction_duration = endTime - t.startTime;
        r.meter_value.intermediate_read = !final;
        r.meter_value.sample_value = {.energy_unit = "Wh",
                                      .energy_import_total_start = t.start,
                                      .energy_import_total_stop = end,
                                      .energy_import = end - t.start,
                                      .power = final ? std::nullopt : std::optional<double>(power)};
        return r;
    }

    boost::asio::awaitable<void> poll() {
        for (;;) {
            // Sleeping first puts the first refresh one interval after the start.
            co_await loop_.sleep(mid::LemDcbmMeter::POLL_INTERVAL);
            // Fetched anew each round, so a record set in the meantime is the one refreshed.
            const auto current = current_;
            if (!current || current->midTransactionId.empty()) continue;
            // Tests the flag instead of calling `answer()`, whose exception would end the loop.
            // Only the power drops to zero; the record's energy keeps its last value.
            if (silent_) {
                current->power = 0.0;
                continue;
            }
            const auto r = record(current->midTransactionId);
            if (!r) {
                current->power = 0.0;
                continue;
            }
            mid::LemDcbmMeter::applyReading(*current, *r);
        }
    }

    // Held by reference: the loop must outlive the meter.
    framework::Loop& loop_;
    std::function<std::pair<double, double>()> reading_;
    std::vector<std::string> plugs_;
    bool refuseStart_ = false;
    bool refuseStop_ = false;
    bool silent_ = false;
    // Entries stay after the stop, so `getTransaction()` and `getOcmf()` can still serve them.
    std::map<std::string, Transaction> transactions_;
    std::optional<std::string> latest_;
    std::optional<std::string> open_;
    std::vector<std::string> refusedStarts_;
    domain::EichrechtTransactionDataPtr current_ = std::make_shared<domain::EichrechtTransactionData>();
    framework::TaskPtr pollTask_;
};

}  // namespace explorer
