#pragma once
// The OCPP protocol client: builds the charge point's OCPP requests, queues them on the request
// handler, sends them through the central-system link and handles their answers; runs the boot,
// heartbeat and meter-sampling tasks.
//
// Built here: the constants, the transaction id check and the callback adapter. The request,
// answer, boot, heartbeat and sampling operations are declared with their final signatures and
// come with the protocol client itself; until then they throw std::logic_error.

#include "framework/async/Deferred.hpp"
#include "ocpp/ocpp16/MeterValuesRequest.hpp"
#include "ocpp/ocpp16/OCPPRequest.hpp"
#include "ocpp/ocpp16/Value.hpp"

#include <boost/asio/awaitable.hpp>

#include <any>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace framework {
struct Environment;
}
namespace domain {
struct Session;
struct User;
}  // namespace domain

namespace ocpp {

class OCPPRequestHandler;
class OcppController;
class Rindael;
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

class OCPProtocol {
  public:
    // Queue priority of the boot notification and of the status notifications of the boot.
    static constexpr int BOOT_PRIORITY = 2;
    // BootNotificationRequest, StatusNotificationRequest, DataTransferRequest: the only request
    // classes sent while the boot is being finalised (membership by own class).
    static const std::array<const RecordClass*, 3> REQUESTS_ALLOWED_ON_BOOT;
    // Name of a connector's meter-sampling task; {} is the decimal connector id.
    static constexpr std::string_view SAMPLED_METERVALUE_TASK_BASE_NAME =
        "OCPProtocol-SampledMeterOnConId:{}";

    using StatusNotificationOptions = ocpp::StatusNotificationOptions;
    using MeterValuesOptions = ocpp::MeterValuesOptions;

    OCPProtocol(Rindael& connection, OCPPRequestHandler& requestHandler, OcppController& ocpp,
                framework::Environment& environment);

    OCPPRequestHandler& requestHandler;
    bool bFirstBootDone = false;

    void startConnecting();
    void sendRequestsOnConnectionEstablished(std::function<void()> callback = {},
                                             bool onBoot = false);
    boost::asio::awaitable<void> checkFirmware(std::string path);
    void setFirstBootDone(bool done = true);
    void bootOCPP(int attempt = 1, bool triggered = false, bool calledByCallback = false);
    void shutdownOCPP();
    void statusNotificationOCPP(StatusNotificationOptions options = {});
    void sendHeartbeatOCPP();
    void authorizeOCPP(const std::shared_ptr<domain::User>& userToAuth,
                       std::optional<framework::Deferred> d = std::nullopt);
    void startTransactionOCPP(const std::shared_ptr<domain::Session>& transaction,
                              std::optional<framework::Deferred> d = std::nullopt,
                              std::optional<std::string> uuidOCPPReq = std::nullopt);
    void stopTransactionOCPP(const std::shared_ptr<domain::Session>& transaction,
                             std::optional<framework::Deferred> d = std::nullopt,
                             std::optional<std::string> uuidOCPPReq = std::nullopt,
                             std::optional<Json> meterValuesDict = std::nullopt);
    void meterValuesOCPP(const std::shared_ptr<domain::Session>& transaction,
                         const Json& packedMeterValues, const std::string& timestampInterm,
                         MeterValuesOptions options = {});
    static MeterValuesRequest::MeterValueList packInternalMeterValueListForMeterValueRequest(
        const std::string& ocppVersion, const std::string& context, const Json& packedMeterValues,
        std::optional<std::string> timestamp = std::nullopt);
    void _manageRetryOnOCPPErrorMessage(const OCPPRequestPtr& oCPPRequest);
    bool _manageRetryNoAnswerFromBackend(const OCPPRequestPtr& oCPPRequest);
    void sendFirmwareStatusOCPP(const std::string& status,
                                std::optional<framework::Deferred> d = std::nullopt);
    void _sendMidDataTransferOCPP(const std::string& vendorId, const std::string& messageId,
                                  const Json& data,
                                  std::optional<framework::Deferred> d = std::nullopt,
                                  int priority = 0);
    std::string sendDataTransferOCPP(const MessagePtr& message,
                                     const std::shared_ptr<domain::Session>& session,
                                     bool noDispatch, bool persistent = true);
    bool sendOCPPRequest(const OCPPRequestPtr& oCPPRequest);
    void startSamplingMeterValuesOnConnector(const std::shared_ptr<domain::Session>& transaction,
                                             int connectorId);
    void triggerSamplingMeterValuesOnConnector(const std::shared_ptr<domain::Session>& transaction,
                                               int connectorId);
    void stopSamplingMeterValuesOnConnector(int connectorId);
    void updateHeartbeat(bool restartNeeded, bool trigger = false,
                         std::optional<int> interval = std::nullopt);
    bool _heartbeatIsActive();
    void refreshOCPPRequestFromFile();
    void retryCallingOCPPRequest(const OCPPRequestPtr& oCPPRequest);
    void callbackResendOCPPRequests(const OCPPRequestPtr& receivedOCPPReq,
                                    const MessagePtr& respMsg);

    // True when the value converts to an integer as Python's int() would: integers, true and
    // false, finite decimal numbers, texts of a whole number ("12", " -7 "). False for none,
    // other texts, lists and maps.
    static bool isValidOCPPTransactionId(const Json& transactionId);

    // Callback adapter for deferred chains: ignores the value passed on, calls `f` when it can
    // be called, and passes an empty value on. An error raised by `f` goes on as a failure.
    static std::any _deferWrapper(const std::any& firstValue, const std::function<void()>& f);

  private:
    Rindael& connection_;
    OcppController& ocpp_;
    framework::Environment& environment_;
};

}  // namespace ocpp
