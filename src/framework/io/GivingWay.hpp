#pragma once
// The connection of a full listener that gives way to a new one: the oldest (lowest `serial`,
// the order of acceptance) of those that are not being served. What "served" means is the
// listener's: a request being answered to a client that reads its answers, an admitted client.
//
//   auto* oldest = framework::oldestGivingWay(all, [](const auto& c) { return !c.admitted; });
//   if (oldest) oldest->close();

#include "framework/logging/Logger.hpp"
#include "framework/logging/OutsideLog.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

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

// The places of a listener that holds at most `limit` connections, each with `serial`, `closed`,
// `givesWay()` and `close()`. A warning on the listener's logger when it becomes full, at most one
// per window of the outside log: a peer that closes one connection and opens two over and over
// makes it full each time, and those times are summed up when the window ends ("Listener full
// from port 8080: ... 19,999 more in the last 60 s").
class ListenerRoom {
  public:
    explicit ListenerRoom(const std::string& loggerName)
        : full_(getLogger(loggerName), {.linesPerPeer = 1, .linesPerWindow = 1}) {}

    // Makes room for one more connection: true when there is a free place or the oldest one that
    // gives way was closed for it; false when every held one is being served.
    template <class Connections>
    bool makeRoom(const Connections& connections, std::size_t limit, std::uint16_t port) {
        const auto live = std::count_if(connections.begin(), connections.end(),
                                        [](const auto& connection) { return !connection->closed; });
        if (static_cast<std::size_t>(live) < limit) {
            isFull_ = false;
            return true;
        }
        auto* oldest =
            oldestGivingWay(connections, [](auto& connection) { return connection.givesWay(); });
        if (!isFull_) {
            isFull_ = true;
            full_.log(LogLevel::Warning, "Listener full", "port " + std::to_string(port),
                      "Port " + std::to_string(port) + ": " + std::to_string(limit) +
                          (oldest ? " connections held, the oldest waiting one gives way to each "
                                    "new one"
                                  : " connections held, new ones are refused"));
        }
        if (!oldest) return false;
        oldest->close();
        return true;
    }

  private:
    OutsideLog full_;
    bool isFull_ = false;
};

}  // namespace framework
