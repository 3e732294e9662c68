#pragma once
// The connection of a full listener that gives way to a new one: the oldest (lowest `serial`,
// the order of acceptance) of those that are not being served. What "served" means is the
// listener's: a request being answered to a client that reads its answers, an admitted client.
//
//   auto* oldest = framework::oldestGivingWay(connections, [](const auto& c) { return !c.answering;
//   }); if (oldest) oldest->close();

#include <memory>

namespace framework {

// `connections`: a range of (smart) pointers to connections with a `serial`; `givesWay(connection)`
// is true for one that is not being served. Null when every one is being served.
template <class Connections, class GivesWay>
auto* oldestGivingWay(const Connections& connections, GivesWay givesWay) {
    decltype(std::to_address(*connections.begin())) oldest = nullptr;
    for (const auto& entry : connections) {
        auto* connection = std::to_address(entry);
        if (givesWay(*connection) && (!oldest || connection->serial < oldest->serial))
            oldest = connection;
    }
    return oldest;
}

}  // namespace framework
