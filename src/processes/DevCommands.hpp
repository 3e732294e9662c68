#pragma once
// The dev-mode handlers of charger-ctl's records (domain/DevCommands.hpp). Roots register them
// only when started in dev mode.

#include <functional>
#include <memory>
#include <vector>

namespace framework {
class Router;
}
namespace domain {
class ChargeControllerI;
}
namespace cpc {
class Ambrel;
}

namespace processes {

// Control process: ev commands go to the simulated vehicle of the named plug's simulated charge
// controller. `plugs` is read when a command arrives (it may still be empty at registration).
void registerDevVehicleCommands(framework::Router& router,
                                const std::vector<std::unique_ptr<domain::ChargeControllerI>>& plugs);

// Auxiliary process: the status request is answered from the charge point controller that
// `chargePointController` returns when the request arrives (none yet: an error result).
void registerDevStatusCommand(framework::Router& router, std::function<cpc::Ambrel*()> chargePointController);

}  // namespace processes
