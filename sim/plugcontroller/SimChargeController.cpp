/*
 * Wraps a one-plug simulation and feeds it from three sides: router messages with meter readings,
 * a periodic task that counts its runs, and calls made through the controller interface. State
 * queries and commands go straight to the simulation under the plug's name, so it alone holds the
 * plug's state. A power consumer can be attached afterwards; control then runs both ways, with the
 * plug starting and stopping the consumer and the consumer's end stopping the plug.
 */
#include "sim/plugcontroller/SimChargeController.hpp"

#include "sim/plugcontroller/SimPowerConsumer.hpp"

#include "domain/ErrorCodes.hpp"
#include "domain/PlugAction.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/taskmanagement/TaskManager.hpp"

namespace sim {

using domain::PlugValues;

// `name_` is copied before `plug` is moved into the simulation; this relies on `name_` being
// declared ahead of `simulation_`.
SimChargeController::SimChargeController(framework::Loop& loop, framework::Router& router,
                                         framework::TaskManager& taskManager, SimPlug plug,
                                         SimPlugControllerOptions options)
    : name_(plug.name), simulation_(loop, router, {std::move(plug)}, options) {
    taskManager.registerTask(checkChargeConditionsTaskName(name_), [this] { ++checks_; },
                             {.interval = CHECK_CHARGE_CONDITIONS_INTERVAL});
    router.registerHandler<domain::PlugMeterReadingsMsg>(
        [this, alive = std::weak_ptr<bool>(alive_)](const domain::PlugMeterReadingsMsg& readings) {
            // The weak pointer expires with the controller, so it is tested before any member is
            // touched. Readings without exactly three currents are still stored as the latest:
            // with two, `meterReadings_` changes but the three AC inputs keep their former values.
            if (!alive.lock() || readings.plugName != name_) return;
            meterReadings_ = readings;
            if (readings.current.size() != 3) return;
            auto& values = simulation_.mutableValues(name_);
            values.ACCurrentInput1 = readings.current[0];
            values.ACCurrentInput2 = readings.current[1];
            values.ACCurrentInput3 = readings.current[2];
        });
    // The plug announces itself once it is up: a charge point controller that asked for plug
    // values before this process ran gets them all the same.
    loop.post([this, alive = std::weak_ptr<bool>(alive_)] {
        if (alive.lock()) simulation_.publishValues();
    });
}

SimChargeController::~SimChargeController() { *alive_ = false; }

std::unique_ptr<SimChargeController> SimChargeController::dummy(framework::Loop& loop,
                                                                framework::Router& router,
                                                                framework::TaskManager& taskManager,
                                                                const std::string& plugName) {
    SimPlug plug{.name = plugName,
                 .type = PlugValues::PLUG_TYPE_DUMMY,
                 .lockMaster = false,
                 .initialState = PlugValues::S_PERMANENT_ERROR,
                 .chargingPower = 0.0,
                 .fixedError = domain::ErrorCodes::ERROR_INTERNAL_MALFUNCTION};
    auto controller =
        std::make_unique<SimChargeController>(loop, router, taskManager, std::move(plug));
    // Set only after construction, so a dummy also has the condition task, the meter handler and
    // the initial publish; the flag changes what `isDummy` and `selfTest` return.
    controller->dummy_ = true;
    return controller;
}

std::string SimChargeController::getGenericState() const {
    return simulation_.values(name_).genericControllerState;
}

void SimChargeController::setAvailable(bool toAvailable) {
    simulation_.handleAction(domain::PlugAction{
        .plug = name_,
        .action = toAvailable ? domain::PLUG_ACTION::SET_AVAILABLE_ACTION
                              : domain::PLUG_ACTION::SET_UNAVAILABLE_ACTION});
}

void SimChargeController::sendEvent(const std::string& event) {
    simulation_.sendEvent(name_, event);
}

void SimChargeController::drawPowerFrom(SimPowerConsumer& consumer) {
    // The callbacks hold the consumer by reference, so it must exist as long as the simulation may
    // call them.
    simulation_.setPowerSource(
        name_, {.start = [&consumer](double voltage, double current) { consumer.startCharging(voltage, current); },
                .stop = [&consumer] { consumer.stopCharging("the vehicle's current demand ended"); },
                .output = [&consumer]() -> std::pair<double, double> {
                    // Outside the Charging phase the plug measures zero, even if `start` was
                    // already called.
                    if (consumer.phase() != SimPowerConsumer::Phase::Charging) return {0.0, 0.0};
                    return consumer.reportedOutput();
                }});
    consumer.setEndHandler([this](const std::string& cause) {
        framework::getLogger(SimPowerConsumer::POWER_CONSUMER_LOGGER)
            ->warning("%s: the vehicle stops charging: %s", name_, cause);
        simulation_.sendEvent(name_, PlugValues::E_STOP_CHARGING_NOW);
    });
}

}  // namespace sim
