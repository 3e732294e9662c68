#pragma once
// A route of the service graph from a power unit (the source) to a consumer or a DC output.

#include <memory>
#include <string>
#include <vector>

namespace tarn {

class ServiceNode;

struct DCRoute {
    std::string powerUnit = {};
    std::string consumer = {};
    // The nodes from source to destination, both included.
    std::vector<std::shared_ptr<ServiceNode>> route = {};
    // Sum of the link distances along the route.
    int distance = 0;

    // "<id>-><id>->..." of the route's nodes.
    std::string text() const;
};

}  // namespace tarn
