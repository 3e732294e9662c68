#pragma once
// The charge point controller of the auxiliary process: supervises every plug, routes plug
// values, identifications, answers of the central system and display buttons to the right
// place, commands the plugs' charge controllers through PlugAction router records, boots the
// charger with the first plug values and shuts it down without cutting off a transaction.
//
// Lifecycle: awaiting plug values (after construction) -> boot in progress (every configured
// plug reported its values, or PLUG_REPORT_WAIT after the first report) -> in service (every
// signing meter reported, or MID_INIT_TIMEOUT passed). Everything runs on the process's one loop;
// nothing is locked.
//
// The operations of the session logic and of the authorization and payment logic are declared
// here as well; they live in AmbrelSessions.cpp, AmbrelAuthorization.cpp, AmbrelPayment.cpp,
// AmbrelCloudPayment.cpp and AmbrelReceipts.cpp.

#include "cpc/ChargeSessionUrlGenerator.hpp"
#include "cpc/PriceManager.hpp"
#include "cpc/ReceiptItemsGenerator.hpp"

#include "domain/BasicModuleInterface.hpp"
#include "domain/CPCInterface.hpp"
#include "domain/CloudTerminal.hpp"
#include "domain/EndedSessions.hpp"
#include "domain/EnergyRegisterCheck.hpp"
#include "domain/MidControllerI.hpp"
#include "domain/OcppControllerI.hpp"
#include "domain/PaymentDataTransferRequest.hpp"
#include "domain/PlugStateChangedMessage.hpp"
#include "domain/PlugValuesMessage.hpp"
#include "domain/Sessions.hpp"
#include "domain/TerminalI.hpp"
#include "domain/UIControllerI.hpp"
#include "domain/WebSystemI.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/util/OrderedMap.hpp"
#include "framework/util/Stopwatch.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace framework {
class Config;
class Logger;
class OutsideLog;
class Router;
class StatisticsSerializer;
class TaskManager;
struct Environment;
}  // namespace framework

namespace cpc {

using domain::PLUG;
using TerminalList = std::vector<domain::TerminalPtr>;
// Element FRONT: the terminals of the front; element BACK: those of the back.
using TerminalSides = std::vector<TerminalList>;
using HmiControllers = std::vector<std::shared_ptr<domain::UIControllerI>>;
using MidMap = framework::OrderedMap<std::string, std::shared_ptr<domain::MidControllerI>>;
using BasicModules = std::vector<std::shared_ptr<domain::BasicModuleInterface>>;

// The optional construction arguments, given by name.
struct AmbrelComponents {
    std::optional<TerminalSides> terminals = std::nullopt;
    std::optional<MidMap> midMap = std::nullopt;
    std::optional<BasicModules> basicModules = std::nullopt;
};

// What one side of the charger holds.
struct SideEntry {
    std::vector<PLUG> PLUGS;
    std::shared_ptr<const TerminalList> TERMINALS;
    std::shared_ptr<domain::UIControllerI> HMI;
};

class Ambrel : public domain::CPCInterface, public domain::WebSystemI {
  public:
    // The web interface of the auxiliary process serves the charge point controller.
    std::string systemTypeName() const override { return "Ambrel"; }
    domain::CPCInterface& chargePointController() override { return *this; }
    const domain::PlugMap& plugTable() const override { return plugs; }
    domain::OcppControllerI& ocppController() override;

    // Durations in seconds.
    static constexpr double MAINTAIN_TASK_INTERVAL = 0.2;
    static constexpr int SHUTDOWN_CHECK_INTERVAL = 1;
    static constexpr int SCHEDULED_SHUTDOWN_CHECK_INTERVAL = 5;
    static constexpr int OCPP_ACTION_RESULT_TIMEOUT = 2;
    static constexpr int OCPP_UNLOCK_ACTION_RESULT_TIMEOUT = 10;
    static constexpr int CUSTOMER_COMFORT_DELAY = 10;
    // Seconds a payment card's session waits for its terminal's pre-authorization; then the
    // authorization fails and the terminal is told to release the card.
    static constexpr double PAYMENT_CARD_CHECK_TIMEOUT = 90.0;
    static constexpr double CAPTURE_POWER_SERIES_MIN_CHANGE = 1.0;
    static constexpr double CAPTURE_POWER_SERIES_MAX_TIME = 1.0;
    // Seconds of charging at the present power that a price-limit stop still lets through (the
    // next reading, the ramp-down): the stop comes that much earlier.
    static constexpr double PRICE_LIMIT_STOP_LEAD = 5.0;
    static constexpr int POWER_SERIES_MAX_LEN = 1000;
    // The longest wait of the boot for the signing meters' initialisation reports; a meter
    // silent for longer counts as failed. Longer than a billing meter's slowest start-up: its
    // power-cycle pause (120 s), a hidden transaction's wait (120 s), the waits for the central
    // system (900 s) and the synchronised clock (120 s), and its requests' time-outs.
    static constexpr double MID_INIT_TIMEOUT = 1500.0;
    // The longest wait of the boot, after the first plug's values, for the other configured
    // plugs' (their controllers report apart); a plug silent for longer joins as it reports.
    static constexpr double PLUG_REPORT_WAIT = 5.0;
    static constexpr int FRONT = 0;
    static constexpr int BACK = 1;
    static inline const std::string PLUGS = "PLUGS";
    static inline const std::string TERMINALS = "TERMINALS";
    static inline const std::string HMI = "HMI";
    static inline const std::string SHUTDOWN_TASK_NAME_CPC = "CPC-ShutdownTask";
    static inline const std::string SHUTDOWN_TASK_NAME_CONFIG = "Config-ShutdownTask";
    static inline const std::string AWAITING_SCHEDULED_SHUTDOWN_TASK_NAME =
        "CPC-AwaitingScheduledShutdownTask";
    static inline const std::string MAINTAIN_TASK_NAME = "CPC-MaintainTask";
    static inline const std::string CONFIG_BACKUP_TASK_NAME = "CPC-ConfigBackupTask";
    // Why a second card on a session fails when the central system accepts it but it is not of
    // the session's user's group (no common parent id): the card is valid, just not for it.
    static inline const std::string NOT_THE_SESSIONS_CARD = "NotTheSessionsCard";
    // Why an authorized session that started no transaction within its access time (its plug
    // out of service meanwhile) needs a card again.
    static inline const std::string AUTHORIZATION_TIMED_OUT = "AuthorizationTimedOut";
    // The plug's error texts once a meter's register stayed below a transaction's last good
    // reading (a meter swapped or reset), or stayed above what the plug could have delivered.
    static inline const std::string METER_WENT_BACK = "ERROR: Meter register went back";
    static inline const std::string METER_OUT_OF_BOUNDS = "ERROR: Meter register out of bounds";
    // Seconds a transaction's start waits for the plug's first energy register; past that it
    // starts without one (its energy counts from the first reading after the start).
    static constexpr double START_REGISTER_WAIT = 10.0;
    // Seconds a transaction's stop waits at most for the plug's next values when its reading at
    // the stop cannot follow the last good one (a misread); a reading that still cannot, or none,
    // leaves the last good one standing.
    static constexpr double STOP_REGISTER_WAIT = 5.0;
    // Implausible readings logged per session (each is ignored).
    static constexpr int MAX_LOGGED_IMPLAUSIBLE_READINGS = 5;

    // 1: builds the controller; registers its shutdown tasks and the plug-values handler and
    // asks the plug side for plug values. `environment` gives the loop, the task manager and the
    // statistics; `router` is the process's router. The boot needs the front display.
    Ambrel(framework::Environment& environment, framework::Router& router,
           framework::Config& config, HmiControllers hmiControllers,
           std::shared_ptr<domain::OcppControllerI> ocppController,
           AmbrelComponents components = {});
    ~Ambrel() override;
    Ambrel(const Ambrel&) = delete;
    Ambrel& operator=(const Ambrel&) = delete;

    // 2
    bool useQRReceiptForEMV() const override { return _useQRReceiptForEMV; }
    // 3
    domain::PlugValuesPtr getPlugValues(const PLUG& plug) const override;
    // 4
    std::string getPlugSessionUserInfo(const PLUG& plugName) override;
    // 5
    std::vector<domain::SessionPtr> getAllSessions() override;
    // 6
    std::vector<domain::UserPtr> getAllCurrentUsers() override;
    // 7
    std::vector<domain::SessionPtr> getAllReservations() override;
    // 8
    bool backendAvailable() override;
    // 9
    bool isCentralSystemAvailable() override;
    // 10
    std::optional<bool> isTokenAvailable() const override;
    // 11
    std::optional<bool> isEmvAvailable() const override;
    // 12: the single form (one session or none) and the list form (default = []).
    domain::SessionPtr getSessions(const domain::SessionQuery& query) override;
    std::vector<domain::SessionPtr> getSessionList(const domain::SessionQuery& query) override;
    // 13
    void scheduleShutdown(
        const std::optional<framework::ShutdownReasons>& reason = std::nullopt) override;
    // 14
    std::optional<bool> hmiButtonPushed(const std::string& button,
                                        const std::optional<PLUG>& plug = std::nullopt) override;
    // 16, 17
    bool onEMVCardScanned(const std::string& identifier,
                          std::optional<int> terminalIndex = std::nullopt) override;
    void onCardScanned(const std::string& identifier,
                       std::optional<int> terminalIndex = std::nullopt) override;
    // Pre-authorization result of a payment terminal for a card presented with onEMVCardScanned.
    bool onEMVCardChecked(const std::string& identifier, bool cardValid, double maxAmount,
                          const std::optional<std::string>& financialTransactionId = std::nullopt,
                          std::optional<int> terminalIndex = std::nullopt,
                          const std::optional<std::string>& userStatus = std::nullopt,
                          const std::optional<domain::PaymentDataTransferRequest>&
                              ocppDataTransferRequest = std::nullopt);
    // The payment terminal has settled the card transaction of `session`.
    void onSettlement(
        std::optional<int> terminalIndex = std::nullopt,
        const domain::SessionPtr& session = nullptr,
        std::optional<domain::PaymentDataTransferRequest> ocppDataTransferRequest = std::nullopt);
    void _sendPaymentRelatedDataTransferRequest(domain::PaymentDataTransferRequest request,
                                                const domain::SessionPtr& session,
                                                bool noDispatch = false);
    // A payment problem as a StatusNotification of the charger; the text is cut to 50 characters.
    void sendPaymentRelatedStatusMessage(const std::string& infoMessage,
                                         const std::string& statusCode);
    // 21
    void refreshUiInformation() override;
    // 22
    std::shared_ptr<domain::CloudTerminal> _getCloudPaymentTerminalByPlug(const PLUG& plug);
    // 23
    std::optional<PLUG> _getPlugFromConnectorId(int connectorId) const;
    // 25
    void receivedReceiptFromTerminal(
        const std::string& identifier, const std::string& receipt,
        std::function<void(const std::string&)> logFunction = nullptr) override;
    // 26
    void authorizationResponse(const domain::UserPtr& user, bool bIsUnchecked = false) override;
    // 27
    void receivedTariffFormCloudTerminal(int connectorId, const std::string& currency,
                                         int preAuthAmount, const nlohmann::ordered_json& tariff,
                                         const std::string& timestamp) override;
    // 28
    void receivedReceiptFromOCPP(std::int64_t ocppTransactionId, const std::string& receiptLink,
                                 const std::string& timeStamp,
                                 const std::optional<std::string>& text) override;
    // 29
    bool setTransactionId(const domain::SessionPtr& session, std::int64_t transactionId) override;
    void writeSessionsNow() override;
    // 30
    void createReservation(const PLUG& plug, int reservationId, const std::string& uid,
                           const std::optional<std::string>& parentIdTag,
                           const std::optional<std::string>& expireDate,
                           const std::optional<std::string>& backendIdTag = std::nullopt,
                           domain::ActionCallback callback = {}, bool wholeCharger = false) override;
    // 31
    bool removeReservation(int reservationId) override;
    // 32
    void addPriceCalculatorToCloudPaymentSession(const domain::SessionPtr& session) override;
    // The total costs of a cloud-paid session to the central system.
    void sendTotalCostDataTransferRequest(const domain::SessionPtr& session);
    // 33
    void actionOnPlug(const std::string& plugAction, const std::optional<PLUG>& plug = std::nullopt,
                      const domain::UserPtr& user = nullptr,
                      domain::ActionCallback callback = {}) override;
    // 34, 35
    void startedMidTransaction(const PLUG& plug,
                               const domain::EichrechtTransactionDataPtr& midData = nullptr,
                               const std::optional<std::string>& error = std::nullopt) override;
    void stoppedMidTransaction(const PLUG& plug,
                               const domain::EichrechtTransactionDataPtr& midData = nullptr,
                               const std::optional<std::string>& error = std::nullopt) override;
    // 36
    void initializedMidController(
        const domain::MeterInformation& meterInformation,
        const std::optional<domain::MidInitError>& error = std::nullopt) override;
    // 37, 38
    void midControllerFailureOnPlugs(const std::vector<PLUG>& plugs,
                                     const std::string& error) override;
    void midControllerFailureOnPlugsCleared(const std::vector<PLUG>& plugs) override;
    // 39
    std::vector<domain::EndedSessionInfo> getEndedTransactionInfo() override;
    // 40
    bool getMidControllerActive() const override { return !_midMap.empty(); }
    // 41
    void removeOldSessions() override;
    // 42
    void stopAllTransactions() override;
    // The process that runs the plugs' charge controllers has ended (killed, crashed): no plug
    // reports or obeys any more. Each session with a running transaction or in finalization
    // ends as after a power loss (its stop reaches the backend and is kept there), so neither
    // the shutdown nor the backend waits for a plug that is gone.
    void plugControllersLost();
    // 43
    std::string getAdditionalErrorInfo(const PLUG& plug) const override;
    // 44
    void _maintain();
    // 45, 46
    void _receivePlugValues(const domain::PlugValuesMessage& message);
    bool _everyConfiguredPlugReported() const;
    domain::SessionPtr _runningSessionOn(const PLUG& plug);
    domain::SessionPtr _authorizingSessionOn(const PLUG& plug);
    void _receiveStateChanged(const domain::PlugStateChangedMessage& msg);
    // 47, 48
    void updateAuthenticationMethods(const PLUG& plug, const domain::PlugValuesPtr& pv) override;
    void _updateAuthMethodsAndPricing(const PLUG& plug, const domain::PlugValuesPtr& pv);
    // 49: one plug, or every plug when none is given.
    void _checkPlugs(const std::optional<PLUG>& plug = std::nullopt);
    // 50
    void _stopActionIfAllPlugsInErrorOrRestartAction(const domain::PlugMap& plugsToCheck);
    // 51
    void _changeSessionState(const domain::SessionPtr& session, const std::string& newState);
    // 52
    domain::SessionPtr _startSession(const PLUG& plug,
                                     const std::optional<int>& reservationId = std::nullopt,
                                     const std::optional<std::string>& expireDate = std::nullopt,
                                     const std::optional<std::string>& uid = std::nullopt,
                                     const std::optional<std::string>& parentIdTag = std::nullopt);
    // 53 - 56
    // True for a plug taken out of service, or to be once it is free (its kept availability
    // says so before the plug has carried it out).
    bool _outOfService(const PLUG& plug) const;
    void _startTransaction(const domain::SessionPtr& session);
    void _transactionStarted(const domain::SessionPtr& session);
    void _stopTransaction(const domain::SessionPtr& session);
    bool _endTransactionAfterTransfer(const PLUG& plug, const domain::PlugValues& pv);
    void _transactionStopped(const domain::SessionPtr& session);
    // 57: true when at least one of the plugs is handled by a signing meter.
    bool midTransactionHandlingNeeded(const PLUG& plug) const override;
    bool midTransactionHandlingNeeded(const std::vector<PLUG>& plugs) const override;
    // 58, 59
    bool midUIisLegalRelevantForPlug(const PLUG& plug) override;
    bool midFMUsedForPlug(const PLUG& plug) const override;
    // 60 - 62
    void _finishSession(const domain::SessionPtr& session);
    // Persists the statistics: this process's and the control process's plug counters.
    void _saveStatistics();
    void _checkCaptureEmvSession(const domain::SessionPtr& sessionToClear);
    // A pre-authorized card no session claims: every terminal of its side releases it.
    void _releaseUnclaimedCard(const std::string& identifier, std::optional<int> terminalIndex);
    // The amount a card payment captures: the session's price, never below 0 and never above
    // the authorized amount.
    static double _captureAmount(const domain::Session& session);
    // A session recovered from the session file gets its price calculator again.
    void _restorePriceCalculator(const domain::SessionPtr& session);
    void _maintainSessions();
    // 63
    void _executePlugAction(const PLUG& plug, const std::string& action, int errorCode = 0,
                            bool persistent = false);
    // The same without its log line, for an action repeated in every pass.
    void _sendPlugAction(const PLUG& plug, const std::string& action, int errorCode = 0,
                         bool persistent = false);
    // 64
    void _setExternalPlugError(const PLUG& plug, int error, bool persistent = false);
    // 65
    void setPersistentMalfunction() override;
    // 66
    void _clearExternalPlugError(const PLUG& plug);
    // 67
    void _checkActionAnswer(const domain::ActionCallback& callback, const PLUG& plug,
                            const std::string& action);
    // The answer to a reservation of the plug as it is now: accepted while it shows itself
    // reserved for a reservation; occupied with a vehicle or a session (not a reservation) on it.
    std::string _reservationAnswer(const PLUG& plug);
    // 68 - 74 (virtual: the authorization steps are the seams the tests observe)
    // Whether the plug's next step needs an identification. A running transaction waives it only
    // for what concerns that transaction (its stop); for a new session (`newSession`) at the
    // plug it counts for nothing.
    bool _checkAuthorizationRequired(const PLUG& plug, bool newSession = false);
    bool _checkCardScanningAllowed() const;
    virtual void _authorize(const domain::SessionPtr& session);
    virtual void _reAuthorize(const domain::SessionPtr& session, const domain::UserPtr& userToAuth);
    virtual void _checkBackendForUserAuth(const domain::SessionPtr& session,
                                          const domain::UserPtr& userToAuth);
    virtual void _authorizationSuccessful(const domain::SessionPtr& session);
    virtual void _authorizationFailed(const domain::SessionPtr& session,
                                      const std::optional<std::string>& reason = std::nullopt);
    // 75 - 80
    void _setupChargerLayout();
    std::shared_ptr<domain::UIControllerI> _getHmiByPlug(const PLUG& plug) const;
    const TerminalList& _getTerminalsByPlug(const PLUG& plug) const;
    std::shared_ptr<domain::UIControllerI> _getHmiByTerminal(std::optional<int> terminalSide) const;
    std::optional<PLUG> _getPlugToAuthorize(std::optional<int> terminalNmbr);
    std::vector<PLUG> _getPlugsByState(const domain::StateGroup& plugstates) const;
    // 81, 82
    bool _checkIdTagAlreadyInUse(const domain::SessionPtr& sessionToCheck);
    void _showEndedSessionInfoOrSelectPlugHint(const std::string& identifier, int terminalIndex);
    // 83
    void _updateSessionEnergyAndTimestamp(
        const domain::SessionPtr& session,
        const std::optional<std::string>& newState = std::nullopt);
    // 84 - 86
    void _finishSystemBoot();
    void _systemBootFinished();
    void _concludeOldSession(const domain::SessionPtr& session);
    // The register a session's energy counts from or reached last: the last good reading.
    static std::optional<double> _lastGoodRegister(const domain::Session& session);
    // Whether energy can flow at the plug now: not in a state its transfer has ended in, or a
    // meter that measures power.
    static bool _canDeliver(const domain::PlugValues& pv);
    // The power the plug measures, once it has been seen measuring any (NaN before: a meter
    // without a power reading says nothing of what flows).
    double _measuredPower(const PLUG& plug, const domain::PlugValues& pv);
    // The most the plug may deliver now for its register check: what it measures (once seen
    // measuring) within the power limit the charging profiles set it (NaN: neither known).
    double _powerBound(const PLUG& plug, const domain::PlugValues& pv);
    // W the plug can deliver at most as it reports it: a DC plug's maximum power, an AC plug's
    // available current on three phases of the nominal voltage (0: not known).
    static double _powerRating(const domain::PlugValues& pv);
    // V of one AC phase.
    static constexpr double AC_PHASE_VOLTAGE = 230.0;
    static constexpr int AC_PHASES = 3;
    // Takes `reading` as the session's last good register when it is plausible; an implausible
    // one is ignored (logged, bounded), one that stays so is a meter fault on the plug.
    bool _takeRegister(const domain::SessionPtr& session, const domain::PlugValues& pv,
                       double reading);
    // A stop reading that cannot follow the last good one is replaced by it.
    void _checkStopRegister(const domain::SessionPtr& session, const domain::PlugValues& pv);
    // A register that stayed implausible: a meter error on the session's plug (which stops the
    // transaction), reported once a session, cleared once the plug is free and reads again.
    void _registerFault(const domain::SessionPtr& session, double lastGood, double reading,
                        bool wentBack);
    void _clearRegisterFaults();
    // Stops a transaction kept running at the charging end the plug reports once its vehicle
    // has left.
    void _endHeldTransactionWithoutVehicle(const PLUG& plug, const domain::PlugValues& pv);
    // True while a transaction's start waits for the plug's first register.
    bool _awaitRegister(const domain::SessionPtr& session);
    // True while a transaction's stop waits for the plug's next values (its reading at the stop
    // was implausible); the session's upkeep ends the stop once they came or the wait is over.
    bool _awaitStopRegister(const domain::SessionPtr& session);
    // 87 - 90
    boost::asio::awaitable<void> _executeShutdown(
        const framework::ShutdownExecutionNotificationMsg* message = nullptr);
    void _initShutdown();
    boost::asio::awaitable<void> _successivePlugShutdown();
    // Stops every running transaction; `reason` for those whose stop has no cause yet.
    void _stopAllRunningTransactions(const std::string& reason);
    // 91
    void _startConfigBackupTask();
    // The construction steps, one per topic, in the constructor's order.
    void _attachToFramework(framework::Router& router);
    void _readChargeSessionUrlSettings();
    // Returns the receipt mode, which the card payment also follows.
    nlohmann::ordered_json _readReceiptSettings();
    void _keepComponents(HmiControllers hmiControllers,
                         std::shared_ptr<domain::OcppControllerI> ocppController,
                         AmbrelComponents components);
    void _readAuthorizationSettings();
    void _readPlugAndDisplaySettings();
    void _createSessions();
    void _setUpCardPayment(const nlohmann::ordered_json& receiptMode);
    bool _hasLocalTerminal() const;
    // The plug values handler, the plugs' statistics, and the request for the first values.
    void _attachPlugValues();
    void _readIdentifierSettings();

    // ---- fields (created by the constructor in this order)
    framework::Environment& environment;
    framework::Router* _router = nullptr;
    framework::TaskManager* _taskManager = nullptr;
    framework::Loop* _loop = nullptr;
    domain::PlugMap plugs;
    framework::OrderedMap<std::string, std::string> oldPlugGenericStates;
    // The plugs whose last values report their charging end.
    std::set<PLUG> _plugsAtChargingEnd;
    framework::OrderedMap<std::string, std::string> oldPlugStates;
    // The error word each plug had at its last check.
    std::map<std::string, std::int64_t, std::less<>> oldPlugErrorWords;
    // The end cause each plug had at its last check (a stopped plug's status follows it).
    std::map<std::string, std::string, std::less<>> oldPlugEndCauses;
    // The plugs out of service (or to be) at their last values.
    std::set<std::string, std::less<>> _plugsOutOfService;
    std::shared_ptr<framework::Logger> logger;
    // The scans a terminal reports, which anyone at it (or at its address) can repeat: bounded.
    std::unique_ptr<framework::OutsideLog> scanLog_;
    framework::Config& config;
    std::unique_ptr<ChargeSessionUrlGenerator> _chargeSessionUrlGenerator;
    std::unique_ptr<ReceiptItemsGenerator> _receiptItemsGenerator;
    std::optional<nlohmann::ordered_json> _qrEncodedReceiptEndpoint;
    bool _bStartupOngoing = true;
    bool _bStartupTriggered = false;
    std::optional<framework::ShutdownRequestMsg> _shutdownMsg;
    bool _bShutdownInitialized = false;
    framework::DelayedCall _scheduledShutdownHandle;
    framework::TaskPtr _plugShutdownTask;
    BasicModules _basicModules;
    HmiControllers _hmiControllers;
    MidMap _midMap;
    framework::OrderedMap<std::string, domain::MeterInfo> _meterInfoDict;
    std::shared_ptr<domain::OcppControllerI> _ocppController;
    TerminalSides _terminals;
    nlohmann::ordered_json _authorizationMaster;
    domain::AuthMethodsMap _allowedAuthenticationMethods;
    nlohmann::ordered_json _allowAllOffline;
    nlohmann::ordered_json _allowStopWithoutAuthentication;
    nlohmann::ordered_json _noAuthToStopRemoteStartTransaction;
    nlohmann::ordered_json bAuthFirstAllowed;
    nlohmann::ordered_json autoSelectEmvOnScan;
    nlohmann::ordered_json autoDetectRfidOnScan;
    bool _bQRCodePossible = false;
    std::size_t _amountOfDisplays = 0;
    framework::OrderedMap<int, SideEntry> _layoutPerSide;
    framework::OrderedMap<std::string, int> _layoutSidePerPlug;
    bool _useQRReceiptForEMV = false;
    std::unique_ptr<domain::Sessions> _sessions;
    domain::EndedSessions _endedSessions;
    framework::OrderedMap<std::string, domain::SessionPtr> _dPendingSessionAuth;
    std::unique_ptr<framework::Stopwatch> _sessionsSW;
    // Per session id, the cause its last maintenance step failed with (logged once).
    std::map<std::string, std::string> _maintainFailures;
    framework::OrderedMap<std::string, std::string> _additionalErrorInfo;
    std::unique_ptr<PriceManager> _priceManager;
    framework::StatisticsSerializer* _statistics = nullptr;
    std::string _cfgIdTagEmv;
    std::string _cfgIdTagAutocharge;
    nlohmann::ordered_json _cfgIdTagConversionMode;
    std::string _cfgIdTagWildcard;
    framework::TaskPtr _configBackupTask;
    // Set by setPersistentMalfunction: every plug, also one that reports later, gets the
    // persistent internal-malfunction error.
    bool _persistentMalfunction = false;
    // Bounds the boot's wait for the signing meters.
    framework::DelayedCall _midInitTimeoutHandle;
    // "Dispenser/Plugs/ConfiguredPlugs": the plugs whose values the boot waits for.
    std::vector<std::string> _configuredPlugs;
    framework::DelayedCall _plugReportWaitHandle;
    // Per session id: its register check and the implausible readings it logged.
    struct RegisterWatch {
        domain::EnergyRegisterCheck check;
        int logged = 0;
        // When its transaction started in this process (monotonic; none: recovered after a
        // restart), for a register the check has not started on yet.
        std::optional<double> startedAt;
    };
    std::map<std::string, RegisterWatch> _registerWatches;
    // The plugs seen measuring power (above 0 W).
    std::set<PLUG> _plugsMeasuringPower;
    // Per plug: the power limit the charging profiles set it (W, none: no limit), the one before
    // and when it came (monotonic): a cut holds only once the plug has had time to follow it.
    struct PlugPowerLimit {
        std::optional<double> limit;
        std::optional<double> before;
        double since = 0.0;
    };
    std::map<PLUG, PlugPowerLimit> _plugPowerLimits;
    // Seconds a plug takes to follow a lowered limit.
    static constexpr double POWER_LIMIT_SETTLE = 5.0;
    // Per session id: when its start stops waiting for the plug's first register (monotonic).
    std::map<std::string, double> _registerWaits;
    // Per session id: its stop's wait for a plausible register, which ends with the plug's next
    // values or at its deadline (monotonic).
    struct StopRegisterWait {
        PLUG plug;
        double deadline = 0.0;
        bool valuesSeen = false;
    };
    std::map<std::string, StopRegisterWait> _stopRegisterWaits;
    // The plugs with a meter error of a register fault, until it is cleared.
    std::set<PLUG> _registerFaults;
    // Per session id of a payment card waiting for its pre-authorization: the seconds waited.
    std::map<std::string, double> _cardChecks;

  private:
    bool authorizationMasterIs(const std::string& master) const;
    bool isTrue(const nlohmann::ordered_json& value) const;
    void _midInitTimedOut();
    // One plug of _checkPlugs, and the reaction to its changed generic state.
    void _checkPlug(const PLUG& name, const domain::PlugValuesPtr& pv);
    void _reactToGenericState(const PLUG& plug, const domain::PlugValuesPtr& pv,
                              const std::string& prevState);
    // The per-session steps of one maintenance pass, in this order.
    void _maintainSession(const domain::SessionPtr& session, double dt);
    void _accountSessionTimes(domain::Session& session, const domain::PlugValues& pv, double dt);
    void _stopAtPriceOrEnergyLimit(const domain::SessionPtr& session, const domain::PlugValues& pv);
    void _expireAuthorizedAccess(const domain::SessionPtr& session, double dt);
    void _expireCardCheck(const domain::SessionPtr& session, double dt);
    void _authorizeWhenNotRequired(const domain::SessionPtr& session);
    void _startPlugAndChargeCheck(const domain::SessionPtr& session, const domain::PlugValues& pv);
    void _startAutoChargeCheck(const domain::SessionPtr& session, const domain::PlugValues& pv);
    // Logs "<plug>:   <identifier>: <token> retrieved, start <check> check" and authorizes.
    void _startIdentifierCheck(const domain::SessionPtr& session, std::string_view identifier,
                               std::string_view check);
    void _maintainReservation(const domain::SessionPtr& session, const domain::PlugValues& pv);
    void _finishAndRemoveSession(const domain::SessionPtr& session);
    // Ends the plug's reservation, if any: the plug went out of service (`state`). A reservation
    // of the whole charger moves to another free plug instead, while there is one.
    void _endReservationOn(const PLUG& plug, const std::string& state);
    // A plug other than `besides` that is free: ready, without a session.
    std::optional<PLUG> _freePlugBesides(const PLUG& besides);
    // The whole charger's reservation on `plug`, not yet taken by its card, goes to another free
    // plug, so `plug` is free for someone else; false when `plug` is the last free one (or
    // holds no such reservation).
    bool _moveChargerReservationFrom(const PLUG& plug);
    // The reservation `reserved` is on `to` from now on, the plug it held released; `holdIt`:
    // `to` is reserved for it (else its card takes `to` at once).
    void _moveReservation(const domain::SessionPtr& reserved, const PLUG& to, bool holdIt = true);
    // The whole charger's reservation, not yet taken, for the card `idTag`; none without one.
    domain::SessionPtr _chargerReservationFor(const std::string& idTag);
    void checkAnswerLater(const domain::ActionCallback& callback, const PLUG& plug,
                          const std::string& action, double delay);
    // Calls `callback` with `result` unless it has answered; it is empty afterwards.
    static void answerOnce(domain::ActionCallback& callback, const std::string& result);
    // An unlock waiting for its answer: answered Accepted by the first plug values of `plug`
    // that report the connector unlocked, else by the check after the delay.
    struct PendingUnlock {
        PLUG plug;
        std::shared_ptr<domain::ActionCallback> callback;
    };
    std::vector<PendingUnlock> _pendingUnlocks;
    // The plugs whose values came since their last state change. A plug controller sends its
    // values only once asked (ReadyToReceivePlugValuesMsg): one that started after the ask, or
    // again after it, changes state without them and is asked again.
    std::set<PLUG> _valuesSinceStateChange;
    void _answerUnlocked(const PLUG& plug, const domain::PlugValues& pv);
    // The plug states in which energy may flow to or from the vehicle: the test voltage of the
    // cable check, pre-charge, current demand, feeding the grid.
    static inline const domain::StateGroup ENERGIZED_STATES = {
        domain::PlugValues::S_CABLE_CHECK, domain::PlugValues::S_PRECHARGE,
        domain::PlugValues::S_CURRENT_DEMAND, domain::PlugValues::S_GRID_FEED_IN};
    // A plug energized without a running transaction on it is stopped: at once when it is found
    // so, again in every pass while it stays so; logged once each time.
    void _stopEnergyWithoutTransaction(const PLUG& plug, const domain::PlugValues& pv);
    // The plugs found energized without a transaction, until they are no longer.
    std::set<PLUG> _energizedWithoutTransaction;
    // The remote-start branch of actionOnPlug: the immediate answer (REJECTED or none); drops
    // the callback once it has answered.
    std::optional<std::string> remoteStart(const std::optional<PLUG>& plug,
                                           const domain::UserPtr& user,
                                           domain::ActionCallback& callback);
    static void acceptEarly(domain::ActionCallback& callback);
    [[noreturn]] void notAvailable(const char* operation) const;
    // `text` with the raw card identifier of a payment-card user masked.
    domain::SessionPtr _runningSessionOnTerminal(const std::string& identifier, int terminalIndex);

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace cpc
