#pragma once
// Dev-mode commands of charger-ctl, sent over the device's mail broker as router records. Only
// roots started in dev mode handle them; each command is answered with a DevCommandResultMsg
// (or, for the status request, a DevStatusMsg) carrying the command's requestId.
//
// charger-ctl sends a vehicle command again, with the same requestId, until it is answered: the
// simulated vehicle that takes it may join the broker after the command was first sent. Its
// handlers carry out each request once (DevRequestIds).

#include "framework/messaging/Record.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <deque>
#include <string>

namespace domain {

// The request ids a handler has taken lately (a bounded window): a command sent again is
// recognised and left alone.
class DevRequestIds {
  public:
    static constexpr std::size_t WINDOW = 32;
    // True the first time `id` comes (within the window); it counts as taken from now on.
    bool firstTime(const std::string& id) {
        if (std::find(ids_.begin(), ids_.end(), id) != ids_.end()) return false;
        if (ids_.size() == WINDOW) ids_.pop_front();
        ids_.push_back(id);
        return true;
    }

  private:
    std::deque<std::string> ids_;
};

// The simulated vehicle at `plug`: "plug-in", "stop" (the vehicle ends the energy transfer) or
// "plug-out"; the vehicle on a vehicle link (charger-devev) also takes "pause" and "resume" (an
// ISO 15118-2 session paused and resumed without unplugging) and "silent" (it sends nothing
// more, its connection left open).
struct DevEvCommandMsg {
    static inline const std::string PLUG_IN = "plug-in";
    static inline const std::string STOP = "stop";
    static inline const std::string PLUG_OUT = "plug-out";
    static inline const std::string PAUSE = "pause";
    static inline const std::string RESUME = "resume";
    static inline const std::string SILENT = "silent";
    // The commands as the usage names them.
    static inline const std::string COMMANDS = "plug-in, stop, plug-out, pause, resume or silent";

    std::string requestId = {};
    std::string plug = {};
    std::string command = {};
};
FW_RECORD(DevEvCommandMsg, (), (requestId, plug, command));

// A hardware fault input of the simulated plug `plug` goes active or idle: its charge controller
// raises the input's catalogue error as the plug's own hardware would (an emergency stop, an
// isolation fault and a welded contactor while active; a residual-current trip until the RCD
// reset after the current is gone).
struct DevInputCommandMsg {
    static inline const std::string EMERGENCY_STOP = "emergency-stop";
    static inline const std::string RESIDUAL_CURRENT = "residual-current";
    static inline const std::string ISOLATION = "isolation";
    static inline const std::string WELDED = "welded";
    // The inputs as the usage names them.
    static inline const std::string INPUTS = "emergency-stop, residual-current, isolation or welded";
    static bool known(const std::string& input) {
        return input == EMERGENCY_STOP || input == RESIDUAL_CURRENT || input == ISOLATION || input == WELDED;
    }

    std::string requestId = {};
    std::string plug = {};
    std::string input = {};
    bool active = false;
};
FW_RECORD(DevInputCommandMsg, (), (requestId, plug, input, active));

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

// {"plugs": [{"plug", "connectorId", "state", "chargeControllerState", "energyWh", "powerW"}],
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
