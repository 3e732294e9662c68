#pragma once
// Billing meter controller of one plug with a LEM DCBM meter: brings the meter into service
// when the charge point controller is ready, starts and stops the calibration-law transaction
// of each session on the meter, hands the meter's signed data (OCMF) to the charge point
// controller, keeps the meter's clock right and polls the meter's errors. Every entry point
// starts a named task on the loop and returns at once; outcomes go back through the charge
// point controller's callbacks. Split by concern: Sorvik.cpp (construction, queries, signed
// data, error poll), SorvikStartup.cpp (start-up, time synchronisation), SorvikTransactions.cpp
// (transaction start and stop).

#include "domain/CPCInterface.hpp"
#include "domain/MidControllerI.hpp"
#include "mid/lemdcbm/LemDcbmMeterI.hpp"

#include "framework/async/AsyncEvent.hpp"

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace framework {
class Loop;
class Logger;
class LoggerLike;
class SystemTimeStatus;
class Task;
}  // namespace framework

namespace mid {

struct SorvikOptions {
    // The device's identifier; the evse id of the plug is evseId + "-" + plugName.
    std::string evseId;
    // The meter's REST address (shown in log lines).
    std::string restUrl;
    std::string plugName;
    std::shared_ptr<LemDcbmMeterI> lemMeter;
    // NTP server handed to the meter when autoNtpSync is set.
    std::string ntpIP = "";
    bool autoNtpSync = false;
    // None: DEFAULT_CABLE_ID.
    std::optional<int> cableID = std::nullopt;
    // The warning log (with charge-log copies); none writes no such lines.
    std::shared_ptr<framework::LoggerLike> loggerWarning = nullptr;
    bool ocppTimeSyncEnabled = false;
    bool eichrechtCompliantOperation = true;
    // Running time and system clock state; none: the kernel's.
    std::shared_ptr<framework::SystemTimeStatus> timeStatus = nullptr;
};

class Sorvik final : public domain::MidControllerI {
  public:
    static inline const std::string START_TASK_ALREADY_RUNNING =
        "ERROR: LEM can not start transaction, because task is already running";
    static inline const std::string STOP_TASK_ALREADY_RUNNING =
        "ERROR: LEM can not stop transaction, because task is already running";
    static inline const std::string TIME_SYNC_FAILED =
        "ERROR: Time synchronization during init failed";
    static inline const std::string API_ERROR = "ERROR: Wrong API version";
    static inline const std::string METER_ERROR_BITS_DETECTED =
        "ERROR: Energy meter has active error bits";
    static inline const std::string METER_NOT_REACHABLE = "ERROR: Meter is not reachable: ";
    // Followed by the last refusal, once the meter refused a stop for LEM_ACTION_TIMEOUT.
    static inline const std::string STOP_REFUSED = "ERROR: Meter refuses the stop: ";
    static inline const std::string ALREADY_STOPPED =
        "Tried to stop a transaction that was already stopped.";
    // Followed by the failure of the meter call that stopped the start-up.
    static inline const std::string INIT_FAILED = "ERROR: Meter start-up failed: ";
    static constexpr int DEFAULT_CABLE_ID = 1;
    static constexpr int DEFAULT_NTP_PORT = 123;
    static constexpr int DEFAULT_SYNC_PERIOD = 36000;
    static constexpr double BOOT_UP_DELAY = 120;
    static inline const std::string INIT_ERROR_MSG_MULTIPLE_ERROR =
        "Multiple Errors. Check logs of Sorvik.";
    static inline const std::string GET_TRANSACTION_ERROR =
        "Could not retrieve the transaction data.";
    static inline const std::string TRANSACTION_ALREADY_ONGOING_ERROR =
        "There is already a MID transaction running!";
    static constexpr double FACTOR_KILO = 1000;
    static constexpr double CHECK_ERROR_INTERVAL = 5;
    static constexpr double CHECK_TIME_SYNC_INTERVAL = 5;
    static constexpr double TIME_SYNC_TIMEOUT = 120;
    static constexpr double OCPP_TIME_SYNC_TIMEOUT = 900;
    static constexpr double MAX_TIME_SYNC_AGE = 600;
    static constexpr double LEM_ACTION_TIMEOUT = 120;
    // A stop the meter refused is tried again after this pause.
    static constexpr double STOP_RETRY_INTERVAL = 5;
    // A clock write that failed is tried again after this pause instead of the sync period.
    static constexpr double TIME_SYNC_RETRY_INTERVAL = 60;

    static inline const std::string DEFAULT_CLIENT_ID = "Anonymous Client";
    static inline const std::string DEFAULT_TRANSACTION_ID = "Anonymous Transaction";
    static constexpr int DEFAULT_TARIFF_ID = 0;

    Sorvik(framework::Loop& loop, SorvikOptions options);
    // Cancels the controller's tasks.
    ~Sorvik() override;
    Sorvik(const Sorvik&) = delete;
    Sorvik& operator=(const Sorvik&) = delete;

    domain::MidKind midKind() const override { return domain::MidKind::DC_BILLING_METER; }
    void ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap& plugs) override;
    void startMidTransaction(const domain::MidTransactionStart& arguments) override;
    void stopMidTransaction(std::optional<double> powerLossTimestamp = std::nullopt,
                            std::optional<std::string> midTransactionId = std::nullopt) override;
    // This plug's record itself (no copy): its latest transaction's, empty before the first.
    // While that transaction runs it is the record the client keeps current, so later updates
    // show through it; another plug of the same meter never changes it.
    domain::EichrechtTransactionDataPtr getMidTransactionInfo() override;

    const std::string& evseId() const { return _evseId; }
    const std::string& plugName() const { return _plugName; }
    int cableId() const { return cableId_; }
    const std::string& ntpIP() const { return _ntpIP; }
    const std::shared_ptr<LemDcbmMeterI>& lemMeter() const { return _lemDcbmMeter; }
    const std::string& usedVersion() const { return _usedVersion; }
    bool inErrorState() const { return _inErrorState; }
    const std::optional<std::string>& deviceSerial() const { return _deviceSerial; }
    const std::optional<std::string>& devicePublicKey() const { return _devicePublicKey; }
    bool meterAvailable() const { return _meterIsAvailableEvent.is_set(); }
    bool transactionStopped() const { return _transactionStoppedEvent.is_set(); }
    // The id of the transaction this controller started whose stop is not reported yet.
    const std::optional<std::string>& ownTransactionId() const { return _ownTransactionId; }
    const std::shared_ptr<framework::Task>& initTask() const { return _initMeterTask; }
    const std::shared_ptr<framework::Task>& startTask() const { return _startMidTransactionTask; }
    const std::shared_ptr<framework::Task>& stopTask() const { return _stopMidTransactionTask; }
    const std::shared_ptr<framework::Task>& timeSyncRunnerTask() const {
        return _timeSyncRunnerTask;
    }
    const std::shared_ptr<framework::Task>& errorPollTask() const { return _checkMeterErrorsTask; }

    // Internal steps, reachable for tests.
    boost::asio::awaitable<domain::MeterInformation> _getMeterInfoMessage();
    boost::asio::awaitable<void> _startMidTransactionAsync(domain::MidTransactionStart arguments);
    boost::asio::awaitable<void> _stopMidTransactionAsync(
        std::optional<double> powerLossTimestamp = std::nullopt,
        std::optional<std::string> midTransactionId = std::nullopt);
    boost::asio::awaitable<void> _handleMeterErrors();
    boost::asio::awaitable<void> _checkMeterErrors();
    // Throws std::invalid_argument when a time text of the meter does not read.
    boost::asio::awaitable<domain::EichrechtTransactionDataPtr> _buildMidTransactionData(
        LegalLastTransactionResponse lastTransaction);
    boost::asio::awaitable<void> _initLemMeter();
    // One run of the start-up; true when it ended with the readiness report. A meter call that
    // fails throws LemDcbmTransportError, a meter not usable yet MeterUnusable.
    boost::asio::awaitable<bool> _initLemMeterOnce();
    boost::asio::awaitable<bool> _setupTimeSync();
    boost::asio::awaitable<void> _timeSyncRunner();
    boost::asio::awaitable<std::optional<LogbookEntry>> _getLastLogbookEntry();
    // The two waits of the time synchronisation: true once their condition holds, false when
    // `bound` seconds passed first.
    boost::asio::awaitable<bool> _checkBackendAvailability(double bound);
    boost::asio::awaitable<bool> _checkTimeServerSync(double bound);

  private:
    // The meter answers but cannot be used yet; what() is the report, `detail` the log line.
    struct MeterUnusable : std::runtime_error {
        MeterUnusable(const std::string& report, std::string line)
            : std::runtime_error(report), detail(std::move(line)) {}
        std::string detail;
    };
    struct StopOutcome {
        std::optional<LegalLastTransactionResponse> result;
        std::optional<std::string> error;
        std::optional<std::string> transactionID;
        // The meter's running transaction is not the one named: nothing was asked of it.
        bool othersTransaction = false;
    };
    // A transaction's record as far as the meter's texts read: `unreadable` names a time that
    // does not (its fields stay 0).
    struct MidRecord {
        domain::EichrechtTransactionDataPtr data;
        std::optional<std::string> unreadable;
    };
    // With `retryUntil` (monotonic seconds) a signed record the meter does not give (an error
    // answer) is asked for again every STOP_RETRY_INTERVAL while that time is not passed; the
    // record goes without it after.
    boost::asio::awaitable<MidRecord> _readMidTransactionData(
        LegalLastTransactionResponse lastTransaction,
        std::optional<double> retryUntil = std::nullopt);
    boost::asio::awaitable<void> _startOnMeter(domain::MidTransactionStart arguments);
    // Stops the meter's latest transaction when it is the one `named`.
    boost::asio::awaitable<StopOutcome> _stopTransaction(std::string named);
    // Stops what a failed start may have opened on the meter, by the start's transaction id.
    boost::asio::awaitable<void> _stopOpenedTransaction(std::string transactionId);
    // A transaction a failed start left running that could not be stopped then: stopped now
    // when it is the meter's running one. True when it was stopped.
    boost::asio::awaitable<bool> _stopLeftoverTransaction();
    boost::asio::awaitable<bool> _pollUntil(std::function<bool()> condition, double bound);
    // A transaction the meter runs at start-up is this plug's to end when a stored session of
    // this plug names it; one that no stored session names is the meter's first plug's. The
    // other plug's is left to that plug's start-up.
    bool _takesOverHiddenTransaction(const std::optional<std::string>& transactionId) const;
    // The record becomes this plug's and goes to the charge point controller, with the
    // failure named when part of it did not read.
    void _reportStopped(const MidRecord& record);
    void _stopPollingOwnRecord();
    void _reportUnreachable(const std::string& failure);
    // A stop that did not get the meter's final record within its bound: reported once as
    // stopped with `failure`, the transaction left to the error poll to end.
    void _giveUpStop(const std::string& transactionId, const std::string& failure);
    // True once no transaction given up on runs on the meter; asks the meter to stop it.
    boost::asio::awaitable<bool> _endUnendedTransaction();
    void _logToWarningsAndCharge(const std::string& text);
    // Keeps the identity the meter reported; each changed part is logged once, cut and escaped.
    void _setDeviceInformation(std::string serial, std::string key);
    std::shared_ptr<framework::Task> _spawn(boost::asio::awaitable<void> body,
                                            const std::string& name, bool endless);

    framework::Loop& loop_;
    std::string _restUrl;
    domain::CPCInterface* _cpc = nullptr;
    std::string _evseId;
    std::shared_ptr<framework::Logger> _logger;
    std::string _plugName;
    std::optional<std::vector<LemDcbmErrorEntry>> _initErrors;
    std::optional<std::string> _deviceSerial;
    std::optional<std::string> _devicePublicKey;
    std::shared_ptr<LemDcbmMeterI> _lemDcbmMeter;
    std::string _usedVersion = LemDcbmMeterI::DEFAULT_PATH_V2;
    bool _inErrorState = false;
    // A start-up failure is reported and the start-up retries: the error poll must not clear it.
    bool _initFailed = false;
    std::string _ntpIP;
    bool _autoNtpSync = false;
    int cableId_ = DEFAULT_CABLE_ID;
    std::shared_ptr<framework::LoggerLike> _loggerWarning;
    bool _ocppTimeSyncEnabled = false;
    bool _eichrechtCompliantOperation = true;
    std::shared_ptr<framework::SystemTimeStatus> timeStatus_;
    std::shared_ptr<framework::Task> _initMeterTask;
    std::string _initMeterTaskName;
    std::shared_ptr<framework::Task> _startMidTransactionTask;
    std::string _startMidTransactionTaskName;
    std::shared_ptr<framework::Task> _stopMidTransactionTask;
    std::string _stopMidTransactionTaskName;
    std::shared_ptr<framework::Task> _timeSyncRunnerTask;
    std::string _timeSyncRunnerTaskName;
    std::shared_ptr<framework::Task> _checkMeterErrorsTask;
    std::string _checkMeterErrorsTaskName;
    framework::AsyncEvent _transactionStoppedEvent;
    framework::AsyncEvent _meterIsAvailableEvent;
    std::optional<std::string> _ownTransactionId;
    // The id of the transaction a running start task is opening.
    std::optional<std::string> _startingTransactionId;
    std::optional<std::string> _leftoverTransactionId;
    // A transaction whose stop was reported without its final record while the meter ran it on.
    std::optional<std::string> _unendedTransactionId;
    domain::EichrechtTransactionDataPtr _transactionData =
        std::make_shared<domain::EichrechtTransactionData>();
    // Every task started and not yet ended, cancelled with the controller.
    std::vector<std::shared_ptr<framework::Task>> _tasks;
};

}  // namespace mid
