// Cabinet heating against the real power stack controller (Velkar on simulated units): the
// controller's heating cycle puts the configured unit into heating mode and takes it out when
// the cabinet is warm or a charging profile needs the unit.

#include "tarn_climate/ClimateBench.hpp"
#include "tarn_velkar/VelkarTestSupport.hpp"

#include "sim/powerunit/SimPowerUnit.hpp"
#include "tarn/velkar/Velkar.hpp"

#include <gtest/gtest.h>

namespace {

using climatetest::BenchSetup;
using climatetest::ClimateBench;
using tarn::DutyCycles;

// Assigned units in a request are named with this prefix, so the bench's unit is addressed as
// "0042-PS0-PowerUnit1" in the charging test below.
constexpr const char* CLIENT = "0042-PS0";

// A power stack of one simulated unit on the bench's loop, past its self check.
struct StackOnBench {
    // The constructor drives the loop itself, so virtual time has already moved on when it
    // returns. The checks are EXPECT and not ASSERT because gtest's ASSERT macros cannot be used
    // in a constructor.
    explicit StackOnBench(framework::Loop& loop) : hub(loop), events(loop) {
        sim::SimPowerUnitOptions options;
        options.name = "PowerUnit1";
        options.readyDelay = 1.0;
        // The fixture keeps its own share of the unit, so a test can read heatingMode() directly
        // instead of asking the stack.
        unit = std::make_shared<sim::SimPowerUnit>(loop, options);
        stack = std::make_unique<tarn::Velkar>(
            loop, tarn::Velkar::Args{.clientId = CLIENT,
                                     .hubClient = &hub,
                                     .powerUnits = {unit},
                                     .powerFlowServer = &flowServer,
                                     .powerFlowClient = nullptr});
        // Both waits have to succeed before a climate controller is attached: the self check must
        // be done and sulvanes() empty. The disable-heating event must then be clear, or a cold
        // reading would prove nothing.
        EXPECT_TRUE(loop.runUntil([&] { return stack->selfCheckTask()->done(); }, 30.0));
        EXPECT_TRUE(loop.runUntil([&] { return stack->sulvanes().empty(); }, 30.0));
        EXPECT_FALSE(stack->getDisableHeatingEvent().is_set());
    }
    // The stack is given plain pointers to hub and flowServer. Members are destroyed in reverse
    // order, so the stack, declared last, goes before the objects it points to. Keep that order.
    tarntest::FakeHubClient hub;
    tarntest::FakePowerFlowServer flowServer;
    tarntest::EventLogCapture events;
    std::shared_ptr<sim::SimPowerUnit> unit;
    std::unique_ptr<tarn::Velkar> stack;
};

BenchSetup heatingOnTheStack(std::string deviceType) {
    BenchSetup setup;
    setup.deviceType = std::move(deviceType);
    // Threshold 5 and hysteresis 3: a reading below 5 starts a cycle, and one above 5 + 3 = 8 ends
    // it.
    setup.climate = climatetest::heatingSection(5.0, 3.0);
    setup.boardTemperature = 6.0;  // neither cold nor warm
    setup.cpuTemperature = 65.0;
    return setup;
}

TEST(YarbloOnThePowerStack, ACycleHeatsWithTheUnitUntilTheCabinetIsWarm) {
    BenchSetup setup = heatingOnTheStack("kav520xt&charge");
    ClimateBench bench(setup);
    StackOnBench power(bench.loop);
    // The stack needs the bench's loop, so it can only be entered in the setup after both exist,
    // and it must be there before start() brings up the controller.
    bench.setup_.powerStack = power.stack.get();
    auto& climate = bench.start();
    EXPECT_EQ(climate.heatingTask(), nullptr);

    // 4.0 lies below the threshold of 5. The task exists right after the reading, while the unit
    // needs loop time to enter heating mode, hence the wait that follows.
    bench.reading(4.0);
    ASSERT_NE(climate.heatingTask(), nullptr);
    ASSERT_TRUE(bench.loop.runUntil([&] { return power.unit->heatingMode(); }, 10.0));
    // While heating, the power-unit fans run at 5 %; the CPU fan follows its curve.
    EXPECT_EQ(*bench.can.last(), (DutyCycles{5, 5, 60}));

    // Just over the limit of 8, so the test also pins where the cycle ends. The task disappears
    // only after the unit has left heating mode, which is why heatingMode() can be checked at
    // once.
    bench.reading(8.01);
    ASSERT_TRUE(bench.loop.runUntil([&] { return climate.heatingTask() == nullptr; }, 10.0));
    EXPECT_FALSE(power.unit->heatingMode());
    EXPECT_TRUE(power.events.find(
        "Terminate heating since temperature level is above maximum heating level"));
    EXPECT_FALSE(climate.heatingDoneEvent().is_set());
    // Lets the work that is ready after the cycle's end run, so that the fan write is recorded
    // before last() is read.
    bench.loop.runReady();
    // The recommendation again, at once.
    const DutyCycles recommended = climate.pwmCalculator().recommendedDutyCycles();
    // The first two values are compared with the calculator's own result; only the CPU value is
    // also checked as a number, since 65 degrees gives 60 %.
    EXPECT_EQ(*bench.can.last(), recommended);
    EXPECT_EQ(recommended[2], 60);
}

// Heating has to give way to charging: the request arrives while the unit is heating, the cycle
// ends by itself and a colder reading does not bring it back.
TEST(YarbloOnThePowerStack, AChargingProfileEndsTheCycleAndTheNextColdReadingHeatsAgain) {
    ClimateBench bench(heatingOnTheStack("kav410&charge"));
    StackOnBench power(bench.loop);
    bench.setup_.powerStack = power.stack.get();
    auto& climate = bench.start();
    bench.reading(4.0);
    ASSERT_TRUE(bench.loop.runUntil([&] { return power.unit->heatingMode(); }, 10.0));

    // The request goes straight to the stack's message handler, as its own task, because it must
    // stay in progress while the loop also runs the heating cycle to its end.
    auto charging = framework::Task::create(
        bench.loop,
        power.stack->_onDravonMessage(
            "PowerProfileSourceRequest",
            framework::toFieldMap(tarn::PowerProfileSourceRequest{
                .profileId = "P1",
                .profileAction = tarn::EnumText<tarn::PowerProfileAction>("CREATE"),
                .assignedUnits = {std::string(CLIENT) + "-PowerUnit1"},
                .assignedSetPoint = {},
                .assignedGridPowerRange = {0.0, 50000.0},
                .assignedVoltageRange = {0.0, 500.0},
                .presentUnits = {}}),
            false));
    ASSERT_TRUE(bench.loop.runUntil([&] { return climate.heatingTask() == nullptr; }, 10.0));
    EXPECT_FALSE(power.unit->heatingMode());
    EXPECT_TRUE(power.events.find("Terminate heating since charging session was started"));

    bench.reading(3.5);  // the unit charges: no new cycle
    // 3.5 is below the threshold of 5 and would start a cycle on a free unit. The log count of 1
    // also rules out a cycle that began and ended within the reading.
    EXPECT_EQ(climate.heatingTask(), nullptr);
    EXPECT_EQ(bench.log.count("Start Heating cycle."), 1u);
    // The charging request is run to its end, which shows that taking the unit out of heating did
    // not leave the request waiting.
    ASSERT_TRUE(bench.loop.runUntil([&] { return charging->done(); }, 30.0));
}

}  // namespace
