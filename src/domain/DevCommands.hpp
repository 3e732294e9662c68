#pragma once
// Dev-mode commands of charger-ctl, sent over the device's mail broker as router records. Only
// roots started in dev mode handle them; each command is answered with a DevCommandResultMsg
// (or, for the status request, a DevStatusMsg) carrying the command's requestId.

#include "framework/messaging/Record.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace domain {

// The simulated vehicle at `plug`: "plug-in", "stop" (the vehicle ends the energy transfer) or
// "plug-out".
struct DevEvCommandMsg {
    static inline const std::string PLUG_IN = "plug-in";
    static inline const std::string STOP = "stop";
    static inline const std::string PLUG_OUT = "plug-out";

    std::string requestId = {};
    std::string plug = {};
    std::string command = {};
};
FW_RECORD(DevEvCommandMsg, (), (requestId, plug, command));

// A card (hexadecimal id) shown at display `display`'s reader; answered with the authorization's
// outcome: authorized at a plug, or refused and why.
struct DevCardCommandMsg {
    std::string requestId = {};
    int display = 0;
    std::string idTag = {};
};
FW_RECORD(DevCardCommandMsg, (), (requestId, display, idTag));

// Asks the auxiliary process for the plugs' values and the sessions.
struct DevStatusRequestMsg {
    std::string requestId = {};
};
FW_RECORD(DevStatusRequestMsg, (), (requestId));

// {"plugs": [{"plug", "state", "chargeControllerState", "energyWh", "powerW"}],
//  "sessions": [{"plug", "sessionId", "state", "transactionId", "idTag" (masked), "energyWh"}]}
struct DevStatusMsg {
    std::string requestId = {};
    nlohmann::ordered_json status = nlohmann::ordered_json::object();
};
FW_RECORD(DevStatusMsg, (), (requestId, status));

// The outcome of a dev command: ok, or the reason it was not carried out.
struct DevCommandResultMsg {
    std::string requestId = {};
    bool ok = false;
    std::string text = {};
};
FW_RECORD(DevCommandResultMsg, (), (requestId, ok, text));

}  // namespace domain
