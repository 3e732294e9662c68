/*
 * Passes button presses from the boards given to listenTo() on to the router; the other
 * constructor arguments are only stored.
 */
#include "processes/PelkUI.hpp"

#include "domain/ControlMessages.hpp"
#include "domain/power/PelkCanIO.hpp"
#include "framework/messaging/Router.hpp"

#include <string>

namespace processes {

PelkUI::PelkUI(framework::TaskManager& taskManager, hal::SocketCan* can, framework::Router& router,
               PelkUIOptions options)
    : taskManager_(taskManager), can_(can), router_(router), options_(options) {}

void PelkUI::listenTo(domain::PelkCanIO& board) {
    ++boards_;
    // The listener captures `this`, so this object must outlive the board's button calls.
    board.addButtonListener([this](int button) {
        router_.send(domain::ButtonEvent{.display = 0, .event = "E_HMI_BUTTON_" + std::to_string(button)});
    });
}

}  // namespace processes
