#pragma once
// The TW1 devices' fan outputs: sends the triple as ModbusPwmMessage's recommendedPwm on the
// router; the cabinet serial peripherals' controller (Hestvin) merges it with its own curve and
// writes the utility board's registers.

#include "tarn/climate/ClimateAdapter.hpp"

namespace framework {
class Router;
}

namespace tarn {

class ModbusSerialAdapter final : public ClimateAdapter {
public:
    explicit ModbusSerialAdapter(framework::Router& router) : _router(router) {}
    void setPwmOutput(const DutyCycles& dutyCycles) override;

private:
    framework::Router& _router;
};

}  // namespace tarn
