#pragma once
// Computes the price of one session from its price table.

#include "domain/PriceTable.hpp"

#include <nlohmann/json.hpp>

#include <ctime>
#include <memory>
#include <string>

namespace domain {

struct Session;

class PriceCalculator {
  public:
    virtual ~PriceCalculator() = default;
    virtual const PriceTable& priceTable() const = 0;
    // Recomputes the rates that apply at the given local date and time.
    virtual void recalculateRates(const std::tm& localTime) = 0;
    // Energy price per kWh that applies after the last recalculation.
    virtual double applicableEnergyRate() const = 0;
    virtual void updateTransactionStartTime(const std::tm& localTime) = 0;
    // Price of the session as it stands (energy, parking and energy-offer times).
    virtual double calculatePrice(const Session& session) = 0;
    // The receipt items of the session's price.
    virtual nlohmann::ordered_json getReceipt(const Session& session) const = 0;
    // Text form for log lines.
    virtual std::string toString() const = 0;
};

using PriceCalculatorPtr = std::shared_ptr<PriceCalculator>;

}  // namespace domain
