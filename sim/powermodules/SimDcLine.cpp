#include "sim/powermodules/SimDcLine.hpp"

#include <algorithm>
#include <cmath>

namespace sim {

std::size_t SimDcLine::attach() {
    sources_.emplace_back();
    return sources_.size() - 1;
}

void SimDcLine::settle(double now) {
    if (lastSettle_ >= 0 && now <= lastSettle_) return;
    const double dt = lastSettle_ < 0 ? 0.0 : now - lastSettle_;
    lastSettle_ = now;

    double setVoltage = 0.0;
    double chargeLimit = 0.0;     // A the sources may push
    double dischargeLimit = 0.0;  // A the sources may draw
    bool any = false;
    for (const auto& s : sources_) {
        if (!s.on) continue;
        any = true;
        setVoltage = std::max(setVoltage, s.voltage);
        if (s.current >= 0)
            chargeLimit += s.current;
        else
            dischargeLimit += -s.current;
    }
    double targetVoltage = 0.0;
    double targetCurrent = 0.0;
    switch (load_) {
        case Load::Open:
            targetVoltage = any ? setVoltage : 0.0;
            break;
        case Load::Resistor:
            if (any && resistance_ > 0) {
                // Constant voltage until the current limit holds the current.
                targetCurrent = std::min(setVoltage / resistance_, chargeLimit);
                targetVoltage = targetCurrent * resistance_;
            }
            break;
        case Load::Battery:
            if (any && resistance_ > 0) {
                const double wanted = (setVoltage - batteryVoltage_) / resistance_;
                targetCurrent = std::clamp(wanted, -dischargeLimit, chargeLimit);
            }
            targetVoltage = batteryVoltage_ + targetCurrent * resistance_;
            break;
    }
    const double k = timeConstant > 0 ? 1.0 - std::exp(-dt / timeConstant) : 1.0;
    voltage_ += (targetVoltage - voltage_) * k;
    current_ += (targetCurrent - current_) * k;
}

double SimDcLine::currentOf(std::size_t slot) const {
    const auto& me = sources_.at(slot);
    if (!me.on) return 0.0;
    double sameSign = 0.0;
    for (const auto& s : sources_)
        if (s.on && ((s.current >= 0) == (current_ >= 0))) sameSign += std::abs(s.current);
    const bool mySign = (me.current >= 0) == (current_ >= 0);
    if (!mySign || sameSign <= 0) return 0.0;
    return current_ * std::abs(me.current) / sameSign;
}

}  // namespace sim
