/*
 * Keeps the callbacks for hardware limit changes and runs them in the order added; empty ones are
 * dropped, since calling one would throw.
 */
#include "domain/power/PowerUnit.hpp"

#include <utility>

namespace domain {

PowerUnit::~PowerUnit() = default;

void PowerUnit::addHWLimitCallback(std::function<void()> callback) {
    if (callback) hwLimitCallbacks_.push_back(std::move(callback));
}

void PowerUnit::hwLimitsChanged() {
    for (const auto& callback : hwLimitCallbacks_) callback();
}

}  // namespace domain
