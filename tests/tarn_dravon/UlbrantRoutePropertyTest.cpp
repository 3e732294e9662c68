// On random small service graphs the route search finds the distances Dijkstra finds over the
// nodes it may route through, and nothing beyond distance 8.

#include "framework/logging/Logger.hpp"
#include "tarn/dravon/ControlHubLogger.hpp"
#include "tarn/dravon/DeviceType.hpp"
#include "tarn/dravon/Ulbrant.hpp"

#include <gtest/gtest.h>
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>

#include <limits>
#include <random>

namespace {

using tarn::ClientRole;
using tarn::ServiceState;
using tarn::StaticConnectionData;
using tarn::Ulbrant;

using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::directedS, boost::no_property,
                                    boost::property<boost::edge_weight_t, int>>;

// Owns the graph together with the ids to search between: units are used as sources, consumers as
// destinations. The pointer lets the struct be returned while the graph stays at its address.
struct RandomGraph {
    std::unique_ptr<Ulbrant> ulbrant;
    std::vector<std::string> units;
    std::vector<std::string> consumers;
};

// The generator is passed by reference, so all draws come from one sequence and a seed reproduces
// its graph. Adding, removing or reordering a draw changes everything drawn after it, and with it
// the graphs of all seeds.
RandomGraph makeRandomGraph(std::mt19937& rng) {
    auto chance = [&rng](double p) { return std::bernoulli_distribution(p)(rng); };
    std::uniform_int_distribution<int> connectionCount(1, 6);
    std::uniform_int_distribution<int> plugPick(0, 4);
    std::uniform_int_distribution<int> plugCount(0, 2);

    RandomGraph out;
    std::vector<StaticConnectionData> connections;
    // At most six connections keep the output numbers in 0 to 5, the range the relay rules accept.
    const int count = connectionCount(rng);
    for (int k = 0; k < count; ++k) {
        StaticConnectionData c;
        c.matrixId = "0007-SC0-DCOut" + std::to_string(k);
        c.powerUnitId = "0007-PS0-PowerUnit" + std::to_string(k);
        if (chance(0.5)) c.consumerDcOutId = "0042-SC0-DCOut" + std::to_string(k);
        // Five plug numbers on two devices give only ten ids, so connections often share a plug
        // and several units can reach it.
        for (int i = plugCount(rng); i > 0; --i) {
            std::string plug =
                (chance(0.5) ? "0042-Plug" : "0007-Plug") + std::to_string(plugPick(rng));
            // Keeps a plug from being listed twice within one connection; sharing it between
            // connections is wanted.
            if (std::find(c.consumerIds.begin(), c.consumerIds.end(), plug) == c.consumerIds.end())
                c.consumerIds.push_back(plug);
        }
        connections.push_back(c);
        out.units.push_back(c.powerUnitId);
    }
    // A distributed type is needed for distances of 1, 2 and 4 to mix. With every relay at 1, the
    // shortest route would simply be the one with the fewest nodes.
    out.ulbrant = std::make_unique<Ulbrant>(connections, std::string(tarn::DeviceType::DELLMAR));
    Ulbrant& graph = *out.ulbrant;

    std::vector<std::string> outputs;
    for (const auto& [id, node] : graph.nodes()) {
        if (node->type() == ClientRole::SWITCH_CONTROL) outputs.push_back(id);
        if (node->type() == ClientRole::CONSUMER) out.consumers.push_back(id);
    }
    // Relays as the capability manager adds them: outputs of another device are consumer relays.
    for (const auto& from : outputs) {
        std::vector<std::string> targets;
        for (const auto& to : outputs)
            if (to != from && chance(0.35)) targets.push_back(to);
        // rfind with position 0 tests only the start of the id. "0042-SC0-DCOut1" does not begin
        // with "0007-", so its relays are consumer relays with distance 4.
        graph.addRelayConnection(from, targets, from.rfind("0007-", 0) != 0);
    }
    // Random states and reservations (for another consumer or for one of the plugs).
    for (const auto& [id, node] : graph.nodes()) {
        graph.changeServiceState(id, chance(0.7) ? ServiceState::READY : ServiceState::UNAVAILABLE);
        if (chance(0.2)) {
            // 0099-PlugX is in no graph, so its reservation blocks every destination, while one
            // for a real plug blocks all but that plug. The empty() test must come before the
            // pick, where size() - 1 would wrap around.
            const std::string holder =
                chance(0.5) || out.consumers.empty()
                    ? std::string("0099-PlugX")
                    : out.consumers[std::uniform_int_distribution<std::size_t>(
                          0, out.consumers.size() - 1)(rng)];
            graph.setReserved(id, holder);
        }
    }
    return out;
}

// Dijkstra over the links into nodes the search may route through; INT_MAX when unreachable.
int dijkstraDistance(const Ulbrant& graph, const std::string& source,
                     const std::string& destination, bool ignoreOccupied) {
    std::map<std::string, int> index;
    // Numbers the nodes for Boost: size() is read before the insertion, so the first id gets 0,
    // the next 1, up to n - 1.
    for (const auto& [id, node] : graph.nodes()) index.emplace(id, static_cast<int>(index.size()));
    Graph g(index.size());
    for (const auto& [id, node] : graph.nodes()) {
        for (const auto& [neighbourId, distance] : node->getConnections()) {
            const auto& neighbour = *graph.nodes().at(neighbourId);
            // The condition is on the node a link leads into; the source itself is not tested
            // here. A node reserved for the destination passes whatever its state, while a
            // take-over requires READY.
            const bool routable = neighbour.isFree() ||
                                  neighbour.getReservationHolder() == destination ||
                                  (ignoreOccupied && neighbour.getState() == ServiceState::READY);
            if (routable) boost::add_edge(index.at(id), index.at(neighbourId), distance, g);
        }
    }
    std::vector<int> distances(index.size());
    boost::dijkstra_shortest_paths(
        g, boost::vertex(index.at(source), g),
        boost::distance_map(boost::make_iterator_property_map(distances.begin(),
                                                              boost::get(boost::vertex_index, g)))
            .distance_inf(std::numeric_limits<int>::max()));
    return distances[index.at(destination)];
}

TEST(TarnUlbrantRouteProperty, SameDistancesAsDijkstraAndNothingBeyondEight) {
    auto hubLogger = framework::getLogger(tarn::CONTROL_HUB_LOGGER_NAME);
    const auto level = hubLogger->level();
    // The searches write debug, info and warning messages, and thousands of them run here, so
    // everything below Error is switched off.
    hubLogger->setLevel(framework::LogLevel::Error);
    int found = 0;
    int beyond = 0;
    for (unsigned seed = 1; seed <= 400; ++seed) {
        std::mt19937 rng(seed);
        RandomGraph random = makeRandomGraph(rng);
        const Ulbrant& graph = *random.ulbrant;
        for (const auto& unit : random.units) {
            for (const auto& consumer : random.consumers) {
                for (bool ignoreOccupied : {false, true}) {
                    const auto route = graph.computeRoute(unit, consumer, ignoreOccupied);
                    // A normal search needs a completely free source, which the Dijkstra graph
                    // does not model, so this case is sorted out separately. A take-over search
                    // does not ask for it.
                    const bool sourceBlocked = !ignoreOccupied && !graph.nodes().at(unit)->isFree();
                    const int expected = dijkstraDistance(graph, unit, consumer, ignoreOccupied);
                    const std::string where = "seed " + std::to_string(seed) + " " + unit + " -> " +
                                              consumer + (ignoreOccupied ? " (take-over)" : "");
                    // Covers three reasons for having no route: a blocked source, an unreachable
                    // consumer, whose INT_MAX exceeds the limit too, and a real distance of 9 or
                    // more. Only the last is counted as beyond.
                    if (sourceBlocked || expected > graph.maximumRouteLength()) {
                        EXPECT_FALSE(route) << where << " expected none, Dijkstra " << expected;
                        if (!sourceBlocked && expected != std::numeric_limits<int>::max()) ++beyond;
                        continue;
                    }
                    ASSERT_TRUE(route) << where << " Dijkstra " << expected;
                    ++found;
                    EXPECT_EQ(route->distance, expected) << where;
                    ASSERT_FALSE(route->route.empty());
                    EXPECT_EQ(route->route.front()->name(), unit) << where;
                    EXPECT_EQ(route->route.back()->name(), consumer) << where;
                    int sum = 0;
                    // Walks the route pair by pair to prove that each step is an existing link in
                    // the right direction, and that the reported distance is the sum of those
                    // links.
                    for (std::size_t i = 1; i < route->route.size(); ++i) {
                        const auto& links = route->route[i - 1]->getConnections();
                        auto link = links.find(route->route[i]->name());
                        ASSERT_NE(link, links.end()) << where << " step " << i;
                        sum += link->second;
                    }
                    EXPECT_EQ(sum, route->distance) << where;
                }
            }
        }
    }
    // The random graphs exercise both outcomes.
    EXPECT_GT(found, 200);
    // Without these minimums a change to the generator could leave one outcome untested while the
    // test still passed.
    EXPECT_GT(beyond, 5);
    hubLogger->setLevel(level);
}

}  // namespace
