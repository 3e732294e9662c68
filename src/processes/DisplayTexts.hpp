#pragma once
// What the displays show a driver: the screen text for each charge-controller state of a plug
// and the screen of a session that ended. The texts are kept here, in one table, for a text
// catalogue to take over.

#include <optional>
#include <string>
#include <string_view>

namespace processes {

// The screen for the plug state `state` ("S_CURRENT_DEMAND": "Charging"); a state without a
// text shows as it is.
std::string_view stateScreenText(std::string_view state);
// The screen of a session that ended, with the energy it charged when known.
std::string endedSessionScreenText(std::optional<double> energyWh);

}  // namespace processes
