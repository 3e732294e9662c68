// The control process's consumer link to the control hub: client id and address, the outgoing
// queue of grid-limit records and its worker, boot notifications, hub messages and link losses.

#include "processes/Ostrivel.hpp"

#include "processes/ControlHub.hpp"

#include "domain/ControlMessages.hpp"
#include "domain/GridLimitMessages.hpp"
#include "domain/power/PowerModuleErrorMsg.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/ConfigReadOnly.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "framework/util/ValueText.hpp"
#include "sim/plugcontroller/SimPowerConsumer.hpp"
#include "tarn/data/PowerProfileResponse.hpp"
#include "tarn/data/ProtocolRecord.hpp"
#include "tarn/dravon/BootNotification.hpp"
#include "tarn/dravon/ServiceIds.hpp"
#include "tarn/dravon/SetServiceState.hpp"
#include "tarn/dravon/StatusNotification.hpp"
#include "tarn/dravon/SystemLayout.hpp"

#include <algorithm>
#include <exception>

namespace processes {

namespace {

// The pointer form of dynamic_cast gives null for another exception type instead of throwing, so a
// plain std::runtime_error is simply not a cancellation. A system_error with a different code,
// such as a connection reset, is not one either.
bool isCancellation(const std::exception& e) {
    const auto* error = dynamic_cast<const boost::system::system_error*>(&e);
    return error && error->code() == boost::asio::error::operation_aborted;
}

}  // namespace

// Builds a hub client from the caller's options, overwriting their port and secret with this
// process's own. hubPort must hold a value and config_ must be loaded by then, because both are
// dereferenced here without a check.
std::unique_ptr<net::DravonWebsocketClientInterface> Ostrivel::makeHubClient(
    std::string clientId, net::DravonWebsocketClientOptions options) {
    options.serverPort = *options_.hubPort;
    options.secret = hubSecret(*config_);
    // A factory from the host options takes precedence over the real websocket client. Both
    // branches return at once, so the moved arguments are consumed just once.
    if (options_.hubClientFactory) return options_.hubClientFactory(_reactor, std::move(clientId), std::move(options));
    return std::make_unique<net::DravonWebsocketClient>(_reactor, std::move(clientId), std::move(options));
}

// The order matters: the worker dereferences both _wsClient and outgoingAvailable_, so its task is
// created last. config_ has to exist before this runs, and the event has to exist before the first
// record is queued.
void Ostrivel::setupHubLink() {
    // 1. Client id: the serial, at least four digits. A device without a serial yet (not
    // provisioned) still runs, as client 0000.
    _clientId = hubSerialOf(*config_);
    // 2. Hub address.
    const Json layout = config_->getValue("ControlHub/SystemLayout");
    // The type is tested first because get_ref throws on a value that is not a string. A missing
    // or different layout therefore falls through to the configured address.
    if (layout.is_string() && layout.get_ref<const std::string&>() == tarn::SystemLayout::ALL_IN_ONE) {
        hubAddress_ = std::string(net::DravonWebsocketData::DEFAULT_SERVER_IP);
    } else {
        const Json address = config_->getValue("System/ControlHubAddress");
        // An address that is not a string becomes an empty one rather than an exception, so the
        // assembly goes on.
        hubAddress_ = address.is_string() ? address.get<std::string>() : std::string();
    }
    // 3. Client; it connects only when a boot notification starts the connection.
    auto alive = std::weak_ptr<bool>(alive_);
    // The callbacks hold only a weak reference to alive_. As the last member declared, alive_ is
    // destroyed before _wsClient, so a callback that fires while the client is being torn down
    // finds the lock empty and leaves the root alone.
    _wsClient = makeHubClient(
        _clientId,
        net::DravonWebsocketClientOptions{
            .serverIp = hubAddress_,
            .connectionLossHandler =
                [this, alive] {
                    if (alive.lock()) _dravonConnectionLost();
                },
            .onMessageCallback = [this, alive](std::string msgType, Json payload,
                                               bool isResponse) -> boost::asio::awaitable<void> {
                // An asio awaitable starts when it is awaited, not when the callback is called, so
                // this test sees the root's state at the moment the handling really begins.
                if (!alive.lock()) co_return;
                auto handling = _onDravonMessage(std::move(msgType), std::move(payload), isResponse);
                co_await std::move(handling);
            },
            .loggerName = std::string(sim::SimPowerConsumer::POWER_CONSUMER_LOGGER)});
    // 4. Queue.
    _outgoingMsgQueue.clear();
    outgoingAvailable_ = std::make_unique<framework::AsyncEvent>(_reactor);
    // 5. Worker.
    _workerTask = framework::Task::create(_reactor, _workerCoroutine(), "Ostrivel-HubLinkWorker");
    // The worker loops for ever, so its task finishes only when an exception leaves the coroutine,
    // a cancellation included.
    _workerTask->addDoneCallback([](framework::Task& task) { framework::handleTaskResultEndlessRunning(task); });
}

void Ostrivel::queueOutgoing(std::string typeName, Json fields) {
    // The size is tested before the append, which keeps the bound exact: with 1000 records
    // waiting, one goes, 999 remain, and the new one makes 1000 again.
    if (_outgoingMsgQueue.size() >= MAX_OUTGOING_MESSAGES) {
        _outgoingMsgQueue.pop_front();
        if (!outgoingOverflowWarned_) {
            // Set before logging and kept set while records go on overflowing, so a long outage
            // gives one line instead of one per record.
            outgoingOverflowWarned_ = true;
            framework::getLogger("System")->warning(
                "Control hub unreachable: more than %s records for it waiting, dropping the oldest",
                static_cast<long long>(MAX_OUTGOING_MESSAGES));
        }
    }
    _outgoingMsgQueue.emplace_back(std::move(typeName), std::move(fields));
    // Wakes a worker pass that found the queue empty and is suspended on this event.
    outgoingAvailable_->set();
}

void Ostrivel::_forwardPowerLimitMsg(const domain::PowerLimitMsg& msg) {
    std::string type(framework::recordTypeName<domain::PowerLimitMsg>());
    // The map takes a copy of the type name here, before the next line moves it away. The record
    // is remembered whether or not the link is up, for _sendBootNotification to use after a
    // connect.
    lastLimits_.insert_or_assign(type, framework::toFieldMap(msg));
    queueOutgoing(std::move(type), framework::toFieldMap(msg));
}

void Ostrivel::_forwardRemoteGridCurrent(const domain::RemoteGridCurrent& msg) {
    // The hub places the reading in time against the plugs' reports: it may wait in the queue.
    domain::RemoteGridCurrent timed = msg;
    // The time is taken on arrival, not on sending: a reading that comes in at second 100 and
    // leaves at second 160 still says 100. A time the sender already set is kept.
    if (!timed.measuredAt) timed.measuredAt = _reactor.wallSeconds();
    queueOutgoing(std::string(framework::recordTypeName<domain::RemoteGridCurrent>()), framework::toFieldMap(timed));
}

void Ostrivel::_forwardRippleControlMsg(const domain::RippleControlMsg& msg) {
    std::string type(framework::recordTypeName<domain::RippleControlMsg>());
    lastLimits_.insert_or_assign(type, framework::toFieldMap(msg));
    queueOutgoing(std::move(type), framework::toFieldMap(msg));
}

boost::asio::awaitable<void> Ostrivel::_workerPass() {
    // With the link down the pass ends without touching the queue, and the worker looks again
    // after its pause.
    if (!_wsClient->isConnected()) co_return;
    while (_outgoingMsgQueue.empty()) {
        // Without the clear, an event still set from an earlier record would end the wait at once
        // and the loop would spin on an empty queue. Nothing suspends between the empty test and
        // the wait, so on the single loop thread no record can slip in unnoticed.
        outgoingAvailable_->clear();
        auto wait = outgoingAvailable_->wait();
        co_await std::move(wait);
    }
    // The link may have dropped while we waited: the record then stays first in line.
    if (!_wsClient->isConnected()) co_return;
    OutgoingMessage record = std::move(_outgoingMsgQueue.front());
    _outgoingMsgQueue.pop_front();
    if (_outgoingMsgQueue.empty()) outgoingAvailable_->clear();
    // The text for the log is made now because the next statement moves the fields out of the
    // record.
    const std::string text = framework::reprText(record.second);
    auto send = _wsClient->sendMessage(std::move(record.first), std::move(record.second));
    co_await std::move(send);
    // The link carried a record again: a later outage warns anew.
    outgoingOverflowWarned_ = false;
    logger->debug("Sent %s to Control Hub", text);
}

// One pass carries at most one record and is followed by a pause, so a backlog of 1000 records
// needs at least 1000 x 0.1 s = 100 s to drain.
boost::asio::awaitable<void> Ostrivel::_workerCoroutine() {
    for (;;) {
        try {
            auto pass = _workerPass();
            co_await std::move(pass);
        } catch (const std::exception& e) {
            // A cancellation has to leave the loop. Swallowed here like other errors, it would be
            // logged and the worker would carry on.
            if (isCancellation(e)) throw;
            framework::getLogger("System")->error("Control hub link: a send pass failed: %s", e.what());
        }
        // The pause stands outside the try block, so it also follows a failed pass and keeps a
        // lasting error from becoming a busy loop. It could not sit in the handler, where co_await
        // is not allowed.
        auto pause = _reactor.sleep(WORK_TASK_INTERVAL);
        co_await std::move(pause);
    }
}

// The result tells whether this call brought the link up. It is false for a failed start, but also
// when the link was already there, so false does not mean that the hub is unreachable.
boost::asio::awaitable<bool> Ostrivel::_sendBootNotification() {
    if (_wsClient->isConnected()) {
        chargeLogger->info("Websocket client is already connected. Skip sending BootNotification");
        co_return false;
    }
    tarn::CapabilityData capabilities;
    for (const auto& [serviceId, consumer] : _consumers) {
        // Each consumer is put into BOOT before its service data is read for the notification.
        consumer->setServiceStatus(tarn::SetServiceState{.serviceId = serviceId, .status = tarn::ServiceState::BOOT});
        capabilities.insert_or_assign(serviceId, framework::toFieldMap(consumer->serviceData()));
    }
    const tarn::BootNotification boot{
        .clientId = _clientId, .role = tarn::ClientRole::CONSUMER, .capabilityData = std::move(capabilities)};
    auto connect = _wsClient->startConnection(boot);
    const bool connected = co_await std::move(connect);
    if (connected) {
        // Consumers hear of the link only after a successful start; after a failed one they keep
        // the BOOT status set above.
        for (const auto& [serviceId, consumer] : _consumers) consumer->linkUp();
        // One still waiting is the last of its kind already.
        for (const auto& [type, fields] : lastLimits_)
            if (std::none_of(_outgoingMsgQueue.begin(), _outgoingMsgQueue.end(),
                             [&](const OutgoingMessage& waiting) { return waiting.first == type; }))
                queueOutgoing(type, fields);
    }
    co_return connected;
}

// Drops the bool of _sendBootNotification, giving the reconnect task a body without a result.
boost::asio::awaitable<void> Ostrivel::bootNotificationBody() {
    auto boot = _sendBootNotification();
    co_await std::move(boot);
}

boost::asio::awaitable<void> Ostrivel::_onDravonMessage(std::string msgType, Json payload, bool isResponse) {
    if (msgType == framework::recordTypeName<tarn::PowerProfileResponse>() ||
        msgType == framework::recordTypeName<tarn::SetServiceState>()) {
        // A message without a text serviceId, or for a service that has no consumer here, is
        // dropped without a log line.
        const auto id = payload.find("serviceId");
        if (id == payload.end() || !id->is_string()) co_return;
        // The id iterator points into payload, so the lookup has to be finished before payload is
        // moved to the consumer.
        const auto consumer = _consumers.find(id->get<std::string>());
        if (consumer == _consumers.end()) co_return;
        auto handling = consumer->second->onMessage(std::move(msgType), std::move(payload), isResponse);
        co_await std::move(handling);
        co_return;
    }
    if (msgType == framework::recordTypeName<tarn::StatusNotification>()) {
        // The notification is an envelope: msgType names the inner record and msgData holds its
        // fields. The three known kinds are rebuilt as typed messages and sent on this process's
        // own router, so local subscribers receive them like local messages.
        const auto notification = tarn::buildRecord<tarn::StatusNotification>(payload);
        if (notification.msgType == framework::recordTypeName<domain::PowerModuleErrorMsg>()) {
            _router->send(framework::fromFieldMap<domain::PowerModuleErrorMsg>(notification.msgData));
        } else if (notification.msgType == framework::recordTypeName<framework::LogEntryMsg>()) {
            _router->send(framework::fromFieldMap<framework::LogEntryMsg>(notification.msgData));
        } else if (notification.msgType == framework::recordTypeName<domain::DoorSwitchMsg>()) {
            _router->send(framework::fromFieldMap<domain::DoorSwitchMsg>(notification.msgData));
        } else {
            logger->warning("AuxiliaryDravonClient: Received " + notification.msgType + ": " +
                            framework::reprText(notification.msgData) + " which should not happen");
        }
        co_return;
    }
    logger->warning("Received " + msgType + ": " + framework::reprText(payload) + " which should not happen");
}

void Ostrivel::_dravonConnectionLost() {
    chargeLogger->warning("Websocket connection to ControlHub lost.");
    for (const auto& [serviceId, consumer] : _consumers)
        consumer->setServiceStatus(tarn::SetServiceState{.serviceId = serviceId, .status = tarn::ServiceState::FAULT});
    // One retry at a time: a further loss while the task is still running starts no second one,
    // which would call startConnection alongside the first. A finished task stays in the field,
    // hence the done() test, so the next loss can start a new one.
    if (!_reconnectTask || _reconnectTask->done()) {
        _reconnectTask = framework::Task::create(_reactor, bootNotificationBody(), "Sorvald-BootNotificationRetry");
        _reconnectTask->addDoneCallback([](framework::Task& task) { framework::handleTaskResultShouldStop(task); });
    }
}

}  // namespace processes
