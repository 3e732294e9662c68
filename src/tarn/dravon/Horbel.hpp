#pragma once
// The capability manager of the control hub: its view of all clients (power stacks, the switch
// control of the DC output matrix, consumers) and their services, the handling of their boot,
// status and capability messages and of lost connections, the service state decisions, the
// static DC wiring of the charger (built once as the connection representation Ulbrant), and
// the operations through which the power profile manager takes and returns resources.
//
// The constructor registers at the hub server: the distributed resources protocol callback,
// the connection-loss handler (clientConnectionLost) and the reconnection handler
// (clientConnected). Everything runs on the hub's loop; the synchronous operations never yield.
//
// Beyond the bare protocol, a client may only speak for its own services (see ServiceIds.hpp):
// a boot notification must carry the sender's own client id, services of other clients in it
// or in a capability update are ignored with a warning, and so is a status notification issued
// for another client's service. A SetServiceState that cannot be handed over is kept and sent
// again when the client reconnects (if the state still holds then).

#include "framework/async/Watchdog.hpp"
#include "framework/logging/LogLevel.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/OrderedMap.hpp"
#include "net/DravonMessage.hpp"
#include "tarn/data/ServiceState.hpp"
#include "tarn/dravon/BootNotification.hpp"
#include "tarn/dravon/DCRoute.hpp"
#include "tarn/dravon/PowerConsumerData.hpp"
#include "tarn/dravon/PowerType.hpp"
#include "tarn/dravon/PowerUnitData.hpp"
#include "tarn/dravon/StatusNotification.hpp"
#include "tarn/dravon/SwitchOutputData.hpp"
#include "tarn/dravon/Ulbrant.hpp"
#include "tarn/dravon/UpdateServiceCapability.hpp"

#include <boost/asio/awaitable.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {
class AsyncEvent;
class ConfigBase;
class Logger;
class Loop;
}  // namespace framework

namespace init {
struct Belcove;
}

namespace net {
class DravonWebsocketServerInterface;
}

namespace tarn {

class Horbel {
  public:
    using Json = nlohmann::ordered_json;
    // Output index -> (local name of the matrix DC output, local name of its power unit).
    using OutputLink = std::pair<std::string_view, std::string_view>;
    // Local name of a matrix DC output -> the plugs it feeds, in order.
    struct DcOutConsumers {
        std::string_view dcOut;
        std::array<std::string_view, 2> plugs;
        std::size_t count;
    };
    // DC output -> its neighbour on the consumer side of the same route (absent: nearest the
    // consumer), in the order the outputs were added.
    using DcOutMap = framework::OrderedMap<std::string, std::optional<std::string>>;

    static constexpr double _BOOT_UP_TIMEOUT_SEC = 60;

    static constexpr std::array<OutputLink, 2> _AIO_OUTPUT_LINKS{
        {{"SC0-DCOut0", "PS0-PowerUnit0"}, {"SC0-DCOut1", "PS0-PowerUnit1"}}};
    static constexpr std::array<OutputLink, 6> _DISTRIBUTED_OUTPUT_LINKS_CONTROLLER_BOARD{
        {{"SC0-DCOut0", "PS0-PowerUnit0"},
         {"SC0-DCOut1", "PS0-PowerUnit1"},
         {"SC0-DCOut2", "PS0-PowerUnit2"},
         {"SC0-DCOut3", "PS0-PowerUnit3"},
         {"SC0-DCOut4", "PS0-PowerUnit4"},
         {"SC0-DCOut5", "PS0-PowerUnit5"}}};
    static constexpr std::array<OutputLink, 6> _DISTRIBUTED_OUTPUT_LINKS_TW1_CONTROLLER_BOARD{
        {{"SC0-DCOut0", "PS0-PowerUnit1"},
         {"SC0-DCOut1", "PS0-PowerUnit2"},
         {"SC0-DCOut2", "PS0-PowerUnit3"},
         {"SC0-DCOut3", "PS0-PowerUnit4"},
         {"SC0-DCOut4", "PS0-PowerUnit5"},
         {"SC0-DCOut5", "PS0-PowerUnit0"}}};
    static constexpr std::array<OutputLink, 6> _DISTRIBUTED_OUTPUT_LINKS_BASE_BOARD{
        {{"SC0-DCOut0", "PS0-PowerUnit2"},
         {"SC0-DCOut1", "PS0-PowerUnit0"},
         {"SC0-DCOut2", "PS0-PowerUnit1"},
         {"SC1-DCOut3", "PS1-PowerUnit2"},
         {"SC1-DCOut4", "PS1-PowerUnit0"},
         {"SC1-DCOut5", "PS1-PowerUnit1"}}};
    static constexpr std::array<DcOutConsumers, 2> _AIO_BASE_BOARD_DC_OUT_TO_CONSUMERS{
        {{"SC0-DCOut0", {"Plug0", "Plug4"}, 2}, {"SC0-DCOut1", {"Plug3", "Plug1"}, 2}}};
    static constexpr std::array<DcOutConsumers, 2> _AIO_CONTROLLER_BOARD_DC_OUT_TO_CONSUMERS{
        {{"SC0-DCOut0", {"Plug8", ""}, 1}, {"SC0-DCOut1", {"Plug9", ""}, 1}}};
    // The AC outlets of an all-in-one charger.
    static constexpr std::array<std::string_view, 2> _AC_CONSUMERS{"Plug2", "Plug5"};

    // Builds the connection representation from the configuration and `initInfo` (whose main
    // board type it reads, and sets to CONTROLLER under the feature flag DOCKER) and registers
    // at `wsServer`. Throws when the interconnection cannot be built (a serial that is no
    // integer). `loop`, `wsServer` and `config` must outlive the object.
    Horbel(framework::Loop& loop, net::DravonWebsocketServerInterface& wsServer,
           init::Belcove& initInfo, const framework::ConfigBase& config);
    ~Horbel();
    Horbel(const Horbel&) = delete;
    Horbel& operator=(const Horbel&) = delete;

    // ------------------------------------------------ core (dispatch, event, simple queries)

    // Hands a received request to its handler by type name; other types are ignored. Throws
    // framework::RecordError when the body does not build into the record.
    boost::asio::awaitable<std::optional<net::DravonMessage>> _receiveDRPRequest(
        Json msg, std::string msgType, std::string clientId);

    // The power profile manager's re-evaluation event (not owned), also handed to the
    // representation.
    void addRoutingUpdatedEvent(framework::AsyncEvent* event);

    // Throws std::out_of_range for a consumer that never booted.
    PowerType getConsumerType(const std::string& consumerId) const;
    const PowerUnitData* getPowerUnitData(const std::string& powerUnitId) const;
    // The stored map itself.
    const framework::OrderedMap<std::string, PowerUnitData>& getAllPowerUnitData() const {
        return allPowerUnits_;
    }
    std::optional<std::string> getHostOfService(const std::string& serviceId) const;
    std::optional<std::string> getServiceReservee(const std::string& serviceId) const;
    bool isPrimaryUnit(const std::string& consumerId, const std::string& powerUnitId) const;
    bool isServiceAvailable(const std::string& serviceId, const std::string& consumer) const;
    bool isServiceReady(const std::string& serviceId) const;

    // ------------------------------------------------ client messages

    boost::asio::awaitable<void> _handleBootNotification(BootNotification request);
    boost::asio::awaitable<void> _handleStatusNotification(StatusNotification request);
    // Stores the power stack's records; a unit the stack reports FAULT leaves the routing at
    // once, one it reports back (READY, BOOT) after its own fault returns, and the plugs are
    // decided again.
    boost::asio::awaitable<void> _handleUpdateServiceCapability(UpdateServiceCapability request,
                                                                std::string clientId);
    boost::asio::awaitable<void> clientConnectionLost(std::string lostClientId);
    // Sends the SetServiceState messages that could not be handed over to the client before,
    // as far as the service still has that state.
    boost::asio::awaitable<void> clientConnected(std::string clientId);
    void _bootUpTimeout();

    // ------------------------------------------------ service state decisions

    boost::asio::awaitable<void> _updateServiceState(std::string serviceId);
    std::pair<bool, std::string> _allowedToSetPlugReady(const std::string& consumerId) const;
    boost::asio::awaitable<void> _changeServiceState(
        std::string serviceId, ServiceState newState,
        std::optional<std::string> reason = std::nullopt);

    // ------------------------------------------------ power unit assignment

    std::optional<std::string> getPowerUnit(const std::string& consumerId);
    // The unit getPowerUnit would give the consumer now, with nothing reserved, cut or logged.
    std::optional<std::string> peekPowerUnit(const std::string& consumerId) const;
    bool getAcOutlet(const std::string& consumerId);
    void releaseService(const std::string& serviceId);
    void clearAllReservations(const std::string& occupier);

    // ------------------------------------------------ DC-output and route queries

    DcOutMap getAssignedDcOuts(const std::vector<std::string>& powerUnits,
                               const std::string& consumer);
    static DcOutMap _getDcOutsFromRoute(const DCRoute& dcRoute);
    std::vector<std::string> getAssignedPowerUnits(
        const std::string& consumer, const std::vector<std::string>& powerUnits) const;
    bool checkPowerUnitIsRouted(const std::string& consumerId, const std::string& powerUnit,
                                const std::vector<std::string>& presentDcOuts) const;
    // Outputs without static connection add nothing.
    std::vector<std::string> getPowerUnitsToRelease(
        const std::vector<std::string>& dcOutputs) const;

    // ------------------------------------------------ inspection

    Ulbrant& interconnection() { return *interconnection_; }
    const Ulbrant& interconnection() const { return *interconnection_; }
    bool isAllInOne() const { return isAllInOne_; }
    const framework::OrderedMap<std::string, PowerConsumerData>& allConsumers() const {
        return allConsumers_;
    }
    const framework::OrderedMap<std::string, SwitchOutputData>& allSwitchOutputs() const {
        return allSwitchOutputs_;
    }
    const framework::OrderedMap<std::string, std::vector<std::string>>& clientToServiceMap() const {
        return clientToServiceMap_;
    }
    // Every id with a stored record (consumers, then switch outputs, then power units).
    std::vector<std::string> allServiceIds() const;
    // The record state of a stored service.
    std::optional<ServiceState> recordState(const std::string& serviceId) const;
    bool bootUpWatchdogRunning() const { return bootUpWatchdog_.running(); }
    // Client id -> service id -> state still to be told to the client.
    const framework::OrderedMap<std::string, framework::OrderedMap<std::string, ServiceState>>&
    pendingServiceStates() const {
        return pendingStates_;
    }

    // One event log line "[LEVEL];<topic right-aligned in 20, default Horbel>;<msg>".
    void _logEvent(std::string_view msg, std::string_view topic = {},
                   framework::LogLevel level = framework::LogLevel::Info) const;

  private:
    enum class RecordKind { None, Consumer, SwitchOutput, PowerUnit };
    RecordKind recordKind(const std::string& serviceId) const;
    ServiceState* recordStatus(const std::string& serviceId);

    std::unique_ptr<Ulbrant> _createInterconnection(init::Belcove& initInfo);
    std::string resolveClientAddress(const std::string& clientId) const;
    void startConsumerRechecks(const StaticConnectionData& connection, const std::string& except);
    boost::asio::awaitable<void> sendServiceState(std::string serviceId, ServiceState state);

    framework::Loop& loop_;
    std::shared_ptr<framework::Logger> eventLogger_;
    const framework::ConfigBase& config_;
    framework::Watchdog bootUpWatchdog_;
    framework::AsyncTaskReferenceHolder tskRefs_;
    framework::OrderedMap<std::string, PowerConsumerData> allConsumers_;
    framework::OrderedMap<std::string, SwitchOutputData> allSwitchOutputs_;
    framework::OrderedMap<std::string, PowerUnitData> allPowerUnits_;
    net::DravonWebsocketServerInterface& wsServer_;
    bool isAllInOne_ = false;
    framework::OrderedMap<std::string, std::string> serviceAddress_;
    framework::OrderedMap<std::string, std::vector<std::string>> clientToServiceMap_;
    std::unique_ptr<Ulbrant> interconnection_;
    // Consumers of the all-in-one wiring that this charger does not have ("Dispenser/Plugs/
    // ConfiguredPlugs" lists its plugs): no client announces them, and none is missed.
    std::vector<std::string> absentConsumers_;
    framework::AsyncEvent* capabilitiesChangedEvent_ = nullptr;
    framework::OrderedMap<std::string, framework::OrderedMap<std::string, ServiceState>>
        pendingStates_;
    std::shared_ptr<bool> alive_;
};

}  // namespace tarn
