#pragma once
// The dev-mode handlers of charger-ctl's records (domain/DevCommands.hpp). Roots register them
// only when started in dev mode.

#include <functional>
#include <memory>
#include <vector>

namespace framework {
class Loop;
class Router;
}
namespace domain {
class ChargeControllerI;
}
namespace cpc {
class Ambrel;
}

namespace processes {

class RemoteRfidTerminal;

// Control process: ev commands go to the simulated vehicle of the named plug's simulated charge
// controller. `plugs` is read when a command arrives (it may still be empty at registration).
void registerDevVehicleCommands(framework::Router& router,
                                const std::vector<std::unique_ptr<domain::ChargeControllerI>>& plugs);

// Control process: an input command sets a hardware fault input of the named plug's simulated
// charge controller (domain::DevInputCommandMsg); answered with the plug's state it left.
void registerDevInputCommand(framework::Router& router,
                             const std::vector<std::unique_ptr<domain::ChargeControllerI>>& plugs);

// Auxiliary process: the status request is answered from the charge point controller that
// `chargePointController` returns when the request arrives (none yet: an error result).
void registerDevStatusCommand(framework::Router& router, std::function<cpc::Ambrel*()> chargePointController);

// Auxiliary process: a card command is read by the reader of its display (`readers`, asked when
// the command arrives) and answered with the authorization's outcome as the display shows it:
// authorized at a plug, refused with the reason, or why the card was not taken (no such display,
// no plug to authorize, no outcome within CARD_OUTCOME_LIMIT).
inline constexpr double CARD_OUTCOME_LIMIT = 20.0;  // s, within charger-ctl's wait
void registerDevCardCommand(framework::Router& router, framework::Loop& loop,
                            std::function<cpc::Ambrel*()> chargePointController,
                            std::function<std::vector<RemoteRfidTerminal*>()> readers);

}  // namespace processes
