#pragma once
// The DC line that simulated power modules feed: open, a resistor, or a battery (open-circuit
// voltage behind an internal resistance). Every module on the line sees its voltage; the line's
// current is shared by the modules that deliver, each within its current limit.
//
// The line settles with a first-order lag (`timeConstant`) each time `step(dt)` runs; the
// modules call it from their own update, the line runs it once per point in time.
//
// Lines join: a unit's output line joined to a plug's line (the switch matrix closing an
// output) hands its sources to that line, which settles them all against its own load; the
// joined line then reads the plug line's voltage. Joining is one level deep: a line that has
// lines joined to it joins no other.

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

    SimDcLine() = default;
    ~SimDcLine();
    SimDcLine(const SimDcLine&) = delete;
    SimDcLine& operator=(const SimDcLine&) = delete;

    void setOpen() { load_ = Load::Open; }
    void setResistor(double ohm) {
        load_ = Load::Resistor;
        resistance_ = ohm;
    }
    void setBattery(double openCircuitVoltage, double internalResistance) {
        load_ = Load::Battery;
        batteryVoltage_ = openCircuitVoltage;
        resistance_ = internalResistance;
        if (lastSettle_ < 0) voltage_ = openCircuitVoltage;
    }
    double timeConstant = 0.2;  // s

    // A module joins the line; returns its slot.
    std::size_t attach();
    SimDcSource& source(std::size_t slot) { return sources_.at(slot); }
    // Settles the line towards what its sources and load give, `now` being the loop time.
    void settle(double now);
    double voltage() const { return joined_ ? joined_->voltage() : voltage_; }
    // The current into the load (A); on a joined line, what its own sources deliver.
    double current() const;
    // The current one source delivers (A).
    double currentOf(std::size_t slot) const;
    double batteryOpenCircuitVoltage() const { return batteryVoltage_; }
    void setBatteryOpenCircuitVoltage(double volts) { batteryVoltage_ = volts; }

    // Joins this line to `bus` (null: leaves it, the line is open again). Throws
    // std::logic_error when `bus` is joined itself or this line has lines joined to it.
    void joinTo(SimDcLine* bus);
    SimDcLine* joinedTo() const { return joined_; }

private:
    double shareOf(const SimDcSource& source) const;
    template <class F>
    void forEachSource(F&& f) const {
        for (const auto& s : sources_) f(s);
        for (const SimDcLine* feeder : feeders_)
            for (const auto& s : feeder->sources_) f(s);
    }

    Load load_ = Load::Open;
    double resistance_ = 10.0;
    double batteryVoltage_ = 0.0;
    std::vector<SimDcSource> sources_;
    double voltage_ = 0.0;
    double current_ = 0.0;
    double lastSettle_ = -1.0;
    SimDcLine* joined_ = nullptr;
    std::vector<SimDcLine*> feeders_;
};

}  // namespace sim
