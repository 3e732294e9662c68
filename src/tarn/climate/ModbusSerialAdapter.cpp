/*
 * Copies the triple, in its order and without clamping, into a vector the message owns, then sends
 * it.
 */
#include "tarn/climate/ModbusSerialAdapter.hpp"

#include "domain/ModbusPeripheralMessages.hpp"
#include "framework/messaging/Router.hpp"

namespace tarn {

void ModbusSerialAdapter::setPwmOutput(const DutyCycles& dutyCycles) {
    _router.send(domain::ModbusPwmMessage{
        .recommendedPwm = std::vector<int>(dutyCycles.begin(), dutyCycles.end())});
}

}  // namespace tarn
