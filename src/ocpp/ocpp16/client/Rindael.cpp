#include "ocpp/ocpp16/client/Rindael.hpp"

#include "ocpp/ocpp16/client/BasicAuthenticationHeader.hpp"
#include "ocpp/ocpp16/client/RindaelConfiguration.hpp"
#include "ocpp/ocpp16/client/RindaelController.hpp"
#include "ocpp/ocpp16/client/RindaelProtocolClient.hpp"

#include "framework/async/Loop.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/Environment.hpp"
#include "framework/taskmanagement/TaskManager.hpp"

#include <algorithm>

namespace ocpp {

namespace {

framework::Loop& reactorOf(framework::Environment& environment) {
    if (environment.reactor == nullptr || environment.taskManager == nullptr)
        throw std::invalid_argument("Rindael: environment without reactor or task manager");
    return *environment.reactor;
}

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

Rindael::Rindael(std::string url, RindaelController& ocpp, framework::Environment& environment,
                 framework::Router& router, bool main)
    : serverURL(std::move(url)),
      router_(router),
      ocpp_(ocpp),
      environment_(environment),
      reactor_(reactorOf(environment)),
      taskManager_(*environment.taskManager),
      logger_(ocpp.logger() ? ocpp.logger() : framework::getLogger("OCPP")),
      main_(main),
      alive_(std::make_shared<bool>(true)) {
    if (main_) _setUpNetworkFactory();
}

Rindael::~Rindael() {
    alive_.reset();
    if (factory) factory->stopTrying();
}

std::string Rindael::formServerURL(const std::string& csAddress,
                                   const std::string& chargeBoxIdentity,
                                   const std::string& chargeBoxSerialNumber) {
    std::string url = csAddress;
    if (url.empty() || url.back() != '/') url += '/';
    const std::string& name = chargeBoxIdentity.empty() ? chargeBoxSerialNumber : chargeBoxIdentity;
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (unsigned char c : name) {
        if (isUnreserved(c)) {
            url += static_cast<char>(c);
        } else {
            url += '%';
            url += kHex[c >> 4];
            url += kHex[c & 15];
        }
    }
    return url;
}

void Rindael::_setUpNetworkFactory() {
    const std::string version = ocpp_.ocppVersion();
    if (!RindaelController::isWebSocketVersion(version)) return;
    try {
        RindaelConfiguration& config = ocpp_.ocppConfiguration();
        std::vector<std::string> protocols{
            version == RindaelController::VERSION_16_JSON ? "ocpp1.6" : "ocpp1.5"};
        std::optional<net::HeaderSet> headers;
        const std::optional<std::string> key = config.authorizationKey();
        if (key && !key->empty()) {
            headers = base64EncodeBasicAuthenticationHeader(*logger_, config.chargeBoxIdentity(),
                                                            *key, config.keyInterpretation())
                          .first;
        }
        factory = std::make_unique<net::WebSocketReconnectingClientFactory>(reactor_, serverURL,
                                                                            protocols, headers);
        factory->logFrames = ocpp_.debugLog();
        framework::logInfo(*logger_, "*** SET UP CONNECTION TO ENDPOINT URL {}", serverURL);
        factory->setProtocolOptions({.autoPingInterval = config.webSocketPingInterval(),
                                     .autoPingTimeout = config.websocketPingTimeout(),
                                     .failByDrop = false,
                                     .openHandshakeTimeout = config.bootTimeout()});
        factory->factor = 1;
        auto type = std::make_shared<OcppJsonProtocol::Type>(reactor_);
        factory->protocol = type;
        factory->logger = logger_;
        factory->initialDelay = std::max(1.0, config.reConnectTimeout());
        factory->maxDelay = std::max(1.0, config.maxBootTimeout());
        factory->jitter = 0;
        const std::weak_ptr<bool> alive = alive_;
        type->connectionMadeCallback = [this, alive](std::shared_ptr<OcppJsonProtocol> protocol,
                                                     bool reconnectAttempt) {
            if (alive.lock()) connectionMadeCentralSystem(std::move(protocol), reconnectAttempt);
        };
        type->connectionLostCallback = [this, alive](std::shared_ptr<OcppJsonProtocol> protocol,
                                                     std::string reason) {
            if (alive.lock()) connectionLostCentralSystem(std::move(protocol), std::move(reason));
        };
        type->actionHandlers = ocpp_.actionHandlers();
        networkProtocol = std::make_shared<OcppJson>(reactor_, ocpp_, environment_, *factory);
    } catch (const std::exception&) {
        const framework::Failure failure = framework::Failure::current();
        framework::logInfo(*logger_, "!!!  ERROR ON SETTING UP WEBSOCKET. EXCEPTION:'{}, {}",
                           failure.type(), failure.what());
    }
}

void Rindael::initializeWebsocketWithNewConnectionParameter(
    const std::optional<net::HeaderSet>& headers, const ConnectionParameters& further) {
    if (factory && headers && !headers->empty()) {
        backUpConnectionParameter["headers"] = factory->headers().value_or(net::HeaderSet{});
        factory->setSessionParameters(factory->url(), factory->origin(), factory->protocols(),
                                      factory->useragent(), headers, factory->proxy());
        bConnectionParameterChanged = true;
        if (centralSystemAvailable) {
            if (networkProtocol && networkProtocol->client) networkProtocol->client->sendClose();
            logger_->info("!!! CLOSE WEBSOCKET TO APPLY NEW WEBSOCKET (HEADERS) PARAMETERS  !!!");
        } else {
            logger_->info(
                "[i] UPDATE OF WEBSOCKET (HEADERS) PARAMETER IS LIKELY APPLIED WITH NEXT RECONNECT "
                "ATTEMPT");
        }
    }
    if (!further.empty()) throw NotImplementedError();
}

void Rindael::applyNewBasicAuthParameter() {
    RindaelConfiguration& config = ocpp_.ocppConfiguration();
    // The configured interpretation, so that a restored header set comes back unchanged.
    auto [headers, interpretation] = base64EncodeBasicAuthenticationHeader(
        *logger_, config.chargeBoxIdentity(), config.authorizationKey().value_or(""),
        config.keyInterpretation());
    initializeWebsocketWithNewConnectionParameter(headers);
}

void Rindael::setBasicAuthCredentials(const net::HeaderSet& basicAuthHeader) {
    RindaelConfiguration& config = ocpp_.ocppConfiguration();
    auto [user, key, interpretation] = base64DecodeBasicAuthenticationHeader(
        *logger_, basicAuthHeader, config.keyInterpretation());
    config.setOCPPConfigEntry("chargeBoxIdentity", user);
    config.setOCPPConfigEntry("AuthorizationKey", key);
}

void Rindael::startNetworkChannel(RindaelProtocolClient& client) {
    ocpProtocol = &client;
    const std::weak_ptr<bool> alive = alive_;
    router_.registerHandler<InternetConnectionStatusMsg>(
        [this, alive](const InternetConnectionStatusMsg& message) {
            if (alive.lock()) handleInternetConnectionStatus(message);
        });
    router_.registerHandler<ModemStatusMsg>([this, alive](const ModemStatusMsg& message) {
        if (alive.lock()) handleModemStatusMessage(message);
    });
    taskManager_.registerAnonymousTask(
        std::string(OBSERVER_TASK_NAME),
        [this, alive] {
            if (alive.lock()) observeInternetConnectionStatus();
        },
        OBSERVER_DELAY);
}

}  // namespace ocpp
