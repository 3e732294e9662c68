#pragma once
// The OCPP controller: the component the charge point controller talks to for everything
// toward the central system. It owns the request queue, the protocol client and the
// central-system link and holds the controller state.
//
// Built here: the OCPP client vocabulary (controller states, connector status words, error-code
// words, version words and the timing constants), the mapping tables from the charger's plug
// errors, plug states and charge end causes to OCPP words, the controller state setter, the
// lookups that use the tables and the authorization grace period. The other operations are
// declared with their signatures and come with the controller core and its transaction and
// authorization side; until then they throw std::logic_error.

#include "domain/OcppControllerI.hpp"
#include "framework/util/Stopwatch.hpp"
#include "ocpp/ocpp16/OCPPRequest.hpp"
#include "ocpp/ocpp16/OCPPRequestHandler.hpp"
#include "ocpp/ocpp16/OCPProtocol.hpp"
#include "ocpp/ocpp16/ProfilingStructure.hpp"
#include "security/X509Certificate.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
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

namespace ocpp {

class Rindael;
class SetChargingProfileRequest;
// Records of other components that the controller's operations take; they come with those
// components.
struct DebugDataContainer;
struct VehicleIdMsg;
struct ModemCachedDataMsg;
struct PowerModuleErrorMsg;
struct DoorSwitchMsg;
struct ChargeCertificateData;

class OcppController : public domain::OcppControllerI {
  public:
    // --- controller states (the value of READY is not its name)
    static constexpr std::string_view INIT = "INIT";
    static constexpr std::string_view READY = "OCPP_READY";
    static constexpr std::string_view CS_AVAILABLE = "CS_AVAILABLE";
    static constexpr std::string_view CS_REJECTED = "CS_REJECTED";
    static constexpr std::string_view CS_RUNNING = "CS_RUNNING";
    static constexpr std::string_view CS_OFFLINE = "CS_OFFLINE";
    static constexpr std::string_view CS_LOST = "CS_LOST";
    static constexpr std::string_view STOPPED = "STOPPED";

    // --- connector status words
    static constexpr std::string_view CST_AVAILABLE = "Available";
    static constexpr std::string_view CST_OCCUPIED = "Occupied";
    static constexpr std::string_view CST_PREPARING = "Preparing";
    static constexpr std::string_view CST_CHARGING = "Charging";
    static constexpr std::string_view CST_SUSPENDED_EV = "SuspendedEV";
    static constexpr std::string_view CST_SUSPENDED_EVSE = "SuspendedEVSE";
    static constexpr std::string_view CST_FINISHING = "Finishing";
    static constexpr std::string_view CST_RESERVED = "Reserved";
    static constexpr std::string_view CST_UNAVAILABLE = "Unavailable";
    static constexpr std::string_view CST_FAULTED = "Faulted";

    // --- error-code words (EMERGENCY_STOP_ERROR carries "EmergencyStopActive")
    static constexpr std::string_view CONNECTOR_LOCK_FAILURE = "ConnectorLockFailure";
    static constexpr std::string_view EV_COMMUNICATION_ERROR = "EVCommunicationError";
    static constexpr std::string_view GROUND_FAILURE = "GroundFailure";
    static constexpr std::string_view HIGH_TEMPERATURE = "HighTemperature";
    static constexpr std::string_view INTERNAL_ERROR = "InternalError";
    static constexpr std::string_view LOCAL_LIST_CONFLICT = "LocalListConflict";
    static constexpr std::string_view MODE_3_ERROR = "Mode3Error";
    static constexpr std::string_view NO_ERROR = "NoError";
    static constexpr std::string_view OTHER_ERROR = "OtherError";
    static constexpr std::string_view EMERGENCY_STOP_ERROR = "EmergencyStopActive";
    static constexpr std::string_view OVER_CURRENT_FAILURE = "OverCurrentFailure";
    static constexpr std::string_view OVER_VOLTAGE = "OverVoltage";
    static constexpr std::string_view POWER_METER_FAILURE = "PowerMeterFailure";
    static constexpr std::string_view POWER_SWITCH_FAILURE = "PowerSwitchFailure";
    static constexpr std::string_view READER_FAILURE = "ReaderFailure";
    static constexpr std::string_view RESET_FAILURE = "ResetFailure";
    static constexpr std::string_view UNDER_VOLTAGE = "UnderVoltage";
    static constexpr std::string_view WEAK_SIGNAL = "WeakSignal";

    // --- protocol versions
    static constexpr std::string_view VERSION_15_JSON = "VERSION_15_JSON";
    static constexpr std::string_view VERSION_16_JSON = "VERSION_16_JSON";
    // The versions that run over the WebSocket link.
    static constexpr std::array<std::string_view, 2> WEBSOCKET{VERSION_15_JSON, VERSION_16_JSON};

    // --- further constants
    static constexpr int CONNECTORID_WHOLE_CHARGEBOX = 0;
    static constexpr double CAN_AUTHORIZE_READY_TIMEOUT = 300;
    static constexpr std::size_t MAX_NUMBER_OF_WHITELIST_ENTRIES = 15000;
    static constexpr double MAX_TIME_PACK_METER_VALUES = 0.003;
    static constexpr double MAX_TIME_SMARTCHARGINGPROFILECONVERSION = 0.002;
    static constexpr std::string_view SHUTDOWN_TASK_NAME = "OCPP-ShutdownTask";
    static constexpr int SHUTDOWN_CHECK_INTERVAL = 1;

    // --- mapping tables; a lookup takes a key and a fallback (lookup() below) and never fails.
    // A status entry of the generic-state tables: one status word, or the suspended pair
    // [CST_SUSPENDED_EV, CST_SUSPENDED_EVSE] whose side the plug's end cause decides.
    using StatusEntry = std::vector<std::string_view>;
    using StateTable = std::map<std::string, StatusEntry, std::less<>>;
    using WordTable = std::map<std::string_view, std::string_view, std::less<>>;
    using TransitionTable = std::map<std::string_view, std::vector<std::string_view>, std::less<>>;

    // Charge controller error index (domain::ErrorCodes) -> error-code word.
    static const std::map<int, std::string_view> MATCH_ERROR;
    // Error-code word -> the word sent over OCPP 1.5.
    static const WordTable MATCH_ERROR_OCPP_15_TO_16;
    static const StatusEntry SUSPENDED_PAIR;
    // Generic plug state -> connector status.
    static const StateTable MATCH_STATE_PLUGS_OCPP15;
    static const StateTable MATCH_STATE_PLUGS_OCPP15_OCCUPIED_WHEN_PLUGGED;
    static const StateTable MATCH_STATE_PLUGS_OCPP16;
    static const StateTable MATCH_GENERIC_STATE_PLUGS_CHANGE_AVAILABILITY;
    // End causes (domain::ChargeEndCauses) after which a suspended connector is SuspendedEVSE.
    static const std::vector<std::string_view> SUSPENDED_EVSE_END_CAUSES;
    // Last reported status -> new statuses that are not reported after it.
    static const TransitionTable NOT_ALLOWED_OCPP_STATE_CHANGES;
    static const TransitionTable SUPPRESSED_OCPP_STATE_CHANGES;
    // Controller state -> status of connector 0.
    static const WordTable MATCH_STATE_CHARGE_POINT;
    // Charge end cause -> stop reason (domain::Sessions constants).
    static const std::map<std::string_view, std::string, std::less<>>
        MATCH_END_CAUSE_OCPP_STOP_REASON;

    template <class Table, class Key, class Fallback>
    static auto lookup(const Table& table, const Key& key, const Fallback& fallback) ->
        typename Table::mapped_type {
        const auto it = table.find(key);
        if (it == table.end()) return typename Table::mapped_type(fallback);
        return it->second;
    }

    // `ocppVersion` empty: VERSION_16_JSON. Creates the request queue (with the limits
    // "OCPP/MaxOpenOCPPOfflineRequests" and "OCPP/OpenOfflineRequestsClearanceBatchSize").
    OcppController(framework::Environment& environment, framework::Router& router,
                   framework::ConfigBase& config, DebugDataContainer* debugContainer = nullptr,
                   std::string ocppVersion = {}, bool debugLog = false);
    ~OcppController() override;

    framework::Environment& environment;
    std::shared_ptr<framework::Logger> logger;
    std::string ocppVersion;
    bool debugLog = false;
    // "OCPP/ConnectorOccupiedOnEvPlugIn", read once.
    bool connectorOccupiedWhenPlugged = false;
    // The type of the reset in progress; "" when none.
    std::string runningResetType;
    // Per plug, the status last accepted for notification.
    std::map<std::string, std::string, std::less<>> plugStates;
    // The charge point controller and its live plug map, from ambrelReady.
    domain::CPCInterface* cpc = nullptr;
    domain::PlugMap plugs;
    std::unique_ptr<OCPPRequestHandler> requestHandler;
    std::unique_ptr<OCPProtocol> ocpProtocol;
    std::shared_ptr<Rindael> ocppCSConnection;

    const std::string& ocppControllerState() const { return _ocppControllerState; }
    // Applies the state rules; asking for CS_RUNNING (from another state) also restarts the
    // heartbeat and re-arms the requests read from the file.
    void setOCPPControllerState(std::string_view newState);

    // Error-code word of one plug error; never fails.
    std::string_view determinePlugError(int errorIndex) const;
    // Connector status of a plug from its generic state, end cause and session; none when the
    // version is neither 1.5 nor 1.6.
    std::optional<std::string_view> determineNewPlugStatus(
        const domain::PlugValues& pv, const domain::SessionPtr& plugSession = nullptr) const;
    // The stop reason a transaction is stopped with: a reset in progress, else the plug's end
    // cause where the reason is absent or only "Other".
    void _settleStopReason(domain::Session& transaction) const;
    bool canAuthorize() override;
    // Has no effect.
    void sendAlignedMeterValues();

    // --- the controller core and its transaction and authorization side
    void _configureDtmCustomisation();
    std::vector<domain::UserPtr> getAllCurrentUsers() override;
    void sendHardwareSoftwareComponentProblem(const std::string& infoMessage,
                                              const std::string& statusCode) override;
    boost::asio::awaitable<void> checkIfMaxEnergyOnInvalidIdExpired(domain::SessionPtr transaction);
    void sendStatusForConnector(std::optional<int> connectorId = std::nullopt, bool onBoot = false,
                                std::optional<std::string> infoOnConnectorZero = std::nullopt,
                                std::function<void()> callback = {}, bool triggered = false);
    void transactionStart(const domain::SessionPtr& transaction) override;
    void transactionStop(const domain::SessionPtr& transaction) override;
    void transactionStop(const domain::SessionPtr& transaction, const Json& transactionData);
    void authorizeUser(const domain::UserPtr& userToAuthenticate) override;
    void sampleMeterValuesAndSend(const domain::SessionPtr& transaction, bool triggered = false,
                                  std::optional<int> connectorId = std::nullopt);
    void sendMIDInitMessage(const std::string& data) override;
    void _vehicleIdReceived(const VehicleIdMsg& msg);
    void _sendVehicleIdMessage(const MessagePtr& request, const domain::SessionPtr& session);
    std::string sendDataTransferRequest(const MessagePtr& request,
                                        const domain::SessionPtr& session, bool noDispatch,
                                        bool persistent = true);
    // The charge point controller's payment data transfers, as records of the charging domain.
    std::optional<std::string> sendDataTransferRequest(
        const domain::PaymentDataTransferRequest& request, const domain::SessionPtr& session,
        bool noDispatch) override;
    void sendFirmwareStatus(const std::string& status);
    void sendDiagnosticsStatus(const std::string& status);
    void sendCloudEMVTermInteraction(const MessagePtr& request, const domain::SessionPtr& session,
                                     bool noDispatch, bool persistent = true);
    void sendCloudEMVTotalCosts(const MessagePtr& request, const domain::SessionPtr& session,
                                bool noDispatch, bool persistent = true);
    void sendCloudEMVTotalCosts(const domain::PaymentDataTransferRequest& request,
                                const domain::SessionPtr& session, bool noDispatch,
                                bool persistent) override;
    static Json _formatMeterValue(const std::string& key, const Json& value);
    Json packMeterValueObjects(const std::string& plug,
                               const std::vector<std::string>& meterValueSampledData = {});
    void stateChanged(const domain::PLUG& plug, const std::string& state) override;
    void handleDoorSwitchMessage(const DoorSwitchMsg& message);
    void _handleModemCachedDataMessage(const ModemCachedDataMsg& message);
    void updateSessionDataFromOCPPBackend(const std::string& sessionId,
                                          const Json& newTransactionData,
                                          bool stopUnknownSession = false,
                                          bool updateUserData = true);
    void stopOnConnectorId(int connectorId, const domain::SessionPtr& transaction = nullptr,
                           std::optional<std::string> reason = std::nullopt);
    void handleBackendNotificationMessage(const Json& message);
    void handlePowerModuleErrorMessage(const PowerModuleErrorMsg& message);
    boost::asio::awaitable<void> backupAndUploadLogs(std::string fileName, std::string remoteUrl);
    std::string generateGetDiagnosticsFilename();
    std::optional<std::string> getPlugBy(int connectorId);
    std::optional<int> getConnectorIdByPlug(const std::string& plug);
    std::vector<domain::SessionPtr> getRunningTransactionList();
    std::vector<domain::SessionPtr> getStoppedTransactionList();
    void setDisruptedForDebug(bool disrupt);
    bool offersRemoveOldRequest() const override { return true; }
    void removeOldRequest(const std::optional<std::string>& sessionId = std::nullopt) override;
    // The sessions of the queued requests, those read back from the open-request file included.
    std::vector<std::string> sessionIdsInUse() override;
    std::string _prepareIdTag(const domain::UserPtr& user);
    void sendTimestampToSystem(const std::string& dateTimeFormatted, double systemTime);
    boost::asio::awaitable<void> sendHeartbeatIntervalToServer(int heartbeatInterval);
    boost::asio::awaitable<void> sendTimestampToServer(long long epochTime, double systemTime);
    boost::asio::awaitable<void> _sendToTimeSyncServer(std::string data);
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
    void ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap& plugs) override;
    void sendPendingRouterMessages();
    double getConnectionTimeout() override;
    bool getStopTransactionOnEVSideDisconnect() override;
    bool checkIfUnprocessedRequests(bool transactionRelated = false);
    void _updateUserListsWithUser(const domain::UserPtr& checkUser,
                                  bool errorLocalListNotification = false);
    bool isNativeUser(const domain::UserPtr& user);
    void updateRootCertificates(const std::vector<ChargeCertificateData>& certs);
    std::vector<security::X509Certificate> centralSystemRootCertificates() const;
    boost::asio::awaitable<void> _executeShutdown(
        const framework::ShutdownExecutionNotificationMsg* message = nullptr);
    bool isCentralSystemAvailable() override;
    bool removeRequest(const std::string& uuid, std::optional<MessageType> targetType = {});
    OCPPRequestPtr pendingRequestExists(const std::string& uuid,
                                        std::optional<MessageType> targetType = {});
    bool removeRequest(const std::string& uuid, const std::string& targetType) override;
    std::optional<domain::PaymentDataTransferRequest> pendingRequestExists(
        const std::string& uuid, const std::string& targetType) override;

  private:
    framework::Router& router_;
    framework::ConfigBase& config_;
    DebugDataContainer* debugContainer_;
    framework::Stopwatch _ocppControllerRunningSW;
    std::string _ocppControllerState{INIT};
};

}  // namespace ocpp
