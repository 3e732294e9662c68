#pragma once
// A simulated charge controller of one plug, as the control process's root creates it per plug:
// a SimPlugController of that plug alone, plus the controller's periodic condition check
// ("ChargeController(<plug>)-CheckChargeConditionsTask") on the process's task manager. It
// publishes the plug's values once when it comes up (and whenever asked, as the plug side does).
//
// A dummy controller stands in for a configured plug without a charge controller: it starts in
// S_PERMANENT_ERROR with ErrorCodes::ERROR_INTERNAL_MALFUNCTION set and never leaves it.
//
// The plug's external meter readings (PlugMeterReadingsMsg of its plug name, from the auxiliary
// process) are kept as the latest, and their phase currents become the plug's AC currents.

#include "domain/ChargeControllerI.hpp"
#include "domain/PlugMeterReadingsMsg.hpp"
#include "sim/plugcontroller/SimPlugController.hpp"

#include <memory>
#include <optional>
#include <string>

namespace framework {
class TaskManager;
}

namespace sim {

class SimPowerConsumer;

class SimChargeController final : public domain::ChargeControllerI {
public:
    static constexpr double CHECK_CHARGE_CONDITIONS_INTERVAL = 1.0;  // s

    SimChargeController(framework::Loop& loop, framework::Router& router,
                        framework::TaskManager& taskManager, SimPlug plug,
                        SimPlugControllerOptions options = {});
    // A controller in internal malfunction for a plug without a charge controller.
    static std::unique_ptr<SimChargeController> dummy(framework::Loop& loop, framework::Router& router,
                                                      framework::TaskManager& taskManager,
                                                      const std::string& plugName);
    ~SimChargeController() override;

    static std::string checkChargeConditionsTaskName(const std::string& plugName) {
        return "ChargeController(" + plugName + ")-CheckChargeConditionsTask";
    }

    const std::string& plugName() const override { return name_; }
    std::string getGenericState() const override;
    void setAvailable(bool toAvailable) override;
    void sendEvent(const std::string& event) override;
    bool isDummy() const override { return dummy_; }
    // The simulated plug's CHAdeMO self test (none for a dummy).
    domain::PlugSelfTest selfTest() override {
        return dummy_ ? domain::PlugSelfTest{} : simulation_.selfTest(name_);
    }

    // The vehicle charges from `consumer` (a power consumer on the hub link) instead of at a
    // fixed power: its current demand asks the hub for power, the plug measures what the power
    // stack reports, and a charge the consumer ends (no power, link lost) stops the vehicle's.
    // Both live until the same loop turn.
    void drawPowerFrom(SimPowerConsumer& consumer);

    // The simulated plug behind the controller (the vehicle side, values).
    SimPlugController& simulation() { return simulation_; }
    // The latest readings of the plug's external meter; none before the first.
    const std::optional<domain::PlugMeterReadingsMsg>& meterReadings() const { return meterReadings_; }
    // Number of condition checks run so far.
    int conditionChecks() const { return checks_; }

private:
    std::string name_;
    SimPlugController simulation_;
    bool dummy_ = false;
    int checks_ = 0;
    std::optional<domain::PlugMeterReadingsMsg> meterReadings_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace sim
