// The module-backed power unit under a real Nadrel, with two simulated modules on the CAN bus.

#include "domain_power/CabinetBench.hpp"

#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"

#include <cmath>

namespace {

using powertest::CabinetBench;
using tarn::VelkarUnitState;

struct CapturedLines : framework::LogHandler {
    void handle(const framework::LogRecord& record) override { lines.emplace_back(record.text); }
    std::size_t count(std::string_view part) const {
        std::size_t n = 0;
        for (const auto& l : lines) n += l.find(part) != std::string::npos;
        return n;
    }
    std::vector<std::string> lines;
};

TEST(InfyBegPowerUnit, ModulesShowAsTheUnitsModulesWithTheirLiveRecords) {
    CabinetBench b;
    ASSERT_EQ(b.unit->stPowerModules.size(), 2u);
    EXPECT_EQ(b.unit->powerUnitType, domain::PowerUnitType::INFY_BEG);
    EXPECT_EQ(&b.unit->stPowerModules[0]->getDataStruct(),
              static_cast<const power::PowerModuleData*>(&b.driver(0).getDataStruct()));
    EXPECT_EQ(b.driver(1).getTxCanId(), 2);
}

TEST(InfyBegPowerUnit, IdleLinkedReleaseIdleOverCan) {
    CabinetBench b;
    std::vector<double> moduleFrames;  // times of frames to the modules
    b.bus.addMonitor([&](const hal::CANFrameData& f, double t) {
        if (f.extended && ((f.canId >> 8) & 0xFF) != 0) moduleFrames.push_back(t);
    });
    b.loop.advance(5.0);
    EXPECT_TRUE(moduleFrames.empty());  // relay open: nobody talks to the modules
    EXPECT_FALSE(b.unit->isReady);

    b.linkAndDeliver(400.0, 20.0);
    EXPECT_TRUE(b.unit->bInputRelais);
    EXPECT_TRUE(b.board.relayClosed(1));
    EXPECT_FALSE(moduleFrames.empty());
    EXPECT_TRUE(b.driver(0).isReady());
    EXPECT_TRUE(b.driver(1).isReady());
    EXPECT_NEAR(b.unit->fMessuredVoltage, 400.0, 1.0);
    // The current is shared by the two modules.
    EXPECT_NEAR(b.driver(0).getDataStruct().dcCurrent, 10.0, 1.0);
    EXPECT_NEAR(b.driver(1).getDataStruct().dcCurrent, 10.0, 1.0);
    EXPECT_NEAR(b.modules[0]->setCurrent(), 10.0, 0.01);
    EXPECT_EQ(b.unit->MaxHardwareLimitedChargingCurrent, 80.0);
    EXPECT_EQ(b.unit->MaxHardwareLimitedDischargeCurrent, -80.0);
    EXPECT_GE(b.hwLimitCalls, 1);
    EXPECT_GT(b.unit->fCalcAcActPower, 8000.0);

    b.nadrel->setNewState(VelkarUnitState::RELEASE);
    ASSERT_TRUE(b.loop.runUntil([&] { return b.reachedState(VelkarUnitState::RELEASE); }, 70.0));
    EXPECT_EQ(b.unit->iMaxPower, 0.0);
    EXPECT_LT(std::abs(b.unit->fMessuredCurrent), 2.0);
    b.nadrel->setNewState(VelkarUnitState::IDLE);
    ASSERT_TRUE(b.loop.runUntil([&] { return b.reachedState(VelkarUnitState::IDLE); }, 10.0));
    ASSERT_TRUE(b.loop.runUntil([&] { return !b.board.relayClosed(1); }, 5.0));
    b.loop.advance(1.0);
    EXPECT_FALSE(b.unit->bInputRelais);
    EXPECT_FALSE(b.unit->isReady);
    EXPECT_FALSE(b.driver(0).isCommunicating());
    EXPECT_TRUE(b.missed.empty());
    EXPECT_TRUE(b.errors.empty());  // switching off is no module error
    // Nothing more goes to the modules.
    const auto frames = moduleFrames.size();
    b.loop.advance(5.0);
    EXPECT_EQ(moduleFrames.size(), frames);
}

TEST(InfyBegPowerUnit, ASilencedModuleIsDroppedAndTheOtherCarriesOn) {
    CabinetBench b;
    b.linkAndDeliver(400.0, 20.0);
    const int callsBefore = b.hwLimitCalls;
    const double silencedAt = b.loop.monotonic();
    b.modules[1]->setSilent(true);
    ASSERT_TRUE(b.loop.runUntil([&] { return !b.driver(1).isReady(); }, 5.0));
    EXPECT_LE(b.loop.monotonic() - silencedAt, 2.2);
    b.loop.advance(0.3);
    EXPECT_EQ(b.unit->MaxHardwareLimitedChargingCurrent, 40.0);
    EXPECT_GT(b.hwLimitCalls, callsBefore);
    ASSERT_EQ(b.errors.size(), 1u);
    EXPECT_EQ(b.errors[0].affectedPowerUnit, "PowerUnit1");
    EXPECT_NE(b.errors[0].errorInfo.find("power module 2 not ready (CAN timeout)"), std::string::npos)
        << b.errors[0].errorInfo;
    ASSERT_EQ(b.chargeLog.size(), 1u);
    EXPECT_NE(b.chargeLog[0].find("PowerUnit1: PowerUnit1: power module 2"), std::string::npos) << b.chargeLog[0];
    // The other module takes the whole current; the silent one is commanded off.
    ASSERT_TRUE(b.loop.runUntil([&] { return std::abs(b.driver(0).getDataStruct().dcCurrent - 20.0) < 1.0; }, 5.0));
    EXPECT_TRUE(b.unit->isReady);
    EXPECT_FALSE(b.driver(1).isEnabled());
    b.loop.advance(20.0);
    EXPECT_EQ(b.errors.size(), 1u);
    EXPECT_NEAR(b.unit->fMessuredCurrent, 20.0, 1.0);
    // It comes back once it answers again.
    b.modules[1]->setSilent(false);
    ASSERT_TRUE(b.loop.runUntil([&] { return b.driver(1).isReady(); }, 5.0));
    b.loop.advance(0.3);
    EXPECT_EQ(b.unit->MaxHardwareLimitedChargingCurrent, 80.0);
}

TEST(InfyBegPowerUnit, AModuleWhoseStatusFrameAloneStopsIsDropped) {
    CabinetBench b;
    b.linkAndDeliver(400.0, 20.0);
    b.modules[0]->setStatusSilent(true);
    ASSERT_TRUE(b.loop.runUntil([&] { return !b.driver(0).isReady(); }, 11.0));
    b.loop.advance(0.3);
    ASSERT_EQ(b.errors.size(), 1u);
    EXPECT_NE(b.errors[0].errorInfo.find("power module 1"), std::string::npos);
}

TEST(InfyBegPowerUnit, AHotModuleIsDeratedThenDropped) {
    sim::SimCanPowerModuleOptions options;
    options.thermalTimeConstant = 20.0;
    CabinetBench b(options);
    b.linkAndDeliver(400.0, 20.0);
    ASSERT_EQ(b.unit->MaxHardwareLimitedChargingCurrent, 80.0);
    b.modules[0]->setHeatBias(61.0);  // heads for about 102 C on the DC board
    // The driver's reading passes the derating point, then the limit drops within one step.
    ASSERT_TRUE(b.loop.runUntil([&] { return b.driver(0).getDataStruct().primaryTemp > 95.0; }, 400.0));
    const double hotAt = b.loop.monotonic();
    ASSERT_TRUE(b.loop.runUntil([&] { return b.unit->MaxHardwareLimitedChargingCurrent < 80.0; }, 10.5));
    EXPECT_LE(b.loop.monotonic() - hotAt, 10.5);
    EXPECT_TRUE(b.driver(0).isDerating());
    EXPECT_LT(b.driver(0).deratingFactor(), 1.0);
    EXPECT_TRUE(b.driver(0).isReady());
    EXPECT_TRUE(b.errors.empty());
    // Hotter still: the module stops at 100 C, and over-temperature makes it not ready.
    b.modules[0]->setHeatBias(100.0);
    ASSERT_TRUE(b.loop.runUntil([&] { return !b.driver(0).isReady(); }, 400.0));
    b.loop.advance(0.3);
    EXPECT_TRUE(b.driver(0).getDataStruct().bErHIGHTEMP);
    ASSERT_FALSE(b.errors.empty());
    EXPECT_NE(b.errors[0].errorInfo.find("over-temperature"), std::string::npos) << b.errors[0].errorInfo;
    EXPECT_TRUE(b.driver(1).isReady());
    EXPECT_TRUE(b.unit->isReady);
    // The fans still follow it: the unit's hottest temperature is the module's that is not ready.
    const auto t = b.driver(0).getTemperatures();
    EXPECT_GE(t[1], 95.0);
    EXPECT_EQ(b.unit->iMessuredMaxTemp, static_cast<int>(std::max({t[0], t[1], t[2]})));
}

// The fans follow the hottest module's last temperature after the session, while the relay is
// open and no module is heard, until that figure is stale; heard again, the module counts anew.
TEST(InfyBegPowerUnit, AHotModulesTemperatureOutlastsTheOpenRelayUntilItIsStale) {
    sim::SimCanPowerModuleOptions options;
    options.thermalTimeConstant = 20.0;
    CabinetBench b(options);
    b.linkAndDeliver(400.0, 20.0);
    b.modules[1]->setHeatBias(55.0);
    ASSERT_TRUE(b.loop.runUntil([&] { return b.driver(1).getDataStruct().primaryTemp > 85.0; }, 400.0));
    b.nadrel->setNewState(VelkarUnitState::RELEASE);
    ASSERT_TRUE(b.loop.runUntil([&] { return b.reachedState(VelkarUnitState::RELEASE); }, 70.0));
    b.nadrel->setNewState(VelkarUnitState::IDLE);
    int hot = 0;
    ASSERT_TRUE(b.loop.runUntil([&] {
        if (b.unit->bInputRelais) hot = b.nadrel->maxInternalTemperature();
        return !b.unit->bInputRelais;
    }, 10.0));
    ASSERT_GT(hot, 85);
    const double openedAt = b.loop.monotonic();
    EXPECT_FALSE(b.driver(1).isCommunicating());

    b.loop.advance(1.0);
    EXPECT_EQ(b.nadrel->maxInternalTemperature(), hot);
    b.loop.advance(domain::InfyBegPowerUnit::TEMPERATURE_MAX_AGE - 2.0);
    EXPECT_EQ(b.nadrel->maxInternalTemperature(), hot);
    b.loop.advance(2.0);
    EXPECT_EQ(b.nadrel->maxInternalTemperature(), 0) << "stale after "
                                                      << b.loop.monotonic() - openedAt << " s";

    b.modules[1]->setHeatBias(0.0);
    b.reached.clear();
    b.linkAndDeliver(400.0, 20.0);
    const auto t = b.driver(1).getTemperatures();
    EXPECT_EQ(b.nadrel->maxInternalTemperature(), static_cast<int>(std::max({t[0], t[1], t[2]})));
    EXPECT_GT(b.nadrel->maxInternalTemperature(), 0);
}

TEST(InfyBegPowerUnit, AcLimitRampAndDischargeBound) {
    CabinetBench b;
    b.linkAndDeliver(400.0, 20.0);
    b.unit->setMaxACPower(4000, false);
    b.loop.advance(0.2);
    EXPECT_EQ(b.unit->iMaxPower, 4000.0);
    // The command is held to the present limit (constant power into the resistor): no module
    // beyond it.
    b.loop.advance(5.0);
    EXPECT_NEAR(b.unit->fActMaxCurrent * std::max(b.unit->fMessuredVoltage, 150.0), 4000.0, 1.0);
    EXPECT_LE(b.modules[0]->setCurrent() + b.modules[1]->setCurrent(), b.unit->fActMaxCurrent + 1.0);
    EXPECT_NEAR(b.line.voltage() * b.line.current(), 4000.0, 400.0);
    b.unit->setMaxACPower(0, true);
    b.loop.advance(0.1);
    EXPECT_GT(b.unit->iMaxPower, 0.0);  // ramping
    b.loop.advance(1.0);
    EXPECT_EQ(b.unit->iMaxPower, 0.0);
    EXPECT_EQ(b.unit->iMaxDischargePower, 0.0);  // 0 W: neither direction
    EXPECT_EQ(b.unit->fActMaxDischargeCurrent, 0.0);
    b.unit->setMaxACPower(-3000, false);
    b.loop.advance(0.2);
    EXPECT_EQ(b.unit->iMaxPower, 0.0);
    EXPECT_EQ(b.unit->iMaxDischargePower, -3000.0);
}

TEST(InfyBegPowerUnit, DischargesABattery) {
    CabinetBench b;
    b.line.setBattery(400.0, 0.1);
    b.nadrel->setPrimaryPowerUnit(nullptr);
    b.nadrel->setNewState(VelkarUnitState::LINKED);
    ASSERT_TRUE(b.loop.runUntil([&] { return b.reachedState(VelkarUnitState::LINKED); }, 30.0));
    EXPECT_NEAR(b.unit->fMessuredVoltage, 400.0, 1.0);  // the battery, before any output
    b.nadrel->setMaxAcPower(30000);
    b.nadrel->adjustSetpoint(390.0, -10.0, false);
    ASSERT_TRUE(b.loop.runUntil([&] { return std::abs(b.unit->fMessuredCurrent + 10.0) < 1.0; }, 10.0))
        << b.unit->fMessuredCurrent;
    EXPECT_NEAR(b.driver(0).getDataStruct().dcCurrent, -5.0, 1.0);
    EXPECT_NEAR(b.modules[1]->setCurrent(), -5.0, 0.01);
    EXPECT_LT(b.unit->fCalcAcActPower, 0.0);
}

// What the control loop does while a unit ramps down: it keeps applying the consumer's last
// request, as a power-flow server does that hears nothing new.
boost::asio::awaitable<void> repeatSetpoint(framework::Loop& loop, tarn::Nadrel& unit, double voltage,
                                            double current) {
    for (;;) {
        unit.adjustSetpoint(voltage, current, false);
        co_await loop.sleep(0.1);
    }
}

// A unit that discharges a battery is released while the control loop goes on asking for the
// discharge: the 0 W budget of the ramp-down stops the discharge too, the ramp-down ends on its
// own (no watchdog) and the AC relay opens only once the current is gone.
TEST(InfyBegPowerUnit, ReleasedWhileDischargingStopsWithinSecondsAndOpensTheRelayOnlyAfter) {
    CabinetBench b;
    b.line.setBattery(400.0, 0.1);
    b.nadrel->setPrimaryPowerUnit(nullptr);
    b.nadrel->setNewState(VelkarUnitState::LINKED);
    ASSERT_TRUE(b.loop.runUntil([&] { return b.reachedState(VelkarUnitState::LINKED); }, 30.0));
    b.nadrel->setMaxAcPower(30000);
    auto repeat = framework::Task::create(b.loop, repeatSetpoint(b.loop, *b.nadrel, 390.0, -30.0), "Repeat");
    ASSERT_TRUE(b.loop.runUntil([&] { return std::abs(b.unit->fMessuredCurrent + 30.0) < 1.0; }, 10.0))
        << b.unit->fMessuredCurrent;
    double currentAtOpening = 0.0;
    bool opened = false;
    b.board.onRelayChanged([&](int slot, bool closed) {
        if (slot != 1 || closed || opened) return;
        opened = true;
        currentAtOpening = b.line.current();
    });

    const double released = b.loop.monotonic();
    b.nadrel->setNewState(VelkarUnitState::RELEASE);
    ASSERT_TRUE(b.loop.runUntil([&] { return std::abs(b.line.current()) < 2.0; }, 60.0));
    EXPECT_LT(b.loop.monotonic() - released, 3.0);
    ASSERT_TRUE(b.loop.runUntil([&] { return b.reachedState(VelkarUnitState::RELEASE); }, 60.0));
    EXPECT_LT(b.loop.monotonic() - released, 4.0);
    EXPECT_TRUE(b.missed.empty());  // the ramp-down ended by itself
    ASSERT_TRUE(b.loop.runUntil([&] { return opened; }, 10.0));
    EXPECT_LT(std::abs(currentAtOpening), 2.0);
    EXPECT_LT(std::abs(b.line.current()), 2.0);
    repeat->cancel();
    b.loop.runReady();
}

// The relay feedback drops while the unit delivers (a broken feedback contact, the relay still
// closed): the unit stops talking to its modules, and the last frames they hear switch them off.
TEST(InfyBegPowerUnit, TheRelayFeedbackDroppingSwitchesTheModulesOffBeforeTheFramesStop) {
    CabinetBench b;
    b.linkAndDeliver(400.0, 20.0);
    b.board.setFeedbackLost(1, true);
    ASSERT_TRUE(b.loop.runUntil([&] { return !b.driver(0).isCommunicating(); }, 2.0));
    for (const auto& m : b.modules) {
        EXPECT_TRUE(m->powered());  // the relay itself is closed
        EXPECT_TRUE(m->powerOffCommanded());
        EXPECT_EQ(m->setCurrent(), 0.0);
        EXPECT_FALSE(m->outputOn());  // at once, not after the modules' own command time-out
    }
}

// Six modules share the unit's command: each step is small, and the last ones fall within the
// modules' command tolerance. Zero still reaches every module, after a command and at the end of
// a ramp-down, which ends by itself.
TEST(InfyBegPowerUnit, SixModulesReachZeroAmperesAndEndTheRampDownWithoutItsTimeout) {
    CabinetBench b({}, 6);
    b.linkAndDeliver(400.0, 20.0);
    b.nadrel->adjustSetpoint(400.0, 2.9, false);
    b.loop.advance(1.0);
    for (const auto& m : b.modules) ASSERT_NEAR(m->setCurrent(), 2.9 / 6, 0.01);
    b.nadrel->adjustSetpoint(400.0, 0.0, false);
    b.loop.advance(1.0);
    for (const auto& m : b.modules) {
        EXPECT_EQ(m->setCurrent(), 0.0) << m->address();
        EXPECT_EQ(m->outputCurrent(), 0.0) << m->address();
    }

    // Released while it delivers 2.9 A: the ramp-down's last step takes each module from its
    // 0.483 A to 0.
    b.nadrel->setMaxAcPower(58350);
    b.nadrel->adjustSetpoint(400.0, 20.0, false);
    ASSERT_TRUE(b.loop.runUntil([&] { return std::abs(b.line.current() - 20.0) < 1.0; }, 10.0));
    b.nadrel->adjustSetpoint(400.0, 2.9, false);
    ASSERT_TRUE(b.loop.runUntil([&] { return std::abs(b.line.current() - 2.9) < 0.1; }, 10.0));
    const double released = b.loop.monotonic();
    b.nadrel->setNewState(VelkarUnitState::RELEASE);
    ASSERT_TRUE(b.loop.runUntil([&] { return b.reachedState(VelkarUnitState::RELEASE); },
                                tarn::Nadrel::RAMP_DOWN_TIMEOUT + 5.0));
    EXPECT_LT(b.loop.monotonic() - released, 10.0);
    EXPECT_TRUE(b.missed.empty());
    for (const auto& m : b.modules) EXPECT_EQ(m->setCurrent(), 0.0) << m->address();
    b.loop.advance(0.5);
    for (const auto& m : b.modules) EXPECT_EQ(m->outputCurrent(), 0.0) << m->address();
}

// The process ends while three modules deliver: the unit's end commands each one off (not left
// to the modules' own command time-out), the state machine's end zeroes the unit's commands.
TEST(InfyBegPowerUnit, DestroyedWhileDeliveringItSwitchesEveryModuleOffFirst) {
    CabinetBench b({}, 3);
    b.linkAndDeliver(400.0, 15.0);
    for (const auto& m : b.modules) ASSERT_TRUE(m->outputOn());
    b.nadrel.reset();
    EXPECT_EQ(b.unit->fComCurrent, 0.0);
    EXPECT_EQ(b.unit->maxACPower, 0.0);
    EXPECT_FALSE(b.unit->outputEnable);
    b.unit.reset();
    b.loop.advance(0.1);
    for (const auto& m : b.modules) {
        EXPECT_TRUE(m->powerOffCommanded()) << m->address();
        EXPECT_EQ(m->setCurrent(), 0.0) << m->address();
        EXPECT_FALSE(m->outputOn()) << m->address();
        EXPECT_EQ(m->outputCurrent(), 0.0) << m->address();
    }
}

// The relay's feedback reads open while the relay stays closed: the release still commands the
// relay open, so the unit ends in IDLE with its relay open; the disagreement is a fault.
TEST(InfyBegPowerUnit, AFeedbackStuckOpenStillLetsTheReleaseOpenTheRelay) {
    CabinetBench b;
    b.linkAndDeliver(400.0, 15.0);
    b.board.setFeedbackLost(1, true);
    b.loop.advance(0.5);
    EXPECT_FALSE(b.nadrel->superviseAcRelay());
    b.loop.advance(tarn::Nadrel::AC_RELAY_SETTLING_TIME);
    EXPECT_EQ(b.nadrel->superviseAcRelay(), (tarn::Nadrel::AcRelayFault{"AC relay feedback reads open while commanded closed", false}));
    b.nadrel->setNewState(VelkarUnitState::RELEASE);
    ASSERT_TRUE(b.loop.runUntil([&] { return b.reached.back() == VelkarUnitState::IDLE; }, 20.0))
        << toText(b.nadrel->currentState()) << " " << b.unit->fMessuredCurrent;
    ASSERT_TRUE(b.loop.runUntil([&] { return !b.board.relayClosed(1); }, 2.0));
    EXPECT_FALSE(b.unit->shouldBeReady) << "commanded open";
    b.loop.advance(1.0);
    EXPECT_FALSE(b.nadrel->superviseAcRelay());
}

// A command that is not a number switches every module off, with one line until it is one again.
TEST(InfyBegPowerUnit, ANonFiniteCommandSwitchesTheModulesOffWithOneLine) {
    CabinetBench b;
    auto capture = std::make_shared<CapturedLines>();
    const auto logger = framework::getLogger("PowerUnit.PowerUnit1");
    logger->addHandler(capture);
    b.linkAndDeliver(400.0, 20.0);
    b.unit->fComCurrent = std::nan("");
    b.loop.advance(1.0);
    for (const auto& m : b.modules) EXPECT_TRUE(m->powerOffCommanded());
    EXPECT_LT(std::abs(b.line.current()), 0.5);
    EXPECT_EQ(capture->count("not finite"), 1u);
    b.unit->fComCurrent = 20.0;
    ASSERT_TRUE(b.loop.runUntil([&] { return std::abs(b.line.current() - 20.0) < 1.0; }, 5.0));
    for (const auto& m : b.modules) EXPECT_FALSE(m->powerOffCommanded());
    EXPECT_EQ(capture->count("not finite"), 1u);
    logger->removeHandler(capture);
}

// A module that fails while it goes on conducting is no longer ready, but its current still
// counts: the ramp-down does not end while it flows.
TEST(InfyBegPowerUnit, AFaultedModuleThatStillConductsCountsInTheMeasuredCurrent) {
    CabinetBench b;
    b.linkAndDeliver(400.0, 20.0);
    b.modules[0]->setOutputStuck(true);
    ASSERT_TRUE(b.loop.runUntil([&] { return !b.errors.empty(); }, 5.0));
    b.loop.advance(1.0);
    ASSERT_GT(std::abs(b.modules[0]->outputCurrent()), 5.0);
    EXPECT_NEAR(b.unit->fMessuredCurrent, b.modules[0]->outputCurrent() + b.modules[1]->outputCurrent(), 1.0);
    b.nadrel->setNewState(VelkarUnitState::RELEASE);
    b.loop.advance(10.0);
    EXPECT_EQ(b.nadrel->currentState(), VelkarUnitState::RAMP_DOWN);
}

TEST(InfyBegPowerUnit, RefusesMissingParts) {
    CabinetBench b;
    framework::Environment noLoop;
    EXPECT_THROW(domain::InfyBegPowerUnit(noLoop, *b.can, b.splitter->getPelkPowerUnit("PowerUnit1"),
                                          {.puName = "X", .moduleAddresses = {5}}),
                 std::invalid_argument);
    EXPECT_THROW(domain::InfyBegPowerUnit(b.environment, *b.can, nullptr, {.puName = "X", .moduleAddresses = {5}}),
                 std::invalid_argument);
    EXPECT_THROW(domain::InfyBegPowerUnit(b.environment, *b.can, b.splitter->getPelkPowerUnit("PowerUnit1"),
                                          {.puName = "X", .moduleAddresses = {}}),
                 std::invalid_argument);
}

}  // namespace
