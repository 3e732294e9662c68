#include "cpc/FlatPriceCalculator.hpp"

#include "domain/Session.hpp"
#include "framework/util/ValueText.hpp"
#include "framework/util/Rounding.hpp"

#include <algorithm>

namespace cpc {

FlatPriceCalculator::FlatPriceCalculator(domain::PriceTablePtr priceTable)
    : priceTable_(std::move(priceTable)) {
    if (!priceTable_) throw std::invalid_argument("FlatPriceCalculator: no price table");
    auto it = priceTable_->tariff.find("energyPrice");
    if (it != priceTable_->tariff.end() && it->is_number()) rate_ = it->get<double>();
}

namespace {

// kWh billed: never below 0, whatever the meter did.
double billedKwh(const domain::Session& session) {
    return std::max(session.energy, 0.0) / 1000.0;
}

}  // namespace

double FlatPriceCalculator::calculatePrice(const domain::Session& session) {
    return framework::roundHalfEven(billedKwh(session) * rate_, 2);
}

nlohmann::ordered_json FlatPriceCalculator::getReceipt(const domain::Session& session) const {
    return {{"currency", priceTable_->currency},
            {"energyPrice", rate_},
            {"energy", framework::roundHalfEven(billedKwh(session), 3)},
            {"TotalPrice", framework::roundHalfEven(billedKwh(session) * rate_, 2)}};
}

std::string FlatPriceCalculator::toString() const {
    return "FlatPriceCalculator(" + framework::floatText(rate_) + " " + priceTable_->currency +
           "/kWh)";
}

}  // namespace cpc
