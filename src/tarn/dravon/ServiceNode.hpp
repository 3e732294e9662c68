#pragma once
// One node of the control hub's service graph: a consumer, a DC output or a power unit, with
// its directed links (static links first, then relay links in the order they were added), its
// service state and its availability (reservation holder and occupier).

#include "framework/util/OrderedMap.hpp"
#include "tarn/data/ServiceState.hpp"
#include "tarn/dravon/ClientRole.hpp"
#include "tarn/dravon/ServiceAvailability.hpp"

#include <optional>
#include <string>

namespace tarn {

class ServiceNode {
  public:
    using Links = framework::OrderedMap<std::string, int>;

    // A new node is UNAVAILABLE and free.
    ServiceNode(std::string name, ClientRole type, Links staticLinks = {});

    const std::string& name() const { return name_; }
    ClientRole type() const { return type_; }

    // Neighbour id -> distance.
    const Links& getConnections() const { return links_; }
    // Adds a relay link; a neighbour linked already keeps the shorter of the two distances.
    bool addRelayConnectionWith(const std::string& neighbour, int distance);

    ServiceState getState() const { return state_; }
    bool setServiceState(ServiceState state);

    const std::optional<std::string>& getReservationHolder() const { return reservationHolder_; }
    const std::optional<std::string>& getOccupier() const { return occupier_; }
    bool isFree() const { return !reservationHolder_ && !occupier_; }

    // RESERVED, c: c holds the reservation (whoever held or occupies it before); true.
    // OCCUPIED, c: c occupies the node; only while c holds the reservation, else false.
    // REASSIGN, c: the node stays reserved for c and is no longer occupied (the former user
    //   released it; c occupies it when it takes it); only while c holds it, else false.
    // AVAILABLE: neither holder nor occupier; true.
    bool setAvailability(ServiceAvailability availability,
                         const std::optional<std::string>& consumer = std::nullopt);

  private:
    std::string name_;
    ClientRole type_;
    Links links_;
    ServiceState state_ = ServiceState::UNAVAILABLE;
    std::optional<std::string> reservationHolder_;
    std::optional<std::string> occupier_;
};

}  // namespace tarn
