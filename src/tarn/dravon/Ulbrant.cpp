/*
 * Keeps the graph that links power units through DC outputs to consumers, and picks, reserves and
 * records the routes between them. The constructor builds the nodes and their static links from
 * the connection list; relay links are added afterwards and become extra edges for the
 * shortest-route search. A request runs from choosing a unit, through the search and the
 * reservation of the nodes on the route, to the route tables. Routes of other consumers that a new
 * route crosses move from the active table to the table of routes to clear, and leave it when
 * their power unit is occupied anew or made available. Occupying a node requires that the same
 * consumer already holds its reservation.
 */
#include "tarn/dravon/Ulbrant.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/util/ValueText.hpp"
#include "tarn/dravon/ControlHubLogger.hpp"
#include "tarn/dravon/DCOutData.hpp"
#include "tarn/dravon/DeviceType.hpp"

#include <fmt/format.h>
#include <boost/describe/enum_to_string.hpp>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace tarn {

namespace {

using framework::LogLevel;

// Stands in for an empty topic in the event log. Its 15 characters are padded with five spaces on
// the left to fill the column of 20.
constexpr std::string_view kDefaultTopic = "interconnection";

std::string_view stateText(ServiceState state) {
    return boost::describe::enum_to_string(state, "?");
}

// The separator goes in only once some text has been written, so an empty list gives an empty
// string and nothing trails the last item.
std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string out;
    for (const auto& item : items) {
        if (!out.empty()) out += separator;
        out += item;
    }
    return out;
}

std::string optionalText(const std::optional<std::string>& value) {
    return value ? *value : std::string(framework::kNoneText);
}

std::string routeKeysText(const Ulbrant::RouteTable& table) {
    std::vector<std::string> keys;
    keys.reserve(table.size());
    for (const auto& [key, route] : table)
        keys.push_back(framework::parenList(
            {framework::quotedText(key.first), framework::quotedText(key.second)}));
    return framework::bracketList(keys);
}

// The output number of a DC output id "<serial>-SC<k>-DCOut<m>" at the start of `id`: a serial
// of four digits or more (any width), a matrix index in `matrices`, an output digit up to
// `maxOutput`. Throws std::invalid_argument for any other id.
int dcOutNumber(const std::string& id, std::string_view matrices, char maxOutput) {
    // Worked example: in "1234-SC0-DCOut3" the digits end at position 4, "-SC" leads to 7, the
    // matrix digit is read there, "-DCOut" leads from 8 to 14, and the digit at 14 gives 3. Text
    // after that digit is not looked at.
    std::size_t pos = 0;
    while (pos < id.size() && id[pos] >= '0' && id[pos] <= '9') ++pos;
    bool ok = pos >= 4;
    // Once `ok` is false the short circuit stops every further read of `id`, so `pos` may run past
    // the end without harm. While `ok` is true, `pos` is at most the size of the id, which
    // compare() accepts.
    auto expect = [&](std::string_view text) {
        ok = ok && id.compare(pos, text.size(), text) == 0;
        pos += text.size();
    };
    expect("-SC");
    ok = ok && pos < id.size() && matrices.find(id[pos]) != std::string_view::npos;
    ++pos;
    expect("-DCOut");
    ok = ok && pos < id.size() && id[pos] >= '0' && id[pos] <= maxOutput;
    if (!ok) throw std::invalid_argument("'" + id + "' is not a DC output id the relay rules know");
    return id[pos] - '0';
}

}  // namespace

// The device type is looked up in the distributed list before it is moved into its member; the
// member order in the header keeps it that way, so the two must not be swapped. The length limit
// works out as 4 * 1 + 4 = 8. The logger has to exist before the body runs, because building the
// nodes already logs.
Ulbrant::Ulbrant(const std::vector<StaticConnectionData>& staticConnections, std::string deviceType,
                 const std::vector<std::string>& acConsumers)
    : eventLogger_(framework::getLogger(CONTROL_HUB_LOGGER_NAME)->child("Ulbrant")),
      isDistributedSetup_(std::find(DISTRIBUTED_DEVICE_TYPES.begin(),
                                    DISTRIBUTED_DEVICE_TYPES.end(),
                                    deviceType) != DISTRIBUTED_DEVICE_TYPES.end()),
      deviceType_(std::move(deviceType)),
      maximumRouteLength_(4 * _DEFAULT_DISTANCE + _CONSUMER_DC_OUT_MERGING),
      connections_(staticConnections) {
    // The last connection that names an id wins.
    for (std::size_t i = 0; i < connections_.size(); ++i) {
        // The map stores positions in `connections_`, not copies, so consumers, outputs and power
        // unit of one connection all lead to the same entry. AC consumers are not entered here, so
        // an id known only from that list has no static connection.
        const auto& connection = connections_[i];
        for (const auto& consumer : connection.consumerIds)
            staticConnections_.insert_or_assign(consumer, i);
        staticConnections_.insert_or_assign(connection.matrixId, i);
        staticConnections_.insert_or_assign(connection.powerUnitId, i);
        if (connection.hasConsumerDcOut())
            staticConnections_.insert_or_assign(*connection.consumerDcOutId, i);
    }
    nodes_ = _initializeNodes(connections_, acConsumers);
}

Ulbrant::~Ulbrant() = default;

bool Ulbrant::enabled(LogLevel level) const {
    return eventLogger_->isEnabledFor(level);
}

void Ulbrant::write(LogLevel level, std::string_view topic, std::string_view msg) const {
    eventLogger_->log(level, fmt::format("[{}];{:>20};{}", framework::logLevelName(level),
                                         topic.empty() ? kDefaultTopic : topic, msg));
}

// Gives a borrowed pointer, or null for an unknown id. The node map is filled once in the
// constructor and no method replaces an entry later, so the pointer holds for the life of this
// object.
ServiceNode* Ulbrant::node(const std::string& serviceId) const {
    auto it = nodes_.find(serviceId);
    return it == nodes_.end() ? nullptr : it->second.get();
}

// ---------------------------------------------------------------- graph construction

Ulbrant::Nodes Ulbrant::_initializeNodes(const std::vector<StaticConnectionData>& staticConnections,
                                         const std::vector<std::string>& acConnectors) {
    // Works on a local map that the constructor then assigns. Links are stored as ids, so a node
    // may name a child that is created later or not at all; the route search passes over ids it
    // cannot resolve. If an id occurs twice, the later node replaces the earlier one together with
    // its links, in step with the rule for static connections.
    Nodes nodes;
    for (const auto& connection : staticConnections) {
        for (const auto& consumer : connection.consumerIds)
            nodes.insert_or_assign(consumer, _createNode(consumer, ClientRole::CONSUMER));
        if (connection.hasConsumerDcOut()) {
            nodes.insert_or_assign(*connection.consumerDcOutId,
                                   _createNode(*connection.consumerDcOutId,
                                               ClientRole::SWITCH_CONTROL, connection.consumerIds));
        } else {
            _logEvent(LogLevel::Debug, {},
                      "Skip creation of consumer side DC out connected to " + connection.matrixId +
                          " (not configured)");
        }
        // With a consumer side output the chain is power unit, matrix, consumer output, consumer,
        // which is three links and a distance of 3. Without one the matrix links straight to the
        // consumers and the distance is 2.
        const auto matrixChildren = connection.hasConsumerDcOut()
                                        ? std::vector<std::string>{*connection.consumerDcOutId}
                                        : connection.consumerIds;
        nodes.insert_or_assign(
            connection.matrixId,
            _createNode(connection.matrixId, ClientRole::SWITCH_CONTROL, matrixChildren));
        nodes.insert_or_assign(
            connection.powerUnitId,
            _createNode(connection.powerUnitId, ClientRole::POWER_STACK, {connection.matrixId}));
    }
    // These consumers get a node but no link leads to them, so they have a state and can be
    // occupied, yet the route search does not reach them through static links.
    for (const auto& consumer : acConnectors)
        nodes.insert_or_assign(consumer, _createNode(consumer, ClientRole::CONSUMER));
    return nodes;
}

std::shared_ptr<ServiceNode> Ulbrant::_createNode(const std::string& serviceId, ClientRole nodeType,
                                                  const std::vector<std::string>& childNames) {
    ServiceNode::Links links;
    for (const auto& child : childNames) {
        // A child whose id ends in "None" gets no link; "1234-None", for example, is left out.
        if (child.size() >= 4 && child.compare(child.size() - 4, 4, "None") == 0) continue;
        links.insert_or_assign(child, _DEFAULT_DISTANCE);
    }
    auto created = std::make_shared<ServiceNode>(serviceId, nodeType, std::move(links));
    if (!created->getConnections().empty()) {
        std::vector<std::string> keys;
        for (const auto& [child, distance] : created->getConnections()) keys.push_back(child);
        _logEvent(LogLevel::Info, {},
                  "Initialized service " + created->name() + " linked to " + joined(keys, ", "));
    } else {
        _logEvent(LogLevel::Info, {},
                  "Initialized service " + created->name() + " (no downstream connections)");
    }
    return created;
}

std::vector<std::string> Ulbrant::getAllServices() const {
    std::vector<std::string> ids;
    ids.reserve(nodes_.size());
    for (const auto& [id, n] : nodes_) ids.push_back(id);
    return ids;
}

// The pointer leads into `connections_`, which stays unchanged after construction, so it is good
// for as long as this object lives.
const StaticConnectionData* Ulbrant::getStaticConnection(const std::string& serviceId) const {
    auto it = staticConnections_.find(serviceId);
    return it == staticConnections_.end() ? nullptr : &connections_[it->second];
}

// ---------------------------------------------------------------- relay connections

bool Ulbrant::addRelayConnection(const std::string& serviceId,
                                 const std::vector<std::string>& routableDcOuts,
                                 bool isConsumerRelay) {
    ServiceNode* from = node(serviceId);
    // Only nodes of the switch control role may start a relay link. Past this check the result is
    // true, even if every listed output is skipped below.
    if (!from || from->type() != ClientRole::SWITCH_CONTROL) return false;
    for (const auto& dcOutService : routableDcOuts) {
        // The route search follows links to nodes only: a relay to an unknown output is dropped
        // before the distance rules, which know DC output ids only.
        if (!nodes_.contains(dcOutService)) {
            _logEvent(
                LogLevel::Warning, {},
                "Skip relay connection from " + serviceId + " to unknown service " + dcOutService);
            continue;
        }
        // Outside a distributed setup each relay link costs 1, and the ids are not parsed. In a
        // distributed one a consumer relay costs 4, a TW1 cabinet relay 3 when diagonal and 2
        // otherwise, and a relay on other device types 1 within a power stack and 2 across stacks.
        // Higher costs make the search prefer routes with cheaper merging.
        int distance = _DEFAULT_DISTANCE;
        if (isDistributedSetup_) {
            try {
                if (isConsumerRelay) {
                    distance = _CONSUMER_DC_OUT_MERGING;
                } else if (deviceType_ == DeviceType::TW1_CABINET) {
                    distance = _isDiagonalRelay(serviceId, dcOutService) ? _DIAGONAL_STACK_MERGING
                                                                         : _ADJACENT_STACK_MERGING;
                } else {
                    distance = _isSamePowerStack(serviceId, dcOutService) ? _DEFAULT_DISTANCE
                                                                          : _POWER_STACK_MERGING;
                }
            } catch (const std::invalid_argument& e) {
                // An id that cannot be parsed costs only this one link; the loop goes on with the
                // remaining outputs.
                _logEvent(LogLevel::Warning, {},
                          "Skip relay connection from " + serviceId + " to " + dcOutService + ": " +
                              e.what());
                continue;
            }
        }
        from->addRelayConnectionWith(dcOutService, distance);
        _logEvent(LogLevel::Debug, {}, "Add relay connection from %s to %s (distance=%i)",
                  serviceId, dcOutService, distance);
    }
    return true;
}

// Accepts matrix index 0 or 1 and outputs 0 to 5, and throws std::invalid_argument for other ids,
// which the relay setup catches. Outputs 1 and 2 give true, 2 and 3 give false.
bool Ulbrant::_isSamePowerStack(const std::string& thisService, const std::string& otherService) {
    static constexpr std::array<std::string_view, 3> firstStack{
        DCOutData::DC_OUT_0, DCOutData::DC_OUT_1, DCOutData::DC_OUT_2};
    static constexpr std::array<std::string_view, 3> secondStack{
        DCOutData::DC_OUT_3, DCOutData::DC_OUT_4, DCOutData::DC_OUT_5};
    const std::string a = "DCOut" + std::to_string(dcOutNumber(thisService, "01", '5'));
    const std::string b = "DCOut" + std::to_string(dcOutNumber(otherService, "01", '5'));
    auto within = [&](const auto& stack) {
        return std::find(stack.begin(), stack.end(), a) != stack.end() &&
               std::find(stack.begin(), stack.end(), b) != stack.end();
    };
    return within(firstStack) || within(secondStack);
}

// Only matrix index 0 is accepted here; an id with another index throws. Outputs 6 to 9 do parse
// but belong to no pair, so they give false. The order of the two ids does not matter: 4 and 1
// count the same as 1 and 4.
bool Ulbrant::_isDiagonalRelay(const std::string& thisService, const std::string& otherService) {
    const int a = dcOutNumber(thisService, "0", '9');
    const int b = dcOutNumber(otherService, "0", '9');
    auto is = [&](int x, int y) { return (a == x && b == y) || (a == y && b == x); };
    return is(0, 3) || is(1, 4) || is(2, 5);
}

// ---------------------------------------------------------------- node states

void Ulbrant::addReevaluationEvent(framework::AsyncEvent* event) {
    routingUpdatedEvent_ = event;
}

std::vector<std::string> Ulbrant::getOccupiedServices(const std::string& consumer) const {
    std::vector<std::string> ids;
    for (const auto& [id, n] : nodes_)
        if (n->getOccupier() == consumer) ids.push_back(id);
    return ids;
}

// Setting the state a node already has counts as success and leaves no log line. The text is put
// together before the change because it names the old state.
bool Ulbrant::changeServiceState(const std::string& serviceId, ServiceState newState,
                                 const std::optional<std::string>& reason) {
    ServiceNode* n = node(serviceId);
    if (!n) return false;
    if (n->getState() == newState) return true;
    std::string line = fmt::format("Set service state from {} to {}", stateText(n->getState()),
                                   stateText(newState));
    if (reason && !reason->empty()) line += " (reason: " + *reason + ")";
    _logEvent(LogLevel::Info, serviceId, line);
    n->setServiceState(newState);
    return true;
}

bool Ulbrant::setReserved(const std::string& serviceId, const std::string& consumerId) {
    ServiceNode* n = node(serviceId);
    if (!n) return false;
    // A repeated reservation by the same consumer is only logged; the request still goes on to the
    // node, whose answer is returned.
    if (n->getReservationHolder() == consumerId)
        _logEvent(LogLevel::Warning, consumerId,
                  "Service " + serviceId + " is already reserved for " + consumerId);
    return n->setAvailability(ServiceAvailability::RESERVED, consumerId);
}

bool Ulbrant::setOccupied(const std::string& serviceId, const std::string& consumerId) {
    ServiceNode* n = node(serviceId);
    if (!n) return false;
    // Reservation comes first: a node that is unreserved or held by someone else is refused, so
    // callers must reserve before they occupy.
    if (n->getReservationHolder() != consumerId) {
        _logEvent(LogLevel::Info, {},
                  "Failed to set the service " + serviceId + " as occupied by " + consumerId +
                      ". It is reserved by " + optionalText(n->getReservationHolder()));
        return false;
    }
    // The previous occupier must be read before the node is changed below, since it is half of the
    // route key. When consumer B takes over a unit from A, this is where the route to clear of A
    // and that unit is dropped. If there is none, the warning lists what is still waiting and the
    // occupation goes ahead.
    if (n->type() == ClientRole::POWER_STACK && n->getOccupier()) {
        const std::string previous = *n->getOccupier();
        if (routesToClear_.erase(RouteKey{previous, n->name()}) > 0) {
            _logEvent(LogLevel::Info, {}, "Deleted route from " + n->name() + " to " + previous);
        } else {
            _logEvent(LogLevel::Warning, {},
                      "Failed to clear route for " + n->name() + " to " + previous +
                          ". Un-cleared old routes: " + routeKeysText(routesToClear_));
        }
    }
    n->setAvailability(ServiceAvailability::OCCUPIED, consumerId);
    return true;
}

bool Ulbrant::reassignService(const std::string& serviceId, const std::string& consumerId) {
    ServiceNode* n = node(serviceId);
    if (!n) return false;
    // Only the consumer that holds the reservation can reassign the node.
    if (n->getReservationHolder() != consumerId) return false;
    return n->setAvailability(ServiceAvailability::REASSIGN, consumerId);
}

bool Ulbrant::setAvailable(const std::string& serviceId) {
    ServiceNode* n = node(serviceId);
    if (!n) return false;
    // Freeing a power unit also ends its primary assignment, so another consumer with the same
    // primary unit can ask for it again. The route is looked up under the current occupier, which
    // is why this runs before the node is made available. A route to clear is removed first; the
    // active one goes only if there was none to clear.
    if (n->type() == ClientRole::POWER_STACK) {
        assignedPrimaryUnits_.erase(n->name());
        if (const auto& occupier = n->getOccupier()) {
            const RouteKey key{*occupier, n->name()};
            if (routesToClear_.erase(key) > 0) {
                _logEvent(LogLevel::Info, {},
                          "Cleared route to clear for " + *occupier + ": " + n->name());
            } else if (activeRoutes_.erase(key) > 0) {
                _logEvent(LogLevel::Info, {},
                          "Cleared active route to clear for " + *occupier + ": " + n->name());
            }
        }
    }
    n->setAvailability(ServiceAvailability::AVAILABLE);
    return true;
}

std::optional<std::string> Ulbrant::getOccupier(const std::string& serviceId) const {
    ServiceNode* n = node(serviceId);
    return n ? n->getOccupier() : std::nullopt;
}

std::optional<std::string> Ulbrant::getReservationHolder(const std::string& serviceId) const {
    ServiceNode* n = node(serviceId);
    return n ? n->getReservationHolder() : std::nullopt;
}

ServiceState Ulbrant::getStateOfNode(const std::string& serviceId) const {
    ServiceNode* n = node(serviceId);
    return n ? n->getState() : ServiceState::FAULT;
}

bool Ulbrant::isServiceAvailable(const std::string& serviceId,
                                 const std::optional<std::string>& consumer) const {
    ServiceNode* n = node(serviceId);
    if (!n) return false;
    // A consumer cannot get a unit back while its own old route to that unit still waits to be
    // cleared.
    if (n->type() == ClientRole::POWER_STACK && consumer &&
        routesToClear_.contains(RouteKey{*consumer, serviceId}))
        return false;
    // Called without a consumer, the comparison with an absent value means the node must be READY,
    // unreserved and unoccupied. Called with one, the node must be reserved for that consumer and
    // may be occupied by it, but by nobody else.
    return n->getState() == ServiceState::READY && n->getReservationHolder() == consumer &&
           (!n->getOccupier() || n->getOccupier() == consumer);
}

// ---------------------------------------------------------------- route computation

std::optional<DCRoute> Ulbrant::computeRoute(const std::string& sourceName,
                                             const std::string& destinationName,
                                             bool ignoreOccupied) const {
    ServiceNode* source = node(sourceName);
    ServiceNode* destination = node(destinationName);
    if (!source || !destination) {
        _logEvent(LogLevel::Warning, {},
                  "Failed to create route from " + sourceName + " to " + destinationName +
                      ". Unknown node!");
        return std::nullopt;
    }
    // The start node must be free unless the caller lets occupied nodes count, as the choice of a
    // primary unit does.
    if (!ignoreOccupied && !source->isFree()) {
        _logEvent(LogLevel::Warning, {},
                  "Failed to compute route starting at " + source->name() +
                      " (serviceFree: " + framework::boolText(source->isFree()) +
                      ", occupied by: " + optionalText(source->getOccupier()) + ")");
        return std::nullopt;
    }

    // Shortest-path search: the queue holds ids with their distance from the source and is sorted
    // after each expansion, so its front is the nearest open node. There is no list of finished
    // nodes; a node may be queued again, and the search still ends because every link adds at
    // least 1 and the length is limited.
    std::vector<std::pair<std::string, int>> nodesToCheck{{source->name(), 0}};
    framework::OrderedMap<std::string, std::string> parents;
    framework::OrderedMap<std::string, int> shortestDistances;
    framework::OrderedMap<std::string, std::vector<std::string>> shortestPaths;

    while (!nodesToCheck.empty()) {
        // Copied by value, because the entry is erased from the queue on the next line.
        const auto [presentId, presentDistance] = nodesToCheck.front();
        nodesToCheck.erase(nodesToCheck.begin());
        // The queue is sorted, so once its front is too far, all the rest is too. With the limit
        // of 8 a route of length 8 still counts and one of 9 ends the search.
        if (presentDistance > maximumRouteLength_) break;

        const auto parent = parents.find(presentId);
        const auto stored = shortestDistances.find(presentId);
        // The path is the stored path of the parent plus this node. The source has no parent on
        // its first visit and starts a path of its own. A later visit that is not shorter leaves
        // the stored path as it is.
        if (stored == shortestDistances.end() || presentDistance < stored->second) {
            shortestDistances.insert_or_assign(presentId, presentDistance);
            std::vector<std::string> path;
            if (parent != parents.end()) path = shortestPaths.at(parent->second);
            path.push_back(presentId);
            shortestPaths.insert_or_assign(presentId, std::move(path));
        }

        // The destination is accepted when it comes off the queue, not when it is first seen as a
        // neighbour, since a shorter way could still turn up until then.
        if (presentId == destination->name()) {
            const auto& path = shortestPaths.at(presentId);
            const int distance = shortestDistances.at(presentId);
            if (enabled(LogLevel::Debug)) {
                std::vector<std::string> rendered;
                for (const auto& id : path) rendered.push_back(framework::quotedText(id));
                _logEvent(LogLevel::Debug, {},
                          "Computed route from " + source->name() + " to " + destination->name() +
                              ": distance=" + std::to_string(distance) +
                              " route=" + framework::bracketList(rendered));
            }
            DCRoute route{.powerUnit = source->name(),
                          .consumer = destination->name(),
                          .route = {},
                          .distance = distance};
            route.route.reserve(path.size());
            for (const auto& id : path) route.route.push_back(nodes_.at(id));
            return route;
        }

        ServiceNode* present = node(presentId);
        if (!present) continue;
        for (const auto& [neighbourId, increment] : present->getConnections()) {
            ServiceNode* neighbour = node(neighbourId);
            if (!neighbour) continue;
            // A node can be crossed if it is free, or already reserved for this destination, which
            // lets a consumer add a further unit over outputs it holds. With `ignoreOccupied`,
            // nodes reserved or occupied by others may be crossed as well, provided they are
            // READY.
            const bool routable = neighbour->isFree() ||
                                  neighbour->getReservationHolder() == destination->name() ||
                                  (ignoreOccupied && neighbour->getState() == ServiceState::READY);
            if (!routable) {
                _logEvent(LogLevel::Debug, {},
                          "Could not find route towards %s (free: %s reservedFor: %s state: %s)",
                          neighbourId, neighbour->isFree(), neighbour->getReservationHolder(),
                          neighbour->getState());
                continue;
            }
            const int candidate = presentDistance + increment;
            bool queued = false;
            int smallestQueued = 0;
            // The neighbour is queued again only if the new way is strictly shorter than its best
            // queued entry. With 4 queued, a candidate of 3 is added and becomes the new parent
            // link, while another 4 is dropped and the way found first stays.
            for (const auto& [id, distance] : nodesToCheck) {
                if (id != neighbourId) continue;
                smallestQueued = queued ? std::min(smallestQueued, distance) : distance;
                queued = true;
            }
            if (!queued || candidate < smallestQueued) {
                nodesToCheck.emplace_back(neighbourId, candidate);
                parents.insert_or_assign(neighbourId, presentId);
            }
        }
        // A stable sort keeps equal distances in the order they were queued, so the same graph and
        // states give the same route each time.
        std::stable_sort(nodesToCheck.begin(), nodesToCheck.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; });
    }
    _logEvent(LogLevel::Info, {},
              "Failed to compute a route from " + source->name() + " to " + destination->name());
    return std::nullopt;
}

// ---------------------------------------------------------------- power unit selection

bool Ulbrant::isPrimaryUnit(const std::string& consumerId, const std::string& powerUnitId) const {
    // The at() calls are what raise std::out_of_range for a consumer without a static connection.
    const auto& connection = connections_.at(staticConnections_.at(consumerId));
    return powerUnitId == nodes_.at(connection.powerUnitId)->name();
}

const DCRoute* Ulbrant::getRoute(const std::string& consumer, const std::string& powerUnit) const {
    const RouteKey key{consumer, powerUnit};
    // The pointer leads into one of the route tables, so use it before anything adds or removes
    // routes.
    if (auto it = activeRoutes_.find(key); it != activeRoutes_.end()) return &it->second;
    if (auto it = routesToClear_.find(key); it != routesToClear_.end()) return &it->second;
    return nullptr;
}

std::optional<std::string> Ulbrant::peekPowerUnit(const std::string& consumerId) const {
    auto chosen = chooseRouteToPowerUnit(consumerId, false);
    if (!chosen) return std::nullopt;
    return chosen->powerUnit;
}

std::optional<DCRoute> Ulbrant::chooseRouteToPowerUnit(const std::string& consumerId,
                                                       bool log) const {
    const auto& connection = connections_.at(staticConnections_.at(consumerId));
    const std::shared_ptr<ServiceNode> primary = nodes_.at(connection.powerUnitId);

    // A primary unit assigned to another consumer ends the request here, with no fallback to other
    // units. The same consumer may ask again and goes on.
    if (auto it = assignedPrimaryUnits_.find(primary->name());
        it != assignedPrimaryUnits_.end() && it->second != consumerId) {
        if (log)
            _logEvent(LogLevel::Error, {},
                  "Consumer " + consumerId + " requested primary power unit " +
                      connection.powerUnitId +
                      " , but this unit is already assigned as primary to a different consumer " +
                      it->second + "!");
        return std::nullopt;
    }

    std::vector<std::shared_ptr<ServiceNode>> candidatePowerUnits;
    // A unit its stack took out (FAULT) is routed to nobody.
    for (const auto& [id, n] : nodes_)
        if (n->type() == ClientRole::POWER_STACK && n->isFree() &&
            n->getState() != ServiceState::FAULT)
            candidatePowerUnits.push_back(n);
    // Sorting by name makes the choice independent of creation order when distances are equal.
    std::stable_sort(candidatePowerUnits.begin(), candidatePowerUnits.end(),
                     [](const auto& a, const auto& b) { return a->name() < b->name(); });
    // A READY primary unit that is in use by someone else is put back in front, which lets the
    // consumer reclaim it. If this consumer already holds it, it is left out, so that a further
    // request looks for an additional unit.
    if (std::find(candidatePowerUnits.begin(), candidatePowerUnits.end(), primary) ==
            candidatePowerUnits.end() &&
        primary->getState() == ServiceState::READY && primary->getReservationHolder() != consumerId)
        candidatePowerUnits.insert(candidatePowerUnits.begin(), primary);

    framework::OrderedMap<std::string, DCRoute> allRoutes;
    for (const auto& candidate : candidatePowerUnits) {
        const bool isPrimary = candidate == primary;
        // Only the primary unit may be routed over occupied nodes. Once its route is found, the
        // units after it are not tried; when it was put in front, it is thus the only one
        // considered.
        auto route = computeRoute(candidate->name(), consumerId, isPrimary);
        if (!route) continue;
        allRoutes.insert_or_assign(candidate->name(), std::move(*route));
        if (isPrimary) break;
    }
    if (allRoutes.empty()) {
        if (log)
            _logEvent(LogLevel::Debug, consumerId,
                  "No route found for any available power unit to this consumer");
        return std::nullopt;
    }
    if (log && enabled(LogLevel::Debug)) {
        std::vector<std::string> units;
        for (const auto& [unit, route] : allRoutes) units.push_back(unit);
        _logEvent(LogLevel::Debug, {},
                  "Found routes to consumer %s for the following power units: %s", consumerId,
                  joined(units, ", "));
    }

    // The strict comparison leaves a tie with the route found first: of two units at distance 5,
    // the one earlier in the candidate order wins.
    auto closest = allRoutes.begin();
    for (auto it = allRoutes.begin(); it != allRoutes.end(); ++it)
        if (it->second.distance < closest->second.distance) closest = it;
    return closest->second;
}

std::optional<DCRoute> Ulbrant::getRouteToPowerUnit(const std::string& consumerId) {
    auto found = chooseRouteToPowerUnit(consumerId, true);
    if (!found) return std::nullopt;
    DCRoute chosen = std::move(*found);
    const std::string closestPowerUnit = chosen.powerUnit;
    const auto& connection = connections_.at(staticConnections_.at(consumerId));

    // The assignment is recorded only when the chosen unit is the consumer's own primary, not when
    // it is borrowed from another connection. It blocks other consumers until the unit is made
    // available.
    if (closestPowerUnit == connection.powerUnitId)
        assignedPrimaryUnits_.insert_or_assign(closestPowerUnit, consumerId);

    // Nodes this consumer already holds are passed over, as reserving them again would only log a
    // warning. This must come before the occupation at the end, which checks the reservation.
    for (const auto& n : chosen.route)
        if (n->getReservationHolder() != consumerId) setReserved(n->name(), consumerId);

    RouteTable cut;
    // Iterates over a copy because entries are erased from the active table in the loop.
    const RouteTable snapshot = activeRoutes_;
    for (const auto& [key, active] : snapshot) {
        // Routes of the same consumer may share nodes, as when two units feed it through one
        // output, so they are not cut.
        if (active.consumer == chosen.consumer) continue;
        const bool shares =
            std::any_of(active.route.begin(), active.route.end(), [&](const auto& a) {
                return std::find(chosen.route.begin(), chosen.route.end(), a) != chosen.route.end();
            });
        if (!shares) continue;
        // Example: A draws from unit P, the primary unit of B. When B asks for a route, P is
        // shared, so the entry for A and P leaves the active table and is queued for clearing.
        cut.insert_or_assign(RouteKey{active.consumer, active.powerUnit}, active);
        activeRoutes_.erase(key);
    }
    if (!cut.empty()) {
        // The table is filled before the event is set, so whoever reacts to it finds the cut
        // routes. The event stays untouched if nothing was cut.
        for (const auto& [key, route] : cut) routesToClear_.insert_or_assign(key, route);
        if (routingUpdatedEvent_) {
            _logEvent(LogLevel::Info, {}, "Updated routes to clear. All routes to clear:");
            routingUpdatedEvent_->set();
            for (const auto& [key, route] : routesToClear_)
                _logEvent(LogLevel::Info, {}, route.text());
        }
    }

    activeRoutes_.insert_or_assign(RouteKey{chosen.consumer, chosen.powerUnit}, chosen);
    _logEvent(LogLevel::Info, {},
              "Add new active route from " + chosen.powerUnit + " to " + chosen.consumer +
                  ". All active routes:");
    for (const auto& [key, route] : activeRoutes_) _logEvent(LogLevel::Info, {}, route.text());

    // A unit without an occupier is taken at once. One still occupied by another consumer is only
    // reserved here; a later setOccupied call completes the handover and drops the old route to
    // clear.
    const auto& occupier = nodes_.at(closestPowerUnit)->getOccupier();
    if (!occupier || occupier->empty()) setOccupied(closestPowerUnit, consumerId);
    return chosen;
}

}  // namespace tarn
