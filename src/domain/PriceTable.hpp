#pragma once
// A tariff as the price manager or a cloud terminal builds it. The raw tariff is kept as given.

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace domain {

struct PriceTable {
    std::string currency;
    // Energy limit of the tariff in Wh; 0 or less means no limit.
    double maxThresholdEnergy = 0.0;
    // Highest amount a payment without cardholder verification may reach.
    double cvmFreeLimit = 0.0;
    nlohmann::ordered_json tariff = nlohmann::ordered_json::object();
};

using PriceTablePtr = std::shared_ptr<const PriceTable>;

}  // namespace domain
