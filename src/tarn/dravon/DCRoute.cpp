/*
 * Prints a route as its node names joined by arrows; an empty route gives "".
 */
#include "tarn/dravon/DCRoute.hpp"

#include "tarn/dravon/ServiceNode.hpp"

namespace tarn {

std::string DCRoute::text() const {
    std::string out;
    for (const auto& node : route) {
        if (!out.empty()) out += "->";
        out += node->name();
    }
    return out;
}

}  // namespace tarn
