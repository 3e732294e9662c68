#pragma once
// The vehicle link host of one CCS plug: one instance of the vehicle stack's C interface
// ("Pellinor.so" through VenvDLL) with the plug's EVSE ids, link address and MAC; its 42
// callbacks registered through a fixed table of per-plug entry points (the C interface passes
// no context); the stack driven every 0.1 s and the modem's link state polled every 5 s; the
// plug's HomePlug, UDP, TCP and (with Plug & Charge or VDV 261) TLS transports wired to it;
// SLAC reports to the charge controller and the modem controller; certificate reloads of the
// TLS server; the session log. Everything runs on the control process's loop.
//
// Split by concern: Tesmaro.cpp (construction, instance, tasks), TesmaroCallbacks.cpp (entry
// points), TesmaroTransport.cpp, TesmaroSlac.cpp, TesmaroLogging.cpp (the stack's log lines),
// TesmaroCertificates.cpp, TesmaroDiscovery.cpp (SDP and protocol negotiation),
// TesmaroSession.cpp (the session handlers).

#include "domain/PelkPlugData.hpp"
#include "vehiclelink/SessionRecords.hpp"
#include "vehiclelink/TesmaroLogger.hpp"
#include "vehiclelink/VWGroupBiDiSingleton.hpp"
#include "vehiclelink/transport/HalvekTCPServer.hpp"

#include "framework/async/Loop.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace framework {
class ConfigBase;
class Router;
class TaskManager;
class Task;
struct Environment;
}  // namespace framework

namespace domain {
struct TriggerPnCCertificatesReloadMsg;
struct EvCertificateInstallUpdateResponseMsg;
struct AuthorizeCertificateStatusMsg;
}  // namespace domain

namespace security {
class ChargeCertificateManager;
}

namespace vehiclelink {

class CcsChargeController;
struct ChargeParameterLimits;
class HalvekUDPServer;
class HomePlugSocket;
class QCAControl;
class VenvDLL;
using VWGroupBiDiData = VWGroupBiDiSingleton::Data;

struct TesmaroOptions {
    // The C interface, by bare name (found along the executable's run path) or path.
    std::string library = "Pellinor.so";
    // The TLS files' folder; empty: HalvekTCPServer::CERTIFICATE_FOLDER.
    std::filesystem::path certificateFolder = {};
    // The process's VW bidirectional store; needed when "Dispenser/Plugs/VW-BiDi/Enable" is set.
    VWGroupBiDiSingleton* vwStore = nullptr;
};

class Tesmaro {
public:
    static constexpr int LIBARY_MAIN_FUNCTION_FREQUENCY_MS = 100;
    static constexpr double LINK_STATE_POLLING_INTERVAL = 5.0;
    static constexpr const char* COUNTRY_CODE_DEFAULT = "CH";
    static constexpr const char* OPERATOR_ID_DEFAULT = "WQN";
    static constexpr const char* COUNTRY_CODE_BIDIR = "DE";
    static constexpr const char* OPERATOR_ID_BIDIR = "ZPD";
    static constexpr std::int32_t RX_SOCKET_TYPE_UDP = 1;
    static constexpr std::int32_t RX_SOCKET_TYPE_TCP = 2;
    static constexpr double MEB_SDP_DELAY = 6.0;
    static constexpr double CERTIFICATE_MANAGER_TIMEOUT = 10.0;
    static constexpr std::size_t EVCCID_MAX_LEN = 6;
    static constexpr double ZERO_CHARGE_VALUES = 0.01;
    static constexpr double ZERO_DISCHARGE_VALUES = -0.01;
    static constexpr std::int32_t CHARGE_STATE_READY = 0;
    static constexpr std::int32_t CHARGE_STATE_STOP = 1;
    static constexpr std::int32_t CHARGE_STATE_RENEGOTIATE = 2;
    static constexpr double CURRENT_DEMAND_RESONSE_DELAY = 0.05;
    static constexpr double MAX_IMMEDIATE_RESPONSE_TIME = 0.07;
    static constexpr double MAX_STABLE_ROUND_TRIP_TIME = 0.2;
    static constexpr double CONVERT_100MILI_TO_SI = 10;
    // s the vehicle has for its SessionSetupReq once its connection is open, and for its next
    // request once a response went out; then the charger ends the session, the power first.
    static constexpr double COMMUNICATION_SETUP_TIMEOUT = 20.0;
    static constexpr double SEQUENCE_TIMEOUT = 60.0;
    // Hosts (plugs) one process can hold at once: the entry-point table's size.
    static constexpr int MAX_INSTANCES = 8;
    using t_mac = std::array<std::uint8_t, 6>;
    using ByteView = std::span<const std::uint8_t>;

    // Builds the host (see the steps in Tesmaro.cpp). Throws when the library does not load,
    // when the plug has no TCP socket (std::system_error EIO "Interface <if> is not up !",
    // also to the warning log), when the interface has no MAC, or when every entry-point slot
    // is taken; a failed construction leaves nothing handed out.
    Tesmaro(framework::Environment& environment, CcsChargeController& chrgController,
            const framework::ConfigBase& config, domain::PelkPlugData& plugInfo, QCAControl& qcaControl,
            TesmaroOptions options = {});
    ~Tesmaro();
    Tesmaro(const Tesmaro&) = delete;
    Tesmaro& operator=(const Tesmaro&) = delete;

    // Lifecycle
    void _createInstance();
    void _callISOLibraryMainFunction();
    boost::asio::awaitable<void> _poll();
    TransportLog logFunctionFactory(std::string func);

    // Transports
    void _onEthernet(ByteView data);
    void _onUdpRead(ByteView data);
    // Bytes, openings and closings of the TCP or the TLS server's connection; only the session's
    // server (`_activeServer`) reaches the stack.
    void _onTCPReceive(const HalvekTCPServer& from, ByteView data);
    std::int32_t py_venv_Send(ByteView msgRawData, std::uint32_t msglen, bool tcp);
    std::int32_t py_venv_SendEthernetPacket(std::uint32_t packetSize, ByteView packetData);
    bool checkTCPState() const;
    // A vehicle connection opened (it has COMMUNICATION_SETUP_TIMEOUT for its SessionSetupReq)
    // or closed by the vehicle.
    void _connectionOpened(HalvekTCPServer& from);
    void _connectionClosed(const HalvekTCPServer& from);
    // Waits `timeout` s (from now) for the vehicle's next message; a wait that runs out ends
    // the session: the charge controller's vehicleTimedOut, the stack's stop, the connection
    // closed.
    void _awaitVehicle(double timeout);
    void _stopAwaitingVehicle();
    void _vehicleTimedOut();
    // The session ends from the charger's side: the charge controller's vehicleTimedOut (the
    // power first), the stack's stop, the connection closed.
    void _endSessionPowerFirst();
    bool awaitingVehicle() const { return _vehicleWait.active(); }
    std::string getPeerName() const;
    void cleanUpTcpConnection();
    static std::optional<std::string> _getMacFromInterface(const std::string& interface);
    static std::optional<t_mac> _getMacFromInterfaceAsIntList(const std::string& interface);
    // A frame as the session log shows it: the network keys of set-key and match frames zeroed.
    static std::vector<std::uint8_t> maskedFrame(ByteView frame);

    // Callback registration
    void _setupCallbacks();
    // Text up to the first NUL (at most the whole array), strict UTF-8; throws
    // std::invalid_argument otherwise.
    static std::string _charArrayToString(ByteView data);
    static std::string _charArrayPointerToString(const char* data, std::size_t size);
    // A handler failed inside a callback: logged under the callback's name; a request's handler
    // answers FAILED (never the last EVSEProcessing it may have left).
    void callbackFailed(const char* callback, const std::string& error);

    // Certificates
    void _handleTriggerPnCCertificatesReloadMsg(const domain::TriggerPnCCertificatesReloadMsg& msg);
    boost::asio::awaitable<void> _triggerCertificatesReload(std::string seccPrivateKeyPassphrase);
    bool _tlsServerIsReady() const;

    // SLAC reports
    void py_venv_IndSlacStarted(ByteView runId, ByteView sourceMacAddress);
    void py_venv_IndStartAttenCharInd(ByteView runId, ByteView sourceMacAddress, std::uint32_t numSounds,
                                      std::uint32_t timeout);
    void py_venv_IndMSound(ByteView runId, ByteView sourceMacAddress, std::int32_t count);
    void py_venv_IndAttenProfileInd(ByteView sourceMacAddress, std::uint8_t numGroups);
    void py_venv_IndAttenCharInd(ByteView runId, std::uint32_t mSoundCount, std::uint8_t numGroups,
                                 ByteView avgAttenChar);
    void py_venv_IndAttenCharRsp(ByteView runId, ByteView sourceMacAddress, std::uint8_t result);
    void py_venv_IndValidateReq(ByteView runId, ByteView sourceMacAddress, std::uint8_t timer, std::uint8_t result);
    void py_venv_IndVSSetKeyCnf(std::uint8_t result);
    void py_venv_IndCMSetKeyCnf(std::uint8_t result);
    void py_venv_IndSlacFinished(ByteView runId, bool result);
    void _setNmkAndNid(const std::array<std::uint8_t, 16>& nmk, const std::array<std::uint8_t, 7>& nid);

    // The stack's log lines
    void py_venv_Write(std::uint8_t msgLvl_level, const char* format_msg, std::int32_t i_argument);
    void py_venv_Write2(std::uint8_t msgLvl_level, const char* format_msg, std::uint64_t i_arg1, std::uint64_t i_arg2);
    void py_venv_Write2Char(std::uint8_t msgLvl_level, const char* format_msg, const char* str_arg1,
                            const char* str_arg2);

    // SECC discovery and protocol negotiation
    void py_venv_IndSECCDiscovery(std::uint8_t security);
    void py_venv_IndSupportedAppProtocol(std::int32_t appProtocolCount);

    // Session handlers
    void py_venv_IndV2GSequenceError(std::uint64_t sessionId);
    void py_venv_IndSessionSetup(std::uint64_t sessionId, ByteView evId, std::uint16_t evIdLen);
    void py_venv_IndServiceDiscovery(std::uint64_t sessionId, std::int32_t serviceScopeCount,
                                     std::int32_t serviceTypeCount);
    void py_venv_IndServiceDetail(std::uint64_t sessionId, std::uint32_t serviceId);
    void py_venv_IndServicePaymentSelection(std::uint64_t sessionId, const std::string& selectedPaymentOption,
                                            std::int32_t serviceListCount);
    void py_venv_IndPaymentDetails(std::uint64_t sessionId, const std::string& contractId);
    void py_venv_IndContractAuthentication(std::uint64_t sessionId, bool signatureIncluded);
    void py_venv_IndCertificateInstallation(std::uint64_t sessionId, ByteView exiMsg, std::uint16_t dataLength);
    void py_venv_IndCertificateUpdate(std::uint64_t sessionId, ByteView exiMsg, std::uint16_t dataLength);
    void py_venv_IndChargeParameterDiscoveryAC(std::uint64_t sessionId, std::int32_t departureTime, double eAmount);
    void py_venv_IndChargeParameterDiscoveryDC(std::uint64_t sessionId, std::int32_t departureTime, ByteView evStatus,
                                               double evEnergyCapacity, std::int32_t energyCapacityUnit,
                                               double evEnergyRequest, std::int32_t energyRequestUnit);
    void py_venv_IndLineLock(std::uint64_t sessionId, ByteView evStatus, std::int32_t reqLockStatus);
    void py_venv_IndCableCheck(std::uint64_t sessionId, ByteView evStatus);
    void py_venv_IndPreCharge(std::uint64_t sessionId, ByteView evStatus, double targetVoltage,
                              std::int32_t voltageUnit, double targetCurrent, std::int32_t currentUnit);
    void py_venv_IndPowerDeliveryAC(std::uint64_t sessionId, std::int32_t chargeProfileCount,
                                    std::int32_t readyToChargeState, std::int32_t scheduleId);
    void py_venv_IndPowerDeliveryDC(std::uint64_t sessionId, ByteView evStatus, std::int32_t chargeProfileCount,
                                    std::int32_t chargeState, std::int32_t scheduleId, bool bulkChargingComplete,
                                    bool chargingComplete);
    void py_venv_IndMeteringStatus(std::uint64_t sessionId, ByteView evStatus);
    void py_venv_IndChargingStatus(std::uint64_t sessionId);
    void py_venv_IndMeteringReceipt(std::uint64_t sessionId, std::int32_t scheduleTupleId, bool signatureIncluded);
    void py_venv_IndCurrentDemand(std::uint64_t sessionId, ByteView evStatus, double targetVoltage,
                                  std::int32_t targetVoltageUnit, double targetCurrent, std::int32_t targetCurrentUnit,
                                  std::int32_t bulkChargingComplete, std::int32_t chargingComplete);
    void py_venv_IndWeldingDetection(std::uint64_t sessionId, ByteView evStatus);
    void py_venv_IndSessionStop(std::uint64_t sessionId);
    void py_venv_IndStatusChange(std::uint64_t sessionId);
    void py_venv_IndProtocolFinished(std::uint64_t sessionId);
    bool py_venv_ValidateCertificateChain(std::uint64_t sessionId, std::span<const ByteView> chain);
    void _handleCertificateInstallUpdateResponseMsg(const domain::EvCertificateInstallUpdateResponseMsg& msg);
    void _handleAuthorizeCertificateStatusMsg(const domain::AuthorizeCertificateStatusMsg& msg);
    // Whether the contract certificate of the stored chain names `contractId` as its eMAID.
    bool _namedByContractCertificate(const std::string& contractId) const;
    void resetData();

    // Shared by the DC handlers, and the host's public session operations.
    void _storeEVStatus(ByteView evStatus);
    void _checkForErrors();
    bool _updatePevLimits();
    void _setEVSEStatus(std::uint64_t sessionId);
    void _setEVSEProcessing(EVSEProcessingType evseProcessing);
    void _triggerDelayedResponse();
    // Holds the response being built and releases it after CURRENT_DEMAND_RESONSE_DELAY (a loop
    // call that never outlives the host).
    void holdResponse();
    void stopSession();
    std::string getChargingSession();
    // A SessionID for a new session: uniform over 1 .. 2^64 - 1, from the OS random source.
    static std::uint64_t newSessionId();

    // Charge parameter discovery: the first 3 tuples of stEVSE.evseSAScheduleList to the stack.
    void exportSAScheduleList();

    // The limit on the plug's charging power (W) from the charging profiles in force; none: the
    // charge controller's limits alone. It comes as a PlugPowerLimitMsg for this plug on the
    // router (negative: lifted) and holds the EVSE maximum power and current the vehicle is
    // told in charge parameter discovery and in every current demand response from then on.
    void setPowerLimit(std::optional<double> watts);
    const std::optional<double>& powerLimit() const { return _powerLimit; }
    // The charge controller's limits within the power limit: below the controller's power, the
    // power is the limit and the current at most the limit over `voltage` (the highest voltage
    // the output may reach).
    ChargeParameterLimits _withinPowerLimit(ChargeParameterLimits limits, double voltage) const;

    // VW bidirectional charging. The store's operations throw std::logic_error on a plug
    // without VW bidirectional configuration (it has no store).
    bool isVWBiDiCharging();
    bool hasVWBiDiDefaultValues();
    VWGroupBiDiData getVWBiDiData();
    void _updateVWBiDiEVValues();
    void _updateVWBiDiEVSEValues();

    // State the charge controller, the session handlers and tests read.
    const std::string& plugName() const { return _plugName; }
    const std::string& interfaceName() const { return interface; }
    const std::string& ipAddress() const { return _ipAddress; }
    const std::string& isoEvseId() const { return isoEvseId_; }
    const std::string& dinEvseId() const { return dinEvseId_; }
    void* stackInstance() const { return instance; }
    VenvDLL& library() { return *dll; }
    TesmaroLogger& sessionLog() { return *_ccLogger; }
    bool tlsEnabled() const { return _enableTLS; }
    const std::optional<std::string>& forcedProtocol() const { return _toForceProtocol; }
    bool isoOverDin() const { return _isoOverDin; }
    bool centralContractValidationAllowed() const { return _centralContractValidationAllowed; }
    HalvekTCPServer& tcpServer() { return *_halvekTCPServer; }
    HalvekTCPServer* tlsServer() { return _halvekTLSServer.get(); }
    HalvekTCPServer* activeServer() { return _activeServer; }
    HalvekUDPServer& udpServer() { return *_halvekUDPServer; }
    const std::shared_ptr<security::ChargeCertificateManager>& certificateManager() const { return _certificateManager; }
    bool errorOnLastSeccCertReload() const { return _errorOnLastSeccCertReload; }
    int entrySlot() const { return slot_; }
    double runningTime() const;

    QRXProcessingStruct stCC;
    QRXpevDataStruct stPEV;
    QRXevseDataStruct stEVSE;
    std::string lastStackCallback;
    bool sessionStopped = true;
    bool blockTCPReceive = false;
    double halvekTime = 0.0;
    double lastHalvekTime = 0.0;
    bool fromPauseMEB = false;
    bool CMSetKeyIndReceived = false;
    bool _inRenegotiation = false;

private:
    void construct(domain::PelkPlugData& plugInfo);
    void withdraw() noexcept;
    std::string mainLoopTaskName() const;
    std::string pollingTaskName() const;
    std::string udpTaskName() const;
    void notBuilt(const char* handler) const;
    VWGroupBiDiSingleton& vwStore();

    QCAControl& _qcaControl;
    framework::Environment& environment;
    CcsChargeController& chrgController;
    const framework::ConfigBase& config;
    TesmaroOptions options_;
    std::string _plugName;
    framework::Router* _router = nullptr;
    framework::Loop* loop_ = nullptr;
    std::unique_ptr<VenvDLL> dll;
    std::optional<std::string> _toForceProtocol;
    bool _isoOverDin = false;
    bool _enablePnC = false;
    bool _errorOnLastSeccCertReload = false;
    bool _vdv261Configured = false;
    bool _vdv261AllowUnencrypted = false;
    bool _enableTLS = false;
    std::string interface;
    std::unique_ptr<HomePlugSocket> homePlugSocket;
    std::string _ipAddress;
    std::optional<t_mac> _macIntList;
    std::unique_ptr<TesmaroLogger> _ccLogger;
    void* instance = nullptr;
    framework::TaskManager* _taskManager = nullptr;
    std::vector<std::uint8_t> _pollingFrame;
    std::unique_ptr<HalvekUDPServer> _halvekUDPServer;
    std::unique_ptr<HalvekTCPServer> _halvekTCPServer;
    std::shared_ptr<framework::Task> _taskTCPServer;
    HalvekTCPServer* _activeServer = nullptr;
    std::shared_ptr<framework::Task> _taskTLSServer;
    std::shared_ptr<framework::Task> _taskPnCCertificatesReload;
    std::unique_ptr<HalvekTCPServer> _halvekTLSServer;
    std::shared_ptr<security::ChargeCertificateManager> _certificateManager;
    bool _centralContractValidationAllowed = false;
    bool _vwBiDiConfigured = false;
    VWGroupBiDiSingleton* _vasVWBiDi = nullptr;
    std::optional<double> _powerLimit;
    framework::DelayedCall _vehicleWait;
    bool _sessionSetUp = false;  // a SessionSetupReq came on the open connection
    std::string isoEvseId_;
    std::string dinEvseId_;
    int slot_ = -1;
    std::vector<std::string> taskNames_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace vehiclelink
