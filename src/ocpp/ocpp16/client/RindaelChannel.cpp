// The message channel of the central-system link: one request on the wire at a time, and the
// reactions to connections made and lost.

#include "ocpp/ocpp16/client/Rindael.hpp"

#include "ocpp/ocpp16/client/RindaelConfiguration.hpp"
#include "ocpp/ocpp16/client/RindaelController.hpp"
#include "ocpp/ocpp16/client/RindaelError.hpp"
#include "ocpp/ocpp16/client/RindaelProtocolClient.hpp"
#include "ocpp/ocpp16/client/RindaelRequestHandler.hpp"

#include "framework/async/Loop.hpp"
#include "framework/logging/FmtLog.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/util/ValueText.hpp"
#include "ocpp/ocpp16/model/AuthorizeRequest.hpp"

namespace ocpp {

bool Rindael::sendMsg(MessagePtr msg, framework::Deferred dCaller, bool fromQueue) {
    MessagePtr toSend = msg;
    framework::Deferred dSend = dCaller;
    if (RindaelController::isWebSocketVersion(ocpp_.ocppVersion()) && !fromQueue) {
        auto execute = [this](MessagePtr m, framework::Deferred d, bool q) {
            return sendMsg(std::move(m), std::move(d), q);
        };
        // A driver's Authorize waits for the call on the wire only, not for the calls queued
        // before it (the Authorizes among themselves keep their order).
        if (isOwnClass<AuthorizeRequest>(*msg)) {
            _msgQueue.insert(_msgQueue.end() - static_cast<std::ptrdiff_t>(aheadInQueue_),
                             MessageQueueEntry{msg, dCaller, execute});
            ++aheadInQueue_;
        } else {
            _msgQueue.push_front(MessageQueueEntry{msg, dCaller, execute});
        }
        if (msgRequestRunning) return true;
        MessageQueueEntry oldest = takeNext();
        toSend = std::move(oldest.reqMsg);
        dSend = std::move(oldest.defer);
        msgRequestRunning = true;
    }
    framework::Deferred dConnection;
    dConnection.addBoth([this, alive = std::weak_ptr<bool>(alive_), toSend](std::any outcome) {
        if (!alive.lock()) return outcome;
        return completeSend(std::move(outcome), toSend);
    });
    dConnection.chainDeferred(dSend);
    if (networkProtocol) {
        networkProtocol->send(toSend, dConnection);
    } else {
        // Without network object the request cannot be carried: it comes back unanswered
        // instead of blocking the channel.
        reactor_.post([dConnection]() mutable {
            dConnection.errback(framework::Failure(RindaelError("no OCPP-J network object")));
        });
    }
    return true;
}

std::any Rindael::completeSend(std::any outcome, const MessagePtr& sent) {
    const auto* failure = std::any_cast<framework::Failure>(&outcome);
    const bool timedOut =
        failure != nullptr && failure->what() == OcppJsonProtocol::ERROR_REQUEST_TIMEOUT;
    std::any result;
    if (failure != nullptr && failure->check<RindaelError>()) {
        result = sent;
    } else {
        // A request that timed out says nothing good about the central system.
        if (!timedOut) centralSystemAvailable = true;
        result = std::move(outcome);
    }
    if (timedOut) {
        // The link may be broken without anyone noticing, or the central system may not take
        // this kind of call: a ping tells. The calls behind wait meanwhile.
        probeLink();
    } else if (RindaelController::isWebSocketVersion(ocpp_.ocppVersion())) {
        sendNextQueued();
    }
    return result;
}

Rindael::MessageQueueEntry Rindael::takeNext() {
    MessageQueueEntry next = std::move(_msgQueue.back());
    _msgQueue.pop_back();
    if (aheadInQueue_ > 0) --aheadInQueue_;
    return next;
}

void Rindael::sendNextQueued() {
    if (!_msgQueue.empty()) {
        MessageQueueEntry entry = takeNext();
        entry.executeCall(entry.reqMsg, entry.defer, true);
    } else {
        msgRequestRunning = false;
    }
}

void Rindael::probeLink() {
    const std::shared_ptr<OcppJsonProtocol> client =
        networkProtocol ? networkProtocol->client : nullptr;
    if (!client || !client->isOpen()) {
        closeAfterTimeout();
        return;
    }
    probing_ = true;
    const double limit = ocpp_.ocppConfiguration().websocketPingTimeout();
    client->probe(limit > 0 ? limit : kProbeTimeout,
                  [this, alive = std::weak_ptr<bool>(alive_),
                   probed = std::weak_ptr<OcppJsonProtocol>(client)](bool answered) {
                      const auto still = probed.lock();
                      if (!alive.lock() || !probing_ || !still || !networkProtocol ||
                          networkProtocol->client != still)
                          return;
                      probing_ = false;
                      if (!answered) {
                          closeAfterTimeout();
                          return;
                      }
                      // The central system is there and did not take that one call: the link
                      // stays, the next call goes.
                      if (ocpProtocol != nullptr) ocpProtocol->linkAnswered();
                      sendNextQueued();
                  });
}

void Rindael::flushQueued() {
    aheadInQueue_ = 0;
    while (!_msgQueue.empty()) {
        MessageQueueEntry entry = std::move(_msgQueue.back());
        _msgQueue.pop_back();
        entry.defer.errback(
            framework::Failure(RindaelError(std::string(ERROR_CONNECTION_ABOUT_TO_CLOSE))));
    }
}

void Rindael::closeAfterTimeout() {
    msgRequestRunning = false;
    ocpp_.requestHandler().stopRequestHandling();
    flushQueued();
    // The connection is broken: close it so the factory reconnects, and count the central
    // system as unavailable meanwhile.
    closingAfterTimeout_ = closingAfterTimeout_ || centralSystemAvailable;
    centralSystemAvailable = false;
    if (networkProtocol && networkProtocol->client)
        networkProtocol->client->sendClose(1000, "OCPP request timed out");
}

void Rindael::connectionMadeCentralSystem(std::shared_ptr<OcppJsonProtocol> protocolInstance,
                                          bool reconnectAttempt) {
    if (RindaelController::isWebSocketVersion(ocpp_.ocppVersion())) {
        if (networkProtocol) networkProtocol->client = std::move(protocolInstance);
        if (ocpProtocol) ocpProtocol->bootOCPP();
    }
    if (ocpProtocol == nullptr) return;
    ocpProtocol->requestHandler().startRequestHandling();
    if (!ocpProtocol->bFirstBootDone()) return;
    if (reconnectAttempt) {
        centralSystemAvailable = true;
        bOngoingReconnection = true;
        logger_->info("***   TRYING TO RECONNECT NOW   ***");
        ocpProtocol->sendRequestsOnConnectionEstablished(false);
        return;
    }
    if (!centralSystemAvailable || bOngoingReconnection) {
        bConnectionParameterChanged = false;
        centralSystemAvailable = true;
        bOngoingReconnection = false;
        closingAfterTimeout_ = false;
        logger_->info("*** CONNECTED ***");
        ocpp_.setOCPPControllerState(RindaelController::CS_AVAILABLE);
        ocpProtocol->sendRequestsOnConnectionEstablished(false);
        ocpProtocol->requestHandler().reDispatchOffloadedRequests();
        router_.send(ClientConnectionEstablishedMsg{"Rindael"});
    }
}

void Rindael::connectionLostCentralSystem(std::shared_ptr<OcppJsonProtocol> /*protocol*/,
                                          std::optional<std::string> reason) {
    const bool wasAvailable = centralSystemAvailable || closingAfterTimeout_;
    closingAfterTimeout_ = false;
    if (wasAvailable && !bOngoingReconnection) {
        framework::logInfo(*logger_, "!!! OCPP CONTROLLER LOST CONNECTION: {}",
                           reason ? *reason : std::string("None"));
        logger_->info("!!! CONNECTION LOST TO CENTRAL SYSTEM!");
        ocpp_.setOCPPControllerState(RindaelController::CS_LOST);
    } else if (bOngoingReconnection) {
        bOngoingReconnection = false;
        framework::logInfo(*logger_, "!!!   RE-CONNECT FAILED, NEXT TRY IN {}s  !!!",
                           framework::floatText(ocpp_.ocppConfiguration().reConnectTimeout()));
    } else if (bConnectionParameterChanged) {
        logger_->info(
            "!!! RECONNECT WITH NEW CONNECTION PARAMETER FAILED, RESET TO OLD PARAMETER !!!");
        bConnectionParameterChanged = false;
        const auto backup = backUpConnectionParameter.find("headers");
        if (backup != backUpConnectionParameter.end() && !backup->second.empty()) {
            const net::HeaderSet previous = backup->second;
            setBasicAuthCredentials(previous);
            applyNewBasicAuthParameter();
        }
    }
    centralSystemAvailable = false;
    if (probing_) {
        // The link went while it was being probed: nothing behind the silent call went out.
        probing_ = false;
        msgRequestRunning = false;
        flushQueued();
    }
    if (ocpProtocol == nullptr) return;
    ocpProtocol->requestHandler().stopRequestHandling();
    ocpProtocol->shutdownOCPP();
}

}  // namespace ocpp
