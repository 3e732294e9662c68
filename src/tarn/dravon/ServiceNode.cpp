/*
 * Keeps a node's links and enforces the order in which consumers take it over: reserve first, then
 * occupy. Holder and occupier are separate, so a node can be reserved for one consumer while
 * another still uses it.
 */
#include "tarn/dravon/ServiceNode.hpp"

#include <algorithm>

namespace tarn {

ServiceNode::ServiceNode(std::string name, ClientRole type, Links staticLinks)
    : name_(std::move(name)), type_(type), links_(std::move(staticLinks)) {}

bool ServiceNode::addRelayConnectionWith(const std::string& neighbour, int distance) {
    auto [it, inserted] = links_.try_emplace(neighbour, distance);
    // try_emplace() leaves an existing link untouched: a neighbour at 3 that is added again at 2
    // ends at 2, and one at 1 stays at 1.
    if (!inserted) it->second = std::min(it->second, distance);
    return true;
}

bool ServiceNode::setServiceState(ServiceState state) {
    state_ = state;
    return true;
}

bool ServiceNode::setAvailability(ServiceAvailability availability,
                                  const std::optional<std::string>& consumer) {
    switch (availability) {
        case ServiceAvailability::AVAILABLE:
            reservationHolder_.reset();
            occupier_.reset();
            return true;
        case ServiceAvailability::RESERVED:
            if (!consumer) return false;
            // The occupier stays. If A occupies the node and B reserves it, A remains occupier
            // until REASSIGN for B or AVAILABLE clears it.
            reservationHolder_ = consumer;
            return true;
        case ServiceAvailability::OCCUPIED:
            // An empty holder also compares unequal to a given consumer, so an unreserved node
            // cannot be occupied.
            if (!consumer || reservationHolder_ != consumer) return false;
            occupier_ = consumer;
            return true;
        case ServiceAvailability::REASSIGN:
            if (!consumer || reservationHolder_ != consumer) return false;
            occupier_.reset();
            return true;
    }
    return false;
}

}  // namespace tarn
