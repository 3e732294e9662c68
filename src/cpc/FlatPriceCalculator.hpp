#pragma once
// Price of a session at one energy rate: the table's tariff entry "energyPrice" per kWh.

#include "domain/PriceCalculator.hpp"

namespace cpc {

class FlatPriceCalculator : public domain::PriceCalculator {
  public:
    explicit FlatPriceCalculator(domain::PriceTablePtr priceTable);

    const domain::PriceTable& priceTable() const override { return *priceTable_; }
    void recalculateRates(const std::tm&) override {}
    double applicableEnergyRate() const override { return rate_; }
    void updateTransactionStartTime(const std::tm& localTime) override { start_ = localTime; }
    double calculatePrice(const domain::Session& session) override;
    nlohmann::ordered_json getReceipt(const domain::Session& session) const override;
    std::string toString() const override;

  private:
    domain::PriceTablePtr priceTable_;
    double rate_ = 0.0;
    std::tm start_{};
};

}  // namespace cpc
