#pragma once
// Price tables and price calculators for payment-card and cloud payment sessions. The tariff of
// the charger comes from "Dispenser/Pricing/": Currency (text), Tariff1/ElectricityPrice (per
// kWh), MaxThresholdEnergy (Wh, 0 for none) and cvmFreeLimit; every plug uses it. A file that
// holds only the former EnergyPrice or CvmFreeLimit is read there.

#include "domain/PriceCalculator.hpp"
#include "domain/PriceTable.hpp"

#include <string>

namespace framework {
class Config;
}

namespace cpc {

class PriceManager {
  public:
    explicit PriceManager(framework::Config& config);

    // Reads and checks the tariff configuration; throws std::invalid_argument for a value of
    // the wrong kind or a negative price.
    void checkAndBuildTariffConfig();
    bool tariffConfigBuilt() const { return static_cast<bool>(priceTable_); }

    // The plug's price table; none before checkAndBuildTariffConfig.
    domain::PriceTablePtr getPriceTable(const std::string& plug) const;
    // A new calculator on the plug's price table; none without one.
    domain::PriceCalculatorPtr getNewPriceCalculator(const std::string& plug) const;
    // A calculator on `priceTable` (a session's own, a cloud terminal's); none without one.
    static domain::PriceCalculatorPtr getNewPriceCalculatorWithPriceTable(
        const domain::PriceTablePtr& priceTable);

  private:
    framework::Config& config_;
    domain::PriceTablePtr priceTable_;
};

}  // namespace cpc
