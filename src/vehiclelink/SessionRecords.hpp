#pragma once
// The session records of one plug's vehicle link: what the session has got to (stCC), what the
// vehicle sent (stPEV) and what the charger wants the vehicle told (stEVSE). The host and the
// plug's charge controller meet in them; resetVariables() returns every field to its start.

#include <cstdint>
#include <string>
#include <vector>

namespace vehiclelink {

// The message-set namespaces vehicles list in supportedAppProtocolReq.
struct ProtocolNamespace {
    static inline const std::string DIN_MSG_DEF = "urn:din:70121:2012:MsgDef";
    static inline const std::string ISO_2_MSG_DEF = "urn:iso:15118:2:2013:MsgDef";
    // What the charge controller is told for ISO 15118-2 over TLS.
    static inline const std::string ISO_2_MSG_DEF_WITH_TLS = "urn:iso:15118:2:2013:MsgDef (TLS)";
};

enum class EVSEProcessingType { FINISHED, ONGOING, ONGOING_CUSTOMER_INTERACTION };

// The names the stack takes for the DC status code and the response code.
struct EVSEDCStatus {
    static inline const std::string EVSE_NOT_READY = "EVSE_NotReady";
    static inline const std::string EVSE_READY = "EVSE_Ready";
    static inline const std::string EVSE_SHUTDOWN = "EVSE_Shutdown";
    static inline const std::string EVSE_ISOLATION_MONITORING_ACTIVE = "EVSE_IsolationMonitoringActive";
};
// The names the stack takes for the EVSE notification.
struct EVSENotification {
    static inline const std::string NONE = "None";
    static inline const std::string STOP_CHARGING = "StopCharging";
    static inline const std::string RENEGOTIATION = "ReNegotiation";
};
struct ResponseCodeType {
    static inline const std::string FAILED = "FAILED";
    static inline const std::string FAILED_ChallengeInvalid = "FAILED_ChallengeInvalid";
    static inline const std::string FAILED_CertificateExpired = "FAILED_CertificateExpired";
    static inline const std::string FAILED_CertificateRevoked = "FAILED_CertificateRevoked";
    static inline const std::string FAILED_CertChainError = "FAILED_CertChainError";
};
// Service ids of the service list (ISO 15118-2; the VW bidirectional service's id is ours,
// above the standard's 1 to 4) and the Internet access service's parameter sets.
enum class ServiceID : std::uint32_t {
    AC_DC_Charging = 1,
    Certificate = 2,
    InternetAccess = 3,
    UseCaseInformation = 4,
    VWGroupBiDiCharging = 100,
};
enum class InternetParameterSetID : std::int32_t { FTP_20 = 1, FTP_21 = 2, HTTP_80 = 3, HTTPS_443 = 4 };

// The one parameter set of the VW bidirectional service (names at most eight characters).
struct VASVWBiDiDefs {
    static inline const std::string PORT_PARAMETER = "Port";
    static inline const std::string PROTOCOL_PARAMETER = "Protocol";
    static inline const std::string INT_VALUE = "intValue";
    static inline const std::string STRING = "stringValue";
    static constexpr double PORT = 50100;
    static inline const std::string PROTOCOL = "VWBiDi/1.0";
};

struct VWBiDiChargeDefs {
    // A: a measured current within this of 0 goes to a VW bidirectional vehicle as 0.
    static constexpr double VW_BIDI_ZERO_MARGIN = 1.0;
};

struct EVRequestEnergyType {
    static inline const std::string DC_EXTENDED = "DC_extended";
};

struct EVPaymentOptions {
    static inline const std::string CONTRACT = "Contract";
    static inline const std::string EXTERNAL_PAYMENT = "ExternalPayment";
};
struct AuthorizeCertificateStatusEnumType {
    static inline const std::string Accepted = "Accepted";
    static inline const std::string CertificateRevoked = "CertificateRevoked";
};

struct QRXProcessingStruct {
    bool bSlacSuccesfull = false;
    bool bSlacFailed = false;
    bool bSecurityEnabled = false;
    int cableCheckProcess = 0;
    int chargeParameterDiscoveryDCProcess = 0;
    bool contractAuthDone = false;
    int contractAuthenticationStopped = 0;
    // An AuthorizeCertificateStatusEnumType text; empty while no status arrived.
    std::string contractCertificateStatus = {};
    int setResponseCodeFailed = 0;

    void resetVariables() { *this = QRXProcessingStruct{}; }
};

// One entry of the vehicle's supportedAppProtocol list.
struct SupportedProtocol {
    int priority = -1;
    std::string protocolNamespace = {};
    int major = -1;
    int minor = -1;
    bool operator==(const SupportedProtocol&) const = default;
};

struct QRXpevDataStruct {
    std::uint64_t pevSessionId = 0;
    std::string pevID = {};
    std::vector<SupportedProtocol> supportedProtocols = {};
    int pevErrorCodeInt = 0;
    std::string pevErrorCode = {};
    int pevReady = 0;
    int pevSOC = 0;
    int pevCabinConditioning = 0;
    int pevRESSConditioning = 0;
    double pevMaxCurrentLimit = 0.0;
    double pevMaxDischargeCurrentLimit = 0.0;
    double pevMaxPowerLimit = 0.0;
    double pevMaxDischargePowerLimit = 0.0;
    double pevMaxVoltageLimit = 0.0;
    double pevMinVoltageLimit = 0.0;
    bool pevBidirectional = false;
    int pevFullSoC = -1;
    int pevBulkSoC = -1;
    int pevMinSoCDischarge = 0;
    int pevReqEnergyTypInt = -1;
    std::string pevReqEnergyTyp = {};
    double pevEnergyCapacity = 0.0;
    double pevEnergyRequest = 0.0;
    double pevTargetVoltage = 0.0;
    double pevTargetCurrent = 0.0;
    bool pevBulkChargingComplete = false;
    bool pevChargingComplete = false;
    double pevRemainingTimeToFullSOC = -1.0;
    double pevRemainingTimeToBulkSOC = -1.0;
    int pevChargeProfileCount = 0;
    int pevReadyToChargeState = -1;
    int pevScheduleID = -1;
    std::string pevSelectedPaymentOption = {};
    std::vector<int> pevServiceID = {};
    int pevSelectedParameterSetID = -1;
    std::string pevContractId = {};
    std::vector<std::vector<std::uint8_t>> pevContractCertificateChain = {};
    bool pevContractHasExpired = false;
    bool pevReceivedValidContractChallenge = false;

    void resetVariables() { *this = QRXpevDataStruct{}; }
};

struct PMaxEntry {
    std::uint32_t start = 0;     // s from the schedule's start
    std::int32_t duration = 0;   // s
    double pMax = 0.0;           // W
};

struct SAScheduleTuple {
    std::uint8_t SAScheduleTupleID = 1;
    std::vector<PMaxEntry> pMaxScheduleList = {};
};

struct QRXevseDataStruct {
    std::string evseDCStatusCode = "EVSE_NotReady";
    std::string evseIsolationStatus = "Invalid";
    std::string evseNotification = EVSENotification::NONE;
    int evseNotificationMaxDelay = 0;
    std::string evseDCStatusCodeOld = {};
    std::string evseIsolationStatusOld = {};
    std::string evseNotificationOld = {};
    double evseEnergyToBeDelivered = 0.0;
    std::vector<SAScheduleTuple> evseSAScheduleList = {};

    void resetVariables() { *this = QRXevseDataStruct{}; }
};

}  // namespace vehiclelink
