#pragma once
// The charger's link to the OCPP central system: one OCPP-J connection over a reconnecting
// WebSocket, plain or with TLS, with Basic authentication.
//
// Set-up (constructor): the reconnecting client factory with subprotocol, credentials,
// keep-alive pings, opening-handshake time-out, constant reconnect delay and the connection
// callbacks; the network object. The channel: one request on the wire at a time, the others
// wait in order; connections made and lost start and pause request handling and drive the
// controller state. The watch: the first internet connection status opens the link (with TLS
// for a wss address), the modem's identity goes to the configuration, and 900 s without it ask
// for a reset of the internet connection.

#include "ocpp/ocpp16/client/ConnectionMessages.hpp"
#include "ocpp/ocpp16/client/OcppJson.hpp"
#include "ocpp/ocpp16/client/OcppJsonProtocol.hpp"

#include "framework/async/Deferred.hpp"
#include "net/WebSocketReconnectingClientFactory.hpp"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace framework {
class LoggerLike;
class Loop;
class Router;
class TaskManager;
struct Environment;
}  // namespace framework
namespace security {
class Nimbrel;
}

namespace ocpp {

class RindaelController;
class RindaelProtocolClient;

class Rindael {
  public:
    static constexpr std::string_view ERROR_CONNECTION_ABOUT_TO_CLOSE =
        "Connection is about to close!";
    static constexpr std::string_view OBSERVER_TASK_NAME = "Rindael-observerInternetConnection";
    static constexpr double OBSERVER_DELAY = 900.0;

    // Only the header set can be changed through initializeWebsocketWithNewConnectionParameter.
    class NotImplementedError : public std::logic_error {
      public:
        NotImplementedError() : std::logic_error("") {}
    };

    struct MessageQueueEntry {
        MessagePtr reqMsg;
        framework::Deferred defer;
        std::function<bool(MessagePtr, framework::Deferred, bool)> executeCall;
    };

    // Further connection parameters a caller may try to change; none of them can be.
    using ConnectionParameters = std::map<std::string, std::string>;

    Rindael(std::string serverURL, RindaelController& ocpp, framework::Environment& environment,
            framework::Router& router, bool main = true);
    ~Rindael();
    Rindael(const Rindael&) = delete;
    Rindael& operator=(const Rindael&) = delete;

    // The central-system URL: the address, "/" unless it ends with one, then the charge box
    // identity (the serial number when the identity is empty) as one percent-encoded path
    // segment.
    static std::string formServerURL(const std::string& csAddress,
                                     const std::string& chargeBoxIdentity,
                                     const std::string& chargeBoxSerialNumber);

    // --- set-up and credentials
    void startNetworkChannel(RindaelProtocolClient& ocpProtocol);
    void applyNewBasicAuthParameter();
    void setBasicAuthCredentials(const net::HeaderSet& basicAuthHeader);
    void initializeWebsocketWithNewConnectionParameter(const std::optional<net::HeaderSet>& headers,
                                                       const ConnectionParameters& further = {});

    // --- message channel
    bool sendMsg(MessagePtr msg, framework::Deferred dCaller, bool fromQueue = false);
    void connectionMadeCentralSystem(std::shared_ptr<OcppJsonProtocol> protocolInstance,
                                     bool reconnectAttempt = false);
    void connectionLostCentralSystem(std::shared_ptr<OcppJsonProtocol> protocol,
                                     std::optional<std::string> reason = std::nullopt);

    // --- internet connection watch
    void handleInternetConnectionStatus(const InternetConnectionStatusMsg& message);
    void handleModemStatusMessage(const ModemStatusMsg& message);
    void observeInternetConnectionStatus();
    void disruptConnection(bool disrupt);

    // State (read by the controller and by tests).
    std::string serverURL;
    // The next call to go is at the back.
    std::deque<MessageQueueEntry> _msgQueue;
    bool msgRequestRunning = false;
    // A call went unanswered and a ping asks whether the link still carries anything.
    bool probing() const { return probing_; }
    // Seconds a probe waits for its pong when no ping time-out is configured.
    static constexpr double kProbeTimeout = 10.0;
    bool centralSystemAvailable = false;
    bool bOngoingReconnection = false;
    bool bConnectionParameterChanged = false;
    // Under "headers": the header set in force before the last change.
    std::map<std::string, net::HeaderSet> backUpConnectionParameter{{"headers", {}}};
    RindaelProtocolClient* ocpProtocol = nullptr;
    std::shared_ptr<OcppJson> networkProtocol;
    std::unique_ptr<net::WebSocketReconnectingClientFactory> factory;
    // The TLS context manager of the last opening of the link.
    std::shared_ptr<security::Nimbrel> tlsManager;
    // The link is open (the factory connecting); an opening that failed is retried.
    bool linkOpened() const { return linkOpened_; }

  private:
    void _setUpNetworkFactory();
    // Steps 3 to 6 of opening the link; throws on failure.
    void openLink();
    void tryOpenLink();
    void scheduleOpenRetry();
    std::any completeSend(std::any outcome, const MessagePtr& sent);
    MessageQueueEntry takeNext();
    void sendNextQueued();
    void probeLink();
    // Every queued call fails unsent ("about to close").
    void flushQueued();
    void closeAfterTimeout();

    framework::Router& router_;
    RindaelController& ocpp_;
    framework::Environment& environment_;
    framework::Loop& reactor_;
    framework::TaskManager& taskManager_;
    std::shared_ptr<framework::LoggerLike> logger_;
    bool main_ = true;
    bool linkOpened_ = false;
    bool openRetryPending_ = false;
    // A request time-out closed the connection while the central system counted as available.
    bool closingAfterTimeout_ = false;
    bool probing_ = false;
    // Entries at the back of the queue that go before the others (Authorizes).
    std::size_t aheadInQueue_ = 0;
    std::shared_ptr<bool> alive_;
};

}  // namespace ocpp
