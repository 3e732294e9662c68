#pragma once
// A simulated power module of a simulated power unit: its temperatures and enable flag are
// set by the unit (or by a test).

#include "power/modules/PowerModule.hpp"

namespace sim {

class SimPowerModule : public power::PowerModule {
public:
    const power::PowerModuleData& getDataStruct() const override { return data_; }
    bool isEnabled() const override { return enabled_; }

    power::PowerModuleData& data() { return data_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

private:
    power::PowerModuleData data_;
    bool enabled_ = false;
};

}  // namespace sim
