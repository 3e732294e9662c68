#pragma once
// The DC line that simulated power modules feed: open, a resistor, or a battery (open-circuit
// voltage behind an internal resistance). Every module on the line sees its voltage; the line's
// current is shared by the modules that deliver, each within its current limit.
//
// The line settles with a first-order lag (`timeConstant`) each time `step(dt)` runs; the
// modules call it from their own update, the line runs it once per point in time.

#include <vector>

namespace sim {

struct SimDcSource {
    bool on = false;
    double voltage = 0.0;  // V, set-point
    double current = 0.0;  // A, limit; negative: the module draws from the line (discharge)
};

class SimDcLine {
public:
    enum class Load { Open, Resistor, Battery };

    void setOpen() { load_ = Load::Open; }
    void setResistor(double ohm) {
        load_ = Load::Resistor;
        resistance_ = ohm;
    }
    void setBattery(double openCircuitVoltage, double internalResistance) {
        load_ = Load::Battery;
        batteryVoltage_ = openCircuitVoltage;
        resistance_ = internalResistance;
    }
    double timeConstant = 0.2;  // s

    // A module joins the line; returns its slot.
    std::size_t attach();
    SimDcSource& source(std::size_t slot) { return sources_.at(slot); }
    // Settles the line towards what its sources and load give, `now` being the loop time.
    void settle(double now);
    double voltage() const { return voltage_; }
    double current() const { return current_; }
    // The current one source delivers (A).
    double currentOf(std::size_t slot) const;

private:
    Load load_ = Load::Open;
    double resistance_ = 10.0;
    double batteryVoltage_ = 0.0;
    std::vector<SimDcSource> sources_;
    double voltage_ = 0.0;
    double current_ = 0.0;
    double lastSettle_ = -1.0;
};

}  // namespace sim
