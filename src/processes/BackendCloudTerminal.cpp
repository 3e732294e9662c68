#include "processes/BackendCloudTerminal.hpp"

namespace processes {

domain::PriceTablePtr BackendCloudTerminal::receivedTariff(int connectorId, const std::string& currency, int,
                                                           const nlohmann::ordered_json& tariff, const std::string&) {
    auto table = std::make_shared<domain::PriceTable>();
    table->currency = currency;
    table->tariff = tariff;
    domain::PriceTablePtr shared = table;
    priceTables_[connectorId] = shared;
    return shared;
}

domain::PriceTablePtr BackendCloudTerminal::getPriceTable(int connectorId) {
    const auto it = priceTables_.find(connectorId);
    return it == priceTables_.end() ? nullptr : it->second;
}

}  // namespace processes
