/*
 * Turns a tariff sent by the central system into a shared price table and keeps the latest one for
 * each connector, where getPriceTable finds it again.
 */
#include "processes/BackendCloudTerminal.hpp"

#include <algorithm>

namespace processes {

domain::PriceTablePtr BackendCloudTerminal::receivedTariff(int connectorId, const std::string& currency,
                                                           int preAuthAmount, const nlohmann::ordered_json& tariff,
                                                           const std::string&) {
    auto table = std::make_shared<domain::PriceTable>();
    table->currency = currency;
    table->tariff = tariff;
    // The pre-authorized amount is the session's price limit (none while 0 or less).
    table->cvmFreeLimit = std::max(preAuthAmount, 0);
    domain::PriceTablePtr shared = table;
    // Replaces the connector's earlier table; whoever still holds that one keeps it alive
    // unchanged.
    priceTables_[connectorId] = shared;
    return shared;
}

domain::PriceTablePtr BackendCloudTerminal::getPriceTable(int connectorId) {
    const auto it = priceTables_.find(connectorId);
    // Null means that this connector has received no tariff yet.
    return it == priceTables_.end() ? nullptr : it->second;
}

}  // namespace processes
