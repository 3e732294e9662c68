// The power-flow update loop: the bucket split, the AC power and current set-points of linked
// units, measured values back to the consumer and to the other stack, contained failures, and
// the hardware-limit updates.

#include "VelkarTestSupport.hpp"

#include <cmath>
#include <random>

namespace {

using net::PowerStackState;
using tarn::Velkar;

// One row of the split table. The amount carries the sign, the capacities count by magnitude (30 A
// of discharge over {-20, 20} gives {-20, -10}), and an empty capacity list is a valid input that
// gives an empty result.
struct SplitCase {
    double amount;
    std::vector<double> capacities;
    double minimum;
    std::vector<double> shares;
};

// Pins the split by exact values, compared with EQ and not NEAR, so a change in the rounding or in
// the order of filling shows up here. The buckets fill from the front, and what exceeds the total
// capacity is dropped: 40 over three tens gives 30.
TEST(VelkarSplit, BucketsFillInOrderWithTheAmountsSignAndHalfEvenTenths) {
    // The minimum applies to the last bucket in use, and what that bucket lacks is taken from the
    // first. For 25 over three tens with minimum 8, plain filling gives 10, 10, 5; the 5 is raised
    // to 8 and the first falls to 7. An amount that fits the first bucket stays there even below
    // the minimum, as 3 with minimum 5 shows. Ties in the tenths go to the even digit, so 10.25
    // becomes 10.2.
    const std::vector<SplitCase> cases{
        {25, {10, 10, 10}, 0, {10.0, 10.0, 5.0}},
        {-25, {10, 10, 10}, 0, {-10.0, -10.0, -5.0}},
        {30, {10, 10, 10}, 0, {10.0, 10.0, 10.0}},
        {40, {10, 10, 10}, 0, {10.0, 10.0, 10.0}},
        {3, {10, 10, 10}, 5, {3.0, 0.0, 0.0}},
        {25, {10, 10, 10}, 8, {7.0, 10.0, 8.0}},
        {22, {10, 10, 10}, 5, {7.0, 10.0, 5.0}},
        {103, {100, 100}, 5, {98.0, 5.0}},
        {-150, {80, 80}, 5, {-80.0, -70.0}},
        {-30, {-20, 20}, 0, {-20.0, -10.0}},
        {0, {10, 10}, 5, {0.0, 0.0}},
        // A first bucket smaller than the minimum never turns against the amount's sign.
        {3, {1, 10}, 5, {0.0, 3.0}},
        {4, {0, 10, 10}, 5, {0.0, 4.0, 0.0}},
        {12.5, {0, 10, 10}, 0, {0.0, 10.0, 2.5}},
        {10, {3.33, 3.33, 10}, 0, {3.3, 3.3, 3.3}},
        {20.25, {10, 10.25}, 0, {10.0, 10.2}},
        {30.3, {10.1, 10.1, 10.1, 10}, 5, {5.1, 10.1, 10.1, 5.0}},
        {30.3, {10.1, 10.1, 10.1, 10}, 0, {10.1, 10.1, 10.1, 0.0}},
        {7, {}, 5, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Velkar::_distributeLoadOrCurrentAsymmetrically(c.amount, c.capacities, c.minimum),
                  c.shares)
            << c.amount << " over " << c.capacities.size() << " buckets, minimum " << c.minimum;
}

// Checks the general rules that the table can't cover: one share per bucket, no share above its
// capacity, no share against the amount's sign, and a sum that is either the amount or the full
// capacity.
TEST(VelkarSplit, RandomSplitsStayWithinCapacityAndSignAndAddUpWhileTheyFit) {
    // The fixed seed makes a failing round come back on the next run.
    std::mt19937 rng(20261219);
    std::uniform_real_distribution<double> amount(-400.0, 400.0);
    std::uniform_real_distribution<double> capacity(0.0, 120.0);
    std::uniform_real_distribution<double> minimum(0.0, 30.0);
    // Starts at one bucket; the empty list has its own row in the table above.
    std::uniform_int_distribution<int> count(1, 6);
    for (int round = 0; round < 20000; ++round) {
        const double a = amount(rng);
        std::vector<double> caps(static_cast<std::size_t>(count(rng)));
        double total = 0.0;
        for (double& c : caps) {
            // In rounds divisible by 7 all capacities are negative, so the checks below compare
            // magnitudes.
            c = capacity(rng) * (round % 7 == 0 ? -1.0 : 1.0);
            total += std::fabs(c);
        }
        // A third of the rounds run without a minimum, which covers plain filling as well as the
        // shift from the first bucket.
        const double m = round % 3 == 0 ? 0.0 : minimum(rng);
        const auto shares = Velkar::_distributeLoadOrCurrentAsymmetrically(a, caps, m);
        ASSERT_EQ(shares.size(), caps.size());
        double sum = 0.0;
        for (std::size_t i = 0; i < shares.size(); ++i) {
            // Rounding to tenths can lift a share above its capacity by up to 0.05: a capacity of
            // 3.37 may give 3.4.
            ASSERT_LE(std::fabs(shares[i]), std::fabs(caps[i]) + 0.05) << a << " bucket " << i;
            // Turning the share by the amount's sign lets one comparison serve charge and
            // discharge; a share of zero passes for both.
            ASSERT_GE(shares[i] * (a < 0 ? -1.0 : 1.0), 0.0) << a << " bucket " << i;
            sum += shares[i];
        }
        // Each share may be off by 0.05 after rounding, so six buckets allow 0.3 in the sum. The
        // small extra covers the floating-point error of the addition.
        const double rounding = 0.05 * static_cast<double>(shares.size()) + 1e-9;
        if (std::fabs(a) <= total) {
            ASSERT_NEAR(sum, a, rounding) << a << " over " << total << " minimum " << m;
        } else {
            // When the amount doesn't fit, all buckets must be full; the amount's sign is already
            // covered by the check on each share.
            ASSERT_NEAR(std::fabs(sum), total, rounding);
        }
    }
}

// Two sim units linked to "P1" by the hub's CREATE and UPDATE, with the control loop running.
class VelkarControlLoopTest : public tarntest::VelkarFixture {
protected:
    // `others`: further units on the stack, not linked.
    Velkar& linkTwo(domain::Range voltage = {0.0, 500.0}, std::vector<std::string> others = {}) {
        // The order of adding fixes the indices: simUnits[0] is PowerUnit1 and simUnits[1] is
        // PowerUnit2, and the tests rely on that. The units are added before build, which sets up
        // the stack.
        addUnit("PowerUnit1");
        addUnit("PowerUnit2");
        for (auto& name : others) addUnit(std::move(name));
        Velkar& s = build(true, true, true);
        // The first link is made with an open load and no current. The request is in place before
        // CREATE, because the running loop reads it from then on.
        flowServer.requests["P1"] = {.voltageRequest = 400.0, .currentRequest = 0.0,
                                     .openLoad = true};
        deliver("PowerProfileSourceRequest",
                request("P1", "CREATE", {id("PowerUnit1")}, {id("PowerUnit1")}, voltage));
        // EXPECT and not ASSERT, since an ASSERT returns without a value and this function returns
        // a reference. After a failure here the test goes on with a half-linked setup, so read the
        // first failure first.
        EXPECT_TRUE(loop.runUntil(
            [&] { return s.findProfile("P1")->synchronizedUnits.size() == 1; }, 30.0));
        // The further unit waits for the load (the sim units share no line: the second gets
        // its own load once it is linked).
        simUnits[0]->setLoadResistance(4.0);
        // From now on there is a load and a small current, 10 A into 4 ohm or 40 V, which the
        // second unit can synchronize to.
        flowServer.requests["P1"] = {.voltageRequest = 400.0, .currentRequest = 10.0,
                                     .openLoad = false};
        // Gives the loop time to take up the new request and the first unit time to deliver before
        // the second one is linked.
        loop.advance(0.5);
        deliver("PowerProfileSourceRequest",
                request("P1", "UPDATE", {id("PowerUnit1"), id("PowerUnit2")},
                        {id("PowerUnit1"), id("PowerUnit2")}, voltage));
        EXPECT_TRUE(loop.runUntil(
            [&] { return s.findProfile("P1")->synchronizedUnits.size() == 2; }, 60.0));
        simUnits[1]->setLoadResistance(4.0);
        return s;
    }
    // Sets what the consumer asks for; it is a stored value that takes effect when the loop next
    // reads it, so a test must advance the clock before it checks a command. The name would hide
    // the fixture's request, which builds hub messages, hence the using-declaration below.
    void request(double voltage, double current, bool openLoad) {
        flowServer.requests["P1"] = {.voltageRequest = voltage, .currentRequest = current,
                                     .openLoad = openLoad};
    }
    using tarntest::VelkarFixture::request;
};

TEST_F(VelkarControlLoopTest, AChargeRequestIsSplitOverTheLinkedUnitsAndMeasuredValuesGoBack) {
    Velkar& s = linkTwo();
    // Half the resistance of the setup, so that the large current stays below the 400 V limit: 100
    // A into 2 ohm needs 200 V.
    for (auto& unit : simUnits) unit->setLoadResistance(2.0);
    // The reported status follows the units' service state, so the units are made READY here for
    // the check on the status below.
    for (const auto& [serviceId, unit] : s.velkarUnits()) unit->setServiceState(tarn::ServiceState::READY);
    events.clear();
    request(400.0, 150.0, false);
    loop.advance(3.0);
    const double first = simUnits[0]->fComCurrent;
    const double second = simUnits[1]->fComCurrent;
    // Two shares rounded to tenths can miss the request by 0.05 each, 0.1 together; 0.11 leaves
    // room for floating-point error.
    EXPECT_NEAR(first + second, 150.0, 0.11);
    EXPECT_GT(first, second) << "the first unit fills first";
    EXPECT_DOUBLE_EQ(simUnits[0]->fComVoltage, 400.0);
    const auto& state = flowServer.states.back();
    EXPECT_EQ(state.profileId, "P1");
    EXPECT_EQ(state.status, PowerStackState::READY);
    // The report must be the sum of the measured values, not of the commands, so this bound is
    // tight while the one against the request is wide.
    EXPECT_NEAR(state.current, simUnits[0]->fMessuredCurrent + simUnits[1]->fMessuredCurrent, 1e-9);
    EXPECT_NEAR(state.current, 150.0, 3.0);
    EXPECT_NEAR(state.voltage, 200.0, 5.0) << "the highest: 100 A into the first unit's 2 ohm";
    // The AC grant (0, 50000) over two 30 kW units: logged once, set every pass.
    EXPECT_EQ(s.previousAcPowers().at("P1"), (std::vector<double>{30000.0, 20000.0}));
    // The grant is split by the same front-first rule as the current: 50000 W fills the first unit
    // with 30000 and leaves 20000 for the second.
    EXPECT_DOUBLE_EQ(simUnits[1]->maxACPower, 20000.0);

    request(400.0, -10.0, false);
    loop.advance(0.3);
    EXPECT_LE(simUnits[0]->fComCurrent, 0.0) << "discharge side";
}

// The requested voltage is clamped before it reaches the units: 900 becomes the profile's upper
// 450, -50 becomes 0, and 420 passes unchanged. Both units get the same voltage, since only
// current is split.
TEST_F(VelkarControlLoopTest, VoltageCommandsStayWithinZeroTheProfilesUpperVoltageAndTheUnit) {
    linkTwo({0.0, 450.0});
    struct Case {
        double requested, commanded;
    };
    for (const Case c : std::vector<Case>{{420.0, 420.0}, {900.0, 450.0}, {-50.0, 0.0}}) {
        request(c.requested, 20.0, false);
        loop.advance(0.25);
        EXPECT_DOUBLE_EQ(simUnits[0]->fComVoltage, c.commanded) << c.requested;
        EXPECT_DOUBLE_EQ(simUnits[1]->fComVoltage, c.commanded) << c.requested;
    }
}

// A non-finite number would spread through the split and the clamping, so NaN and infinity are
// each tried as current and as voltage.
TEST_F(VelkarControlLoopTest, ANonFiniteRequestCountsAsZeroWithOneWarningAndTheLoopGoesOn) {
    linkTwo();
    request(400.0, 50.0, false);
    loop.advance(0.5);
    // The units must deliver first, or the zeros checked below would prove nothing.
    ASSERT_GT(simUnits[0]->fComCurrent, 0.0);
    events.clear();
    for (const double bad : {std::nan(""), HUGE_VAL}) {
        request(400.0, bad, false);
        loop.advance(0.3);
        // Now the voltage is the bad value and the current is a normal 50 A. The checks below
        // still expect a current of zero, so a bad voltage stops the current too.
        request(bad, 50.0, false);
        const std::size_t states = flowServer.states.size();
        loop.advance(0.5);
        EXPECT_DOUBLE_EQ(simUnits[0]->fComCurrent, 0.0);
        EXPECT_DOUBLE_EQ(simUnits[0]->fComVoltage, 0.0);
        // Four new reports within 0.5 s show that the passes still run to their end.
        EXPECT_GE(flowServer.states.size(), states + 4) << "the loop goes on";
    }
    // The events were cleared before the for loop, so the single warning covers all four bad
    // requests. No good request lies between them that could end the bad phase.
    EXPECT_EQ(events.count("Request not finite"), 1u) << events.all();
    request(400.0, 50.0, false);
    loop.advance(0.5);
    EXPECT_GT(simUnits[0]->fComCurrent, 0.0);
}

TEST_F(VelkarControlLoopTest, AFailingProfileIsLoggedOnceItsUnitsGetZeroAndOthersGoOn) {
    Velkar& s = linkTwo();
    request(400.0, 50.0, false);
    loop.advance(0.5);
    // A present unit that the stack doesn't know makes the control cycle of this profile throw,
    // without touching the real units.
    s.findProfile("P1")->presentUnits.push_back("9999-PS0-Ghost");
    events.clear();
    loop.advance(1.0);
    // Many passes fail within the second, yet the log holds one line.
    EXPECT_EQ(events.count("Control cycle of P1 failed"), 1u) << events.all();
    EXPECT_DOUBLE_EQ(simUnits[0]->fComCurrent, 0.0);
    EXPECT_DOUBLE_EQ(simUnits[1]->fComCurrent, 0.0);
    // Removes the ghost again, which works because it is still the last entry. The profile must
    // recover without a new message from the hub.
    s.findProfile("P1")->presentUnits.pop_back();
    loop.advance(0.5);
    EXPECT_GT(simUnits[0]->fComCurrent, 0.0) << "the loop is alive";
    EXPECT_FALSE(s.findProfile("P1") == nullptr);
}

// A unit the hub drops in an update that is refused for another unit is no longer present: the
// loop no longer commands it, so it is ramped down and released at once.
TEST_F(VelkarControlLoopTest, AUnitDroppedByARefusedUpdateRampsDownAndIsReleased) {
    // PowerUnit3 goes to P2 below, which is why the later update that asks for it on P1 is
    // refused.
    Velkar& s = linkTwo({0.0, 500.0}, {"PowerUnit3"});
    deliver("PowerProfileSourceRequest",
            request("P2", "CREATE", {id("PowerUnit3")}, {id("PowerUnit3")}));
    ASSERT_TRUE(
        loop.runUntil([&] { return s.findProfile("P2")->synchronizedUnits.size() == 1; }, 30.0));
    request(400.0, 120.0, false);
    loop.advance(2.0);
    // The unit must carry real current, or the release would not need a ramp-down.
    ASSERT_GT(simUnits[1]->fMessuredCurrent, 20.0);
    hub.sent.clear();
    // Names units 1 and 3 as assigned and unit 1 as present. Unit 2 is in neither list, and the
    // refusal over unit 3 must not keep it linked.
    deliver("PowerProfileSourceRequest",
            request("P1", "UPDATE", {id("PowerUnit1"), id("PowerUnit3")}, {id("PowerUnit1")}));
    ASSERT_FALSE(responses().empty());
    EXPECT_EQ(responses().back().profileState, tarn::PowerProfileResponseCode::ERROR);
    request(400.0, 0.0, false);
    const tarn::Nadrel& dropped = *s.velkarUnits().at(id("PowerUnit2"));
    const double t0 = loop.monotonic();
    ASSERT_TRUE(loop.runUntil([&] { return dropped.currentState() == tarn::VelkarUnitState::IDLE; },
                              tarn::Nadrel::RAMP_DOWN_TIMEOUT))
        << "state " << toText(dropped.currentState()) << ", " << simUnits[1]->fMessuredCurrent
        << " A";
    // The ramp-down must end because the current is gone, not because its time ran out; the check
    // for a timeout event below guards the same rule.
    EXPECT_LT(loop.monotonic() - t0, 10.0);
    EXPECT_NEAR(simUnits[1]->fMessuredCurrent, 0.0, 0.5);
    EXPECT_FALSE(simUnits[1]->bInputRelais);
    EXPECT_FALSE(events.find("Timeout during")) << events.all();
    EXPECT_EQ(s.velkarUnits().at(id("PowerUnit1"))->currentState(), tarn::VelkarUnitState::LINKED);
    EXPECT_EQ(s.findProfile("P1")->synchronizedUnits, std::vector<std::string>{id("PowerUnit1")});
}

// The end of the process while two units deliver: both are commanded off at once, the control
// loop no longer commands them, and each AC relay opens once its current is gone; a current
// that does not vanish keeps its relay closed until the bound, with an error.
TEST_F(VelkarControlLoopTest, SwitchingOffOpensEachAcRelayOnlyOnceItsCurrentIsGone) {
    for (const bool decays : {true, false}) {
        SCOPED_TRACE(decays ? "current decays" : "current never decays");
        // The fixture is used twice in this test. Without clearing, the indices 0 and 1 would
        // still mean the units of the first round.
        simUnits.clear();
        Velkar& s = linkTwo();
        request(400.0, 120.0, false);
        loop.advance(2.0);
        for (const auto& unit : simUnits) ASSERT_GT(unit->fMessuredCurrent, 20.0);
        // Only the second unit misbehaves, so the first one shows in both rounds that its relay
        // doesn't wait for the other unit.
        simUnits[1]->setCurrentNeverDecays(!decays);
        events.clear();
        // A negative time marks a relay that has not opened yet; zero would be a valid opening
        // time.
        double openedAt[2] = {-1.0, -1.0};
        double currentAtOpening[2] = {0.0, 0.0};
        const double start = loop.monotonic();
        auto off = framework::Task::create(loop, s.switchOffUnits(), "SwitchOff");
        // Runs the task to its first wait without moving the clock, so the zero commands checked
        // next were given at once.
        loop.runReady();
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(simUnits[i]->fComCurrent, 0.0);
            EXPECT_EQ(simUnits[i]->fComVoltage, 0.0);
        }
        ASSERT_TRUE(loop.runUntil(
            [&] {
                // The condition also serves as a probe: it notes the time and current at the first
                // poll that finds a relay open. Checking after the task would be too late, as the
                // current has fallen further by then.
                for (std::size_t i = 0; i < 2; ++i)
                    if (openedAt[i] < 0 && !simUnits[i]->bInputRelais) {
                        openedAt[i] = loop.monotonic() - start;
                        currentAtOpening[i] = simUnits[i]->fMessuredCurrent;
                    }
                return off->done();
            },
            Velkar::SWITCH_OFF_CURRENT_TIMEOUT + 1.0));
        EXPECT_FALSE(off->exception());
        ASSERT_GE(openedAt[0], 0.0);
        EXPECT_LT(openedAt[0], 1.0);
        EXPECT_LT(std::abs(currentAtOpening[0]), tarn::Nadrel::RAMP_DOWN_CURRENT_THRESHOLD);
        ASSERT_GE(openedAt[1], 0.0);
        if (decays) {
            EXPECT_LT(std::abs(currentAtOpening[1]), tarn::Nadrel::RAMP_DOWN_CURRENT_THRESHOLD);
            EXPECT_FALSE(events.find("did not vanish")) << events.all();
        } else {
            // The stuck current holds the relay closed for the full bound; the 0.01 s absorbs the
            // granularity of the polls.
            EXPECT_GE(openedAt[1], Velkar::SWITCH_OFF_CURRENT_TIMEOUT - 0.01);
            EXPECT_EQ(events.count("did not vanish after switching off: opening the AC relay"), 1u)
                << events.all();
        }
        // The control loop is over: a new request commands nothing.
        request(400.0, 50.0, false);
        loop.advance(1.0);
        EXPECT_EQ(simUnits[0]->fComCurrent, 0.0);
        EXPECT_FALSE(simUnits[0]->bInputRelais);
        // The stack commands its units once more when it ends, so it goes before the next round
        // clears them. The loop then runs what that end made ready.
        stack.reset();
        loop.runReady();
    }
}

// The stack ends while two units deliver, with no switch-off before (the end of a process whose
// shutdown did not finish): every unit is commanded off and its AC relay opens.
TEST_F(VelkarControlLoopTest, TheEndOfTheStackMidChargeCommandsEveryUnitOffAndOpensItsAcRelay) {
    linkTwo();
    request(400.0, 120.0, false);
    loop.advance(2.0);
    for (const auto& unit : simUnits) {
        ASSERT_GT(unit->fMessuredCurrent, 20.0);
        ASSERT_TRUE(unit->bInputRelais);
    }
    // The clock doesn't move after this, so the commands and the relays must be done by the time
    // the destructor returns. No task can be left to finish them.
    stack.reset();
    for (const auto& unit : simUnits) {
        SCOPED_TRACE(unit->puName);
        EXPECT_EQ(unit->fComCurrent, 0.0);
        EXPECT_EQ(unit->fComVoltage, 0.0);
        EXPECT_FALSE(unit->outputEnable);
        EXPECT_FALSE(unit->bInputRelais);
    }
}

// A welded AC relay reads closed after the release. Past its settling time the unit is out of
// service: in FAULT, refused for links, told to the hub as a module error (which the central
// system gets as a StatusNotification with an error code) and in its capability entry.
TEST_F(VelkarControlLoopTest, AWeldedAcRelayTakesTheUnitOutOfServiceAndIsToldToTheHub) {
    Velkar& s = linkTwo();
    // The weld is set while the relay is closed and before the release, so the command to open it
    // has no effect on the feedback.
    simUnits[1]->setRelayWelded(true);
    deliver("PowerProfileSourceRequest",
            request("P1", "UPDATE", {id("PowerUnit1")}, {id("PowerUnit1")}));
    const tarn::Nadrel& unit = *s.velkarUnits().at(id("PowerUnit2"));
    ASSERT_TRUE(loop.runUntil([&] { return unit.currentState() == tarn::VelkarUnitState::IDLE; },
                              30.0));
    hub.sent.clear();
    events.clear();
    // The release itself succeeds and the unit reaches IDLE although the feedback reads closed;
    // the fault comes later, from the settling time.
    EXPECT_TRUE(simUnits[1]->bInputRelais);
    const double idleAt = loop.monotonic();
    ASSERT_TRUE(loop.runUntil([&] { return unit.serviceState() == tarn::ServiceState::FAULT; },
                              tarn::Nadrel::AC_RELAY_SETTLING_TIME + 1.0));
    // An earlier fault would punish a relay that is merely slow. The 0.2 s covers the time between
    // reaching IDLE and the poll that saw it.
    EXPECT_GE(loop.monotonic() - idleAt, tarn::Nadrel::AC_RELAY_SETTLING_TIME - 0.2);
    // Long enough for a repeated message to show up, as exactly one error is expected below.
    loop.advance(3.0);
    std::vector<nlohmann::ordered_json> errors;
    // Other status messages may go out in the same time, so the error is picked by its message
    // type.
    for (const auto& note : hub.ofType("StatusNotification"))
        if (note.payload["msgType"] == "PowerModuleErrorMsg") errors.push_back(note.payload);
    ASSERT_EQ(errors.size(), 1u) << events.all();
    EXPECT_EQ(errors[0]["issuerId"], id("PowerUnit2"));
    EXPECT_EQ(errors[0]["msgData"]["errorInfo"],
              "PowerUnit2: AC relay feedback reads closed while commanded open");
    EXPECT_EQ(errors[0]["msgData"]["affectedPowerUnit"], "PowerUnit2");
    const auto capabilities = hub.ofType("UpdateServiceCapability");
    ASSERT_FALSE(capabilities.empty());
    EXPECT_EQ(capabilities.back().payload["capabilityData"][id("PowerUnit2")]["serviceStatus"],
              "FAULT");
    EXPECT_EQ(events.count("unit out of service"), 1u) << events.all();
    // Out of service: a profile cannot have it.
    deliver("PowerProfileSourceRequest",
            request("P1", "UPDATE", {id("PowerUnit1"), id("PowerUnit2")},
                    {id("PowerUnit1"), id("PowerUnit2")}));
    loop.advance(2.0);
    EXPECT_NE(unit.currentState(), tarn::VelkarUnitState::LINKED);
    // BOOT and not READY, because this test never sets a service state on the first unit.
    EXPECT_EQ(s.velkarUnits().at(id("PowerUnit1"))->serviceState(), tarn::ServiceState::BOOT)
        << "the other unit stays as it was";
    // The hub's READY does not bring back what the stack took out; it stays out.
    deliver("SetServiceState", {{"serviceId", id("PowerUnit2")}, {"status", "READY"}});
    // The unit must stay in FAULT over many passes, not just at the moment the message is handled.
    loop.advance(10.0);
    EXPECT_EQ(unit.serviceState(), tarn::ServiceState::FAULT);
    EXPECT_TRUE(s.acRelayFaults().at(id("PowerUnit2")));
}

// P1 has no units at all and reports SHUTDOWN with 0 V. P2 has a unit assigned but not present,
// and takes over that unit's own state.
TEST_F(VelkarControlLoopTest, ProfilesWithoutPresentUnitsReportTheirAssignedUnitsState) {
    addUnit("PowerUnit1");
    Velkar& s = build(true, true, true);
    deliver("PowerProfileSourceRequest", request("P1", "CREATE", {}, {}));
    deliver("PowerProfileSourceRequest", request("P2", "CREATE", {id("PowerUnit1")}, {}));
    flowServer.states.clear();
    loop.advance(0.15);
    ASSERT_NE(s.findProfile("P2"), nullptr);
    // Later reports overwrite earlier ones, so the map ends with the newest state of each profile.
    std::map<std::string, tarntest::FakePowerFlowServer::State> last;
    for (const auto& st : flowServer.states) last[st.profileId] = st;
    EXPECT_EQ(last.at("P1").status, PowerStackState::SHUTDOWN);
    EXPECT_EQ(last.at("P1").voltage, 0.0);
    EXPECT_EQ(last.at("P2").status, s.velkarUnits().at(id("PowerUnit1"))->powerStackState());
}

// The second stack of a two-stack device: its values count only while it is READY; until then
// it is asked for this stack's measured voltage.
TEST_F(VelkarControlLoopTest, TheSecondStackCountsWhenReadyAndIsAskedForTheVoltageToFollow) {
    tarntest::FakePowerFlowClient other;
    // Must be set before linkTwo, which builds the stack.
    flowClient = &other;
    linkTwo();
    for (auto& unit : simUnits) unit->setLoadResistance(4.0);
    struct Case {
        bool active;
        PowerStackState status;
        bool counted;
        bool forwarded;
    };
    // The four cases separate the two rules: an active stack is sent requests in any of these
    // states, but its values count only with READY. An inactive one is neither asked nor counted,
    // even when READY.
    for (const Case c : std::vector<Case>{{true, PowerStackState::SHUTDOWN, false, true},
                                          {true, PowerStackState::RAMPING_UP, false, true},
                                          {true, PowerStackState::READY, true, true},
                                          {false, PowerStackState::READY, false, false}}) {
        other.active = c.active;
        other.status = c.status;
        // 999 V is far above what this stack's units can reach, so the reported maximum tells at
        // once whether the other stack was counted.
        other.output = {999.0, 40.0};
        other.requests.clear();
        request(380.0, 60.0, false);
        loop.advance(1.0);
        const auto& state = flowServer.states.back();
        const double own = simUnits[0]->fMessuredCurrent + simUnits[1]->fMessuredCurrent;
        EXPECT_NEAR(state.current, own + (c.counted ? 40.0 : 0.0), 1e-9) << int(c.status);
        EXPECT_EQ(state.voltage == 999.0, c.counted);
        ASSERT_EQ(other.requests.empty(), !c.forwarded);
        // Without a forwarded request the list is empty, and back() on it would be undefined.
        if (!c.forwarded) continue;
        const auto& sent = other.requests.back();
        EXPECT_DOUBLE_EQ(sent.currentRequest, 60.0) << "the whole request";
        EXPECT_FALSE(sent.openLoad);
        // A READY stack gets the consumer's 380 V. Before that it gets the voltage this stack
        // measures, which is the reported one here because the other's 999 V is not counted yet.
        if (c.status == PowerStackState::READY)
            EXPECT_DOUBLE_EQ(sent.voltageRequest, 380.0);
        else
            EXPECT_NEAR(sent.voltageRequest, state.voltage, 1e-9);
    }
}

TEST_F(VelkarControlLoopTest, HardwareLimitChangesGoToTheHubEachWithEveryUnitChangedSoFar) {
    addUnit("PowerUnit1");
    addUnit("PowerUnit2");
    Velkar& s = build(true, true, true);
    ASSERT_TRUE(s.updateHWLimitTask());
    hub.sent.clear();
    simUnits[0]->setHardwareLimits(20000, -20000, 50, -50);
    // Each change gets its own time to be sent; the checks below count one message per change.
    loop.advance(0.1);
    simUnits[1]->setHardwareLimits(10000, -10000, 25, -25);
    loop.advance(0.1);
    // The same values again still cause a message, which makes three in all.
    simUnits[1]->setHardwareLimits(10000, -10000, 25, -25);
    loop.advance(0.1);
    const auto sent = hub.ofType("UpdateServiceCapability");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].payload["capabilityData"].size(), 1u);
    EXPECT_EQ(sent[1].payload["capabilityData"].size(), 2u);
    EXPECT_EQ(sent[2].payload["capabilityData"].size(), 2u);
    const auto& second = sent[2].payload["capabilityData"][id("PowerUnit2")];
    // The setter takes the upper limit first, while the hub gets each range as lower, upper.
    EXPECT_EQ(second["powerRange"], nlohmann::ordered_json::array({-10000.0, 10000.0}));
    EXPECT_EQ(second["currentRange"], nlohmann::ordered_json::array({-25.0, 25.0}));
    EXPECT_EQ(s.presentCapabilityData().at(id("PowerUnit1")).powerRange,
              domain::Range(-20000.0, 20000.0));
    EXPECT_TRUE(events.find("Capabilities changed, send updated values: "));

    // An unknown unit and a failing send are logged; the task goes on.
    events.clear();
    auto unknown = framework::Task::create(loop, s._updateHWLimitsFor("Ghost"));
    // The unknown unit sends nothing, so the failure hits the update of PowerUnit1.
    hub.failNext = 1;
    simUnits[0]->setHardwareLimits(15000, -15000, 40, -40);
    loop.advance(0.1);
    EXPECT_TRUE(events.find("Hardware limits of unknown unit Ghost skipped"));
    EXPECT_TRUE(events.find("Hardware-limit update failed"));
    simUnits[0]->setHardwareLimits(16000, -16000, 40, -40);
    loop.advance(0.1);
    // Three messages from before plus this one: the failed send is not among the recorded ones,
    // and the list was not cleared in between.
    EXPECT_EQ(hub.ofType("UpdateServiceCapability").size(), 4u);
    EXPECT_FALSE(s.updateHWLimitTask()->done());
}

// A present unit missing from the stack costs its own entry, not the message: one message still
// goes out with the temperatures of the two real units.
TEST_F(VelkarControlLoopTest, TelemetrySkipsAUnitThatIsNotOnTheStack) {
    Velkar& s = linkTwo();
    s.findProfile("P1")->presentUnits.push_back("9999-PS0-Ghost");
    hub.sent.clear();
    s._queueTelemetryData();
    loop.advance(0.05);
    const auto sent = hub.ofType("PowerStackTelemetryData");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].payload["moduleTemperatures"].size(), 2u);
    EXPECT_TRUE(events.find("present unit 9999-PS0-Ghost is not on this stack, skipped"));
}

}  // namespace
