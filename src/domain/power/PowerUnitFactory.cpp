/*
 * Picks the driver class by the configured unit type and passes the parts on to its constructor; a
 * type without a driver ends in an exception naming unit and type.
 */
#include "domain/power/PowerUnitFactory.hpp"

#include "domain/power/InfyBegPowerUnit.hpp"

#include <boost/describe/enum_to_string.hpp>

#include <stdexcept>

namespace domain {

std::shared_ptr<PowerUnit> makePowerUnit(const PowerUnitParts& parts) {
    if (parts.config.puType == PowerUnitType::INFY_BEG)
        return std::make_shared<InfyBegPowerUnit>(parts.environment, parts.can, parts.io,
                                                  parts.config, parts.chargeLog, parts.router);
    throw std::invalid_argument(
        parts.config.puName + ": no driver for power unit type " +
        boost::describe::enum_to_string(parts.config.puType, "?"));
}

}  // namespace domain
