#pragma once
// The connection representation of the control hub: the graph of service nodes (consumers, DC
// outputs, power units) with static and relay links and their distances, the service state and
// availability of every node, the route tables, the shortest-route search and the choice of the
// closest power unit for a consumer.
//
// Ids that name no node are answered with false, an absent value or FAULT, without a log line.
// Everything runs on the hub's loop and never waits.

#include "framework/logging/LogLevel.hpp"
#include "framework/logging/PrintfFormat.hpp"
#include "framework/util/OrderedMap.hpp"
#include "tarn/data/ServiceState.hpp"
#include "tarn/dravon/ClientRole.hpp"
#include "tarn/dravon/DCRoute.hpp"
#include "tarn/dravon/ServiceNode.hpp"
#include "tarn/dravon/StaticConnectionData.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace framework {
class AsyncEvent;
class Logger;
}  // namespace framework

namespace tarn {

class Ulbrant {
  public:
    static constexpr int _DEFAULT_DISTANCE = 1;
    static constexpr int _POWER_STACK_MERGING = 2;
    static constexpr int _ADJACENT_STACK_MERGING = 2;
    static constexpr int _DIAGONAL_STACK_MERGING = 3;
    static constexpr int _CONSUMER_DC_OUT_MERGING = 4;

    // (consumer id, power unit id)
    using RouteKey = std::pair<std::string, std::string>;
    struct RouteKeyHash {
        std::size_t operator()(const RouteKey& key) const {
            return std::hash<std::string>{}(key.first) * 31 ^ std::hash<std::string>{}(key.second);
        }
    };
    using RouteTable = framework::OrderedMap<RouteKey, DCRoute, RouteKeyHash>;
    using Nodes = framework::OrderedMap<std::string, std::shared_ptr<ServiceNode>>;

    Ulbrant(const std::vector<StaticConnectionData>& staticConnections, std::string deviceType,
            const std::vector<std::string>& acConsumers = {});
    ~Ulbrant();
    Ulbrant(const Ulbrant&) = delete;
    Ulbrant& operator=(const Ulbrant&) = delete;

    // The event set when a new route cuts active routes of other consumers (not owned).
    void addReevaluationEvent(framework::AsyncEvent* event);

    // Relay links from the DC output `serviceId` to each of `routableDcOuts`, with the merging
    // distances. False (nothing added) when `serviceId` is no DC output. A member that names no
    // node, or whose id the merging rules cannot read, is skipped with a warning; the others
    // are linked.
    bool addRelayConnection(const std::string& serviceId,
                            const std::vector<std::string>& routableDcOuts,
                            bool isConsumerRelay = false);

    // Ids of all nodes, in creation order (a copy).
    std::vector<std::string> getAllServices() const;
    bool hasService(const std::string& serviceId) const { return nodes_.contains(serviceId); }

    // Ids of the nodes `consumer` occupies, in node order.
    std::vector<std::string> getOccupiedServices(const std::string& consumer) const;
    bool changeServiceState(const std::string& serviceId, ServiceState newState,
                            const std::optional<std::string>& reason = std::nullopt);
    bool setAvailable(const std::string& serviceId);
    bool setReserved(const std::string& serviceId, const std::string& consumerId);
    bool setOccupied(const std::string& serviceId, const std::string& consumerId);
    bool reassignService(const std::string& serviceId, const std::string& consumerId);
    std::optional<std::string> getOccupier(const std::string& serviceId) const;
    std::optional<std::string> getReservationHolder(const std::string& serviceId) const;
    bool isServiceAvailable(const std::string& serviceId,
                            const std::optional<std::string>& consumer = std::nullopt) const;

    // Chooses the closest routable power unit for the consumer (primary-unit rule), reserves the
    // route, records it as active and returns it. Throws std::out_of_range for a consumer
    // without static connection.
    std::optional<DCRoute> getRouteToPowerUnit(const std::string& consumerId);
    // The power unit getRouteToPowerUnit would choose now, without reserving anything or
    // logging. Throws std::out_of_range for a consumer without static connection.
    std::optional<std::string> peekPowerUnit(const std::string& consumerId) const;
    // True when `powerUnitId` is the power unit of the consumer's static connection. Throws
    // std::out_of_range for a consumer without static connection.
    bool isPrimaryUnit(const std::string& consumerId, const std::string& powerUnitId) const;

    // Shortest allowed route from source to destination, no longer than _maximumRouteLength.
    std::optional<DCRoute> computeRoute(const std::string& sourceName,
                                        const std::string& destinationName,
                                        bool ignoreOccupied = false) const;

    // The active route of the pair, else its route to clear, else absent.
    const DCRoute* getRoute(const std::string& consumer, const std::string& powerUnit) const;

    ServiceState getStateOfNode(const std::string& serviceId) const;
    // The static connection the id belongs to, or null.
    const StaticConnectionData* getStaticConnection(const std::string& serviceId) const;

    // Whether two DC outputs are fed by the same power stack (outputs 0-2 and 3-5).
    static bool _isSamePowerStack(const std::string& thisService, const std::string& otherService);
    // Whether two DC outputs of matrix 0 lie opposite each other (0-3, 1-4, 2-5).
    static bool _isDiagonalRelay(const std::string& thisService, const std::string& otherService);

    // Inspection.
    int maximumRouteLength() const { return maximumRouteLength_; }
    bool isDistributedSetup() const { return isDistributedSetup_; }
    const Nodes& nodes() const { return nodes_; }
    const std::vector<StaticConnectionData>& staticConnectionList() const { return connections_; }
    const std::string& deviceType() const { return deviceType_; }
    const RouteTable& activeRoutes() const { return activeRoutes_; }
    const RouteTable& routesToClear() const { return routesToClear_; }
    const framework::OrderedMap<std::string, std::string>& assignedPrimaryUnits() const {
        return assignedPrimaryUnits_;
    }
    framework::AsyncEvent* routingUpdatedEvent() const { return routingUpdatedEvent_; }

  private:
    Nodes _initializeNodes(const std::vector<StaticConnectionData>& staticConnections,
                           const std::vector<std::string>& acConnectors);
    std::shared_ptr<ServiceNode> _createNode(const std::string& serviceId, ClientRole nodeType,
                                             const std::vector<std::string>& childNames = {});
    ServiceNode* node(const std::string& serviceId) const;
    std::optional<DCRoute> chooseRouteToPowerUnit(const std::string& consumerId, bool log) const;

    // One event log line "[LEVEL];<topic right-aligned in 20>;<msg>"; `args` fill printf-style
    // placeholders of `msg`. Nothing is formatted when the level is disabled.
    template <class... A>
    void _logEvent(framework::LogLevel level, std::string_view topic, std::string_view msg,
                   const A&... args) const {
        if (!enabled(level)) return;
        if constexpr (sizeof...(A) == 0) {
            write(level, topic, msg);
        } else {
            write(level, topic, framework::formatPrintf(msg, args...));
        }
    }
    bool enabled(framework::LogLevel level) const;
    void write(framework::LogLevel level, std::string_view topic, std::string_view msg) const;

    std::shared_ptr<framework::Logger> eventLogger_;
    bool isDistributedSetup_ = false;
    std::string deviceType_;
    int maximumRouteLength_ = 0;
    std::vector<StaticConnectionData> connections_;
    framework::OrderedMap<std::string, std::size_t> staticConnections_;
    Nodes nodes_;
    RouteTable activeRoutes_;
    RouteTable routesToClear_;
    framework::OrderedMap<std::string, std::string> assignedPrimaryUnits_;
    framework::AsyncEvent* routingUpdatedEvent_ = nullptr;
};

}  // namespace tarn
