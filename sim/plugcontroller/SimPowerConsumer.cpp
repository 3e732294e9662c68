/*
 * Drives one charge from request to end as a state machine on the loop. startCharging queues a
 * CREATE; the hub's answer arrives through onMessage at onResponse, which stores the profile id
 * and the grant and opens the power-flow link. supervise polls that link and moves Precharging on
 * to Charging. Refusals, faults and stopCharging meet in end, which returns to Idle. Records for
 * the hub pass through one queue emptied by sendWorker, while the stack gets its values directly
 * through streamRequest. Posted callbacks that use the consumer hold a weak reference to alive_
 * and do nothing once it is gone.
 */
#include "sim/plugcontroller/SimPowerConsumer.hpp"

#include "domain/power/PowerModuleErrorMsg.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Record.hpp"
#include "net/DravonWebsocketClientInterface.hpp"
#include "tarn/data/PowerProfileRequest.hpp"
#include "tarn/data/ProtocolRecord.hpp"
#include "tarn/dravon/StatusNotification.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

namespace sim {

namespace {

std::shared_ptr<framework::Logger> logger() {
    return framework::getLogger(SimPowerConsumer::POWER_CONSUMER_LOGGER);
}

}  // namespace

// Leaves loop_, the queue, both events and the sender null, which is why methods usable without a
// loop test those pointers first.
SimPowerConsumer::SimPowerConsumer(net::DravonWebsocketClientInterface& wsClient,
                                   std::string serviceId, tarn::PowerType consumerType)
    : wsClient_(wsClient), serviceId_(std::move(serviceId)) {
    options_.consumerType = consumerType;
}

SimPowerConsumer::SimPowerConsumer(framework::Loop& loop,
                                   net::DravonWebsocketClientInterface& wsClient,
                                   std::string serviceId, SimPowerConsumerOptions options)
    : loop_(&loop), wsClient_(wsClient), serviceId_(std::move(serviceId)), options_(std::move(options)) {
    battery_.setBattery(options_.batteryVoltage, options_.batteryResistance);
    outgoing_ = std::make_unique<framework::AsyncQueue<nlohmann::ordered_json>>(loop);
    linkUp_ = std::make_unique<framework::AsyncEvent>(loop);
    ready_ = std::make_unique<framework::AsyncEvent>(loop);
    // Created last, because sendWorker uses the queue and both events.
    sender_ = framework::Task::create(loop, sendWorker(), "PowerConsumer-" + serviceId_ + "-Sender");
}

SimPowerConsumer::~SimPowerConsumer() {
    *alive_ = false;
    supervisor_.cancel();
    if (sender_) sender_->cancel();
    if (link_) link_->haltTransmission();
}

tarn::PowerConsumerData SimPowerConsumer::serviceData() const {
    return tarn::PowerConsumerData{
        .serviceId = serviceId_, .serviceStatus = status_, .consumerType = options_.consumerType};
}

void SimPowerConsumer::setServiceStatus(const tarn::SetServiceState& state) {
    if (state.serviceId != serviceId_) return;
    // The first state is logged even if it equals the initial BOOT; later repeats are recorded in
    // statusChanges_ without a log line.
    if (state.status != status_ || statusChanges_.empty())
        logger()->info("%s: service state %s", serviceId_, state.status);
    status_ = state.status;
    statusChanges_.push_back(state.status);
    // Wakes a CREATE held in sendWorker. Leaving READY does not clear the event: the worker goes
    // by status_ and clears the event itself before it waits.
    if (ready_ && status_ == tarn::ServiceState::READY) ready_->set();
    // The hub back within the bound (the charge goes on while it lasts): its grant is live again.
    if (status_ == tarn::ServiceState::READY && hubLostAt_ && phase_ != Phase::Idle) {
        logger()->info("%s: hub link back after %.1f s: the current returns", serviceId_,
                       loop_->monotonic() - *hubLostAt_);
        // Reset before streaming, since streamedCurrent scales the current down for as long as
        // hubLostAt_ is set.
        hubLostAt_.reset();
        streamRequest();
    }
    // A repeated FAULT keeps the time of the first loss, so neither the ramp nor the bound starts
    // over.
    if (status_ == tarn::ServiceState::FAULT && link_ && !hubLostAt_) {
        logger()->warning("%s: hub link lost while charging: ramping the current to zero", serviceId_);
        hubLostAt_ = loop_->monotonic();
        streamRequest();
    }
}

boost::asio::awaitable<void> SimPowerConsumer::onMessage(std::string msgType,
                                                         nlohmann::ordered_json payload,
                                                         bool /*isResponse*/) {
    try {
        if (msgType == framework::recordTypeName<tarn::SetServiceState>()) {
            setServiceStatus(tarn::buildRecord<tarn::SetServiceState>(payload));
        } else if (msgType == framework::recordTypeName<tarn::PowerProfileResponse>()) {
            auto response = tarn::buildRecord<tarn::PowerProfileResponse>(payload);
            // Kept before onResponse filters it, so lastResponse also shows refusals and answers
            // that belong to another profile.
            lastResponse_ = response;
            onResponse(response);
        } else if (msgType == framework::recordTypeName<tarn::StatusNotification>()) {
            const auto notification = tarn::buildRecord<tarn::StatusNotification>(payload);
            if (notification.msgType == framework::recordTypeName<domain::PowerModuleErrorMsg>())
                onModuleError(framework::fromFieldMap<domain::PowerModuleErrorMsg>(notification.msgData));
        }
    } catch (const std::exception& e) {
        logger()->error("%s: dropped %s that does not build: %s", serviceId_, msgType, e.what());
    }
    co_return;
}

void SimPowerConsumer::onModuleError(const domain::PowerModuleErrorMsg& error) {
    if (phase_ == Phase::Idle) return;
    end("module error: " + error.errorInfo);
}

void SimPowerConsumer::startCharging(double voltage, double current) {
    if (!loop_) throw std::logic_error("consumer " + serviceId_ + " cannot charge without a loop");
    if (phase_ != Phase::Idle)
        throw std::logic_error("consumer " + serviceId_ + " is charging already");
    voltage_ = voltage;
    current_ = current;
    // An empty id marks the profile as not granted yet: onResponse takes the next answer for the
    // grant, and requestChanged holds its UPDATE back. powerLimit_ is not reset here, so a limit
    // carries over into the next charge.
    profileId_.clear();
    endCause_.clear();
    silent_ = false;
    updateDue_ = false;
    grantedCurrent_.reset();
    hubLostAt_.reset();
    phase_ = Phase::Requesting;
    sendRequest(Request::Create);
}

void SimPowerConsumer::setRequest(double voltage, double current) {
    const double before = allowedCurrent();
    // Compares the raw request, so a change hidden by the limit is still reported: at 400 V and a
    // 10000 W limit, going from 60 A to 80 A leaves 25 A allowed, yet an UPDATE goes out.
    const bool changed = voltage != voltage_ || current != current_;
    voltage_ = voltage;
    current_ = current;
    streamRequest();
    if (changed || before != allowedCurrent()) requestChanged();
}

void SimPowerConsumer::setPowerLimit(std::optional<double> watts) {
    // The negated comparison catches NaN as well as negative values, and both mean no limit. Zero
    // remains a limit and allows no current at a positive voltage.
    if (watts && !(*watts >= 0.0)) watts = std::nullopt;
    if (watts == powerLimit_) return;
    logger()->info("%s: power limit %s", serviceId_, watts ? std::to_string(*watts) + " W" : std::string("lifted"));
    const double before = allowedCurrent();
    powerLimit_ = watts;
    // A limit that does not bite causes no traffic: for 100 A at 400 V, 50000 W would allow 125 A
    // and changes nothing, while 20000 W brings the current down to 50 A.
    if (before == allowedCurrent()) return;
    streamRequest();
    requestChanged();
}

void SimPowerConsumer::requestChanged() {
    if (phase_ == Phase::Idle) return;
    // The profile asked for carries the request as it was; the hub hears of the change once the
    // profile is there to update.
    if (profileId_.empty()) {
        updateDue_ = true;
        return;
    }
    sendRequest(Request::Update);
}

double SimPowerConsumer::allowedCurrent() const {
    // Without a positive voltage the limit cannot be turned into a current, so the request stands
    // as it is and no division by zero occurs.
    if (!powerLimit_ || voltage_ <= 0.0) return current_;
    return std::min(current_, *powerLimit_ / voltage_);
}

double SimPowerConsumer::streamedCurrent() const {
    double current = allowedCurrent();
    // A negative grant counts as zero, so the streamed current is not turned negative by the hub's
    // answer.
    if (grantedCurrent_) current = std::min(current, std::max(*grantedCurrent_, 0.0));
    if (hubLostAt_) {
        const double ramp = options_.linkLossRampTime;
        // With 100 A allowed, 80 A granted and 0.25 s gone of a 1 s ramp, left is 0.75 and 60 A
        // are streamed. A ramp time of zero cuts the current at once.
        const double left = ramp > 0.0 ? 1.0 - (loop_->monotonic() - *hubLostAt_) / ramp : 0.0;
        current *= std::clamp(left, 0.0, 1.0);
    }
    return current;
}

void SimPowerConsumer::streamRequest() {
    // The last argument is the open-load flag, true in every phase but Charging.
    if (link_ && !silent_) link_->setRequestData(voltage_, streamedCurrent(), phase_ != Phase::Charging);
}

void SimPowerConsumer::stopCharging(std::string cause) {
    if (phase_ == Phase::Idle) return;
    // Tells end to leave the end handler uncalled. The flag need only last for this call, because
    // end reads it before returning.
    stopping_ = true;
    end(std::move(cause));
    stopping_ = false;
}

void SimPowerConsumer::linkUp() {
    if (linkUp_) linkUp_->set();
}

void SimPowerConsumer::setSilent(bool silent) {
    silent_ = silent;
    if (silent && link_) link_->haltTransmission();
}

std::pair<double, double> SimPowerConsumer::reportedOutput() const {
    return link_ ? link_->getPowerOutput() : std::pair<double, double>{0.0, 0.0};
}

net::PowerStackState SimPowerConsumer::reportedStatus() const {
    return link_ ? link_->getStatus() : net::PowerStackState::SHUTDOWN;
}

void SimPowerConsumer::onResponse(const tarn::PowerProfileResponse& response) {
    if (phase_ == Phase::Idle) return;
    if (phase_ == Phase::Requesting && profileId_.empty()) {
        // An OK without a profile id counts as a refusal too, since later answers are matched by
        // that id.
        if (!(response.state == tarn::PowerProfileResponseCode::OK) || response.profileId.empty()) {
            end("request refused: " + tarn::printedForm(response));
            return;
        }
        profileId_ = response.profileId;
        // Sent after profileId_ is stored, because sendRequest copies the id into the record.
        if (updateDue_) {
            updateDue_ = false;
            sendRequest(Request::Update);
        }
    }
    // Drops answers for other profiles, such as a late one for a charge that has ended.
    if (response.profileId != profileId_) return;
    if (!(response.state == tarn::PowerProfileResponseCode::OK)) {
        end("profile ended by the hub: " + std::string(response.state.text()));
        return;
    }
    grantedCurrent_ = response.assignedCurrentRange.second;
    streamRequest();
    // The link is started once per charge; later answers change just the grant. Until an answer
    // names an address, the phase stays Requesting.
    if (!link_ && response.powerFlowServerAddress && !response.powerFlowServerAddress->empty())
        startLink(*response.powerFlowServerAddress);
}

void SimPowerConsumer::startLink(const std::string& address) {
    auto alive = std::weak_ptr<bool>(alive_);
    auto ports = options_.powerFlowPorts ? options_.powerFlowPorts : net::udpPorts(*loop_);
    link_ = std::make_unique<net::PowerFlowClient>(
        *loop_, serviceId_,
        [this, alive](const std::string& profileId) {
            if (!alive.lock() || profileId != profileId_ || phase_ == Phase::Idle) return;
            // Posted: the link calls this from inside its own timer.
            loop_->post([this, alive] {
                // The phase is tested again because the charge may have ended between the post and
                // this call.
                if (alive.lock() && phase_ != Phase::Idle) end("power-flow link lost");
            });
        },
        std::move(ports));
    // Set before the connection starts, so the link has the request, with open load, from its
    // first transmission.
    link_->setRequestData(voltage_, streamedCurrent(), true);
    link_->startConnection(profileId_, {address, options_.powerFlowPort}, options_.sendInterval,
                           options_.timeoutAfter);
    phase_ = Phase::Precharging;
    supervise();
}

void SimPowerConsumer::supervise() {
    if (phase_ == Phase::Idle || !link_) return;
    if (hubLostAt_) {
        // The tiny tolerance keeps a rounding error from putting the end off by another interval.
        // The bound is noticed at a poll, so the charge may end up to about one superviseInterval
        // after it.
        if (loop_->monotonic() - *hubLostAt_ >= options_.linkLossBound - 1e-9) {
            end("hub link lost");
            return;
        }
        // The ramp depends on the time, so the current is streamed anew on each pass: with 0.1 s
        // polls and a 1 s ramp it falls by about a tenth each time.
        streamRequest();
    }
    const auto status = link_->getStatus();
    if (status == net::PowerStackState::GRID_CODE_EXCEPTION && !options_.ignoreStackStatus) {
        end("grid code exception");
        return;
    }
    // SHUTDOWN does not end a charge that is still precharging; polling goes on until the stack
    // reports READY. The phase changes before streaming because the open-load flag is derived from
    // it.
    if (phase_ == Phase::Precharging && status == net::PowerStackState::READY) {
        phase_ = Phase::Charging;
        streamRequest();
    } else if (phase_ == Phase::Charging && status == net::PowerStackState::SHUTDOWN &&
               !options_.ignoreStackStatus) {
        end("power stack shut down");
        return;
    }
    auto alive = std::weak_ptr<bool>(alive_);
    // Each pass arms the next one, and the early returns above leave the chain stopped.
    supervisor_ = loop_->callLater(options_.superviseInterval, [this, alive] {
        if (alive.lock()) supervise();
    });
}

void SimPowerConsumer::end(std::string cause) {
    if (phase_ == Phase::Idle) return;
    logger()->info("%s: charging ends: %s", serviceId_, cause);
    endCause_ = std::move(cause);
    supervisor_.cancel();
    if (link_) {
        link_->haltTransmission();
        // Destroyed later: this may run inside one of the link's own callbacks.
        loop_->post([link = std::shared_ptr<net::PowerFlowClient>(std::move(link_))] {});
    }
    // While Requesting, a TERMINATE is queued even without an id, as the CREATE may already have
    // gone out. This must come before the phase turns Idle, since the test reads it.
    if (!profileId_.empty() || phase_ == Phase::Requesting) sendRequest(Request::Terminate);
    phase_ = Phase::Idle;
    if (endHandler_ && !stopping_) {
        auto alive = std::weak_ptr<bool>(alive_);
        // Posted so that the handler runs after end has finished and finds the consumer Idle,
        // ready for a new startCharging.
        loop_->post([this, alive, cause = endCause_] {
            // A charge started meanwhile is not the one that ended.
            if (alive.lock() && phase_ == Phase::Idle && endHandler_) endHandler_(cause);
        });
    }
}

void SimPowerConsumer::sendRequest(Request kind) {
    const bool terminate = kind == Request::Terminate;
    const tarn::PowerProfileAction action = kind == Request::Create   ? tarn::PowerProfileAction::CREATE
                                            : kind == Request::Update ? tarn::PowerProfileAction::UPDATE
                                                                      : tarn::PowerProfileAction::TERMINATE;
    // The figures are fixed here, when the record is queued, not when it is sent. For 400 V and 50
    // A with a headroom of 1.1 the power range reaches 22000 W; a TERMINATE carries zero ranges
    // and no voltage range.
    tarn::PowerProfileRequest request{
        .consumerId = serviceId_,
        .action = action,
        .requestCurrentRange = terminate ? domain::Range{0.0, 0.0} : domain::Range{0.0, allowedCurrent()},
        .requestPowerRange = terminate ? domain::Range{0.0, 0.0}
                                       : domain::Range{0.0, voltage_ * allowedCurrent() * options_.powerHeadroom},
        .profileId = profileId_.empty() ? std::nullopt : std::optional<std::string>(profileId_),
        .requestVoltageRange = terminate ? std::nullopt : std::optional<domain::Range>({0.0, voltage_})};
    outgoing_->put(framework::toFieldMap(request));
}

boost::asio::awaitable<void> SimPowerConsumer::sendWorker() {
    for (;;) {
        auto next = outgoing_->get();
        nlohmann::ordered_json fields = co_await std::move(next);
        try {
            const std::string type(framework::recordTypeName<tarn::PowerProfileRequest>());
            const bool create = tarn::EnumText<tarn::PowerProfileAction>(fields.value(
                                    "action", std::string())) == tarn::PowerProfileAction::CREATE;
            // Repeats the same record until it is written or dropped, so those queued behind it, a
            // TERMINATE included, wait their turn.
            for (;;) {
                // A profile is asked for once the hub has this consumer READY: before (the power
                // stack not booted at the hub yet) the hub has no unit to route, drops the
                // profile and never answers. A charge that ended meanwhile asks for nothing.
                while (create && status_ != tarn::ServiceState::READY) {
                    ready_->clear();
                    auto ready = ready_->wait();
                    co_await std::move(ready);
                }
                while (!wsClient_.isConnected()) {
                    linkUp_->clear();
                    auto up = linkUp_->wait();
                    co_await std::move(up);
                }
                // Both waits can last long, so the state is checked again: a charge no longer
                // Requesting drops its CREATE, and a lost READY goes back to waiting.
                if (create &&
                    (phase_ != Phase::Requesting || status_ != tarn::ServiceState::READY)) {
                    if (phase_ != Phase::Requesting) break;
                    continue;
                }
                auto send = wsClient_.sendMessage(type, fields);
                if (co_await std::move(send)) break;
                // Not written (the link dropped as it went out): sent again on the next link, so
                // the hub neither misses the profile nor keeps one that ended.
                logger()->warning("%s: %s %s not sent: again on the next hub link", serviceId_,
                                  type, fields.value("action", std::string()));
                // Without the pause a client that reads connected but does not write would be
                // retried in a tight loop. When it reads disconnected, the wait on linkUp_ above
                // does the holding.
                if (wsClient_.isConnected()) {
                    auto pause = loop_->sleep(RESEND_PAUSE);
                    co_await std::move(pause);
                }
            }
        } catch (...) {
            // Cancellation has to leave the coroutine, or the destructor's cancel would not end
            // the worker. Other exceptions cost the current record and the worker takes the next.
            if (framework::isCancellation(std::current_exception())) throw;
            logger()->error("%s: request not sent: %s", serviceId_,
                            framework::exceptionText(std::current_exception()));
        }
    }
}

}  // namespace sim
