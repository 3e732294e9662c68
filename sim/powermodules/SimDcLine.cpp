/*
 * Computes one voltage and one current from all sources on a line and its load, then moves both
 * towards that result with an exponential lag. Sources are written from outside through their
 * slots, and settle reads them together with those of the joined lines. A joined line leaves the
 * computing to its bus and derives its own readings from there. The bus current is split again
 * among the sources in proportion to their limits.
 */
#include "sim/powermodules/SimDcLine.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace sim {

// Both directions of the link are undone, so neither the bus nor a feeder keeps a pointer to this
// line.
SimDcLine::~SimDcLine() {
    joinTo(nullptr);
    for (SimDcLine* feeder : feeders_) feeder->joined_ = nullptr;
}

void SimDcLine::joinTo(SimDcLine* bus) {
    if (bus == joined_) return;
    // Checked before anything changes, so a refused join leaves the present one in place.
    if (bus && (bus->joined_ || !feeders_.empty() || bus == this))
        throw std::logic_error("DC lines join one level deep");
    if (joined_) {
        // Taking over the bus voltage keeps the reading from jumping when the line leaves.
        voltage_ = joined_->voltage_;
        current_ = 0.0;
        std::erase(joined_->feeders_, this);
        // The last feeder's contactor opened: nothing drives the line any more.
        if (joined_->feeders_.empty() && joined_->sources_.empty()) {
            joined_->current_ = 0.0;
            joined_->voltage_ = joined_->load_ == Load::Battery ? joined_->batteryVoltage_ : 0.0;
        }
    }
    joined_ = bus;
    if (bus) bus->feeders_.push_back(this);
}

// For a joined line this sums the shares of its own sources, not the whole bus current.
double SimDcLine::current() const {
    if (!joined_) return current_;
    double sum = 0.0;
    for (const auto& s : sources_) sum += joined_->shareOf(s);
    return sum;
}

// Slots are indexes and sources are just appended, so a slot stays valid while references may not.
std::size_t SimDcLine::attach() {
    sources_.emplace_back();
    return sources_.size() - 1;
}

void SimDcLine::settle(double now) {
    if (joined_) {
        joined_->settle(now);
        return;
    }
    // Several modules may settle the same line at one time; repeats must not advance the lag
    // again. The first call just records the time, as dt is 0.
    if (lastSettle_ >= 0 && now <= lastSettle_) return;
    const double dt = lastSettle_ < 0 ? 0.0 : now - lastSettle_;
    lastSettle_ = now;

    double setVoltage = 0.0;
    double chargeLimit = 0.0;     // A the sources may push
    double dischargeLimit = 0.0;  // A the sources may draw
    bool any = false;
    forEachSource([&](const SimDcSource& s) {
        if (!s.on) return;
        any = true;
        setVoltage = std::max(setVoltage, s.voltage);
        if (s.current >= 0)
            chargeLimit += s.current;
        else
            dischargeLimit += -s.current;
    });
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
                // A 420 V set-point on a 400 V battery with 0.1 ohm wants 200 A; a 40 A limit
                // holds it there, and the line goes to 404 V. A set-point below the battery
                // voltage gives a negative current, bounded by the discharge limits.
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
    return joined_ ? joined_->shareOf(me) : shareOf(me);
}

// Sources whose sign differs from the line's current deliver nothing. With 60 A on the line,
// limits of 40 A and 80 A give 20 A and 40 A.
double SimDcLine::shareOf(const SimDcSource& me) const {
    if (!me.on) return 0.0;
    double sameSign = 0.0;
    forEachSource([&](const SimDcSource& s) {
        if (s.on && ((s.current >= 0) == (current_ >= 0))) sameSign += std::abs(s.current);
    });
    const bool mySign = (me.current >= 0) == (current_ >= 0);
    if (!mySign || sameSign <= 0) return 0.0;
    return current_ * std::abs(me.current) / sameSign;
}

}  // namespace sim
