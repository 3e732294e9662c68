#pragma once
// The handlers of the central system's requests, one operation per request type, each giving
// the answer through the returned deferred result (a response record, or an Error record for a
// CALLERROR). Work that follows an answer (a triggered message, a new heartbeat, new
// credentials) runs after the answer has been sent (`afterAnswer`). `calls` records which
// operation was asked.
//
// Sources by concern: ReceivedOcppMessageHandlers.cpp (shared helpers, minimal set),
// OcppRequestsConfiguration.cpp (Get/ChangeConfiguration, ClearCache),
// OcppRequestsControl.cpp (Reset, UnlockConnector, ChangeAvailability, TriggerMessage,
// DataTransfer), OcppRequestsTransactions.cpp (remote start and stop, reservations),
// OcppRequestsSmartCharging.cpp (charging profiles), OcppRequestsFirmware.cpp,
// OcppRequestsCertificates.cpp, OcppRequestsLocalList.cpp,
// OcppRequestsDiagnostics.cpp.
//
// isCentralSystemRequestOngoing is true while a handler has not answered yet;
// bChangeAvailabilityOngoing while a ChangeAvailability request is being carried out.

#include "ocpp/ocpp16/controller/CentralSystemRequests.hpp"
#include "ocpp/ocpp16/controller/FileTransferClient.hpp"
#include "ocpp/ocpp16/client/OcppJsonProtocol.hpp"
#include "ocpp/ocpp16/controller/ProfileHandler.hpp"
#include "ocpp/ocpp16/controller/ProfilingStructure.hpp"

#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"

#include "domain/PlugValues.hpp"
#include "domain/Session.hpp"
#include "domain/User.hpp"
#include "security/X509Certificate.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace framework {
class ConfigBase;
class Loop;
struct Environment;
}  // namespace framework

namespace ocpp {

class OcppController;

// The identity of an installed certificate (OCPP's CertificateHashDataType), hashes in lower
// case hex.
struct CertificateHashData {
    std::string hashAlgorithm;
    std::string issuerNameHash;
    std::string issuerKeyHash;
    std::string serialNumber;
    bool operator==(const CertificateHashData&) const = default;
};

class ReceivedOcppMessageHandlers final : public CentralSystemRequests {
  public:
    using Handler = framework::Deferred (ReceivedOcppMessageHandlers::*)(MessagePtr);

    ReceivedOcppMessageHandlers(OcppController& ocpp, framework::Environment& environment,
                                const domain::PlugMap& plugs, framework::ConfigBase& config);
    ~ReceivedOcppMessageHandlers() override;
    ReceivedOcppMessageHandlers(const ReceivedOcppMessageHandlers&) = delete;
    ReceivedOcppMessageHandlers& operator=(const ReceivedOcppMessageHandlers&) = delete;

    framework::Deferred receiveCancelReservation(MessagePtr request);
    framework::Deferred receiveChangeAvailability(MessagePtr request);
    framework::Deferred receiveChangeConfiguration(MessagePtr request);
    framework::Deferred receiveClearCache(MessagePtr request);
    framework::Deferred receiveClearChargingProfile(MessagePtr request);
    framework::Deferred receiveDataTransfer(MessagePtr request);
    framework::Deferred receiveGetConfiguration(MessagePtr request);
    framework::Deferred receiveGetCompositeSchedule(MessagePtr request);
    framework::Deferred receiveGetDiagnostics(MessagePtr request);
    framework::Deferred receiveGetLocalListVersion(MessagePtr request);
    framework::Deferred receiveRemoteStart(MessagePtr request);
    framework::Deferred receiveRemoteStop(MessagePtr request);
    framework::Deferred receiveReset(MessagePtr request);
    framework::Deferred receiveReserveNow(MessagePtr request);
    framework::Deferred receiveSendLocalList(MessagePtr request);
    framework::Deferred receiveSetChargingProfile(MessagePtr request);
    framework::Deferred receiveTriggerMessage(MessagePtr request);
    framework::Deferred receiveUnlockConnector(MessagePtr request);
    framework::Deferred receiveUpdateFirmware(MessagePtr request);
    framework::Deferred receiveDeleteCertificate(MessagePtr request);
    framework::Deferred receiveGetInstalledCertificateId(MessagePtr request);
    framework::Deferred receiveInstallCertificate(MessagePtr request);
    // The answer of the minimal command set to the requests it does not serve.
    framework::Deferred minimalCommandSetMode(MessagePtr request);

    // --- what the controller uses (CentralSystemRequests)
    std::vector<std::pair<const RecordClass*, CentralSystemRequests::Handler>> handlers(
        bool minimal) override;
    bool isCentralSystemRequestOngoing() const override { return ongoing_ > 0; }
    // Counts a request in until its answer has fired (the handler table wraps every handler).
    void requestStarted() override { ++ongoing_; }
    void requestAnswered() override {
        if (ongoing_ > 0) --ongoing_;
    }
    bool changeAvailabilityOngoing() const override { return bChangeAvailabilityOngoing; }
    bool chargePointInoperative() const override;

    bool bChangeAvailabilityOngoing = false;
    std::vector<std::string> calls;

    // The OCPP 1.6 feature profiles this charger serves ("SupportedFeatureProfiles").
    static constexpr std::string_view SUPPORTED_FEATURE_PROFILES =
        "Core,FirmwareManagement,LocalAuthListManagement,Reservation,SmartCharging,"
        "RemoteTrigger";
    // The most entries one SendLocalList may carry and the local list may hold.
    static constexpr int LOCAL_LIST_MAX_LENGTH = 10000;
    // Seconds the charge point controller has to answer an unlock before it counts as failed.
    static constexpr double UNLOCK_ANSWER_TIMEOUT = 30.0;
    // UpdateFirmware and GetDiagnostics: the most retries taken from a request, the seconds
    // between attempts when it names none, and the most it may name.
    static constexpr long long MAX_TRANSFER_RETRIES = 10;
    static constexpr double DEFAULT_TRANSFER_RETRY_INTERVAL = 60.0;
    static constexpr long long MAX_TRANSFER_RETRY_INTERVAL = 86400;
    // Seconds between the answer to a new AuthorizationKey and the reconnect with it.
    static constexpr double NEW_CREDENTIALS_DELAY = 2.0;
    // Seconds the charge point controller has to answer a remote start or a reservation.
    static constexpr double ACTION_ANSWER_TIMEOUT = 30.0;
    // Seconds between the checks of the plugs' profile limits while profiles are installed.
    static constexpr double PROFILE_LIMIT_CHECK_INTERVAL = 1.0;

    // One configuration key the central system may read or write.
    struct ConfigurationKeyInfo {
        std::string_view key;
        bool readonly;
        bool rebootRequired;
    };
    // The keys GetConfiguration lists, in order (AuthorizationKey is write-only: never listed).
    static const std::vector<ConfigurationKeyInfo>& configurationKeys();
    // The value of a key as GetConfiguration gives it (booleans "true"/"false"); none when it
    // has no value.
    std::optional<std::string> configurationValueText(std::string_view key) const;

    // The root certificates installed by the central system, in the work directory.
    static constexpr std::string_view CERTIFICATE_STORE_FILE = "/data/ocppRootCertificates.json";
    static constexpr std::size_t MAX_INSTALLED_CERTIFICATES = 20;
    static constexpr std::size_t MAX_CERTIFICATE_PEM_LENGTH = 5500;
    static std::string certificateStorePath();
    // The hash data of a certificate with `algorithm` ("SHA256", "SHA384", "SHA512"); empty
    // fields for another algorithm.
    static CertificateHashData hashDataOf(const security::X509Certificate& cert,
                                          std::string_view algorithm);

    // A transaction started or stopped: the plugs' limits are evaluated again at once.
    void transactionsChanged() override;

    // The ChargePointMaxProfiles and TxDefaultProfiles, kept across restarts.
    static constexpr std::string_view PROFILE_STORE_FILE = "/data/ocppChargingProfiles.json";
    static std::string profileStorePath();

  private:
    // A deferred result already fired with `response`.
    static framework::Deferred answer(MessagePtr response);
    static framework::Deferred callError(std::string_view code, const std::string& description);
    // Runs `work` once the answer being given now has been sent (and not at all once the
    // handlers are gone).
    void afterAnswer(std::function<void()> work);
    // An answer given later through the returned call (once); `onTimeout` after
    // ACTION_ANSWER_TIMEOUT seconds without one.
    std::pair<framework::Deferred, std::function<void(MessagePtr)>> laterAnswer(
        MessagePtr onTimeout);
    // The transaction running on a connector as the profile handler sees it.
    std::optional<ProfileHandler::RunningTransaction> transactionFor(int connectorId) const;
    struct InstalledCertificate {
        std::string type;
        security::X509Certificate cert;
    };
    void loadCertificateStore();
    bool storeCertificates(const std::vector<InstalledCertificate>& certs);
    void applyRootCertificates();
    struct FirmwareUpdate;
    // The pending update, kept until it has ended.
    static constexpr std::string_view FIRMWARE_UPDATE_FILE = "/data/ocppFirmwareUpdate.json";
    static std::string firmwareUpdatePath();
    void loadFirmwareUpdate();
    void storeFirmwareUpdate();
    void endFirmwareUpdate();
    // True from the update's first download attempt until it has ended (or, handed over, until
    // the restart).
    bool firmwareWorkRuns() const;
    // Its next attempt: at the retrieve date, at once for one already started.
    void scheduleFirmwareUpdate();
    void startFirmwareDownload();
    void firmwareDownloaded(FileTransferClient::Result result);
    // The connector a remote start goes to: the request's, or that of the one plug that waits
    // for an identification; none when no single plug does.
    std::optional<int> profileConnector(std::optional<int> connectorId) const;
    // Binds a remote start's TxProfile to the session the start took on `plug`; false (the
    // profile dropped) without one.
    bool bindRemoteStartProfile(std::int64_t id, const std::string& plug);
    // Sends each plug's limit in force (ProfileHandler::plugLimits) as a PlugPowerLimitMsg: the
    // first time every plug's, then each that changed; while profiles are installed every
    // limit again every PROFILE_LIMIT_CHECK_INTERVAL, so limits that start, end or follow a
    // transaction reach the plugs, and so does a process that started again.
    void applyProfileLimits();
    void loadProfileStore();
    // False (and a warning) when the file cannot be written.
    bool storeProfiles();
    framework::Loop& loop();
    // A whole number given as a number or a text; none otherwise.
    static std::optional<long long> wholeNumberOf(const Value& value);
    // The connector id of a request field: a whole number >= 0; none otherwise.
    static std::optional<int> connectorIdOf(const Value& value);
    // The plugs of a connector id (0: every plug), in map order.
    std::vector<std::string> plugsOf(int connectorId) const;
    // The running transaction on a connector, or none.
    domain::SessionPtr runningTransactionOn(int connectorId) const;
    // The states of a session that waits for its transaction: reserved, authorizing, awaiting
    // the vehicle.
    static const domain::StateGroup& waitingStates();
    std::string validateConfigurationValue(std::string_view key, const std::string& value,
                                           Json& converted) const;
    void setAvailability(int connectorId, const std::string& type);
    void triggerMessage(std::string_view message, std::optional<int> connectorId);

    OcppController& ocpp_;
    framework::Environment& environment_;
    framework::ConfigBase& config_;
    int ongoing_ = 0;
    framework::TaskPtr diagnosticsTask_;
    // The firmware update under way, from its request until the restart; none when idle.
    std::shared_ptr<FirmwareUpdate> firmwareUpdate_;
    std::vector<InstalledCertificate> installedCertificates_;
    framework::DelayedCall credentialsTimer_;
    framework::DelayedCall profileLimitTimer_;
    // Plug name -> the limit last sent (none: lifted); no entry before the first.
    std::map<std::string, std::optional<double>> appliedLimits_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Has `controller` create these handlers at ambrelReady.
void installCentralSystemRequests(OcppController& controller);
// The handlers `controller` created; null before ambrelReady or when none were installed.
ReceivedOcppMessageHandlers* installedHandlers(OcppController& controller);

}  // namespace ocpp
