#pragma once
// The power consumer of one plug on the charge box's control-hub link: its service record for
// the boot notification, the state the hub set for it, and the charging road of a simulated EV
// on the plug's DC line (a battery: open-circuit voltage behind an internal resistance).
//
//   sim::SimPowerConsumer consumer(loop, hubClient, "1234-Plug0", {.powerFlowPorts = ports});
//   // route the hub's messages for "1234-Plug0" to consumer.onMessage(...)
//   consumer.startCharging(420.0, 100.0);  // CREATE; the link starts with the profile's address
//   consumer.setRequest(420.0, 60.0);      // the stream carries it at once; UPDATE to the hub
//   consumer.stopCharging();               // TERMINATE
//
// Charging: the PowerProfileResponse that names the profile's power-flow server starts a
// PowerFlowClient streaming the request with open load; once the stack reports READY the
// consumer loads (open load off). It ends the profile itself (TERMINATE, link halted, endCause
// set) on SHUTDOWN while charging, on GRID_CODE_EXCEPTION, when the power-flow link is lost, on
// a module error (onModuleError, or a StatusNotification of a PowerModuleErrorMsg from the hub)
// and on a refused request. The current streamed to the stack stays within what the hub granted
// (`assignedCurrentRange`); when the hub link is lost (the service state FAULT) while it
// delivers, the consumer ramps that current to zero over `linkLossRampTime` and ends the charge
// `linkLossBound` after the loss: without the hub no grant is live; the hub back (READY) within
// the bound, the current returns and the charge goes on. Records for the hub leave in order, one
// after the other; while the hub link is down they wait for it (linkUp), as the client would
// drop them and the consumer would wait for an answer that never comes; one the link did not
// write (it dropped as the record went out) goes again on the next link.
//
// Built without a loop it only keeps its state and responses; startCharging then throws
// std::logic_error. The control process builds its consumers with the loop, on the board too.

#include "net/PowerFlowLink.hpp"
#include "sim/powermodules/SimDcLine.hpp"
#include "tarn/data/PowerProfileResponse.hpp"
#include "tarn/dravon/PowerConsumerData.hpp"
#include "tarn/dravon/SetServiceState.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/AsyncQueue.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace net {
class DravonWebsocketClientInterface;
}
namespace domain {
struct PowerModuleErrorMsg;
}

namespace sim {

struct SimPowerConsumerOptions {
    tarn::PowerType consumerType = tarn::PowerType::DC;
    // Datagram ports of the power-flow link; null: UDP on the loop.
    net::DatagramPortFactory powerFlowPorts = nullptr;
    std::uint16_t powerFlowPort = net::PowerFlowServer::SERVER_PORT;
    double sendInterval = 0.05;  // s
    double timeoutAfter = 0.5;   // s
    double superviseInterval = 0.1;  // s
    // The power asked for is voltage x current times this: the grid side must cover the
    // conversion losses too.
    double powerHeadroom = 1.1;
    double batteryVoltage = 390.0;   // V, open circuit
    double batteryResistance = 0.1;  // Ohm
    // Tests: a consumer that goes on requesting whatever the stack reports (no end on
    // GRID_CODE_EXCEPTION or SHUTDOWN).
    bool ignoreStackStatus = false;
    // The hub link lost while delivering: the streamed current falls to zero over the ramp time,
    // and the charge ends at the bound (both s, from the loss).
    double linkLossRampTime = 1.0;
    double linkLossBound = 2.0;
};

class SimPowerConsumer {
public:
    static constexpr std::string_view POWER_CONSUMER_LOGGER = "PowerConsumer";
    // A record the link did not write while it reads connected is tried again after this (s).
    static constexpr double RESEND_PAUSE = 0.5;

    enum class Phase { Idle, Requesting, Precharging, Charging };

    // `wsClient` is the charge box's hub client, shared with the other consumers; not owned.
    SimPowerConsumer(net::DravonWebsocketClientInterface& wsClient, std::string serviceId,
                     tarn::PowerType consumerType = tarn::PowerType::DC);
    SimPowerConsumer(framework::Loop& loop, net::DravonWebsocketClientInterface& wsClient,
                     std::string serviceId, SimPowerConsumerOptions options = {});
    ~SimPowerConsumer();
    SimPowerConsumer(const SimPowerConsumer&) = delete;
    SimPowerConsumer& operator=(const SimPowerConsumer&) = delete;

    const std::string& serviceId() const { return serviceId_; }
    tarn::PowerConsumerData serviceData() const;
    tarn::ServiceState serviceStatus() const { return status_; }
    void setServiceStatus(const tarn::SetServiceState& state);

    // A message from the hub addressed to this consumer (PowerProfileResponse, SetServiceState,
    // StatusNotification). A payload that does not build its record is logged and dropped.
    boost::asio::awaitable<void> onMessage(std::string msgType, nlohmann::ordered_json payload,
                                           bool isResponse);

    // A module error of the power stack: in the all-in-one layout it comes on the control
    // process's router, from a cabinet through the hub (StatusNotification). Ends a charge.
    void onModuleError(const domain::PowerModuleErrorMsg& error);

    // ---- charging
    // Asks the hub for a profile: voltage up to `voltage` (V), current up to `current` (A).
    // Throws std::logic_error without a loop or while a profile is asked for or running.
    void startCharging(double voltage, double current);
    // A new request: streamed at once; the hub hears of changed ranges.
    void setRequest(double voltage, double current);
    // Ends the profile (TERMINATE) and halts the link; nothing while idle.
    void stopCharging(std::string cause = "stopped");
    // Called, a loop turn later, when a charge ends other than by stopCharging (refused, ended by
    // the hub, the link lost, ...), with the cause; not when a new charge began meanwhile.
    void setEndHandler(std::function<void(const std::string& cause)> handler) { endHandler_ = std::move(handler); }
    // The hub link is up (again, after a boot notification): the records held meanwhile go out.
    void linkUp();
    // A limit on the power drawn (W; none: the request alone): the current asked of the hub and
    // streamed to the stack is at most the limit over the requested voltage, so the power at
    // the plug stays within it whatever the battery's voltage. Applies at once while charging,
    // also to a profile asked for and not granted yet (the hub hears of it once it is).
    void setPowerLimit(std::optional<double> watts);
    const std::optional<double>& powerLimit() const { return powerLimit_; }
    // Tests: the link falls silent (no more requests) without ending the profile.
    void setSilent(bool silent);

    Phase phase() const { return phase_; }
    const std::string& profileId() const { return profileId_; }
    // Why the last charge ended; empty while none has.
    const std::string& endCause() const { return endCause_; }
    // What the stack last reported over the power-flow link.
    std::pair<double, double> reportedOutput() const;
    net::PowerStackState reportedStatus() const;
    SimDcLine& battery() { return battery_; }

    const std::optional<tarn::PowerProfileResponse>& lastResponse() const { return lastResponse_; }
    // Every state set, in order (the simulation's trace).
    const std::vector<tarn::ServiceState>& statusChanges() const { return statusChanges_; }
    net::DravonWebsocketClientInterface& wsClient() { return wsClient_; }

private:
    void onResponse(const tarn::PowerProfileResponse& response);
    void startLink(const std::string& address);
    void supervise();
    void end(std::string cause);
    enum class Request { Create, Update, Terminate };
    void sendRequest(Request kind);
    // The request or the limit changed while charging: the hub hears of it (an UPDATE), at once
    // or, while the profile is asked for, as soon as the hub has granted it.
    void requestChanged();
    // The current asked for: the request within the power limit.
    double allowedCurrent() const;
    // The current streamed to the stack: the allowed current within the hub's grant, ramped
    // down after a lost hub link.
    double streamedCurrent() const;
    void streamRequest();
    boost::asio::awaitable<void> sendWorker();

    framework::Loop* loop_ = nullptr;
    net::DravonWebsocketClientInterface& wsClient_;
    std::string serviceId_;
    SimPowerConsumerOptions options_;
    tarn::ServiceState status_ = tarn::ServiceState::BOOT;
    std::optional<tarn::PowerProfileResponse> lastResponse_;
    std::vector<tarn::ServiceState> statusChanges_;

    Phase phase_ = Phase::Idle;
    std::string profileId_;
    std::string endCause_;
    double voltage_ = 0.0;
    double current_ = 0.0;
    std::optional<double> powerLimit_;
    bool silent_ = false;
    bool stopping_ = false;
    // The request changed after the profile was asked for and before it was granted.
    bool updateDue_ = false;
    // The most current the hub granted the running profile (A); none before its first answer.
    std::optional<double> grantedCurrent_;
    // When the hub link was lost during this charge (loop monotonic time).
    std::optional<double> hubLostAt_;
    std::function<void(const std::string& cause)> endHandler_;
    SimDcLine battery_;
    std::unique_ptr<net::PowerFlowClient> link_;
    // Field maps of the PowerProfileRequest records on their way out.
    std::unique_ptr<framework::AsyncQueue<nlohmann::ordered_json>> outgoing_;
    std::unique_ptr<framework::AsyncEvent> linkUp_;
    // Set while the hub has this consumer READY.
    std::unique_ptr<framework::AsyncEvent> ready_;
    framework::TaskPtr sender_;
    framework::DelayedCall supervisor_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sim
