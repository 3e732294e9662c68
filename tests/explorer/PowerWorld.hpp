#pragma once
// The explorer's DC power world: one CCS plug (Plug1) as the charge point controller (the real
// `Ambrel`, its authorization scripted) runs it through the simulated CCS charge controller, the
// real vehicle stack and a simulated ISO 15118-2 vehicle, and the plug's power drawn through the
// power path (the control hub with its grid limiter, the power stack with two units of simulated
// modules and their AC relays, the switch matrix and the plug's power consumer), each on its
// virtual loop, stepped together. The charge controller's output command is the consumer's
// request; a charge the power path ends stops the plug as the control process has it.
//
// Its own events (a vehicle's, the card the scripted authorization takes, the hub's, the power
// stack's, the grid meter's, the wall clock's) and promises: P1 no current without a transaction
// authorized for the vehicle's session and none left on after a stop or the hub's loss beyond the
// bound; P3 the plug's power within its limit and the site's connection limit less the other load
// the grid meter last told; P6 a new session charges within 120 s once every fault is lifted.

#include "tests/explorer/Explorer.hpp"

namespace explorer::power {

const std::vector<EventKind>& eventKinds();
Schedule draw(std::uint64_t seed, int events, double hours = 0.0);
Schedule parseRows(const std::string& text);
Outcome run(const Schedule& schedule, const RunOptions& options = {});
Schedule shorten(const Schedule& schedule, const std::string& signature, int maxRuns = 400);

}  // namespace explorer::power
