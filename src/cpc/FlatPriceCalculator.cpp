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

// What the session pays: a card payment never more than its authorized amount, which is all
// its card can be charged (the receipt and the settlement say what the capture takes).
double charged(const domain::Session& session, double rate) {
    const double price = framework::roundHalfEven(billedKwh(session) * rate, 2);
    return session.isEMVTransaction() && session.maxPrice ? std::min(price, *session.maxPrice)
                                                          : price;
}

}  // namespace

double FlatPriceCalculator::calculatePrice(const domain::Session& session) {
    return charged(session, rate_);
}

nlohmann::ordered_json FlatPriceCalculator::getReceipt(const domain::Session& session) const {
    return {{"currency", priceTable_->currency},
            {"energyPrice", rate_},
            {"energy", framework::roundHalfEven(billedKwh(session), 3)},
            {"TotalPrice", charged(session, rate_)}};
}

std::string FlatPriceCalculator::toString() const {
    return "FlatPriceCalculator(" + framework::floatText(rate_) + " " + priceTable_->currency +
           "/kWh)";
}

}  // namespace cpc
