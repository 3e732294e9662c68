#pragma once
// Router records of the charge box's control process: the cabinet door, the residual-current
// devices of the plug boards, the plug statistics, and the display inputs (buttons of the
// displays and of the main board's plug, token reads).

#include "framework/messaging/Record.hpp"

#include <nlohmann/json.hpp>

#include <string>

namespace domain {

// Positions of the cabinet door switch.
struct DoorState {
    static inline const std::string DOOR_OPEN = "DOOR_OPEN";
    static inline const std::string DOOR_CLOSED = "DOOR_CLOSED";
};

// The door switch changed; `doorPosition` is a DoorState value (or another position text).
struct DoorSwitchMsg {
    std::string doorPosition = {};
};
FW_RECORD(DoorSwitchMsg, (), (doorPosition));

// Resets the residual-current devices of every plug IO board.
struct ResetRCDMsg {
    bool reset = true;
};
FW_RECORD(ResetRCDMsg, (), (reset));

// Switches output 2 of the main board (the state relay); sent by the auxiliary process's state
// output on every change and once when the charge point controller is ready.
struct StateOutputMsg {
    bool on = false;
};
FW_RECORD(StateOutputMsg, (), (on));

// Asks the control process to store the plugs' statistics now.
struct UpdateStatisticsMsg {
    bool save = true;
};
FW_RECORD(UpdateStatisticsMsg, (), (save));

// Sets the plugs' statistics to the given values (statistics key -> value per plug name).
struct InitStatisticsMsg {
    nlohmann::ordered_json statistics = nlohmann::ordered_json::object();
};
FW_RECORD(InitStatisticsMsg, (), (statistics));

// A button of a display or of the main board's plug was pressed; `event` names one of the
// button constants below. `display` is the display index (0 first) or ALL_DISPLAYS.
struct ButtonEvent {
    static constexpr int ALL_DISPLAYS = -1;
    static inline const std::string E_HMI_BUTTON_0 = "E_HMI_BUTTON_0";
    static inline const std::string E_HMI_BUTTON_1 = "E_HMI_BUTTON_1";
    static inline const std::string E_HMI_BUTTON_2 = "E_HMI_BUTTON_2";
    static inline const std::string E_HMI_BUTTON_3 = "E_HMI_BUTTON_3";
    static inline const std::string E_HMI_BUTTON_4 = "E_HMI_BUTTON_4";
    static inline const std::string E_VIRT_DEBUG_KEY = "E_VIRT_DEBUG_KEY";
    static inline const std::string E_BUTTON_DEBUG_MENU = "E_BUTTON_DEBUG_MENU";
    static inline const std::string E_SERVICE_MENU_KEY = "E_SERVICE_MENU_KEY";

    int display = 0;
    std::string event = {};
};
FW_RECORD(ButtonEvent, (), (display, event));

// A token was read by a display or entered on the web interface for display `display` (an index
// or ButtonEvent::ALL_DISPLAYS). `idTag` is an integer for a numeric read, else the text.
struct Rfid {
    nlohmann::ordered_json idTag = "";
    int display = 0;
};
FW_RECORD(Rfid, (), (idTag, display));

// A request to the device's writable configuration store (in the auxiliary process): set `key`
// to `value`. Processes holding a read-only view send it instead of writing themselves.
struct ConfigSetValueRequestMsg {
    std::string key = {};
    nlohmann::ordered_json value = nullptr;
    // The sending process, for the store's log line.
    std::string issuer = {};
};
FW_RECORD(ConfigSetValueRequestMsg, (), (key, value, issuer));

}  // namespace domain
