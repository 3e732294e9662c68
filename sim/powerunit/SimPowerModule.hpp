#pragma once
// A simulated power module of a simulated power unit: its temperatures and enable flag are
// set by the unit (or by a test).

#include "tarn/velkar/PowerModule.hpp"

namespace sim {

class SimPowerModule : public tarn::PowerModule {
public:
    const tarn::PowerModuleData& getDataStruct() const override { return data_; }
    bool isEnabled() const override { return enabled_; }

    tarn::PowerModuleData& data() { return data_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }

private:
    tarn::PowerModuleData data_;
    bool enabled_ = false;
};

}  // namespace sim
