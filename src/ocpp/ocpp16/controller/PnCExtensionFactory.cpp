/*
 * Supplies a factory whose calls warn and return null, so the caller must handle null; the factory
 * shares ownership of the logger, keeping it alive.
 */
#include "ocpp/ocpp16/controller/PnCExtensionFactory.hpp"

#include "framework/logging/Logger.hpp"

namespace ocpp {

PnCExtensionFactory defaultPnCExtensionFactory(std::shared_ptr<framework::Logger> logger) {
    return [logger](framework::ConfigBase&, OCPPRequestHandler&) -> std::unique_ptr<PnCExtension> {
        logger->warning(
            "!!! Plug and Charge is configured but this build has no Plug and Charge extension "
            "(its certificate store needs the board EEPROM): Plug and Charge stays off");
        return nullptr;
    };
}

}  // namespace ocpp
