/*
 * Holds the settings of a configured terminal and reports them, once as a warning when constructed
 * and later through toString(); it opens no connection.
 */
#include "processes/PaymentTerminalStandIn.hpp"

#include "framework/logging/Logger.hpp"

namespace processes {

PaymentTerminalStandIn::PaymentTerminalStandIn(std::shared_ptr<framework::Logger> logger, std::string type,
                                               std::string address, int port, int side)
    : type_(std::move(type)), address_(std::move(address)), port_(port), side_(side) {
    // Reads the members because the parameters have been moved from.
    logger->warning("Payment terminal %s at %s:%i (side %i): this build has no driver for it", type_, address_, port_,
                    side_);
}

std::string PaymentTerminalStandIn::toString() const {
    return type_ + "(" + address_ + ":" + std::to_string(port_) + ", side " + std::to_string(side_) + ")";
}

}  // namespace processes
