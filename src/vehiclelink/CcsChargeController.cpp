/*
 * Turns a charge controller event into fixed text that is the enumerator's own spelling. The
 * switch names every enumerator and has no default label, so a compiler that checks switches over
 * enums can report a newly added event that has no case here. The returned pointers refer to
 * string literals, so callers never free them and may keep them.
 */
#include "vehiclelink/CcsChargeController.hpp"

namespace vehiclelink {

const char* eventName(ChargeControllerEvent event) {
    switch (event) {
        case ChargeControllerEvent::E_START_SLAC: return "E_START_SLAC";
        case ChargeControllerEvent::E_SLAC_FINISHED: return "E_SLAC_FINISHED";
        case ChargeControllerEvent::E_SLAC_FAILED: return "E_SLAC_FAILED";
        case ChargeControllerEvent::E_SECC_REQ: return "E_SECC_REQ";
        case ChargeControllerEvent::E_SUPPORTET_APP_REQ: return "E_SUPPORTET_APP_REQ";
        case ChargeControllerEvent::E_SESSION_SETUP: return "E_SESSION_SETUP";
        case ChargeControllerEvent::E_CONTRACT_AUTH: return "E_CONTRACT_AUTH";
        case ChargeControllerEvent::E_CHARGE_PARAMETER_DISCOVERY: return "E_CHARGE_PARAMETER_DISCOVERY";
        case ChargeControllerEvent::E_CABLE_CHECK: return "E_CABLE_CHECK";
        case ChargeControllerEvent::E_PRE_CHARGE: return "E_PRE_CHARGE";
        case ChargeControllerEvent::E_POWER_DELIVERY_START: return "E_POWER_DELIVERY_START";
        case ChargeControllerEvent::E_POWER_DELIVERY_STOP: return "E_POWER_DELIVERY_STOP";
        case ChargeControllerEvent::E_RENEGOTIATE_START: return "E_RENEGOTIATE_START";
        case ChargeControllerEvent::E_CURRENT_DEMAND: return "E_CURRENT_DEMAND";
        case ChargeControllerEvent::E_WELDING_DETECTION: return "E_WELDING_DETECTION";
    }
    // Reached only when the value matches no enumerator, for example after a cast from an integer;
    // callers therefore get printable text and never a null pointer.
    return "?";
}

}  // namespace vehiclelink
