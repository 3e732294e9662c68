// The LED panel back-end on the simulated I2C bus: bars, partial illumination, whole-unit
// colours, silent modules, and whole sessions with a simulated plug controller feeding the
// charge point controller.

#include "LightsHarness.hpp"

#include "framework/logging/StartupCheck.hpp"
#include "hal/i2c/AsyncI2cAccess.hpp"
#include "sim/boards/SimI2cBus.hpp"
#include "sim/boards/SimPCA9955B.hpp"
#include "utils/i2c/PCA9955B.hpp"

#include <gtest/gtest.h>

namespace lightstest {
namespace {

using domain::PlugValues;
using utils::Rgb;

constexpr Rgb kOff{0, 0, 0};

// Four simulated modules form two units: addresses 11 and 15 make unit 0, 21 and 25 make unit 1.
// The constructor writes the plug assignment into the configuration, so it is in place before
// startPanels() builds the controller.
struct PanelLights : LightsHarness {
    std::shared_ptr<sim::SimI2cBus> bus = std::make_shared<sim::SimI2cBus>();
    std::map<int, std::shared_ptr<sim::SimPCA9955B>> modules;
    std::shared_ptr<hal::AsyncI2cAccess> access =
        std::make_shared<hal::AsyncI2cAccess>(loop, bus, hal::AsyncI2cAccess::Offload::Inline);
    // Captures from construction on, because the lines that the tests look for are logged while
    // startPanels() runs the set-up.
    cpctest::LogCapture hardwareChecks{{std::string(framework::HARDWARE_CHECK_LOGGER_NAME)}};

    PanelLights() {
        for (int address : {11, 15, 21, 25}) {
            modules[address] = std::make_shared<sim::SimPCA9955B>();
            bus->add(address, modules[address]);
        }
        set("Dispenser/StatusLight/LEDUnit0Plugs", nlohmann::ordered_json{"Plug1"});
        set("Dispenser/StatusLight/LEDUnit1Plugs", nlohmann::ordered_json{"Plug2"});
    }
    Fendrix& startPanels() { return start("PCA9958_2X", Fendrix::Hardware{.ledPanelBus = access}); }
    // The colours of a unit's ten LEDs, LED 0 first.
    std::vector<Rgb> unitLeds(int unit) const {
        std::vector<Rgb> leds;
        // The order of the addresses fixes the LED numbers: the lower address holds LEDs 0 to 4,
        // the higher one LEDs 5 to 9.
        for (int address : {unit == 0 ? 11 : 21, unit == 0 ? 15 : 25})
            for (int led = 0; led < 5; ++led) leds.push_back(modules.at(address)->ledColor(led));
        return leds;
    }
    // Expected picture of a unit: bar(3, c) has LEDs 0 to 2 in c and the other seven off. `lit`
    // must stay within 0 to 10, since the vector is indexed without a bounds check.
    static std::vector<Rgb> bar(int lit, const Rgb& colour) {
        std::vector<Rgb> leds(10, kOff);
        for (int i = 0; i < lit; ++i) leds[static_cast<std::size_t>(i)] = colour;
        return leds;
    }
    // Drives the output directly, without a plug map or a state change; run() rethrows what the
    // output throws. The plug passed is "Plug1" for unit 1 too.
    void show(int unit, RGBState state, int soc) {
        run(lights->_adjustLedDrivers(unit == 0 ? "LEDUnit0" : "LEDUnit1", state, soc, "Plug1"));
    }
};

// The expected colours come from the controller's own default table, so a changed default does not
// break these tests.
const Rgb kCharging = Fendrix::DEFAULT_RGB_VALUES.at(RGBState::RGB_STATE_CHARGING);
const Rgb kPlugged = Fendrix::DEFAULT_RGB_VALUES.at(RGBState::RGB_STATE_PLUGGED);
const Rgb kError = Fendrix::DEFAULT_RGB_VALUES.at(RGBState::RGB_STATE_ERROR);

TEST(LedPanelSetup, ProgramsEveryModuleAndStartsTheRefresh) {
    PanelLights h;
    auto& lights = h.startPanels();
    for (const auto& [address, module] : h.modules) {
        // The mask leaves bit 7 of the register out of the comparison.
        EXPECT_EQ(module->reg(sim::SimPCA9955B::MODE1) & 0x7F, 41) << address;
        EXPECT_EQ(module->brightness(), 127) << address;
    }
    // The log gives addresses in hex: 0xb is module 11 and 0x19 is module 25, the first and the
    // last of the four.
    EXPECT_TRUE(h.hardwareChecks.has("Successfully set Brightness to default for 0xb"));
    EXPECT_TRUE(h.hardwareChecks.has("Successfully set Brightness to default for 0x19"));
    ASSERT_TRUE(lights.periodicUpdateTask());
    EXPECT_EQ(lights.periodicUpdateTask()->name(), "Fendrix-UpdateLEDTask");
    EXPECT_TRUE(h.lightLogs.has("StateIndication: Started RGB LED update task with interval 5s"));
}

TEST(LedPanelOutput, TheBarLightsOneLedPerTenPercentAndAtLeastOne) {
    // Tens are rounded down (55 gives 5, 99 gives 9), and the result is held between 1 and 10, so
    // -5 still lights one LED and 150 lights ten. Each case gets a new harness, so no LED is left
    // lit by the case before.
    for (const auto& [soc, lit] : std::vector<std::pair<int, int>>{
             {0, 1}, {9, 1}, {10, 1}, {19, 1}, {20, 2}, {55, 5}, {99, 9}, {100, 10}, {150, 10}, {-5, 1}}) {
        PanelLights h;
        auto& lights = h.startPanels();
        // With a total capacity of 100, the remaining capacity is the percentage itself.
        h.plug("Plug1", PlugValues::S_CURRENT_DEMAND, PlugValues::PLUG_TYPE_CCS, 100, soc);
        h.ready();
        h.change("Plug1", PlugValues::S_CURRENT_DEMAND);
        EXPECT_EQ(h.unitLeds(0), PanelLights::bar(lit, kCharging)) << soc;
        EXPECT_TRUE(lights.periodicUpdateRequired());
    }
}

TEST(LedPanelOutput, Profile2ShowsPluggedOnTheFirstAndLastLedOnly) {
    PanelLights h;
    h.set("Dispenser/StatusLight/IlluminationProfile", "Profile2");
    auto& lights = h.startPanels();
    h.show(1, RGBState::RGB_STATE_PLUGGED, 40);
    // Starts from ten dark LEDs and colours the two ends, so the comparison also proves that the
    // eight between them stay off.
    auto expected = PanelLights::bar(0, kOff);
    expected.front() = expected.back() = kPlugged;
    EXPECT_EQ(h.unitLeds(1), expected);
    EXPECT_FALSE(lights.periodicUpdateRequired());
}

TEST(LedPanelOutput, AWholeColourClearsTheRefreshOnlyWhenNoUnitShowsABar) {
    PanelLights h;
    auto& lights = h.startPanels();
    h.plug("Plug1", PlugValues::S_CURRENT_DEMAND, PlugValues::PLUG_TYPE_CCS, 100, 50);
    h.plug("Plug2", PlugValues::S_ERROR);
    h.ready();
    // Reports a change on Plug2 alone, so it is unit 1 that is redrawn while the bar on unit 0
    // stays.
    h.change("Plug2", PlugValues::S_ERROR);
    EXPECT_EQ(h.unitLeds(0), PanelLights::bar(5, kCharging));
    EXPECT_EQ(h.unitLeds(1), std::vector<Rgb>(10, kError));
    // Unit 0 still shows a bar: the whole colour of unit 1 leaves the refresh on.
    EXPECT_TRUE(lights.periodicUpdateRequired());
    h.change("Plug1", PlugValues::S_READY);
    EXPECT_FALSE(lights.periodicUpdateRequired());
}

TEST(LedPanelSetup, ASilentModuleIsLeftOutAndItsUnitGetsNoBar) {
    PanelLights h;
    // Has to come before startPanels(): set-up is where a module without an answer is dropped from
    // its unit.
    h.bus->setAnswering(11, false);
    auto& lights = h.startPanels();
    EXPECT_TRUE(h.hardwareChecks.has("No ACK from device at address 0xb"));
    EXPECT_EQ(h.warnings.count("StateIndication: No answer on LedPanel0 from LedModule ['[0][0xb]']"), 1u);
    // A unit is held as a variant, and std::get throws if it contains something other than a list
    // of PCA9955B modules.
    const auto& unit0 = std::get<std::vector<std::shared_ptr<utils::PCA9955B>>>(lights.ledUnits().at("LEDUnit0"));
    ASSERT_EQ(unit0.size(), 1u);
    EXPECT_EQ(unit0[0]->slaveAddress(), 15);

    h.plug("Plug1", PlugValues::S_CURRENT_DEMAND, PlugValues::PLUG_TYPE_CCS, 100, 50);
    h.ready();
    // Counted after ready(), so transfers made up to that point do not blur the comparison.
    const auto before = h.bus->transferCount(15);
    h.change("Plug1", PlugValues::S_CURRENT_DEMAND);
    // Twelve seconds span two refresh intervals of 5 s. Module 15 gets no transfer in them,
    // although it answers and the refresh stays required.
    h.loop.advance(12);
    EXPECT_EQ(h.bus->transferCount(15), before);
    EXPECT_TRUE(lights.periodicUpdateRequired());
    h.change("Plug1", PlugValues::S_ERROR);
    // A whole colour, unlike a bar, is still sent to the module that is left.
    for (int led = 0; led < 5; ++led) EXPECT_EQ(h.modules[15]->ledColor(led), kError);
}

TEST(LedPanelOutput, AModuleThatStopsAnsweringIsReportedAfterEveryOutput) {
    PanelLights h;
    h.startPanels();
    // Silenced after set-up, so the module stays part of its unit, and each later output can run
    // into it.
    h.bus->setAnswering(21, false);
    h.show(1, RGBState::RGB_STATE_ERROR, 0);
    // Unit 0 does not contain module 21, yet this output reports it as well, which makes the count
    // two.
    h.show(0, RGBState::RGB_STATE_ERROR, 0);
    EXPECT_EQ(h.lightLogs.count("I2C Problem in LED Drivers: 21"), 2u);
    EXPECT_EQ(h.unitLeds(0), std::vector<Rgb>(10, kError));
    h.bus->setAnswering(21, true);
    h.show(1, RGBState::RGB_STATE_ERROR, 0);
    // Still two: once the module answers again, an output adds no further report.
    EXPECT_EQ(h.lightLogs.count("I2C Problem in LED Drivers: 21"), 2u);
}

TEST(LedPanelRefresh, AFailingRefreshIsLoggedAndTheNextIntervalRunsAgain) {
    PanelLights h;
    auto& lights = h.startPanels();
    h.plug("Plug1", PlugValues::S_CURRENT_DEMAND, PlugValues::PLUG_TYPE_CCS, 100, 30);
    h.plug("Plug2", PlugValues::S_READY);
    h.ready();
    h.change("Plug1", PlugValues::S_CURRENT_DEMAND);
    auto original = lights._adjustLedDrivers;
    // Shared, because a call operator that is not mutable cannot change a captured int, but it can
    // change what a captured pointer points to.
    auto failures = std::make_shared<int>(1);
    // The lambda is a coroutine and reads its captures from the stored closure, so the replacement
    // must stay in place while a call is suspended.
    lights._adjustLedDrivers = [original, failures](std::string unit, RGBState state, int soc,
                                                    std::string plug) -> boost::asio::awaitable<void> {
        if (*failures > 0) {
            --*failures;
            throw std::runtime_error("transfer aborted");
        }
        auto forward = original(std::move(unit), state, soc, std::move(plug));
        co_await std::move(forward);
    };
    // Just past one 5 s interval, so the refresh runs and meets the single planned failure.
    h.loop.advance(5.1);
    EXPECT_TRUE(h.lightLogs.has("StateIndication: Periodic LED update failed: transfer aborted"));
    // Changes the values without reporting a state change, so six lit LEDs can only come from the
    // next refresh.
    h.plug("Plug1", PlugValues::S_CURRENT_DEMAND, PlugValues::PLUG_TYPE_CCS, 100, 60);
    h.loop.advance(5.1);
    EXPECT_EQ(h.unitLeds(0), PanelLights::bar(6, kCharging));
}

// Whole sessions: the simulated plug controller feeds the charge point controller, which hands
// its plugs to the status lights.
struct PanelSession : PanelLights {
    // Shared with the harness's module list. The inherited `lights` stays empty in these sessions,
    // so show() and change() cannot be used here.
    std::shared_ptr<Fendrix> panel;

    // Configuration and plugs must be set before the controller is built, and the controller must
    // be in the module list before boot(). Unit 1 gets an empty plug list in place of the one from
    // the base constructor.
    void bootWith(std::vector<std::string> unit0Plugs) {
        set("Dispenser/StatusLight/Type", "PCA9958_2X");
        set("Dispenser/StatusLight/LEDUnit0Plugs", nlohmann::ordered_json(unit0Plugs));
        set("Dispenser/StatusLight/LEDUnit1Plugs", nlohmann::ordered_json::array());
        addPlug(cpctest::simPlug("Plug1", 1, PlugValues::S_READY), 1);
        addPlug(cpctest::simPlug("Plug2", 2, PlugValues::S_READY), 2);
        panel = std::make_shared<Fendrix>(environment, logger, *config, Fendrix::Hardware{.ledPanelBus = access});
        // The qualified name is needed because PanelLights::modules, the map of LED modules, hides
        // the harness's list.
        cpctest::CpcHarness::modules.push_back(panel);
        boot(1.0);
        loop.advance(2);
    }
    // The plug's vehicle charges inside a transaction: an energized plug without one is stopped.
    void charge(const std::string& plug) {
        if (!cpc->getSessions({.plug = plug})) {
            sim->plugIn(plug);
            settle();
        }
        const auto session = cpc->getSessions({.plug = plug});
        // A failed ASSERT leaves this helper, not the test that called it.
        ASSERT_TRUE(session);
        cpc->_sessions->changeStateFor(session, domain::Sessions::TRANSACTION_RUNNING);
        sim->setState(plug, PlugValues::S_CURRENT_DEMAND);
    }
    // The capacity is 100, so `remaining` reads as a percentage. The values are changed in the
    // simulator and reach the lights with its next plug values.
    void battery(const std::string& plug, double remaining) {
        auto& values = sim->mutableValues(plug);
        values.TotalBatteryCapacity = 100;
        values.RemainingBatteryCapacity = remaining;
    }
};

TEST(LedPanelSession, PlugInChargeWithRisingStateOfChargeAndEnd) {
    PanelSession h;
    h.bootWith({"Plug1"});
    ASSERT_TRUE(h.cpc);
    h.sim->plugIn("Plug1");
    h.loop.advance(0.5);
    EXPECT_EQ(h.unitLeds(0), std::vector<Rgb>(10, kPlugged));

    // The battery values travel with the next plug values (every second); the bar follows at
    // the next 5 s refresh.
    h.battery("Plug1", 31);
    h.charge("Plug1");
    // Six seconds cover the worst case: up to 1 s for the values to arrive and up to 5 s until the
    // refresh. 31 percent then gives three LEDs.
    h.loop.advance(6);
    EXPECT_EQ(h.unitLeds(0), PanelLights::bar(3, kCharging));
    h.battery("Plug1", 42);
    h.loop.advance(6);
    EXPECT_EQ(h.unitLeds(0), PanelLights::bar(4, kCharging));
    h.battery("Plug1", 55);
    h.loop.advance(6);
    EXPECT_EQ(h.unitLeds(0), PanelLights::bar(5, kCharging));

    h.sim->setState("Plug1", PlugValues::S_CHARGING_END);
    // Much shorter than the refresh interval, so the new colour must come from the state change
    // itself.
    h.loop.advance(0.5);
    EXPECT_EQ(h.unitLeds(0), std::vector<Rgb>(10, kPlugged));
    EXPECT_FALSE(h.panel->periodicUpdateRequired());
    const auto transfers = h.bus->transferCount(11);
    // Six refresh intervals pass without a transfer to module 11, so the refresh has really
    // stopped writing and not just cleared its flag.
    h.loop.advance(30);
    EXPECT_EQ(h.bus->transferCount(11), transfers);
}

TEST(LedPanelSession, TwoPlugsOnOneUnitShowTheMoreUrgentState) {
    PanelSession h;
    // Both plugs share unit 0, so a single strip of ten LEDs has to stand for two states.
    h.bootWith({"Plug1", "Plug2"});
    h.battery("Plug1", 40);
    h.charge("Plug1");
    h.loop.advance(6);
    EXPECT_EQ(h.unitLeds(0), PanelLights::bar(4, kCharging));
    h.sim->setState("Plug2", PlugValues::S_ERROR);
    h.loop.advance(0.5);
    // The error of Plug2 replaces the whole bar of Plug1, although Plug1 is still charging.
    EXPECT_EQ(h.unitLeds(0), std::vector<Rgb>(10, kError));
}

}  // namespace
}  // namespace lightstest
