#pragma once
// The auxiliary process's remote-log status line: "INFO: " and, per plug of the charge point
// controller in plug-map order, "<plug>: <charge-controller state>[ (<summary>)]; ". The summary
// (control-pilot state other than A) is power kW, state of charge (DC), energy kWh (import plus
// export), available current, the AC phase currents or the DC request/measured current and
// voltage, and the session id when the plug has a session.

#include <string>

namespace domain {
class WebSystemI;
}

namespace processes {

// Reads the controller's plug table once and asks it for each non-A plug's session.
std::string buildSyslogMessage(domain::WebSystemI& cpc);

}  // namespace processes
