#pragma once
// The OCPP protocol client: builds the charge point's OCPP requests, queues them on the request
// queue, decides for every request the queue releases whether it may go out now and hands it to
// the central-system link, and turns every answer, call error or silence into the request's
// outcome. Runs the boot and its pacing, the start-up sequence after each connection, the
// heartbeat timer, the per-connector meter sampling, the retries of transaction messages and the
// replay of the requests kept across a restart.
//
// Sources by concern: OCPProtocol.cpp (construction, dispatch), OCPProtocolRetries.cpp,
// OCPProtocolBoot.cpp (boot and start-up sequence), OCPProtocolHeartbeat.cpp,
// OCPProtocolStatus.cpp, OCPProtocolAuthorize.cpp, OCPProtocolTransactions.cpp,
// OCPProtocolMeterValues.cpp (meter values and sampling), OCPProtocolDataTransfer.cpp (data
// transfers and firmware status), OCPProtocolReplay.cpp.
//
// Everything runs on the process's loop; nothing is locked. Outcome codes are those of
// OCPPRequestHandler (COMPLETE, RETRY, ERROR) as std::string values at the end of a request's
// deferred chain.

#include "framework/async/Deferred.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "ocpp/ocpp16/client/OCPPRequest.hpp"
#include "ocpp/ocpp16/client/OCPPRequestHandler.hpp"
#include "ocpp/ocpp16/client/OcppTimestamp.hpp"
#include "ocpp/ocpp16/client/RindaelProtocolClient.hpp"
#include "ocpp/ocpp16/model/MeterValuesRequest.hpp"
#include "ocpp/ocpp16/model/Value.hpp"

#include <boost/asio/awaitable.hpp>

#include <any>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

namespace framework {
class Logger;
class TaskManager;
struct Environment;
}  // namespace framework
namespace domain {
struct Session;
struct User;
}  // namespace domain

namespace ocpp {

class OCPPConfiguration;
class OCPProtocolConnection;
class OCPProtocolController;
struct RecordClass;

struct StatusNotificationOptions {
    std::optional<std::string> status = std::nullopt;
    std::optional<int> connectorId = std::nullopt;
    std::optional<std::string> errorCode = std::nullopt;
    std::optional<std::string> vendorErrorCode = std::nullopt;
    std::optional<std::string> info = std::nullopt;
    std::optional<framework::Deferred> d = std::nullopt;
    bool triggered = false;
    int priority = 0;
};
struct MeterValuesOptions {
    bool clockAligned = false;
    bool triggered = false;
    std::optional<int> connectorId = std::nullopt;
    std::optional<std::string> uuidOCPPReq = std::nullopt;
};

class OCPProtocol : public RindaelProtocolClient {
  public:
    // Queue priority of the status notifications of the boot; the boot notification goes at
    // BOOT_PRIORITY + 1.
    static constexpr int BOOT_PRIORITY = 2;
    // BootNotificationRequest, StatusNotificationRequest, DataTransferRequest: the only request
    // classes sent while the boot is being finalised (membership by own class).
    static const std::array<const RecordClass*, 3> REQUESTS_ALLOWED_ON_BOOT;
    // Name of a connector's meter-sampling task; {} is the decimal connector id.
    static constexpr std::string_view SAMPLED_METERVALUE_TASK_BASE_NAME =
        "OCPProtocol-SampledMeterOnConId:{}";
    // Open MeterValues requests of one session above which the second oldest is dropped.
    static constexpr std::size_t METER_VALUES_MSG_LIMIT = 30;
    // Spacing of the follow-ups of the start-up sequence, seconds.
    static constexpr double FOLLOW_UP_DELAY_STEP = 0.2;
    // The longest info text a StatusNotification carries (OCPP 1.6 CiString50).
    static constexpr std::size_t STATUS_INFO_MAX_LENGTH = 50;

    static constexpr std::string_view RETRY_TRANSACTION_MESSAGE_TASK_NAME =
        "OCPProtocol-retryTransactionMessage";
    static constexpr std::string_view RESEND_OCPP_REQUEST_TASK_NAME =
        "OCPProtocol-resendOCPPRequest";
    static constexpr std::string_view SEND_BOOT_HOOK_TASK_NAME = "OCPProtocol-SendBootHook";
    static constexpr std::string_view SEND_STATUS_FOR_CONNECTOR_TASK_NAME =
        "OCPProtocol-sendStatusForConnector";
    static constexpr std::string_view RETRY_STARTUP_SEQUENCE_TASK_NAME =
        "OCPP-sendRequestsOnConnectionsEstablished";
    static constexpr std::string_view FIRMWARE_CHECK_JOB_NAME = "ocppFirmwareUpdateCheck";
    static constexpr std::string_view HEARTBEAT_INTERVAL_JOB_NAME =
        "OCPProtocol-sendHeartbeatIntervalToServer";
    static constexpr std::string_view INFO_SYSTEM_REBOOT = "SystemReboot";
    static constexpr std::string_view INFO_CONNECTION_ESTABLISHED = "ConnectionEstablished";

    using StatusNotificationOptions = ocpp::StatusNotificationOptions;
    using MeterValuesOptions = ocpp::MeterValuesOptions;
    using SessionPtr = std::shared_ptr<domain::Session>;
    using UserPtr = std::shared_ptr<domain::User>;

    // Owns nothing it is given: connection, queue, controller and environment outlive it.
    OCPProtocol(OCPProtocolConnection& connection, OCPPRequestHandler& requestHandler,
                OCPProtocolController& ocpp, framework::Environment& environment);
    ~OCPProtocol() override;
    OCPProtocol(const OCPProtocol&) = delete;
    OCPProtocol& operator=(const OCPProtocol&) = delete;

    // --- what the link calls
    OCPPRequestHandler& requestHandler() override { return requestHandler_; }
    bool bFirstBootDone() const override { return bFirstBootDone_; }
    // bootOCPP(1): a new connection.
    void bootOCPP() override;
    void sendRequestsOnConnectionEstablished(bool onBoot) override;
    // Cancels the boot notification's resend task.
    void shutdownOCPP() override;
    // Counts as an answer on the present link (the central system is there).
    void linkAnswered() override;

    // --- dispatch
    void startConnecting();
    // The dispatcher of every queued request: true when the message was handed to the link.
    bool sendOCPPRequest(const OCPPRequestPtr& oCPPRequest);
    // Called by the controller when it has answered a request of the central system: requests
    // held back meanwhile are offered again once none is in progress.
    void centralSystemRequestHandled();

    // --- boot and start-up sequence
    void bootOCPP(int attempt, bool triggered = false, bool calledByCallback = false);
    void sendRequestsOnConnectionEstablished(std::function<void(bool)> callback, bool onBoot);
    void setFirstBootDone(bool done = true);
    boost::asio::awaitable<void> checkFirmware(std::string path);

    // --- heartbeat. `interval` none or 0: the configured one.
    void updateHeartbeat(bool restartNeeded, bool trigger = false,
                         std::optional<Json> interval = std::nullopt);
    void sendHeartbeatOCPP();
    bool _heartbeatIsActive() const;

    // --- requests
    void statusNotificationOCPP(StatusNotificationOptions options = {});
    void authorizeOCPP(const UserPtr& userToAuth,
                       std::optional<framework::Deferred> d = std::nullopt);
    void startTransactionOCPP(const SessionPtr& transaction,
                              std::optional<framework::Deferred> d = std::nullopt,
                              std::optional<std::string> uuidOCPPReq = std::nullopt);
    void stopTransactionOCPP(const SessionPtr& transaction,
                             std::optional<framework::Deferred> d = std::nullopt,
                             std::optional<std::string> uuidOCPPReq = std::nullopt,
                             std::optional<Json> meterValuesDict = std::nullopt);
    // `transaction` null: a triggered sample of `options.connectorId`. `timestampInterm`:
    // seconds since the epoch of the sample. With `options.uuidOCPPReq`: re-arms that queued
    // request (the readings are not used).
    void meterValuesOCPP(const SessionPtr& transaction, const Json& packedMeterValues,
                         double timestampInterm, MeterValuesOptions options = {});
    static MeterValuesRequest::MeterValueList packInternalMeterValueListForMeterValueRequest(
        std::string_view ocppVersion, std::string_view context, const Json& packedMeterValues,
        std::optional<std::string_view> timestamp = std::nullopt);
    void sendFirmwareStatusOCPP(const std::string& status,
                                std::optional<framework::Deferred> d = std::nullopt);
    // False when `vendorId` or `messageId` is not a text (nothing queued).
    bool _sendMidDataTransferOCPP(const Json& vendorId, const Json& messageId, const Json& data,
                                  int priority = 0);
    // The queued request's id.
    std::string sendDataTransferOCPP(const MessagePtr& message, const SessionPtr& session,
                                     bool noDispatch, bool persistent = true);
    // Gives a queued request that is held back (open, without a dispatcher) this client's
    // dispatcher: it goes at the queue's next pass. False when it is not held.
    bool dispatchHeldRequest(const OCPPRequestPtr& request);

    // --- sampling
    void startSamplingMeterValuesOnConnector(const SessionPtr& transaction, int connectorId);
    void triggerSamplingMeterValuesOnConnector(const SessionPtr& transaction, int connectorId);
    void stopSamplingMeterValuesOnConnector(int connectorId);
    static std::string samplingTaskName(int connectorId);

    // --- retries and replay
    // With `rearm`, the delayed re-send re-arms the request with its issuer's own outcome
    // handling (an answer then does what a first answer does); without, with the re-send
    // handling of callbackResendOCPPRequests.
    bool _manageRetryOnOCPPErrorMessage(const OCPPRequestPtr& oCPPRequest,
                                        std::function<void()> rearm = {});
    bool _manageRetryNoAnswerFromBackend(const OCPPRequestPtr& oCPPRequest);
    // Whether a silence of a transaction message counts as a failed attempt: its time-out, or
    // the loss of the link while it was the call on the wire, counts when the central system had
    // answered other requests on that link before it went (it is up but does not take this one).
    // An outage never counts: no link, a link lost or timed out before anything was answered on
    // it, a call flushed unsent as its link was about to close.
    bool _silenceCounts(const OCPPRequestPtr& oCPPRequest);
    // The outcome of a transaction message that came back unanswered: given up with its
    // "DELETED" line (ERROR) once its counted silences used up its attempts; otherwise RETRY, and
    // `rearm` runs at the central system's next answer, so that it goes again on a link the
    // central system answers on, after the start-up statuses of that link.
    std::string _unansweredTransactionMessage(const OCPPRequestPtr& oCPPRequest,
                                              std::function<void()> rearm);
    void retryCallingOCPPRequest(const OCPPRequestPtr& oCPPRequest,
                                 const std::function<void()>& rearm = {});
    void refreshOCPPRequestFromFile();
    std::any callbackResendOCPPRequests(const std::any& receivedOCPPReq);

    // True when the value converts to a whole number: integers, true and
    // false, finite decimal numbers, texts of a whole number ("12", " -7 "). False for none,
    // other texts, lists and maps.
    static bool isValidOCPPTransactionId(const Json& transactionId);
    // The integer of a valid transaction id (a decimal number is cut toward zero).
    static std::optional<std::int64_t> transactionIdValue(const Json& transactionId);

    // Callback adapter for deferred chains: ignores the value passed on, calls `f` when it can
    // be called, and passes an empty value on. An error raised by `f` goes on as a failure.
    static std::any _deferWrapper(const std::any& firstValue, const std::function<void()>& f);

    // --- state
    bool bRunningOneOfflineRequest = false;
    bool bBootFinalizeRunning = false;
    bool bBootPending = false;
    bool bBootRejected = false;
    // (when a Pending or Rejected answer was handled on the monotonic clock, the interval it
    // asked for).
    std::optional<std::pair<double, long long>> _delayBootNotificationAfterReconnect;
    std::string resendBootNotificationTaskName = "OCPP-resendBootNotification";
    // Run after every accepted boot, in order; the controller appends to it.
    std::vector<std::function<void()>> bootHooks;
    framework::TaskPtr checkFirmwareUpdate;
    // A firmware hand-over left pending by a restart was carried out in this run: the
    // start-up sequences that follow leave it to its install restart.
    bool firmwareHandOverTakenUp_ = false;
    std::optional<framework::DelayedCall> _heartbeatHandler;
    framework::TaskPtr _heartbeatTask;

    OCPProtocolController& ocpp() { return ocpp_; }
    OCPPConfiguration& ocppConfiguration();
    const std::string& version() const { return version_; }

  private:
    // The dispatcher of this client's requests as a queue operation: one, shared by all of them,
    // bound to this object while it lives.
    Dispatcher dispatcher();
    bool handOver(const OCPPRequestPtr& oCPPRequest, framework::Deferred dOCPPRequest);
    framework::Logger& log();
    framework::TaskManager& tasks();
    framework::Loop& loop();
    // Runs `fn` only while this object lives (deferred callbacks, timers, tasks).
    std::function<void()> guarded(std::function<void()> fn);
    // Fires `d` with `value` when it is given and has not fired.
    static void fire(std::optional<framework::Deferred>& d, std::any value);
    OcppTimestampText nowTimestamp();
    // `time` (seconds since the epoch) as the transaction's next timestamp: never before its
    // last one plus the monotonic time since, whatever the wall clock does; kept as its last,
    // in memory and in the session (`transactionDated`). A session restored after a restart
    // goes on from its stored last one plus the wall time gone by since (none when the clock
    // went back meanwhile).
    double transactionTime(domain::Session& transaction, double time);
    // A bound the session's stored one falls behind by more than this (the wall clock went
    // back) has the session store written at once; smaller steps go with its periodic write.
    static constexpr double kDatedWrittenAtOnce = 1.0;  // s
    // The outcome handling of a data transfer; with `retryOnSilence` a silence is retried.
    framework::Deferred dataTransferOutcome(bool retryOnSilence);
    framework::Deferred meterValuesOutcome(bool triggered);
    // Re-arms the queued MeterValues request `uuid` (waiting for a retry) with a new outcome.
    void rearmMeterValues(const std::string& uuid);
    // The callback of a start-up sequence after the accepted boot `epoch`: it concludes the boot
    // only while no later boot answer came. A sequence whose statuses the central system
    // answered on the link they went on, refusing some (call errors), concludes it too: the
    // central system is there, and the transaction messages held for the boot (and those kept
    // across a restart) go; the refused
    // statuses go again after the reconnect wait, as a reconnect's do, until they are taken.
    std::function<void(bool)> concludeBoot(std::uint32_t epoch);
    // Statuses the central system answered with a call error.
    std::uint32_t statusRefusals_ = 0;
    // Before the first boot is done, after a boot that was not accepted: only the boot goes out.
    void holdAfterBootNotAccepted();

    OCPProtocolConnection& connection_;
    OCPPRequestHandler& requestHandler_;
    OCPProtocolController& ocpp_;
    framework::Environment& environment_;
    std::string version_;
    bool bFirstBootDone_ = false;
    // Answers (call errors included) the central system gave to this client's requests.
    std::uint32_t answersReceived_ = 0;
    // Of those, the answers on the present link (none while there is no link).
    std::uint32_t answersOnLink_ = 0;
    // Sessions whose StartTransaction was given up while they still ran: their later messages
    // are not queued (none of them could ever go).
    std::unordered_set<std::string> startsNotTaken_;
    // A StartTransaction the central system did not take ends its transaction's messages: the
    // session's queued requests leave the queue and the file, with one warning and, once the
    // session's energy is known, a charge-log line naming it.
    void endTransactionNotTaken(const OCPPRequestPtr& start, const SessionPtr& transaction);
    // Drops a stop or meter values that can never go (no valid id, no start of its session
    // queued), left by an earlier run; true when it did.
    bool dropOrphan(const OCPPRequestPtr& request);
    void logEnergyNotReported(const std::string& where, long long energyWh,
                              const std::string& transactionId = {});
    // A StartTransaction of the session is queued (or kept in the file).
    bool startQueued(const std::string& sessionId) const;
    // A transaction message given up after its attempts: a StopTransaction names its energy, a
    // billing transfer its amount, in the warning log and the charge log (a StartTransaction
    // does so through endTransactionNotTaken; a sample loses nothing the stop does not carry).
    void reportGivenUp(const OCPPRequestPtr& request);
    // A sample given up after its attempts takes the session's other samples still waiting with
    // it: the central system does not take them, and each would hold the session's later
    // messages (its StopTransaction) for its own attempts while new ones queue faster than they
    // go. The stop carries the total.
    void dropWaitingSamples(const OCPPRequestPtr& givenUp);
    // A StopTransaction or MeterValues only goes with a valid transaction id.
    static bool needsTransactionId(const Node& message);
    // A card's payment record (pre-authorization, settlement, total costs).
    static bool isBillingTransfer(const Node& message);
    // The start-up statuses of the present link are queued.
    bool startUpQueued_ = false;
    // Changes with every link made or lost: what belongs to one link (the retry of its
    // start-up statuses) ends with it.
    std::uint32_t linkEpoch_ = 0;
    // Re-arms of unanswered transaction messages: run once the central system has answered on
    // the present link and the link's start-up statuses are queued (the queue sends those first).
    std::vector<std::function<void()>> awaitingAnswer_;
    void linkMade();
    void startUpQueued();
    void releaseAwaitingAnswer();
    // Changes with every boot answer: a start-up sequence of an earlier accepted boot, or its
    // retry, no longer concludes the boot.
    std::uint32_t bootEpoch_ = 0;
    // By session id: a running transaction's last timestamp and the monotonic moment of it
    // (within a run the bound moves on by the monotonic clock).
    struct Dated {
        double time = 0;
        double monotonic = 0;
    };
    std::map<std::string, Dated> transactionDates_;
    // By plug: the error codes, infos and vendor error codes of its last reported status (a
    // change of these is reported also when the status stays).
    std::map<std::string, std::string, std::less<>> reportedErrors_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    Dispatcher dispatcher_;
};

}  // namespace ocpp
