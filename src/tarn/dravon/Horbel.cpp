// Capability manager core: construction, dispatch of received requests, event log and the
// simple queries.

#include "tarn/dravon/Horbel.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/Logger.hpp"
#include "net/DravonWebsocketServerInterface.hpp"
#include "tarn/data/ProtocolRecord.hpp"
#include "tarn/dravon/ControlHubLogger.hpp"
#include "tarn/dravon/DistributedResourcesProtocol.hpp"
#include "tarn/dravon/ServiceIds.hpp"
#include "tarn/dravon/SystemLayout.hpp"

#include <fmt/format.h>

namespace tarn {

namespace {

// Runs a member coroutine only while the Horbel that registered it exists.
boost::asio::awaitable<std::optional<net::DravonMessage>> receiveGuarded(std::weak_ptr<bool> alive,
                                                                         Horbel* self,
                                                                         nlohmann::ordered_json msg,
                                                                         std::string msgType,
                                                                         std::string clientId) {
    // An awaitable starts only when it is awaited, so the Horbel may be gone between the server's
    // call and this line. self must not be touched before the check. The arguments are taken by
    // value because they have to live in the coroutine frame.
    if (alive.expired()) co_return std::nullopt;
    auto op = self->_receiveDRPRequest(std::move(msg), std::move(msgType), std::move(clientId));
    co_return co_await std::move(op);
}

boost::asio::awaitable<void> connectionLostGuarded(std::weak_ptr<bool> alive, Horbel* self,
                                                   std::string clientId) {
    if (alive.expired()) co_return;
    auto op = self->clientConnectionLost(std::move(clientId));
    co_await std::move(op);
}

boost::asio::awaitable<void> connectedGuarded(std::weak_ptr<bool> alive, Horbel* self,
                                              std::string clientId) {
    if (alive.expired()) co_return;
    auto op = self->clientConnected(std::move(clientId));
    co_await std::move(op);
}

}  // namespace

Horbel::Horbel(framework::Loop& loop, net::DravonWebsocketServerInterface& wsServer,
               init::Belcove& initInfo, const framework::ConfigBase& config)
    : loop_(loop),
      eventLogger_(framework::getLogger(CONTROL_HUB_LOGGER_NAME)->child("Horbel")),
      config_(config),
      bootUpWatchdog_(loop, _BOOT_UP_TIMEOUT_SEC, [this] { _bootUpTimeout(); }),
      wsServer_(wsServer),
      alive_(std::make_shared<bool>(true)) {
    bootUpWatchdog_.stop();
    const Json layout = config_.getValue("ControlHub/SystemLayout");
    // The is_string test has to come first, since get_ref throws on a value of another type. A
    // layout that is not a string therefore counts as not all-in-one.
    isAllInOne_ =
        layout.is_string() && layout.get_ref<const std::string&>() == SystemLayout::ALL_IN_ONE;
    interconnection_ = _createInterconnection(initInfo);

    // Registered once everything is built: a construction that fails leaves nothing behind.
    std::vector<std::string> protocol(DISTRIBUTED_RESOURCES_PROTOCOL.begin(),
                                      DISTRIBUTED_RESOURCES_PROTOCOL.end());
    // The callbacks hold only a weak_ptr: a shared copy would keep the token alive after the
    // Horbel is destroyed, and the guards would then use a dangling self.
    const std::weak_ptr<bool> alive = alive_;
    wsServer_.addProtocolCallback(
        [this, alive](Json msg, std::string msgType, std::string clientId) {
            return receiveGuarded(alive, this, std::move(msg), std::move(msgType),
                                  std::move(clientId));
        },
        std::move(protocol));
    wsServer_.addConnectionLostCallback([this, alive](std::string clientId) {
        return connectionLostGuarded(alive, this, std::move(clientId));
    });
    wsServer_.addClientConnectedCallback([this, alive](std::string clientId) {
        return connectedGuarded(alive, this, std::move(clientId));
    });
}

// Destroying alive_ is what turns the registered callbacks into no-ops; they are not unregistered
// here.
Horbel::~Horbel() = default;

// Writes "[level];topic;message". The level is tested first, so a suppressed event costs no
// formatting. The topic is right-aligned to 20 characters: "0042-PS0" has 8 and gets 12 leading
// spaces, while a longer one is not cut. An empty topic is logged as "Horbel".
void Horbel::_logEvent(std::string_view msg, std::string_view topic,
                       framework::LogLevel level) const {
    if (!eventLogger_->isEnabledFor(level)) return;
    eventLogger_->log(level, fmt::format("[{}];{:>20};{}", framework::logLevelName(level),
                                         topic.empty() ? std::string_view("Horbel") : topic, msg));
}

// Picks the handler by type name and waits until it has finished. Each path returns nullopt, so
// the outcome of a request is never handed back as a reply from here. A payload that does not fit
// its record makes buildRecord throw RecordError before the handler runs. A type without a branch,
// such as SetServiceState, which is registered with the others, is dropped without a log line.
boost::asio::awaitable<std::optional<net::DravonMessage>> Horbel::_receiveDRPRequest(
    Json msg, std::string msgType, std::string clientId) {
    if (msgType == framework::recordTypeName<BootNotification>()) {
        BootNotification request = buildRecord<BootNotification>(msg);
        // A client announces itself only.
        if (request.clientId != clientId) {
            _logEvent("Boot notification of client " + request.clientId + " received from client " +
                          clientId + ". Ignored.",
                      clientId, framework::LogLevel::Warning);
            co_return std::nullopt;
        }
        auto op = _handleBootNotification(std::move(request));
        co_await std::move(op);
    } else if (msgType == framework::recordTypeName<StatusNotification>()) {
        StatusNotification request = buildRecord<StatusNotification>(msg);
        // The status names a service, not a client, so the sender is checked by whether that
        // service id belongs to it.
        if (!serviceBelongsToClient(request.issuerId, clientId)) {
            _logEvent("Status notification of service " + request.issuerId +
                          " received from client " + clientId + ". Ignored.",
                      clientId, framework::LogLevel::Warning);
            co_return std::nullopt;
        }
        auto op = _handleStatusNotification(std::move(request));
        co_await std::move(op);
    } else if (msgType == framework::recordTypeName<UpdateServiceCapability>()) {
        // Ownership is not decided here: the sender's id goes along to the handler, which the
        // other two handlers do not receive.
        auto op =
            _handleUpdateServiceCapability(buildRecord<UpdateServiceCapability>(msg), clientId);
        co_await std::move(op);
    }
    co_return std::nullopt;
}

// The event is kept as a raw pointer here, so it must outlive its use by this object. A later call
// replaces the pointer kept here.
void Horbel::addRoutingUpdatedEvent(framework::AsyncEvent* event) {
    interconnection_->addReevaluationEvent(event);
    capabilitiesChangedEvent_ = event;
}

// The order of the lookups decides when an id is in more than one map: consumer before switch
// output before power unit. recordStatus and allServiceIds depend on the same order.
Horbel::RecordKind Horbel::recordKind(const std::string& serviceId) const {
    if (allConsumers_.contains(serviceId)) return RecordKind::Consumer;
    if (allSwitchOutputs_.contains(serviceId)) return RecordKind::SwitchOutput;
    if (allPowerUnits_.contains(serviceId)) return RecordKind::PowerUnit;
    return RecordKind::None;
}

// Returns a pointer into the stored record, so writing through it changes the service's state. It
// is valid only while that record stays in its map. The at() calls find their entry because
// recordKind has just seen the id there; an unknown id gives nullptr.
ServiceState* Horbel::recordStatus(const std::string& serviceId) {
    switch (recordKind(serviceId)) {
        case RecordKind::Consumer:
            return &allConsumers_.at(serviceId).serviceStatus;
        case RecordKind::SwitchOutput:
            return &allSwitchOutputs_.at(serviceId).serviceStatus;
        case RecordKind::PowerUnit:
            return &allPowerUnits_.at(serviceId).serviceStatus;
        case RecordKind::None:
            break;
    }
    return nullptr;
}

std::optional<ServiceState> Horbel::recordState(const std::string& serviceId) const {
    // The const_cast only reuses the lookup of recordStatus: nothing is written through the
    // pointer, and the caller gets a copy of the state.
    auto* status = const_cast<Horbel*>(this)->recordStatus(serviceId);
    if (!status) return std::nullopt;
    return *status;
}

// Lists consumers, then switch outputs, then power units, each id once. An id that is both a
// consumer and a switch output appears only among the consumers, matching what recordKind answers
// for it.
std::vector<std::string> Horbel::allServiceIds() const {
    std::vector<std::string> ids;
    for (const auto& [id, record] : allConsumers_) ids.push_back(id);
    for (const auto& [id, record] : allSwitchOutputs_)
        if (!allConsumers_.contains(id)) ids.push_back(id);
    for (const auto& [id, record] : allPowerUnits_)
        if (!allConsumers_.contains(id) && !allSwitchOutputs_.contains(id)) ids.push_back(id);
    return ids;
}

// The id must be that of a stored consumer; unlike getPowerUnitData, there is no result for an
// unknown one.
PowerType Horbel::getConsumerType(const std::string& consumerId) const {
    return allConsumers_.at(consumerId).consumerType;
}

// The pointer refers to the stored record, not a copy, so it should not be kept across changes to
// the power units. Null means the id is unknown.
const PowerUnitData* Horbel::getPowerUnitData(const std::string& powerUnitId) const {
    auto it = allPowerUnits_.find(powerUnitId);
    return it == allPowerUnits_.end() ? nullptr : &it->second;
}

std::optional<std::string> Horbel::getHostOfService(const std::string& serviceId) const {
    auto it = serviceAddress_.find(serviceId);
    if (it == serviceAddress_.end()) return std::nullopt;
    return it->second;
}

// Reservations are not kept in the service records; this query and the two below ask the
// interconnection.
std::optional<std::string> Horbel::getServiceReservee(const std::string& serviceId) const {
    return interconnection_->getReservationHolder(serviceId);
}

bool Horbel::isPrimaryUnit(const std::string& consumerId, const std::string& powerUnitId) const {
    return interconnection_->isPrimaryUnit(consumerId, powerUnitId);
}

bool Horbel::isServiceAvailable(const std::string& serviceId, const std::string& consumer) const {
    return interconnection_->isServiceAvailable(serviceId, consumer);
}

// An unknown service counts as not ready, just like one in BOOT, UNAVAILABLE, FAULT or RECONNECT.
// Reservations play no part here.
bool Horbel::isServiceReady(const std::string& serviceId) const {
    const auto state = recordState(serviceId);
    return state && *state == ServiceState::READY;
}

}  // namespace tarn
