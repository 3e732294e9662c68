#pragma once
// The OCPP controller: the component the charge point controller talks to for everything
// toward the central system. It owns the request queue, and from ambrelReady on the
// central-system link, the protocol client, the smart-charging handle and the handlers of the
// central system's requests; it holds the controller state and implements what the protocol
// client asks of its controller.
//
// Sources by concern: OcppController.cpp (construction, states, derivation),
// OcppControllerStartup.cpp (ambrelReady, the request table, the
// link's adapter), OcppControllerStatus.cpp (status batches and the debounce),
// OcppControllerEvents.cpp (hardware events, certificates, shutdown),
// OcppControllerDataTransfer.cpp (the senders), OcppControllerTimeSync.cpp,
// OcppControllerDiagnostics.cpp, OcppControllerSmartCharging.cpp,
// OcppControllerAuthorization.cpp, OcppControllerTransactions.cpp (start, stop, session update,
// energy limit, vehicle identifier, queued-request bookkeeping), OcppControllerMeterValues.cpp.
//
// Everything runs on the process's loop.

#include "domain/OcppControllerI.hpp"
#include "framework/async/AsyncMutex.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/util/Stopwatch.hpp"
#include "ocpp/ocpp16/controller/AuthorizationList.hpp"
#include "ocpp/ocpp16/controller/CentralSystemRequests.hpp"
#include "ocpp/ocpp16/controller/ChargeCertificateData.hpp"
#include "ocpp/ocpp16/controller/LogArchive.hpp"
#include "ocpp/ocpp16/client/ControllerConstants.hpp"
#include "ocpp/ocpp16/client/OCPPConfiguration.hpp"
#include "ocpp/ocpp16/client/OCPPRequest.hpp"
#include "ocpp/ocpp16/client/OCPPRequestHandler.hpp"
#include "ocpp/ocpp16/client/OCPProtocol.hpp"
#include "ocpp/ocpp16/client/OCPProtocolController.hpp"
#include "ocpp/ocpp16/client/OcppJsonProtocol.hpp"
#include "ocpp/ocpp16/controller/PnCExtensionFactory.hpp"
#include "ocpp/ocpp16/controller/ProfilingStructure.hpp"
#include "security/X509Certificate.hpp"

#include <boost/asio/awaitable.hpp>

#include <any>
#include <array>
#include <deque>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {
class ConfigBase;
class Logger;
class Router;
struct Environment;
struct ShutdownExecutionNotificationMsg;
}  // namespace framework
namespace domain {
struct DebugDataContainer;
struct EichrechtTransactionData;
struct Session;
struct DoorSwitchMsg;
struct ModemCachedDataMsg;
struct PowerModuleErrorMsg;
struct VehicleIdMsg;
}  // namespace domain

namespace ocpp {

class FileTransferClient;
class OCPProtocolConnection;
class ProfileHandler;
class Rindael;
class RindaelControllerAdapter;
class SetChargingProfileRequest;
using domain::DebugDataContainer;
using domain::DoorSwitchMsg;
using domain::ModemCachedDataMsg;
using domain::PowerModuleErrorMsg;
using domain::VehicleIdMsg;

// What the constructor builds that tests replace.
struct OcppControllerOptions {
    // The Plug & Charge extension; empty: the build's factory (none, with a warning).
    PnCExtensionFactory pncExtensionFactory = {};
    // Blocking log archive builder for diagnostics: writes the archive `fileName` and gives its
    // path; empty: the build's (the log files of the work directory).
    std::function<std::string(const std::string& fileName)> logArchiveBuilder = {};
};

// What a diagnostics upload is asked for beyond its file and target.
struct DiagnosticsUpload {
    // Uploads tried before "UploadFailed", and the seconds between two of them.
    int attempts = 1;
    double retryInterval = 0.0;
    // The logs' period.
    LogArchive::Period period = {};
};

class OcppController : public domain::OcppControllerI, public OCPProtocolController,
                       public ControllerConstants {
  public:
    // `ocppVersion` empty: VERSION_16_JSON. Builds in the fixed order: shutdown task, OCPP
    // configuration, data-transfer defaults, command set and authorization authority,
    // authorization stores, request queue (limits "OCPP/MaxOpenOCPPOfflineRequests" and
    // "OCPP/OpenOfflineRequestsClearanceBatchSize"), Plug & Charge extension, router handlers.
    // Opens no connection.
    OcppController(framework::Environment& environment, framework::Router& router,
                   framework::ConfigBase& config, DebugDataContainer* debugContainer = nullptr,
                   std::string ocppVersion = {}, bool debugLog = false,
                   OcppControllerOptions options = {});
    ~OcppController() override;
    OcppController(const OcppController&) = delete;
    OcppController& operator=(const OcppController&) = delete;

    // --- what the protocol client reads and calls (OCPProtocolController)
    framework::Logger& logger() override { return *log_; }
    const std::shared_ptr<framework::Logger>& loggerPtr() const { return log_; }
    OCPPConfiguration& ocppConfiguration() override { return *ocppConfiguration_; }
    std::string ocppVersion() const override { return ocppVersion_; }
    bool synchronizeTime() const override { return synchronizeTime_; }
    std::string ocppControllerState() const override { return _ocppControllerState; }
    // Applies the state rules; asking for CS_RUNNING also starts the heartbeat when it is not
    // running and re-arms the requests read from the file.
    void setOCPPControllerState(std::string_view newState) override;
    framework::Router& router() override { return router_; }
    bool isCentralSystemRequestOngoing() override;
    std::map<std::string, std::string, std::less<>>& plugStates() override { return plugStates_; }
    domain::PlugValuesPtr getPlugValues(const std::string& plug) override;
    domain::SessionPtr getPlugSession(const std::string& plug) override;
    std::string getAdditionalErrorInfo(const std::string& plug) override;
    // The plug of the connector (first in map order); none for an unknown one.
    std::optional<std::string> getPlugBy(int connectorId) override;
    // Decimal text accepted; std::invalid_argument for any other text.
    std::optional<std::string> getPlugBy(const std::string& connectorId);
    std::optional<int> getConnectorIdByPlug(const std::string& plug) override;
    // Connector status of a plug from its generic state, end cause and session; none when the
    // version is neither 1.5 nor 1.6.
    std::optional<std::string> determineNewPlugStatus(
        const domain::PlugValues& pv, const domain::SessionPtr& plugSession = nullptr) override;
    // Error-code word of one plug error; never fails.
    std::string determinePlugError(int errorIndex) override;
    // A batch of status notifications: connector 0 and every plug (none), connector 0 only (0)
    // or the plugs of one connector id; `callback` gets the verdict once every answer is in.
    void sendStatusForConnector(std::optional<int> connectorId = std::nullopt, bool onBoot = false,
                                std::optional<std::string> infoOnConnectorZero = std::nullopt,
                                std::function<void(bool)> callback = {},
                                bool triggered = false) override;
    // Marks the controller ready and replays the hardware events held back until the first
    // boot, in their order of arrival.
    void sendPendingRouterMessages() override;
    void sendFirmwareStatus(const std::string& status) override;
    void restartForFirmwareInstall() override;
    void sendTimestampToSystem(const std::string& dateTimeFormatted, double systemTime) override;
    boost::asio::awaitable<void> sendHeartbeatIntervalToServer(int heartbeatInterval) override;
    void sampleMeterValuesAndSend(const domain::SessionPtr& transaction, bool triggered = false,
                                  std::optional<int> connectorId = std::nullopt) override;
    std::vector<domain::SessionPtr> getRunningTransactionList() override;
    void updateSessionDataFromOCPPBackend(const std::string& sessionId,
                                          const domain::OCPPTransaction& data) override;
    void stopOnConnectorId(int connectorId, const domain::SessionPtr& transaction = nullptr,
                           std::optional<std::string> reason = std::nullopt) override;
    void writeSessionsNow() override;

    // --- the charge point controller's side (OcppControllerI)
    void ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap& plugs) override;
    void stateChanged(const domain::PLUG& plug, const std::string& state) override;
    bool getStopTransactionOnEVSideDisconnect() override;
    bool isCentralSystemAvailable() override;
    double getConnectionTimeout() override;
    void authorizeUser(const domain::UserPtr& userToAuthenticate) override;
    bool canAuthorize() override;
    std::vector<domain::UserPtr> getAllCurrentUsers() override;
    void transactionStart(const domain::SessionPtr& transaction) override;
    void transactionStop(const domain::SessionPtr& transaction) override;
    void transactionStop(const domain::SessionPtr& transaction, const Json& transactionData);
    void sendMIDInitMessage(const std::string& data) override;
    void sendHardwareSoftwareComponentProblem(const std::string& infoMessage,
                                              const std::string& statusCode) override;
    // Status code none: the status follows the controller state.
    void sendHardwareSoftwareComponentProblem(const std::string& infoMessage,
                                              const std::optional<std::string>& statusCode);
    bool offersRemoveOldRequest() const override { return true; }
    void removeOldRequest(const std::optional<std::string>& sessionId = std::nullopt) override;
    // The sessions of the queued requests, those read back from the open-request file included.
    std::vector<std::string> sessionIdsInUse() override;
    // The charge point controller's payment data transfers, mapped onto the message model's
    // payment records; the request's UUID.
    std::optional<std::string> sendDataTransferRequest(
        const domain::PaymentDataTransferRequest& request, const domain::SessionPtr& session,
        bool noDispatch) override;
    void sendCloudEMVTotalCosts(const domain::PaymentDataTransferRequest& request,
                                const domain::SessionPtr& session, bool noDispatch,
                                bool persistent) override;
    bool removeRequest(const std::string& uuid, const std::string& targetType) override;
    bool dispatchHeldRequest(const std::string& uuid, const std::string& targetType) override;
    std::optional<domain::PaymentDataTransferRequest> pendingRequestExists(
        const std::string& uuid, const std::string& targetType) override;

    // --- start-up
    // The ConnectorPhaseRotation entry of one plug ("1.RST", "2.NotApplicable").
    std::string phaseRotationEntry(const std::string& plugName, const domain::PlugValues& pv);
    // The table of the central system's requests for the command set.
    OcppJsonProtocol::ActionHandlers buildActionHandlers(bool minimal);
    // What ambrelReady creates the handlers of central-system requests with.
    void setCentralSystemRequests(CentralSystemRequestsFactory factory) {
        centralSystemRequests_ = std::move(factory);
    }

    // --- hardware events (held back until the first boot)
    void handleDoorSwitchMessage(const DoorSwitchMsg& message);
    void handlePowerModuleErrorMessage(const PowerModuleErrorMsg& message);
    // `message["msg"]`: the notification text.
    void handleBackendNotificationMessage(const Json& message);
    void _handleModemCachedDataMessage(const ModemCachedDataMsg& message);
    void setDisruptedForDebug(bool disrupt) override;

    // --- certificates and shutdown
    void updateRootCertificates(const std::vector<ChargeCertificateData>& certs);
    const std::vector<security::X509Certificate>& centralSystemRootCertificates() const {
        return _centralSystemRootCerts;
    }
    const std::vector<security::X509Certificate>& manufacturerRootCertificates() const {
        return _manufacturerRootsCerts;
    }
    boost::asio::awaitable<void> _executeShutdown(
        const framework::ShutdownExecutionNotificationMsg* message = nullptr);
    // True when the queue holds requests; with `transactionRelated` only StartTransaction and
    // StopTransaction requests count.
    bool checkIfUnprocessedRequests(bool transactionRelated = false);
    bool removeRequest(const std::string& uuid, std::optional<MessageType> targetType = {});
    OCPPRequestPtr pendingRequestExists(const std::string& uuid,
                                        std::optional<MessageType> targetType = {});

    // --- data transfers
    // Fills in the configured vendor id when the request has none; the queued request's id.
    std::string sendDataTransferRequest(const MessagePtr& request,
                                        const domain::SessionPtr& session, bool noDispatch,
                                        bool persistent = true);
    void sendCloudEMVTermInteraction(const MessagePtr& request, const domain::SessionPtr& session,
                                     bool noDispatch, bool persistent = true);
    void sendCloudEMVTotalCosts(const MessagePtr& request, const domain::SessionPtr& session,
                                bool noDispatch, bool persistent = true);
    // The model record of a payment data transfer (transaction id written into `data` at send).
    MessagePtr buildPaymentDataTransfer(const domain::PaymentDataTransferRequest& request,
                                        const domain::SessionPtr& session);
    void sendDiagnosticsStatus(const std::string& status);

    // --- time synchronisation
    boost::asio::awaitable<void> sendTimestampToServer(double epochTime, double systemTime);
    boost::asio::awaitable<void> _sendToTimeSyncServer(std::string data);

    // --- diagnostics
    // Packs the logs into `fileName` on the file transfer threads and uploads it into the folder
    // `remoteUrl` (FileTransferClient::uploadTarget), a failed upload again after the interval
    // while attempts are left.
    boost::asio::awaitable<void> backupAndUploadLogs(std::string fileName, std::string remoteUrl,
                                                     DiagnosticsUpload upload = {});
    // The configured parts with "/" and control characters replaced by "_": a plain file name.
    std::string generateGetDiagnosticsFilename();

    // --- the transaction and authorization side
    void _configureDtmCustomisation();
    boost::asio::awaitable<void> checkIfMaxEnergyOnInvalidIdExpired(domain::SessionPtr transaction);
    // One pass of the energy watch; false once the watch is done.
    bool maxEnergyOnInvalidIdPass(domain::Session& transaction);
    // MaxEnergyOnInvalidId changed: every watched transaction is measured against it at once (a
    // limit lowered below what one has drawn stops it now, not at the next pass).
    void maxEnergyOnInvalidIdChanged();
    void _vehicleIdReceived(const VehicleIdMsg& msg);
    void _sendVehicleIdMessage(const MessagePtr& request, const domain::SessionPtr& session);
    static Json _formatMeterValue(const std::string& key, const Json& value);
    // `register_`: the energy register to report instead of the plug's present one (a stop's
    // reading, which the charge point controller judged and may have set back to the last good
    // one).
    Json packMeterValueObjects(const std::string& plug,
                               const std::vector<std::string>& meterValueSampledData = {},
                               std::optional<double> register_ = std::nullopt);
    void updateSessionDataFromOCPPBackend(const std::string& sessionId,
                                          const domain::Session& newTransactionData,
                                          bool stopUnknownSession = false,
                                          bool updateUserData = true);
    std::vector<domain::SessionPtr> getStoppedTransactionList();
    std::string _prepareIdTag(const domain::UserPtr& user);
    void _updateUserListsWithUser(const domain::UserPtr& checkUser,
                                  bool errorLocalListNotification = false);
    bool isNativeUser(const domain::UserPtr& user);
    // A configured native id tag ("0", "" and "None" are none and match no user).
    bool isNativeIdTag(const std::string& tag) const;
    // "" and "None" never expire; an unreadable date counts as passed.
    bool isExpired(const std::string& expiryDate);
    // Offline: the status of a card the local list or the cache knows as refused or expired;
    // none for a card they hold as accepted or do not hold.
    std::optional<std::string> knownRefusal(const domain::User& user);
    // The answer handlers of an authorization, a start and a stop.
    void callbackAuthorizeUser(const domain::UserPtr& user, const std::any& outcome);
    void callbackTransactionStart(const domain::SessionPtr& transaction,
                                  const std::any& respTransactionData);
    void callbackSendStopTransaction(const domain::SessionPtr& transaction,
                                     const std::any& respTransaction);
    // stopOnConnectorId with its result: true when a stop was asked of the charge point
    // controller.
    bool stopOnConnectorIdRequested(int connectorId, const domain::SessionPtr& transaction,
                                    const std::optional<std::string>& reason);
    // The signed meter data of a transaction as the StopTransaction's transaction data: one
    // entry with a SignedData sampled value (context Transaction.End) holding the meter's OCMF
    // text, "plain" (or "") as it is, "base64" encoded. std::invalid_argument for another
    // encoding or a transaction without signed data.
    Json getOCPPTransactionMessage(const domain::EichrechtTransactionData& midTransactionData,
                                   const std::string& encoding);
    // The stop reason a transaction is stopped with: a reset in progress, else the plug's end
    // cause where the reason is absent or only "Other".
    void _settleStopReason(domain::Session& transaction) const;
    // Has no effect.
    void sendAlignedMeterValues();

    // A SetChargingProfile request's profile validated and converted: (profile, none); past the
    // time budget (profile, the slow-conversion text); refused (none, why). Throws nothing.
    // `now` gives the monotonic seconds the budget is measured in (the steady clock when empty).
    using ProfileConversion =
        std::pair<std::optional<ProfilingStructure>, std::optional<std::string>>;
    static ProfileConversion convertOcppSmartChargingProfileToProfilingStructure(
        const SetChargingProfileRequest& ocppProfile, const std::function<double()>& now = {});
    // Total watts of one period's limit: amperes at 230 V on each phase (the period's phases,
    // at most 3; 3 when not given), or watts as given; none for "W" without a limit and for any
    // other unit. Throws std::invalid_argument / std::out_of_range for a value that is no
    // usable number.
    static std::optional<std::int64_t> getPowerForLimit(const Value& numberPhases,
                                                        const Value& limit, std::string_view unit);

    // --- shared state (read and written by the controller's parts and its tests)
    framework::Environment& environment;
    framework::ConfigBase& configFile;
    bool debugLog = false;
    bool useMinimalRemoteCommandSet = false;
    // Answers authorizations: the controller itself, or the local backend with the minimal set.
    domain::OcppControllerI* authorizeAuthority = nullptr;
    bool diagnosticsRunning = false;
    std::string firmwareUpdateStatus = "Idle";
    bool _bShutdownActive = false;
    // The type of the reset in progress; "" when none.
    std::string runningResetType;
    std::map<int, bool> blockStatusNotificationForConnectorId;
    Json ID_TAG_CONVERSION_MODE;
    std::string idTagEmv = "0";
    std::string _idTagAutocharge;
    std::vector<std::string> _nativeIdTags;
    bool _bOmitBackedAuthForNativeIdTags = false;
    // "OCPP/ConnectorOccupiedOnEvPlugIn", read once.
    bool connectorOccupiedWhenPlugged = false;
    bool centralSystemAvailable = false;
    framework::TaskPtr _sendTimeTask;
    std::unique_ptr<AuthorizationList> authCache;
    std::unique_ptr<AuthorizationList> localList;
    std::unique_ptr<FileTransferClient> fileTransferClient;
    std::unique_ptr<OCPPRequestHandler> requestHandler;
    std::unique_ptr<PnCExtension> _pncextension;
    bool _ocppReady = false;
    // Hardware events held back until the first boot: (handler name, replay), in arrival order.
    std::deque<std::pair<std::string, std::function<void()>>> _pendingRouterMsgs;
    // The charge point controller and its plug map (the records are the live ones), from
    // ambrelReady.
    domain::CPCInterface* cpc = nullptr;
    domain::PlugMap plugs;
    // The handler table; the link's protocol type holds it from the link's construction on.
    OcppJsonProtocol::ActionHandlers actionHandlers;
    bool _sendVehicleIdEnabled = false;
    bool _autoChargeEnabled = false;
    bool _sendCloudEMVTermInteractionEnabled = false;
    bool _sendCloudEMVTotalCostsEnabled = false;
    // Plug -> (VehicleIDRequest, session) waiting for the vehicle's identifier.
    std::map<std::string, std::pair<MessagePtr, domain::SessionPtr>> _pendingVidRequests;
    std::map<std::string, framework::DelayedCall> _delayedPlugStatusTasks;
    framework::TaskPtr _checkMaxEnergyOnInvalidIdTask;
    // Session id -> the refused transaction its energy watch measures; a watch ends once it is
    // gone from here.
    std::map<std::string, std::weak_ptr<domain::Session>> _energyWatches;
    std::string _checkMaxEnergyOnInvalidIdTaskName = "OCPP-CheckMaxEnergyOnInvalidID-transaction-{}";
    int _CHECK_MAX_ENERGY_ON_INVALID_ID_TASK = 1;

  private:
    // A packed diagnostics archive on its way to its target.
    struct PackedDiagnostics {
        std::string target;
        std::string filePath;
        int attempts;
        double retryInterval;
    };
    // Upload attempt `attempt` (from 1) of `packed`; the next after the interval when it fails.
    void uploadDiagnostics(std::shared_ptr<const PackedDiagnostics> packed, int attempt);
    // Reports the upload's end and removes the archive.
    void finishDiagnostics(const std::string& filePath, bool uploaded);
    std::optional<std::string_view> derivePlugStatus(const domain::PlugValues& pv,
                                                     const domain::SessionPtr& plugSession) const;
    framework::Loop& loop();
    // Queues (before the first boot) or runs one hardware event.
    bool holdUntilReady(std::string name, std::function<void()> replay);
    void callbackSendStatusAllConnectors(const std::shared_ptr<struct StatusBatch>& batch,
                                         bool success, int plugNo);
    void delayedStateChange(const std::string& updatedPlug, const std::string& stateToSend);
    void statusNotification(StatusNotificationOptions options);

    std::shared_ptr<framework::Logger> log_;
    framework::Router& router_;
    DebugDataContainer* _debugContainer;
    OcppControllerOptions options_;
    framework::Stopwatch _ocppControllerRunningSW;
    std::string ocppVersion_;
    bool synchronizeTime_ = false;
    std::unique_ptr<OCPPConfiguration> ocppConfiguration_;
    std::unique_ptr<domain::OcppControllerI> localBackend_;
    std::string _ocppControllerState{INIT};
    std::map<std::string, std::string, std::less<>> plugStates_;
    std::vector<security::X509Certificate> _centralSystemRootCerts;
    std::vector<security::X509Certificate> _manufacturerRootsCerts;
    std::unique_ptr<framework::AsyncMutex> _timeSyncLock;

  public:
    // The backend side, from ambrelReady on (declared last: destroyed first, protocol client
    // before the link it uses).
    std::unique_ptr<ProfileHandler> smartCharging;
    std::unique_ptr<CentralSystemRequests> receivedOcppMessageHandler;
    CentralSystemRequestsFactory centralSystemRequests_;
    std::unique_ptr<RindaelControllerAdapter> linkController_;
    std::shared_ptr<Rindael> ocppCSConnection;
    std::unique_ptr<OCPProtocolConnection> connection_;
    std::unique_ptr<OCPProtocol> ocpProtocol;

  private:
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ocpp
