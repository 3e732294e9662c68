// Back-end of the DALI luminaires behind an HD67834 gateway, whose address is derived from the
// charger's serial number.

#include "utils/stateindication/Fendrix.hpp"

#include "framework/logging/Logger.hpp"
#include "framework/util/NumberParsing.hpp"
#include "framework/util/PelkIP.hpp"
#include "utils/stateindication/HD67834.hpp"

#include <stdexcept>

namespace utils {

// Derives the gateway's address from the serial, then registers one HD67834 for both units. The
// serial is parsed first, so a bad one throws before any unit or update function is installed.
boost::asio::awaitable<void> Fendrix::_setupDriversHD6783xEth(std::string deviceSerial) {
    // The last four characters of the serial's first word, as a decimal number.
    const std::string piece = deviceSerial.substr(0, deviceSerial.find(' '));
    // "ABC1234 X" gives the piece "ABC1234" and the digits "1234"; a first word of four characters
    // or fewer is used whole.
    const std::string digits = piece.size() > 4 ? piece.substr(piece.size() - 4) : piece;
    const auto serial = framework::parseInt(digits);
    if (!serial)
        throw std::invalid_argument("no serial number for the DALI gateway's address in '" +
                                    deviceSerial + "'");
    const std::string address = framework::generateIP(*serial, "HD6783xEth");
    auto gateway = std::make_shared<HD67834>(address, loop_, HD7883X_ETH_UNITS, _logger,
                                             hardware_.daliGatewayPort);
    _LEDUnits.insert_or_assign(std::string(LED_UNIT_0), LedUnitDevice{gateway});
    _LEDUnits.insert_or_assign(std::string(LED_UNIT_1), LedUnitDevice{gateway});
    _adjustLedDrivers = [this](std::string unit, RGBState state, int soc, std::string plug) {
        return _adjustLedDriversHD6783xEth(std::move(unit), state, soc, std::move(plug));
    };
    readPlugsPerLedUnit();
    co_return;
}

// Completes without waiting for the network, because setLedColor only stores the colour for the
// gateway's sender task. Charge level and plug name are not used.
boost::asio::awaitable<void> Fendrix::_adjustLedDriversHD6783xEth(std::string ledUnit, RGBState rgbState,
                                                                  int, std::string) {
    // Both map entries hold the same gateway, so this index alone tells the units apart. A name
    // that was not registered makes at() throw below.
    const int unitIndex = ledUnit == LED_UNIT_0 ? 0 : 1;
    const Rgb& rgb = profile_.colorCodeDict.at(rgbState).rgbVal;
    std::get<std::shared_ptr<HD67834>>(_LEDUnits.at(ledUnit))->setLedColor(unitIndex, rgb);
    co_return;
}

}  // namespace utils
