// Back-end of the LED registers of the cabinet's utility board: each LED unit's colour goes to the
// cabinet serial peripherals' controller as a ModbusLedMessage.

#include "utils/stateindication/Fendrix.hpp"

#include "domain/ModbusPeripheralMessages.hpp"
#include "framework/messaging/Router.hpp"

namespace utils {

boost::asio::awaitable<void> Fendrix::_setupDriversModbusSerial() {
    _adjustLedDrivers = [this](std::string unit, RGBState state, int soc, std::string plug) {
        return _adjustLedDriversModbusSerial(std::move(unit), state, soc, std::move(plug));
    };
    _LEDUnits.insert_or_assign(std::string(LED_UNIT_0), LedUnitDevice{});
    _LEDUnits.insert_or_assign(std::string(LED_UNIT_1), LedUnitDevice{});
    readPlugsPerLedUnit();
    co_return;
}

boost::asio::awaitable<void> Fendrix::_adjustLedDriversModbusSerial(std::string ledUnit,
                                                                    RGBState rgbState, int soc,
                                                                    std::string plugName) {
    // The colour is read on every update, so a changed setting shows at once.
    const Rgb rgb = _getRgbForState(rgbState);
    domain::ModbusLedMessage message;
    message.plugName = std::move(plugName);
    message.ledUnit = std::move(ledUnit);
    message.rgbValues.assign(rgb.begin(), rgb.end());
    message.stateOfCharge = soc;
    _router.send(message);
    co_return;
}

}  // namespace utils
