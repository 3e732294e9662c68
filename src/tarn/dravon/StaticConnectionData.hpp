#pragma once
// One static DC connection of the charger: a power unit wired to a DC output of the switch
// matrix, which feeds the consumers either directly or through a consumer-side DC output.

#include <optional>
#include <string>
#include <vector>

namespace tarn {

struct StaticConnectionData {
    // Consumers fed through the connection, in order; may be empty.
    std::vector<std::string> consumerIds = {};
    // Consumer-side DC output; absent or empty means none.
    std::optional<std::string> consumerDcOutId = std::nullopt;
    // DC output of the switch matrix.
    std::string matrixId = {};
    // Power unit wired to matrixId: the primary unit of the connection's consumers.
    std::string powerUnitId = {};

    bool hasConsumerDcOut() const { return consumerDcOutId && !consumerDcOutId->empty(); }

    friend bool operator==(const StaticConnectionData&, const StaticConnectionData&) = default;
};

}  // namespace tarn
