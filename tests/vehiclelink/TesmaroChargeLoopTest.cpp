// Charge parameter discovery with its schedules, the current demand loop with its response
// timing, and the VW bidirectional values, against the recording C interface on virtual time.

#include <gtest/gtest.h>

#include "HostFixture.hpp"
#include "RecordingHost.hpp"
#include "cpc/fakes/LogCapture.hpp"
#include "domain/GridLimitMessages.hpp"
#include "vehiclelink/VWGroupBiDiSingleton.hpp"
#include "vehiclelink/binding/VenvDLL.hpp"
#include "vehiclelink/transport/HalvekTCPServer.hpp"

namespace vehiclelink {
namespace {

using namespace vltest;
using E = ChargeControllerEvent;
using Strings = std::vector<std::string>;

// The host is handed the bench, the controller, the recorder, the plug and a pointer to the store.
// Members are destroyed in reverse order of declaration, so the host goes before everything it was
// given. A new collaborator of the host belongs above it.
struct ChargeLoop : ::testing::Test {
    HostBench bench;
    FakeController controller{"Plug1"};
    RecordingQca qca;
    std::unique_ptr<LoopbackPlug> plug = std::make_unique<LoopbackPlug>("Plug1");
    cpctest::LogCapture log{{"Tesmaro-lo"}};
    VWGroupBiDiSingleton store;
    std::unique_ptr<Tesmaro> host;
    std::uint8_t status[8] = {1, 30, 0, 0};

    void SetUp() override { build(); }
    // Replaces the host and the plug, so a test can call it again for a host without state from
    // the previous case. The bench, the controller and the store stay as they are: flags put into
    // the store or values put into the controller survive a rebuild, except the two values set
    // below.
    void build(bool vw = false) {
        // The old host was built on the old plug, so it has to go first; replacing the plug under
        // a living host would leave it with a destroyed one.
        host.reset();
        plug = std::make_unique<LoopbackPlug>("Plug1");
        // The switch is written before the host is constructed, so that the new host finds it
        // whenever it reads its configuration.
        bench.set("Dispenser/Plugs/VW-BiDi/Enable", vw);
        host = std::make_unique<Tesmaro>(bench.environment, controller, bench.config, *plug->plug, qca,
                                         TesmaroOptions{.library = FAKE_recording, .vwStore = &store});
        // These two values come back in the discovery test as the strings "MinCurrent=1" and
        // "PeakCurrentRipple=2".
        controller.values.MinCurrent = 1;
        controller.values.PeakCurrentRipple = 2;
        // The recording instance is reached through the host, so its answers can be set only after
        // the host exists, and again after each rebuild. The error name shows up in the expected
        // log lines as "EV Error:NO_ERROR".
        stack().errorCode = 0;
        stack().errorName = "NO_ERROR";
    }
    // Looked up anew on each call, because build() replaces the host. A reference kept across a
    // build() would point to the previous host's instance.
    recording::Instance& stack() { return rec(*host); }
    // Drops what was recorded so that the next call can be compared with a complete list. The
    // vehicle values set on the stack stay, and so do statusCalls, presentVoltages, the delayed
    // and triggered counters and the session type switches: tests read the last entry of those or
    // reset them on their own.
    void clear() {
        stack().values.clear();
        stack().processing.clear();
        stack().responseCodes.clear();
        controller.events.clear();
        controller.validityChecks.clear();
        controller.maxEvVoltageUpdates = 0;
        host->sessionLog().resetCache();
        log.clear();
    }
    // The call the stack makes into the host. Session 7 and the capacity of 60000 are found again
    // in stPEV, and the energy request in stEVSE, so a change here needs a change in the
    // expectations.
    void discovery(double energyRequest = 20000) {
        stack().IndChargeParameterDiscoveryDC(7, 0, status, 60000, -1, energyRequest, -1);
    }
    // Voltage and current are the vehicle's targets and end up in pevTargetVoltage and
    // pevTargetCurrent. The target voltage also counts when a power limit is turned into a
    // current.
    void currentDemand(double voltage = 400, double current = 50) {
        stack().IndCurrentDemand(7, status, voltage, 5, current, 3, 0, 0);
    }
};

TEST_F(ChargeLoop, ChargeParameterDiscoveryAnswersOngoingUntilTheSchedulesAndFinishedInARenegotiation) {
    // The fields down to failed are the input, the rest is the expected outcome. A processing
    // value of true means the answer is ongoing, false means finished; an empty list of codes
    // means the handler set no response code of its own.
    struct Case {
        const char* name;
        bool renegotiation;
        int flag;
        bool valid;
        double evCurrent;  // negative: the vehicle sent discharge limits
        int failed;
        bool processing;
        Strings codes;
        std::vector<E> events;
        int maxVoltageUpdates;
        std::string dcStatus, logTail;
    };
    const Strings noCodes;
    // In the renegotiation row the flag is 0, as in the first request, yet the answer is finished
    // at once: no event goes to the controller and the maximum voltage is updated once instead.
    // Invalid parameters end the processing as well, but with FAILED and a shutdown status, and
    // without an event.
    const std::vector<Case> cases{
        {"first request", false, 0, true, 125, 0, true, noCodes, {E::E_CHARGE_PARAMETER_DISCOVERY}, 0, "EVSE_Ready",
         "EV Error:NO_ERROR\tProcessing start"},
        {"schedules handed over", false, 1, true, 125, 0, false, noCodes, {E::E_CHARGE_PARAMETER_DISCOVERY}, 0,
         "EVSE_Ready", "EV Error:NO_ERROR\tProcessing finished"},
        {"forced failure", false, 1, true, 125, 1, false, {"FAILED"}, {E::E_CHARGE_PARAMETER_DISCOVERY}, 0, "EVSE_Ready",
         "EV Error:NO_ERROR\tProcessing finished"},
        {"renegotiation", true, 0, true, 125, 0, false, noCodes, {}, 1, "EVSE_Ready",
         "EV Error:NO_ERROR\tProcessing finished"},
        {"invalid parameters", false, 0, false, 125, 0, false, {"FAILED"}, {}, 0, "EVSE_Shutdown",
         "EV Error:NO_ERRORInvalid charge Parameter stop initialization"},
        {"invalid in a renegotiation", true, 0, false, 125, 0, false, {"FAILED"}, {}, 0, "EVSE_Shutdown",
         "EV Error:NO_ERRORInvalid charge Parameter stop initialization"},
        {"discharging vehicle", false, 0, true, -100, 0, true, noCodes, {E::E_CHARGE_PARAMETER_DISCOVERY}, 0,
         "EVSE_Ready", "EV Error:NO_ERROR\tIs BiDir\tProcessing start"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // One host serves all rows, so both data structures start fresh; otherwise a limit or
        // status of the previous row could satisfy the checks of this one.
        host->stPEV = QRXpevDataStruct{};
        host->stEVSE = QRXevseDataStruct{};
        // One tuple with the id 1 and one entry. If it is exported, it reads
        // "Schedule=1,0,86400,50000".
        host->stEVSE.evseSAScheduleList = {{1, {{0, 86400, 50000}}}};
        host->stCC.chargeParameterDiscoveryDCProcess = c.flag;
        host->stCC.setResponseCodeFailed = c.failed;
        host->_inRenegotiation = c.renegotiation;
        controller.limits.valid = c.valid;
        stack().evMaxCurrent = c.evCurrent;
        stack().evMaxPower = 50000;
        stack().evMaxVoltage = 450;
        clear();
        discovery();
        // Has to abort on failure, since the next line reads the first element.
        ASSERT_EQ(stack().processing.size(), 1u);
        EXPECT_EQ(stack().processing[0].first, c.processing);
        EXPECT_EQ(stack().responseCodes, c.codes);
        EXPECT_EQ(controller.events, c.events);
        EXPECT_EQ(controller.maxEvVoltageUpdates, c.maxVoltageUpdates);
        EXPECT_EQ(host->stEVSE.evseDCStatusCode, c.dcStatus);
        EXPECT_EQ(stack().statusCalls.back(), "not:None") << "the EVSE status ends the handler";
        EXPECT_TRUE(log.has("ParamDiscD;" + c.logTail)) << c.logTail;
        ASSERT_EQ(controller.validityChecks.size(), 1u);
        // The first value is the vehicle's maximum voltage set above. The flag is false in
        // discovery and true in the current demand loop, which is how the controller can tell the
        // two checks apart.
        EXPECT_EQ(controller.validityChecks[0], (std::pair<double, bool>{450, false}));
        // The expected list is built in the order of the calls, as the comparison below is on the
        // whole list. For the invalid renegotiation it holds the schedule and nothing else, for
        // the invalid first request it is empty.
        Strings expected;
        if (c.renegotiation) expected.push_back("Schedule=1,0,86400,50000");
        if (c.valid) {
            // A negative vehicle current turns the sign of current and power, not the size of the
            // current: the vehicle reports -100 and is told -125.
            const bool discharge = c.evCurrent < 0;
            expected.insert(expected.end(), {discharge ? "MaxCurrent=-125" : "MaxCurrent=125",
                                             discharge ? "MaxPower=-50000" : "MaxPower=50000", "MaxVoltage=920",
                                             "MinVoltage=150", "MinCurrent=1", "PeakCurrentRipple=2", "Energy=20000,1"});
        }
        EXPECT_EQ(stack().values, expected) << "the schedules first in a renegotiation; no limits when invalid";
        // A renegotiation sets the flag to 1 itself, with invalid parameters too. Otherwise the
        // handler leaves it as it was, so a first request stays open until someone else sets it.
        EXPECT_EQ(host->stCC.chargeParameterDiscoveryDCProcess, c.renegotiation ? 1 : c.flag);
        EXPECT_EQ(host->lastStackCallback, "IndChargeParameterDiscoveryDC");
        EXPECT_EQ(host->stPEV.pevSessionId, 7u);
        EXPECT_DOUBLE_EQ(host->stPEV.pevEnergyCapacity, 60000);
    }
}

TEST_F(ChargeLoop, StateOfChargeAndEnergyRequestAreStored) {
    // For a discharging vehicle the stack's bulk SoC takes another role. With full 90 and bulk 20
    // the host stores 90 as the bulk SoC and 20 as the minimum SoC for discharging; without a full
    // SoC the -1 is carried over into the bulk SoC, and the minimum is still 20.
    struct Case {
        const char* name;
        double evCurrent;
        int full, bulk;
        double energy;
        int wantBulk, wantMinDischarge;
        std::string energyValue;
    };
    const std::vector<Case> cases{
        {"unidirectional", 125, 90, 20, 20000, 20, 0, "Energy=20000,1"},
        {"bidirectional", -100, 90, 20, 0, 90, 20, "Energy=0,0"},
        {"bidirectional without FullSOC", -100, -1, 20, 1, -1, 20, "Energy=1,1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host->stPEV = QRXpevDataStruct{};
        stack().evMaxCurrent = c.evCurrent;
        stack().fullSoc = c.full;
        stack().bulkSoc = c.bulk;
        clear();
        discovery(c.energy);
        EXPECT_EQ(host->stPEV.pevFullSoC, c.full);
        EXPECT_EQ(host->stPEV.pevBulkSoC, c.wantBulk);
        EXPECT_EQ(host->stPEV.pevMinSoCDischarge, c.wantMinDischarge);
        EXPECT_DOUBLE_EQ(host->stEVSE.evseEnergyToBeDelivered, c.energy);
        // The energy is the last value written in discovery, so back() finds it. The number after
        // the comma is 1 for a request of 1 Wh and 0 for a request of 0 Wh.
        EXPECT_EQ(stack().values.back(), c.energyValue) << "EVSEEnergyToBeDelivered only for a request above 0 Wh";
        EXPECT_EQ(host->stPEV.pevReqEnergyTypInt, 1);
        EXPECT_EQ(host->stPEV.pevReqEnergyTyp, "DC_extended");
    }
}

TEST_F(ChargeLoop, AtMostThreeScheduleTuplesReachTheStack) {
    // The export is called directly here, without an indication that would have stored a session
    // id, so the id is set by hand.
    host->stPEV.pevSessionId = 3;
    // No tuple, fewer than the maximum and more than it. With 5 tuples the first three are
    // exported, with two entries each, so six strings are expected, the third being
    // "Schedule=2,0,3600,20000". The duration of -1 in the second entry is passed on unchanged.
    for (int n : {0, 2, 5}) {
        SCOPED_TRACE(n);
        host->stEVSE.evseSAScheduleList.clear();
        for (int t = 1; t <= n; ++t)
            host->stEVSE.evseSAScheduleList.push_back(
                {static_cast<std::uint8_t>(t), {{0, 3600, 10000.0 * t}, {3600, -1, 5000}}});
        clear();
        host->exportSAScheduleList();
        Strings expected;
        for (int t = 1; t <= std::min(n, 3); ++t) {
            expected.push_back("Schedule=" + std::to_string(t) + ",0,3600," + std::to_string(10000 * t));
            expected.push_back("Schedule=" + std::to_string(t) + ",3600,-1,5000");
        }
        EXPECT_EQ(stack().values, expected);
    }
}

// The round trips of the vehicle connection come from an in-process connection: a frame written
// at t and the vehicle's next bytes at t + rtt.
TEST_F(ChargeLoop, TheResponseIsHeldOnlyWhileTheLinkIsFastAndTheVehiclePollsSteadily) {
    // Both conditions have to hold, and both bounds are exclusive: a round trip of 0.07 s or an
    // interval of 0.2 s is already too long. The slow link row has a very short interval of 0.01
    // s, so the round trip alone decides there. Without a measured round trip nothing is held.
    struct Case {
        const char* name;
        std::optional<double> roundTrip;
        double interval;
        bool held;
    };
    const std::vector<Case> cases{
        {"fast and steady", 0.05, 0.1, true},
        {"round trip exactly at the bound", 0.07, 0.1, false},
        {"interval exactly at the bound", 0.03, 0.2, false},
        {"slow link", 0.08, 0.01, false},
        {"no round trip measured yet", std::nullopt, 0.1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The writer throws the bytes away, as the time of the write is all that matters.
        // Attaching again for each row also starts a new statistic, which the size of 1 further
        // down relies on.
        host->tcpServer().attachStream([](std::span<const std::uint8_t>) {});
        const std::vector<std::uint8_t> bytes{1, 2, 3};
        // Writing, letting virtual time pass and then receiving yields one round trip of exactly
        // that time. Without the write the reception has nothing to be measured against.
        if (c.roundTrip) {
            host->tcpServer().writeTCP(bytes);
            bench.loop.advance(*c.roundTrip);
        }
        host->tcpServer().receiveFromStream(bytes);
        // The reception times as the receptions set them, exact at the bound.
        host->lastHalvekTime = 0.0;
        // Set after the reception, which writes these times itself and would overwrite them. The
        // difference of the two is the polling interval the host sees.
        host->halvekTime = c.interval;
        if (c.roundTrip) {
            ASSERT_EQ(host->tcpServer().getRoundtripStatistic().size(), 1u);
            EXPECT_NEAR(host->tcpServer().getRoundtripStatistic()[0], *c.roundTrip, 1e-9);
        }
        // clear() does not touch these counters, and the host is shared by all rows.
        stack().delayed = stack().triggered = 0;
        clear();
        currentDemand();
        EXPECT_EQ(stack().delayed, c.held ? 1 : 0);
        EXPECT_EQ(controller.events, std::vector<E>{E::E_CURRENT_DEMAND});
        // The two steps enclose the delay: at 0.049 s nothing may have left, at 0.051 s a held
        // response must have. Checking at exactly 0.05 s would depend on rounding.
        bench.loop.advance(0.049);
        EXPECT_EQ(stack().triggered, 0);
        bench.loop.advance(0.002);
        EXPECT_EQ(stack().triggered, c.held ? 1 : 0) << "a held response leaves 0.05 s later";
        EXPECT_FALSE(log.has("CurrentDem")) << "no log line below debug level";
    }
}

TEST_F(ChargeLoop, CurrentDemandHandsOverThePresentValuesAndTheLimits) {
    struct Case {
        const char* name;
        bool vw;
        double evCurrent, measured;
        Strings values;
        bool bidirectional;
    };
    // The discharging vehicle gets the discharge side of the controller's values: the available
    // discharge current of -90, the minimum voltage of 200 and the maximum power with its sign
    // turned, -11000. With VW charging the limits stay those for charging, even if the vehicle
    // reports -100. A present current of -0.5 is then reported as 0, while a value equal to the
    // margin passes unchanged.
    const std::vector<Case> cases{
        {"charging", false, 125, -0.5, {"PresentCurrent=-0.5", "MaxCurrent=125", "MaxVoltage=920", "MaxPower=50000"},
         false},
        {"discharging vehicle", false, -100, -80,
         {"PresentCurrent=-80", "MaxCurrent=-90", "MaxVoltage=200", "MaxPower=-11000"}, true},
        {"VW inside the margin", true, -100, -0.5,
         {"PresentCurrent=0", "MaxCurrent=125", "MaxVoltage=920", "MaxPower=50000"}, true},
        {"VW at the margin", true, 125, VWBiDiChargeDefs::VW_BIDI_ZERO_MARGIN,
         {"PresentCurrent=1", "MaxCurrent=125", "MaxVoltage=920", "MaxPower=50000"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The VW switch differs between the rows, so each one needs a host of its own.
        build(c.vw);
        if (c.vw) {
            store.setBidiChargingRequested("Plug1", true);
            store.setServiceSelected("Plug1", true);
        }
        // The controller outlives the rebuilt host, so switches from the previous row are still
        // listed. One switch to true is expected with VW, none without.
        controller.sessionTypeSwitches.clear();
        controller.values.MeasuredDCVoltageExtern = 398;
        controller.values.MeasuredCurrent = c.measured;
        controller.values.AvailableDischargeCurrent = -90;
        controller.values.MinDCVoltage = 200;
        controller.values.MaxPower = 11000;
        stack().evMaxCurrent = c.evCurrent;
        stack().evMaxVoltage = 450;
        stack().remainingFull = 1200;
        clear();
        currentDemand(401.5, 42);
        EXPECT_EQ(stack().presentVoltages.back(), 398);
        EXPECT_EQ(stack().values, c.values);
        EXPECT_EQ(controller.validityChecks, (std::vector<std::pair<double, bool>>{{450, true}}));
        EXPECT_EQ(controller.sessionTypeSwitches, c.vw ? std::vector<bool>{true} : std::vector<bool>{});
        EXPECT_EQ(host->stPEV.pevBidirectional, c.bidirectional);
        EXPECT_DOUBLE_EQ(host->stPEV.pevTargetVoltage, 401.5);
        EXPECT_DOUBLE_EQ(host->stPEV.pevTargetCurrent, 42);
        EXPECT_DOUBLE_EQ(host->stPEV.pevRemainingTimeToFullSOC, 1200);
        EXPECT_DOUBLE_EQ(host->stPEV.pevRemainingTimeToBulkSOC, -1);
        EXPECT_EQ(host->lastStackCallback, "IndCurrentDemand");
    }
}

// The charging profiles' limit of the plug, as it comes on the router, holds the maxima the
// vehicle is told: the power at most the limit, the current at most the limit over the highest
// voltage the output may reach (before the output runs: the session's maximum voltage; in the
// loop: the vehicle's target or the present voltage, whichever is higher). A discharging
// vehicle's limits are not charging limits.
TEST_F(ChargeLoop, ThePlugsPowerLimitHoldsTheMaximaTheVehicleIsTold) {
    // No watts means the limit is lifted, which is not the same as 0 W.
    struct Limit {
        std::string plug;
        std::optional<double> watts;
    };
    // The limits are sent in their order, so a later one for the same plug replaces an earlier
    // one. The discovery strings are the first two values written, the demand strings those after
    // the present current.
    struct Case {
        const char* name;
        std::vector<Limit> limits;
        double measuredVoltage;
        double evCurrent;
        Strings discovery, demand;
        std::string logged;
    };
    const Strings full{"MaxCurrent=125", "MaxPower=50000"};
    // With 9200 W, discovery divides by the 920 V maximum and gets 10 A. The loop divides by the
    // target of 400 V, which is above the measured 398 V, and gets 23 A; with 460 V measured it
    // gets 20 A. A limit above the controller's 50000 W changes neither current nor power.
    const std::vector<Case> cases{
        {"no limit", {}, 398, 125, full, {"MaxCurrent=125", "MaxVoltage=920", "MaxPower=50000"}, ""},
        {"9200 W", {{"Plug1", 9200}}, 398, 125, {"MaxCurrent=10", "MaxPower=9200"},
         {"MaxCurrent=23", "MaxVoltage=920", "MaxPower=9200"}, "PowerLimit;9200 W"},
        {"present voltage above the target", {{"Plug1", 9200}}, 460, 125, {"MaxCurrent=10", "MaxPower=9200"},
         {"MaxCurrent=20", "MaxVoltage=920", "MaxPower=9200"}, "PowerLimit;9200 W"},
        {"0 W", {{"Plug1", 0}}, 398, 125, {"MaxCurrent=0", "MaxPower=0"},
         {"MaxCurrent=0", "MaxVoltage=920", "MaxPower=0"}, "PowerLimit;0 W"},
        {"above the controller's", {{"Plug1", 60000}}, 398, 125, full,
         {"MaxCurrent=125", "MaxVoltage=920", "MaxPower=50000"}, "PowerLimit;60000 W"},
        {"another plug's", {{"Plug2", 9200}}, 398, 125, full, {"MaxCurrent=125", "MaxVoltage=920", "MaxPower=50000"},
         ""},
        {"lifted", {{"Plug1", 9200}, {"Plug1", std::nullopt}}, 398, 125, full,
         {"MaxCurrent=125", "MaxVoltage=920", "MaxPower=50000"}, "PowerLimit;lifted"},
        {"negative: held at 0 W, not lifted", {{"Plug1", 9200}, {"Plug1", -690}}, 398, 125,
         {"MaxCurrent=0", "MaxPower=0"}, {"MaxCurrent=0", "MaxVoltage=920", "MaxPower=0"}, "PowerLimit;0 W"},
        {"discharging vehicle", {{"Plug1", 9200}}, 398, -100, {"MaxCurrent=-125", "MaxPower=-50000"},
         {"MaxCurrent=-90", "MaxVoltage=200", "MaxPower=-11000"}, "PowerLimit;9200 W"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh host forgets the limits of the previous row. The log is cleared afterwards, so
        // that the check for an absent "PowerLimit" line sees this row alone.
        build();
        log.clear();
        for (const auto& limit : c.limits) {
            bench.router.send(domain::PlugPowerLimitMsg{.plugName = limit.plug, .powerLimit = limit.watts, .source = "test"});
            // Gives the loop a turn after each message, so that the limits arrive one by one and
            // in order.
            bench.loop.advance(0.01);
        }
        EXPECT_EQ(log.has(c.logged.empty() ? "PowerLimit" : c.logged), !c.logged.empty()) << c.logged;
        host->stEVSE.evseSAScheduleList = {{1, {{0, 86400, 50000}}}};
        controller.values.MeasuredDCVoltageExtern = c.measuredVoltage;
        controller.values.AvailableDischargeCurrent = -90;
        controller.values.MinDCVoltage = 200;
        controller.values.MaxPower = 11000;
        stack().evMaxCurrent = c.evCurrent;
        stack().evMaxPower = 50000;
        stack().evMaxVoltage = 450;
        clear();
        discovery();
        ASSERT_GE(stack().values.size(), 2u);
        // No renegotiation is running, so no schedule strings come before the current and the
        // power.
        EXPECT_EQ(Strings(stack().values.begin(), stack().values.begin() + 2), c.discovery);
        clear();
        currentDemand(400, 42);
        ASSERT_GE(stack().values.size(), 1u);
        // Skips the present current, which is written first and is no limit.
        EXPECT_EQ(Strings(stack().values.begin() + 1, stack().values.end()), c.demand);
    }
}

TEST_F(ChargeLoop, VwBidirectionalValuesComeFromTheStoreAndTheDischargeLimitsGoBack) {
    build(true);
    store.setBidiChargingRequested("Plug1", true);
    controller.values.AvailableDischargeCurrent = -50;
    // The lower end of the range is the discharge power. It goes to the store without its sign, as
    // 10000, just like the discharge current of -50 as 50.
    controller.powerRange = {-10000, 20000};
    struct Case {
        const char* name;
        VWGroupBiDiSingleton::Data data;
        double stackCurrent, stackPower, stackVoltage;
        double maxCurrent, maxDischargeCurrent, maxPower, maxDischargePower, maxVoltage, minVoltage;
    };
    // Currents and the minimum voltage are stored in tenths, powers in whole units: 1250 becomes
    // 125, 3200 becomes 320 and 11000 stays. Discharge limits get a negative sign. A 0 in the
    // store means no value: the stack's 30, 5000 and 400 are used then, the minimum voltage taking
    // the maximum voltage, and the discharge limits are 0.
    const std::vector<Case> cases{
        {"from the store", {1250, 1000, 11000, 10000, 3200, 80}, 30, 5000, 400, 125, -100, 11000, -10000, 400, 320},
        {"fallbacks to the stack", {0, 0, 0, 0, 0, 80}, 30, 5000, 400, 30, 0, 5000, 0, 400, 400},
        {"no voltage keeps the old", {0, 0, 0, 0, 0, 80}, 30, 5000, 0, 30, 0, 5000, 0, 450, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto& d = c.data;
        // Zeros are written too, so that they replace the values the previous row left in the
        // store.
        for (const auto& [key, value] : std::vector<std::pair<std::string, double>>{
                 {"EVMaxChargeCurrent", d.EVMaxChargeCurrent}, {"EVMaxDischargeCurrent", d.EVMaxDischargeCurrent},
                 {"EVMaxChargePower", d.EVMaxChargePower}, {"EVMaxDischargePower", d.EVMaxDischargePower},
                 {"EVMinVoltage", d.EVMinVoltage}, {"EVTargetSoc", d.EVTargetSoc}})
            store.setData("Plug1", key, value);
        host->stPEV = QRXpevDataStruct{};
        // The old value for the last row: a voltage of 0 from the stack must not overwrite it. In
        // the other rows the stack's 400 replaces it.
        host->stPEV.pevMaxVoltageLimit = 450;
        stack().evMaxCurrent = c.stackCurrent;
        stack().evMaxPower = c.stackPower;
        stack().evMaxVoltage = c.stackVoltage;
        EXPECT_FALSE(host->_updatePevLimits()) << "never a discharge request while VW charging";
        EXPECT_TRUE(host->stPEV.pevBidirectional);
        EXPECT_DOUBLE_EQ(host->stPEV.pevMaxCurrentLimit, c.maxCurrent);
        EXPECT_DOUBLE_EQ(host->stPEV.pevMaxDischargeCurrentLimit, c.maxDischargeCurrent);
        EXPECT_DOUBLE_EQ(host->stPEV.pevMaxPowerLimit, c.maxPower);
        EXPECT_DOUBLE_EQ(host->stPEV.pevMaxDischargePowerLimit, c.maxDischargePower);
        EXPECT_DOUBLE_EQ(host->stPEV.pevMaxVoltageLimit, c.maxVoltage);
        EXPECT_DOUBLE_EQ(host->stPEV.pevMinVoltageLimit, c.minVoltage);
        EXPECT_EQ(host->stPEV.pevFullSoC, 80);
        EXPECT_DOUBLE_EQ(store.getData("Plug1").EVSEMaxDischargeCurrent, 50);
        EXPECT_DOUBLE_EQ(store.getData("Plug1").EVSEMaxDischargePower, 10000);
    }
    // In charge parameter discovery the VW target SoC is the bulk SoC too.
    stack().fullSoc = 95;
    // Neither the 95 nor the 20 of the stack may come through; the store's target of 80 stands for
    // both.
    stack().bulkSoc = 20;
    discovery();
    EXPECT_EQ(host->stPEV.pevFullSoC, 80);
    EXPECT_EQ(host->stPEV.pevBulkSoC, 80);
    EXPECT_EQ(host->stPEV.pevMinSoCDischarge, 0);
    // A start of charging is written to the charge log.
    stack().IndPowerDeliveryDC(7, status, 0, 0, 1, false, false);
    EXPECT_EQ(controller.chargeLogLines, Strings{"Plug1:   Start VWGroupBidi charge"});
    EXPECT_FALSE(host->hasVWBiDiDefaultValues());
    store.setDefaultValues("Plug1", true);
    EXPECT_TRUE(host->hasVWBiDiDefaultValues());
}

TEST_F(ChargeLoop, APlugWithoutVwConfigurationNeverAsksTheStore) {
    EXPECT_FALSE(host->isVWBiDiCharging());
    stack().evMaxCurrent = 125;
    EXPECT_FALSE(host->_updatePevLimits());
    EXPECT_DOUBLE_EQ(host->stPEV.pevMaxCurrentLimit, 125);
    // An entry would show that the host had touched the store for a plug it has no business with
    // there. The fixture does pass a store, so it is the switch that keeps the host away from it.
    EXPECT_FALSE(store.hasMember("Plug1"));
    // Caught by hand rather than with EXPECT_THROW, because the message is checked as well: it has
    // to name the plug and the setting.
    try {
        host->getVWBiDiData();
        ADD_FAILURE() << "no store, no data";
    } catch (const std::logic_error& e) {
        EXPECT_STREQ(e.what(), "Plug1: no VW bidirectional data store (\"Dispenser/Plugs/VW-BiDi/Enable\" is off)");
    }
    EXPECT_THROW(host->hasVWBiDiDefaultValues(), std::logic_error);
}

TEST_F(ChargeLoop, AClosedVehicleConnectionReachesTheController) {
    Strings written;
    // The writer refers to the local list, so the stream is detached before the test ends.
    host->tcpServer().attachStream([&](std::span<const std::uint8_t> d) { written.emplace_back(d.begin(), d.end()); });
    EXPECT_TRUE(host->checkTCPState());
    const std::uint8_t frame[] = {'a', 'b'};
    EXPECT_EQ(host->py_venv_Send(frame, 2, true), 2);
    EXPECT_EQ(written, Strings{"ab"});
    host->tcpServer().detachStream();
    EXPECT_EQ(controller.connectionsClosed, 1);
    EXPECT_FALSE(host->checkTCPState());
    // The count of bytes sent tells the stack about the closed connection: 2 before, 0 now,
    // without an exception.
    EXPECT_EQ(host->py_venv_Send(frame, 2, true), 0) << "nothing leaves without a connection";
    // The two bytes sent earlier never got a reply, so they leave no round trip behind.
    EXPECT_TRUE(host->tcpServer().getRoundtripStatistic().empty());
}

}  // namespace
}  // namespace vehiclelink
