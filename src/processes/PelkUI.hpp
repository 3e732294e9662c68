#pragma once
// The main board's local user interface: its LCD display and buzzer (either may be switched
// off) and the buttons of the main board's plug, which go out as ButtonEvent records of
// display 0 (E_HMI_BUTTON_<n> for button n).

#include <cstddef>

namespace framework {
class Router;
class TaskManager;
}  // namespace framework
namespace hal {
class SocketCan;
}
namespace domain {
class PelkCanIO;
}

namespace processes {

struct PelkUIOptions {
    // The device has a graphical display of its own: the LCD stays off.
    bool bNoLCD = false;
    bool noBuzzer = false;
};

class PelkUI {
public:
    // `can` may be null (no CAN interface): the display then shows nothing.
    PelkUI(framework::TaskManager& taskManager, hal::SocketCan* can, framework::Router& router,
           PelkUIOptions options = {});

    bool lcdOn() const { return !options_.bNoLCD; }
    bool buzzerOn() const { return !options_.noBuzzer; }
    // Takes the button presses of that board.
    void listenTo(domain::PelkCanIO& board);
    std::size_t buttonBoards() const { return boards_; }

private:
    framework::TaskManager& taskManager_;
    hal::SocketCan* can_;
    framework::Router& router_;
    PelkUIOptions options_;
    std::size_t boards_ = 0;
};

}  // namespace processes
