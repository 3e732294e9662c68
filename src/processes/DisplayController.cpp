#include "processes/DisplayController.hpp"

#include "framework/logging/Logger.hpp"

namespace processes {

void DisplayController::ambrelReady(domain::CPCInterface&, const domain::PlugMap& plugs,
                                    const domain::AuthMethodsMap&) {
    ready_ = true;
    for (const auto& [name, values] : plugs)
        if (values) show(name, values->genericControllerState);
}

void DisplayController::stateChanged(const domain::PLUG& plug, const std::string& chrgControllerState) {
    show(plug, chrgControllerState);
}

void DisplayController::triggerPlugAuthScreen(const domain::PLUG& plugName, bool) {
    focused_ = plugName;
    show(plugName, "identification");
}

void DisplayController::showEndedTransInfo(const domain::EndedSessionInfo&, const domain::EichrechtTransactionDataPtr&) {
    if (focused_) show(*focused_, "session ended");
}

std::string DisplayController::screenOf(const domain::PLUG& plug) const {
    const auto it = screens_.find(plug);
    return it == screens_.end() ? std::string() : it->second;
}

void DisplayController::show(const domain::PLUG& plug, std::string screen) {
    framework::getLogger("Display")->debug("%s %s: %s", toString(), plug, screen);
    screens_[plug] = std::move(screen);
}

}  // namespace processes
