/*
 * Turns the configured tariff into one shared price table and hands out calculators built on it.
 * checkAndBuildTariffConfig has to succeed first; until then the table pointer is empty and the
 * calculator getters return null. The plug name is passed along but does not affect which table is
 * chosen.
 */
#include "cpc/PriceManager.hpp"

#include "cpc/FlatPriceCalculator.hpp"
#include "framework/config/Config.hpp"

#include <stdexcept>

namespace cpc {

namespace {

// A missing (null) value gives the fallback, while text or a boolean throws instead of being
// converted. Zero passes the sign check, so 0 is a valid price or limit.
double numberOr(const nlohmann::ordered_json& value, double fallback, const char* key) {
    if (value.is_null()) return fallback;
    if (!value.is_number())
        throw std::invalid_argument(std::string("Pricing: ") + key + " is no number");
    double number = value.get<double>();
    if (number < 0) throw std::invalid_argument(std::string("Pricing: ") + key + " is negative");
    return number;
}

}  // namespace

PriceManager::PriceManager(framework::Config& config) : config_(config) {}

void PriceManager::checkAndBuildTariffConfig() {
    auto table = std::make_shared<domain::PriceTable>();
    auto currency = config_.getValue("Dispenser/Pricing/Currency");
    if (!currency.is_null() && !currency.is_string())
        throw std::invalid_argument("Pricing: Currency is no text");
    // Only an absent currency becomes EUR; an empty text is kept as it is.
    table->currency = currency.is_string() ? currency.get<std::string>() : "EUR";
    // A file of this layout that holds the former keys only is read there.
    const auto key = [this](std::string_view place, std::string_view former) {
        return config_.getValue(config_.storedKeyOr({place, former}));
    };
    const double energyPrice = numberOr(
        key("Dispenser/Pricing/Tariff1/ElectricityPrice", "Dispenser/Pricing/EnergyPrice"), 0.0,
        "ElectricityPrice");
    table->maxThresholdEnergy = numberOr(config_.getValue("Dispenser/Pricing/MaxThresholdEnergy"),
                                         0.0, "MaxThresholdEnergy");
    table->cvmFreeLimit = numberOr(
        key("Dispenser/Pricing/cvmFreeLimit", "Dispenser/Pricing/CvmFreeLimit"), 0.0, "cvmFreeLimit");
    table->tariff = {{"energyPrice", energyPrice}};
    // Published last, so a value that throws above leaves the previous table, or none, in place.
    priceTable_ = std::move(table);
}

domain::PriceTablePtr PriceManager::getPriceTable(const std::string&) const {
    return priceTable_;
}

domain::PriceCalculatorPtr PriceManager::getNewPriceCalculator(const std::string& plug) const {
    return getNewPriceCalculatorWithPriceTable(getPriceTable(plug));
}

domain::PriceCalculatorPtr PriceManager::getNewPriceCalculatorWithPriceTable(
    const domain::PriceTablePtr& priceTable) {
    // Callers must test the result, since a missing table gives a null pointer and not an
    // exception.
    if (!priceTable) return nullptr;
    return std::make_shared<FlatPriceCalculator>(priceTable);
}

}  // namespace cpc
