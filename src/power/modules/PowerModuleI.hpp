#pragma once
// What the power unit component commands and reads of one power module. A module is also a
// power::PowerModule, so the unit's state machine sees its live record.

#include "power/modules/PowerModule.hpp"
#include "power/modules/TavrinelData.hpp"

#include <array>

namespace power {

class PowerModuleI : public PowerModule {
public:
    ~PowerModuleI() override = default;

    // The live record: the same object on every call.
    const TavrinelData& getDataStruct() const override = 0;
    // [inletTemp, primaryTemp, secondaryTemp], degrees C; 0 for a temperature not read yet.
    virtual std::array<double, 3> getTemperatures() const = 0;
    virtual bool isActive() const = 0;
    // The module can take an output command and deliver power.
    virtual bool isReady() const = 0;
    virtual int getTxCanId() const = 0;
    virtual void setOutputCommand(bool enable, double voltageCmd, double currentCmd, bool softstart) = 0;
    // A new record on every call.
    virtual PowerModuleCmdData getOutputCmd() const = 0;
    virtual int getIdentifier() const = 0;
    bool isEnabled() const override = 0;
    virtual bool isDerating() const = 0;
    virtual double getMaxCurrent(double voltage) const = 0;
    virtual void startCommunication() = 0;
    virtual void stopCommunication() = 0;
};

}  // namespace power
