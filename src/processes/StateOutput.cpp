/*
 * Follows plug states in two ways: one class reduces them to a single on/off level sent through
 * the router, the other writes them to a log. The level is worked out from the last known state of
 * every plug and sent only when it changes. State changes before the ready call are stored but not
 * sent.
 */
#include "processes/StateOutput.hpp"

#include "domain/ControlMessages.hpp"
#include "domain/DebugDataContainer.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"

#include <stdexcept>

namespace processes {

using domain::PlugValues;

StateOutput::StateOutput(domain::AuxRelayFunction function, framework::Router& router)
    : function_(function), router_(router) {
    if (function != domain::AuxRelayFunction::STATUS_CHARGING && function != domain::AuxRelayFunction::STATUS_ERROR)
        throw std::invalid_argument("a state output drives STATUS_CHARGING or STATUS_ERROR only");
}

bool StateOutput::active(const std::string& state) const {
    // The constructor admits only two functions, so whatever is not STATUS_CHARGING is
    // STATUS_ERROR here.
    return domain::isIn(state, function_ == domain::AuxRelayFunction::STATUS_CHARGING ? PlugValues::ENERGY_TRANSFER_STATES
                                                                                       : PlugValues::ERROR_STATES);
}

void StateOutput::ambrelReady(domain::CPCInterface& /*cpc*/, const domain::PlugMap& plugs) {
    for (const auto& [plug, values] : plugs)
        if (values) states_.insert_or_assign(plug, values->genericControllerState);
    ready_ = true;
    update();
}

void StateOutput::stateChanged(const std::string& plug, const std::string& newState) {
    states_.insert_or_assign(plug, newState);
    if (ready_) update();
}

void StateOutput::update() {
    bool on = false;
    // One matching plug is enough: with two plugs transferring energy, the level stays on when the
    // first stops and goes off only after the second.
    for (const auto& [plug, state] : states_) on = on || active(state);
    // sent_ starts empty, which equals neither level, so the first update sends even an off.
    if (sent_ == on) return;
    sent_ = on;
    router_.send(domain::StateOutputMsg{.on = on});
}

LowFrequencyLogController::LowFrequencyLogController(std::shared_ptr<framework::Logger> logger,
                                                     const domain::DebugDataContainer& debugDataContainer)
    : logger_(std::move(logger)), debugData_(debugDataContainer) {}

double LowFrequencyLogController::uptime() const { return debugData_.uptime ? debugData_.uptime() : 0.0; }

void LowFrequencyLogController::ambrelReady(domain::CPCInterface& /*cpc*/, const domain::PlugMap& plugs) {
    std::string states;
    // Gives for example "1: X, 2: None", where plug 2 has no values yet.
    for (const auto& [plug, values] : plugs)
        states += (states.empty() ? "" : ", ") + plug + ": " + (values ? values->genericControllerState : std::string("None"));
    logger_->info("Charge point ready (uptime %.0f s): %s", uptime(), states);
}

void LowFrequencyLogController::stateChanged(const std::string& plug, const std::string& newState) {
    logger_->info("%s: %s (uptime %.0f s)", plug, newState, uptime());
}

}  // namespace processes
