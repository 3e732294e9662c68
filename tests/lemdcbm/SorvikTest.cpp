// The billing meter controller on virtual time with a scripted meter client: the outcomes of
// the start-up, the transaction start and stop, the error poll and the time synchronisation.

#include "LemDcbmFakes.hpp"
#include "cpc/fakes/LogCapture.hpp"

#include "mid/lemdcbm/Sorvik.hpp"
#include "mid/lemdcbm/SorvikConfig.hpp"

#include "framework/config/Config.hpp"
#include "framework/util/FeatureFlags.hpp"

#include "framework/async/Task.hpp"
#include "framework/logging/LoggerLike.hpp"

#include <gmock/gmock.h>
#include <unistd.h>

#include <filesystem>
#include <gtest/gtest.h>

namespace lemtest {
namespace {

using mid::LemDcbmErrors;
using mid::LemDcbmStatus;
using mid::Sorvik;
using ::testing::ElementsAre;

// Everything one test needs: a loop on virtual time, the fakes for meter, clock and charge point
// controller, and the controller under test. The order of the members matters. The loop comes
// first because the meter and the clock are built from it, and the log capture exists before the
// controller so that the line logged during construction is caught. Tests drive the controller by
// calling a helper, which also moves the time on, and then read what the fakes recorded.
struct Bench {
    framework::Loop loop{framework::Loop::Mode::Virtual};
    // Both plugs' loggers are captured, so the lines of a second controller made by secondPlug can
    // be checked through the same object.
    cpctest::LogCapture logs{{"Sorvik_Plug1", "Sorvik_Plug2"}};
    std::shared_ptr<FakeMeter> meter = std::make_shared<FakeMeter>(loop);
    std::shared_ptr<FakeTimeStatus> clock = std::make_shared<FakeTimeStatus>(loop);
    RecordingCpc cpc;
    domain::PlugMap plugs;
    std::unique_ptr<Sorvik> sorvik;

    // The adjust hook runs after the bench has filled in its own options and before the controller
    // is built, so it can overwrite any of them. An empty function is skipped. Changing options
    // after construction would have to go through the controller, which is why tests pass a lambda
    // here.
    explicit Bench(std::function<void(mid::SorvikOptions&)> adjust = nullptr) {
        auto options = testOptions("http://lem-meter.invalid", "Plug1", meter, clock);
        options.ntpIP = "10.0.0.1";
        if (adjust) adjust(options);
        sorvik = std::make_unique<Sorvik>(loop, options);
    }
    // The controller goes first, and the loop then runs whatever that left ready while the meter,
    // clock and charge point controller still exist. Members are destroyed only after this body,
    // so leaving it to them would give such leftover work no turn in the loop.
    ~Bench() {
        sorvik.reset();
        loop.runReady();
    }
    // The millisecond of virtual time lets the start-up run as far as it can without waiting for a
    // longer delay. It counts towards later waits: a test that then advances a timeout minus 0.01
    // s stands 0.009 s before the end of it, and 0.02 s more puts it 0.011 s past.
    void ready() {
        sorvik->ambrelReady(cpc, plugs);
        loop.advance(0.001);
    }
    // Start-up through to the readiness report.
    void readyAndInitialized() {
        // ASSERT_EQ leaves this helper, not the test that called it, so after a failed start-up
        // the test goes on with uncleared records. On success the events and the meter calls are
        // emptied, and the counts a test checks afterwards start from zero. Captured log lines
        // stay.
        ready();
        ASSERT_EQ(cpc.starting("initialized").size(), 1u);
        cpc.events.clear();
        meter->calls.clear();
    }
    // Without an argument the session is "7", which is the transaction id in the expected reports
    // such as started(Plug1,7,-). Passing {} is not the same: it gives a start with no client and
    // no session, for which the controller fills in its own defaults.
    void start(domain::MidTransactionStart arguments = {.clientId = "04A21F", .sessionId = "7"}) {
        sorvik->startMidTransaction(arguments);
        loop.advance(0.001);
    }
    // No id means the stop names no transaction, and the controller has to fall back on the one it
    // started itself. As with start, one millisecond is enough for an outcome unless the meter is
    // delayed, refuses or is not available yet.
    void stop(std::optional<std::string> id = std::nullopt) {
        sorvik->stopMidTransaction(std::nullopt, std::move(id));
        loop.advance(0.001);
    }
    bool logged(const std::string& part) const { return logs.has(part); }
};

// The report of a successful start-up as the recording controller writes it: plugs with their
// identity before the comma, errors after it, and "-" where there are none. A failed start-up has
// the reverse form, with nothing before the comma and Plug1:text after it.
const std::string kIdentity =
    R"(Plug1={"meterSerial":"SER-1","type":"SIGNATURE","publicKey":"KEY-1"},-)";

// ------------------------------------------------------------------ construction

TEST(Sorvik, ConstructionSetsTheFieldsAndContactsNoMeter) {
    Bench bench;
    EXPECT_EQ(bench.sorvik->evseId(), "DE*ABC*E1-Plug1");
    EXPECT_EQ(bench.sorvik->cableId(), Sorvik::DEFAULT_CABLE_ID);
    EXPECT_EQ(bench.sorvik->usedVersion(), mid::LemDcbmMeterI::DEFAULT_PATH_V2);
    EXPECT_TRUE(bench.logged("LEM DCBM MID device instanced."));
    // Ten virtual seconds would bring out a call from a task started in the constructor. Contact
    // with the meter has to wait for ambrelReady.
    bench.loop.advance(10);
    EXPECT_TRUE(bench.meter->calls.empty());
    // 0 is a valid cable id and differs from an unset one. Treating 0 as "not given" would turn it
    // into the default id.
    Bench zero([](auto& o) { o.cableID = 0; });
    EXPECT_EQ(zero.sorvik->cableId(), 0);
    // The plug's own record, empty, not the one the client shares among the meter's plugs.
    auto info = bench.sorvik->getMidTransactionInfo();
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(*info, domain::EichrechtTransactionData{});
    EXPECT_NE(info, bench.meter->current);
}

TEST(Sorvik, OptionsComeFromTheConfiguration) {
    // An empty cableID means the option stays unset, which is distinct from 0. ocppTimeSync is
    // expected only where both OCPP and its time sync parameter are on; the third case sets the
    // parameter alone and expects false.
    struct Case {
        const char* name;
        nlohmann::ordered_json values;
        std::optional<int> cableID;
        bool ocppTimeSync;
        bool eichrecht;
    };
    const Case cases[] = {
        {"defaults", nlohmann::ordered_json::object(), std::nullopt, false, false},
        {"cable 0 stays 0", {{"Dispenser/Plugs/Plug1/CableID", 0}}, 0, false, false},
        {"time sync without OCPP",
         {{"OCPP/ConfigurationParameters/EnableTimeSync", true}}, std::nullopt, false, false},
        {"OCPP with time sync",
         {{"OCPP/Enable", true}, {"OCPP/ConfigurationParameters/EnableTimeSync", true},
          {"Dispenser/EichrechtCompliantOperation", true}, {"Dispenser/Plugs/Plug1/CableID", 3}},
         3, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        framework::Loop loop{framework::Loop::Mode::Virtual};
        // The process id in the name keeps test processes that run side by side from sharing one
        // file. The removal that follows drops a leftover from an earlier case or run, whose
        // values could otherwise leak into this one.
        const auto file = std::filesystem::temp_directory_path() /
                          ("sorvik-config-" + std::to_string(::getpid()) + ".json");
        std::filesystem::remove(file);
        {
            // The inner block ends the life of the config object before the file is removed below
            // it. The flag override lives in the same block and ends with it.
            framework::Config config(loop, framework::Role::CHARGEBOX, file);
            for (const auto& [key, value] : c.values.items()) config.setValue(key, value);
            framework::FeatureFlags::ScopedOverride ntp("ENABLE_LEM_AUTO_NTP_SYNC", true);
            const auto options = mid::sorvikOptionsFromConfig(
                config, {.evseId = "DE*ABC*E1", .meterAddress = "192.168.1.20", .meterPort = 8080,
                         .plugName = "Plug1", .lemMeter = nullptr, .deviceSerial = 1234,
                         .loggerWarning = nullptr});
            EXPECT_EQ(options.restUrl, "http://192.168.1.20:8080");
            EXPECT_EQ(options.ntpIP, "10.4.210.1");
            EXPECT_TRUE(options.autoNtpSync);
            EXPECT_EQ(options.cableID, c.cableID);
            EXPECT_EQ(options.ocppTimeSyncEnabled, c.ocppTimeSync);
            EXPECT_EQ(options.eichrechtCompliantOperation, c.eichrecht);
        }
        std::filesystem::remove(file);
    }
}

// The controller of a second plug on the bench's meter.
std::unique_ptr<Sorvik> secondPlug(Bench& bench) {
    // The second controller gets the bench's own meter and clock objects, not copies, and refers
    // to the bench's loop, so it must not outlive the bench. The tests that use it reset it and
    // run the loop once more at their end, while the fakes are still there.
    return std::make_unique<Sorvik>(
        bench.loop, testOptions("http://lem-meter.invalid", "Plug2", bench.meter, bench.clock));
}

TEST(Sorvik, TwoPlugsOnOneMeterShareOnlyTheClient) {
    Bench bench;
    auto second = secondPlug(bench);
    bench.sorvik->ambrelReady(bench.cpc, bench.plugs);
    second->ambrelReady(bench.cpc, bench.plugs);
    bench.loop.advance(0.001);
    EXPECT_EQ(second->evseId(), "DE*ABC*E1-Plug2");
    EXPECT_EQ(second->errorPollTask()->name(), "Sorvik@Plug2-ErrorPollTask");
    EXPECT_NE(second->errorPollTask(), bench.sorvik->errorPollTask());
    EXPECT_EQ(bench.cpc.starting("initialized").size(), 2u);
    // One error list on the shared meter is seen by two separate polls. Both plugs therefore
    // report a failure and both enter the error state, which gives two failure events for one
    // cause.
    bench.meter->errors = {LemDcbmErrors::METROLOGY_ERROR};
    bench.loop.advance(Sorvik::CHECK_ERROR_INTERVAL);
    EXPECT_EQ(bench.cpc.starting("failure").size(), 2u);
    EXPECT_TRUE(bench.sorvik->inErrorState() && second->inErrorState());
    second.reset();
    bench.loop.runReady();
}

// ------------------------------------------------------------------ start-up

TEST(SorvikStartup, OutcomesReachTheChargePointControllerOnce) {
    // meter prepares the fake before the start-up runs. report is the single readiness report
    // expected, available tells whether the plug can be used afterwards, and polling whether the
    // error poll task has been created.
    struct Case {
        const char* name;
        std::function<void(FakeMeter&)> meter;
        std::string report;
        bool available;
        bool polling;
    };
    const Case cases[] = {
        {"wrong API version", [](FakeMeter& m) { m.version = mid::LemDcbmMeterI::VERSION_ERROR; },
         "initialized(,Plug1:ERROR: Wrong API version)", false, false},
        {"error bits", [](FakeMeter& m) { m.errors = {LemDcbmErrors::METROLOGY_ERROR}; },
         "initialized(,Plug1:ERROR: Energy meter has active error bits)", false, false},
        {"time sync flag and an error",
         [](FakeMeter& m) {
             // The time sync flag arrives in the same list as the errors. On its own it does not
             // block the start-up, as the next case shows, but next to a real error the list
             // counts as faulty.
             m.errors = {LemDcbmStatus::TIME_SYNC_OK, LemDcbmErrors::CLOCK_ERROR};
         },
         "initialized(,Plug1:ERROR: Energy meter has active error bits)", false, false},
        {"lone time sync flag", [](FakeMeter& m) { m.errors = {LemDcbmStatus::TIME_SYNC_OK}; },
         "initialized(" + kIdentity + ")", true, true},
        {"no errors", [](FakeMeter&) {}, "initialized(" + kIdentity + ")", true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        c.meter(*bench.meter);
        bench.ready();
        EXPECT_THAT(bench.cpc.starting("initialized"), ElementsAre(c.report));
        EXPECT_EQ(bench.sorvik->meterAvailable(), c.available);
        EXPECT_EQ(bench.sorvik->errorPollTask() != nullptr, c.polling);
        // The API version is decided before the error list is read. Without a valid version the
        // start-up goes no further, so getAllErrors must not have been called.
        if (std::string(c.name) == "wrong API version") {
            EXPECT_EQ(bench.meter->count("getAllErrors"), 0);
            EXPECT_TRUE(bench.logged("The rest url is not reachable: http://lem-meter.invalid"));
        }
        if (c.available) continue;
        // Not usable yet: asked again, reported once, and taken into service once usable.
        bench.loop.advance(Sorvik::CHECK_ERROR_INTERVAL * 4);
        // Four more intervals of failing attempts add no event, because the whole list still holds
        // just the first report. The call count below shows that the attempts did go on, each
        // beginning with the version again.
        EXPECT_THAT(bench.cpc.events, ElementsAre(c.report));
        EXPECT_GE(bench.meter->count("decideAPIVersion"), 4);
        bench.meter->version = mid::LemDcbmMeterI::DEFAULT_PATH_V2;
        bench.meter->errors.clear();
        // Two intervals are enough for the next attempt to fall inside them, wherever the retry
        // pause stood when the meter was repaired.
        bench.loop.advance(Sorvik::CHECK_ERROR_INTERVAL * 2);
        // The order counts: the identity is reported first and the clearance follows. The
        // clearance belongs to the earlier failure report; a start-up that succeeds at the first
        // attempt sends none.
        EXPECT_THAT(bench.cpc.events,
                    ElementsAre(c.report, "initialized(" + kIdentity + ")", "cleared(Plug1)"));
        EXPECT_TRUE(bench.sorvik->meterAvailable());
    }
}

TEST(SorvikStartup, ReportsTheIdentityAndThenLogsReadiness) {
    Bench bench;
    bench.ready();
    EXPECT_THAT(bench.cpc.events, ElementsAre("initialized(" + kIdentity + ")"));
    EXPECT_EQ(bench.sorvik->deviceSerial(), "SER-1");
    EXPECT_TRUE(bench.logged("Used API version: /v2"));
    EXPECT_TRUE(bench.logged(
        "Dependencies for MID Controller ready: {'Plug1': {'meterSerial': 'SER-1', 'type': "
        "'SIGNATURE', 'publicKey': 'KEY-1'}}"));
}

TEST(SorvikStartup, PowerCyclePausesBeforeLookingForATransaction) {
    // logbook is the fake's answer to the logbook query, where nullopt stands for no answer at
    // all. pause tells whether the start-up treats the situation as a power cycle and waits
    // BOOT_UP_DELAY.
    struct Case {
        const char* name;
        std::optional<mid::LogbookResponse> logbook;
        bool pause;
    };
    // The last entry decides, not the mere presence of a power failure. With entries {1, failure}
    // the start-up pauses; with {failure, 1} something has happened since and it goes on at once.
    // No answer and an empty logbook count as a power cycle too.
    const Case cases[] = {
        {"no logbook answer", std::nullopt, true},
        {"empty logbook", mid::LogbookResponse{}, true},
        {"power failure last",
         mid::LogbookResponse{{{1, "", ""}, {mid::LemDcbmMeterI::EV_POWER_SUPPLY_FAILURE, "", ""}}},
         true},
        {"other entry last",
         mid::LogbookResponse{{{mid::LemDcbmMeterI::EV_POWER_SUPPLY_FAILURE, "", ""}, {1, "", ""}}},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.meter->logbook = c.logbook;
        bench.ready();
        EXPECT_EQ(bench.meter->count("isTransactionOngoing"), c.pause ? 0 : 1);
        EXPECT_EQ(bench.logged("Powercycle of LEM Meter detected."), c.pause);
        // ready has already used 0.001 s, so this stops 0.009 s before the pause ends and the
        // query must still be missing. The next 0.02 s crosses the end. Where no pause applies the
        // count stays at 1, so the query is not repeated.
        bench.loop.advance(Sorvik::BOOT_UP_DELAY - 0.01);
        EXPECT_EQ(bench.meter->count("isTransactionOngoing"), c.pause ? 0 : 1);
        bench.loop.advance(0.02);
        EXPECT_EQ(bench.meter->count("isTransactionOngoing"), 1);
        EXPECT_EQ(bench.cpc.starting("initialized").size(), 1u);
    }
}

TEST(SorvikStartup, AHiddenTransactionIsStoppedAfter120SecondsUnlessTheChargerStopsIt) {
    for (const bool chargerStops : {false, true}) {
        SCOPED_TRACE(chargerStops ? "charger stops it" : "nobody stops it");
        Bench bench;
        // The transaction is opened on the meter before the controller starts, and the charge
        // point controller is given no session for it. That is what makes it hidden.
        bench.meter->begin("99");
        bench.ready();
        // The readiness report is held back while the transaction is open. Reporting earlier would
        // offer a plug whose meter is still busy.
        EXPECT_TRUE(bench.cpc.events.empty());
        if (chargerStops) {
            // The charger's stop names the transaction of its session.
            bench.loop.advance(30);
            // A stop that names the transaction ends the wait immediately: both the stop and the
            // readiness report arrive within the helper's millisecond, 90 s before the start-up
            // would have acted by itself.
            bench.stop("99");
            EXPECT_THAT(bench.cpc.events,
                        ElementsAre("stopped(Plug1,99,-)", "initialized(" + kIdentity + ")"));
        } else {
            bench.loop.advance(Sorvik::LEM_ACTION_TIMEOUT - 0.01);
            EXPECT_TRUE(bench.cpc.events.empty());
            bench.loop.advance(0.02);
            EXPECT_THAT(bench.cpc.events,
                        ElementsAre("stopped(Plug1,99,-)", "initialized(" + kIdentity + ")"));
        }
        EXPECT_EQ(bench.logged("Meter is was in a transaction and CPC didn't know that."),
                  !chargerStops);
        // One stop reaches the meter on either path. The start-up must not send its own after the
        // charger's stop has already ended the transaction.
        EXPECT_EQ(bench.meter->count("stopTransaction(99)"), 1);
    }
}

// Two plugs on one meter after a restart while Plug1 charged: the transaction the meter still
// runs is Plug1's by its stored session. Plug2's start-up leaves it alone; Plug1's ends it.
TEST(SorvikStartup, AHiddenTransactionIsEndedOnlyByThePlugWhoseSessionNamesIt) {
    Bench bench;
    auto second = secondPlug(bench);
    bench.meter->begin("99");
    // The stored session is the only link between the transaction and a plug. It names Plug1 and
    // id "99", and both controllers see it through the same charge point controller.
    auto stored = std::make_shared<domain::Session>();
    stored->plug = "Plug1";
    stored->midTransactionId = "99";
    bench.cpc.sessions = {stored};
    // Plug2 starts first and alone, while the transaction is open. If it took the transaction for
    // its own, it would wait as in the test above and no readiness report would be there after a
    // millisecond.
    second->ambrelReady(bench.cpc, bench.plugs);
    bench.loop.advance(0.001);
    // Plug2 does not wait for a transaction that is not its own.
    EXPECT_THAT(
        bench.cpc.starting("initialized"),
        ElementsAre(
            R"(initialized(Plug2={"meterSerial":"SER-1","type":"SIGNATURE","publicKey":"KEY-1"},-))"));
    bench.ready();
    // Nobody stops the transaction here, so Plug1's start-up has to do it after its wait. The
    // extra second covers the whole of that wait, after which Plug2 has had the same time to
    // interfere and must not have.
    bench.loop.advance(Sorvik::LEM_ACTION_TIMEOUT + 1);
    EXPECT_THAT(bench.cpc.starting("stopped"), ElementsAre("stopped(Plug1,99,-)"));
    EXPECT_EQ(bench.meter->count("stopTransaction(99)"), 1);
    EXPECT_NE(second->getMidTransactionInfo()->midTransactionId, "99");
    EXPECT_FALSE(second->transactionStopped());
    second.reset();
    bench.loop.runReady();
}

// A meter call that fails on the way through the start-up, the first ones included (a meter
// not reachable yet at boot): reported once (the plug goes out of service, the charger's boot
// is not held), tried again every five seconds, and once a start-up gets through the readiness
// report follows and then the clearance.
TEST(SorvikStartup, ATransientFailureIsReportedAndTheStartUpRetried) {
    // Each pair holds the meter call made to fail and the text the report ends with. A failed
    // getAllErrors shows up as the "no connection" message, while the other calls pass on their
    // own timeout text.
    const std::pair<const char*, std::string> cases[] = {
        {"decideAPIVersion", "decideAPIVersion timed out"},
        {"getAllErrors", LemDcbmErrors::NO_CONNECTION_TO_DEVICE.message},
        {"getLogbookEntries", "getLogbookEntries timed out"},
        {"isTransactionOngoing", "isTransactionOngoing timed out"},
        {"setTimeOnDevice", "setTimeOnDevice timed out"},
        {"activateNTPonDevice", "activateNTPonDevice timed out"},
    };
    for (const auto& [op, text] : cases) {
        SCOPED_TRACE(op);
        // NTP mode is switched on so that the start-up gets as far as activateNTPonDevice. Without
        // it that call is not part of the sequence and the last case could not fail.
        Bench bench([](auto& o) { o.autoNtpSync = true; });
        bench.meter->failing.insert(op);
        bench.ready();
        const std::string failure = "initialized(,Plug1:" + Sorvik::INIT_FAILED + text + ")";
        EXPECT_THAT(bench.cpc.events, ElementsAre(failure));
        bench.loop.advance(Sorvik::CHECK_ERROR_INTERVAL * 4);
        EXPECT_THAT(bench.cpc.events, ElementsAre(failure));
        // At least four calls in the time of the first attempt plus four intervals show that every
        // new attempt gets as far as the failing call again.
        EXPECT_GE(bench.meter->count(op), 4);
        // The retries run inside the one start-up task, which stays unfinished until an attempt
        // gets through. It is done after the recovery below.
        EXPECT_TRUE(bench.sorvik->initTask() && !bench.sorvik->initTask()->done());

        bench.meter->failing.clear();
        bench.loop.advance(Sorvik::CHECK_ERROR_INTERVAL * 2);
        EXPECT_THAT(bench.cpc.events,
                    ElementsAre(failure, "initialized(" + kIdentity + ")", "cleared(Plug1)"));
        EXPECT_TRUE(bench.sorvik->initTask()->done());
        EXPECT_FALSE(bench.sorvik->inErrorState());
        // Further time after the recovery brings nothing new. The total stays at three events: the
        // failure, the readiness and the clearance.
        bench.loop.advance(Sorvik::CHECK_ERROR_INTERVAL * 2);
        EXPECT_EQ(bench.cpc.events.size(), 3u);
    }
}

TEST(SorvikStartup, ASecondStartUpKeepsARunningPollAndRunner) {
    Bench bench;
    bench.ready();
    auto poll = bench.sorvik->errorPollTask();
    auto runner = bench.sorvik->timeSyncRunnerTask();
    // Both must exist before they are compared below. Two null pointers would be equal and the
    // test would pass without a poll or a runner.
    ASSERT_TRUE(poll && runner);
    bench.ready();
    // A second ambrelReady repeats the readiness report but keeps the same task objects. A second
    // poll next to the first would report each failure twice, and a second runner would write the
    // clock twice.
    EXPECT_EQ(bench.sorvik->errorPollTask(), poll);
    EXPECT_EQ(bench.sorvik->timeSyncRunnerTask(), runner);
    EXPECT_TRUE(bench.logged("autoNtpSync is not configured and manual sync task is already created."));
    EXPECT_EQ(bench.cpc.starting("initialized").size(), 2u);
}

// ------------------------------------------------------------------ time synchronisation

TEST(SorvikTimeSync, WaitsForATrustworthyTimeOnlyInCalibrationLawOperation) {
    struct Case {
        const char* name;
        bool eichrecht;
        bool ocpp;
        double backendAfter;  // < 0: never
        bool clockSynchronized;
        double reportAt;      // seconds after the start-up began
        bool failed;
    };
    // The two waits follow one another, first for the backend if OCPP time sync is on, then for
    // the clock. A backend that arrives after 30 s followed by a clock that stays unsynchronised
    // fails at 30 + 120 = 150 s; a backend that stays away fails at 900 s.
    const Case cases[] = {
        {"not calibration-law", false, true, -1, false, 0, false},
        {"clock synchronised", true, false, 0, true, 0, false},
        {"clock never synchronised", true, false, 0, false, 120, true},
        {"backend never", true, true, -1, true, 900, true},
        {"backend after 30 s", true, true, 30, true, 30, false},
        {"backend after 30 s, clock never", true, true, 30, false, 150, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench([&](auto& o) {
            o.eichrechtCompliantOperation = c.eichrecht;
            o.ocppTimeSyncEnabled = c.ocpp;
        });
        bench.clock->synchronized = c.clockSynchronized;
        // Only 0 means available from the start. -1 and 30 both begin without a backend, and in
        // the first case, outside calibration-law operation, the report has to come at once in
        // spite of that.
        bench.cpc.centralSystemAvailable = c.backendAfter == 0;
        bench.ready();
        if (c.backendAfter > 0) {
            bench.loop.advance(c.backendAfter - 0.01);
            bench.cpc.centralSystemAvailable = true;
        }
        if (c.reportAt > 0) {
            // reportAt counts from the beginning of the loop's time, so what has already passed is
            // subtracted. For a report at 120 s the advance is 120 - 0.001 - 0.01 = 119.989 s,
            // which leaves the time at 119.99 s with no report; 0.02 s later it must be there.
            bench.loop.advance(c.reportAt - bench.loop.monotonic() - 0.01);
            EXPECT_TRUE(bench.cpc.starting("initialized").empty());
            bench.loop.advance(0.02);
        }
        ASSERT_EQ(bench.cpc.starting("initialized").size(), 1u);
        EXPECT_EQ(bench.cpc.events.back() == "initialized(,Plug1:" + Sorvik::TIME_SYNC_FAILED + ")",
                  c.failed);
        // A start-up that fails for want of a trusted time must not have written to the meter,
        // since that would put an unverified time on it.
        EXPECT_EQ(bench.meter->count("setTimeOnDevice") > 0, !c.failed);
        // The clock is not consulted outside calibration-law operation, nor before the backend has
        // come. An empty list of requested ages proves both.
        if (std::string(c.name) == "backend never" || !c.eichrecht) {
            EXPECT_TRUE(bench.clock->ages.empty());
        }
    }
}

// A time trusted only after the start-up's wait (a time server still away after an outage) is
// asked for again: the failure is reported once, and the plug comes back once the clock is.
TEST(SorvikTimeSync, AClockTrustedLateTakesTheMeterIntoServiceThen) {
    for (const bool ocpp : {false, true}) {
        SCOPED_TRACE(ocpp ? "waiting for the central system first" : "clock only");
        Bench bench([&](auto& o) { o.ocppTimeSyncEnabled = ocpp; });
        bench.clock->synchronized = false;
        bench.cpc.centralSystemAvailable = true;
        bench.ready();
        // 200 s is past the 120 s wait for the clock. In the OCPP variant the backend is there
        // from the start, so that wait adds nothing and both variants fail the same way.
        bench.loop.advance(200.0);
        const std::string failure = "initialized(,Plug1:" + Sorvik::TIME_SYNC_FAILED + ")";
        EXPECT_THAT(bench.cpc.events, ElementsAre(failure));
        EXPECT_EQ(bench.meter->count("setTimeOnDevice"), 0);
        bench.loop.advance(1800.0);
        EXPECT_THAT(bench.cpc.events, ElementsAre(failure)) << "reported once";
        bench.clock->synchronized = true;
        // The clock may become good in the middle of an attempt or in the pause after one. The
        // advance covers a full wait plus two retry intervals, so an attempt that sees the good
        // clock has finished in either case.
        bench.loop.advance(Sorvik::TIME_SYNC_TIMEOUT + Sorvik::CHECK_ERROR_INTERVAL * 2);
        EXPECT_THAT(bench.cpc.events,
                    ElementsAre(failure, "initialized(" + kIdentity + ")", "cleared(Plug1)"));
        EXPECT_TRUE(bench.sorvik->meterAvailable());
        EXPECT_GE(bench.meter->count("setTimeOnDevice"), 1);
    }
}

// The controller asks whether the clock was synchronised within a certain age, and that age is the
// time since start, capped. 40 s of running time asks for 40, and 3600 s asks for 600. The
// tolerance of 0.01 absorbs the millisecond spent in ready.
TEST(SorvikTimeSync, TheAcceptedAgeIsTheRunningTimeUpTo600Seconds) {
    for (const double running : {40.0, 3600.0}) {
        Bench bench;
        bench.clock->startRunningTime = running;
        bench.ready();
        ASSERT_FALSE(bench.clock->ages.empty());
        EXPECT_NEAR(bench.clock->ages.front(), std::min(running, 600.0), 0.01);
    }
}

TEST(SorvikTimeSync, NtpModeHandsTheServerToTheMeter) {
    Bench bench([](auto& o) { o.autoNtpSync = true; });
    bench.ready();
    ASSERT_EQ(bench.meter->ntp.size(), 1u);
    EXPECT_EQ(bench.meter->ntp[0].NTPip, "10.0.0.1");
    EXPECT_EQ(bench.meter->ntp[0].NTPport, 123);
    EXPECT_EQ(bench.meter->ntp[0].syncPeriod, 36000);
    const auto& calls = bench.meter->calls;
    // The time is written once before the meter is given the server. If setTimeOnDevice had not
    // been called, find would return end and the comparison would fail, so this checks its
    // presence as well as the order.
    EXPECT_LT(std::find(calls.begin(), calls.end(), "setTimeOnDevice"),
              std::find(calls.begin(), calls.end(), "activateNTPonDevice"));
    // In NTP mode the meter keeps its own time, so the task that writes the time by hand is not
    // created.
    EXPECT_EQ(bench.sorvik->timeSyncRunnerTask(), nullptr);
    EXPECT_TRUE(
        bench.logged("autoNtpSync is configured and the NTP server is given to the LEM "
                     "Meter: http://lem-meter.invalid."));
}

TEST(SorvikTimeSync, TheRunnerWritesTheClockEveryTenHoursAndOutlivesAFailedWrite) {
    Bench bench;
    bench.ready();
    ASSERT_NE(bench.sorvik->timeSyncRunnerTask(), nullptr);
    EXPECT_EQ(bench.sorvik->timeSyncRunnerTask()->name(), "Sorvik@Plug1-TimeSyncRunnerTask");
    EXPECT_TRUE(bench.logged("Meter will be synced manually all 10.0 hours."));
    EXPECT_EQ(bench.meter->count("setTimeOnDevice"), 2);  // the phase's and the runner's first
    bench.loop.advance(Sorvik::DEFAULT_SYNC_PERIOD);
    EXPECT_EQ(bench.meter->count("setTimeOnDevice"), 3);
    // Two log lines stand against three writes: the runner logs its first write and the one after
    // a period, while the write of the start-up phase does not produce this line.
    EXPECT_EQ(
        bench.logs.count("Actual time is synced with the LEM Meter: http://lem-meter.invalid."),
        2u);
    // A failed write is tried again soon; the runner goes on.
    bench.meter->failing.insert("setTimeOnDevice");
    // The fake counts a call even when it fails, so the failed write raises the count to 4. The
    // retry then comes after the short retry interval and not after another ten hours.
    bench.loop.advance(Sorvik::DEFAULT_SYNC_PERIOD);
    EXPECT_EQ(bench.meter->count("setTimeOnDevice"), 4);
    bench.meter->failing.clear();
    bench.loop.advance(Sorvik::TIME_SYNC_RETRY_INTERVAL);
    EXPECT_EQ(bench.meter->count("setTimeOnDevice"), 5);
    EXPECT_FALSE(bench.sorvik->timeSyncRunnerTask()->done());
}

// ------------------------------------------------------------------ transaction start

TEST(SorvikStart, OutcomesOfAStart) {
    // setup changes the bench after a clean start-up, so its faults hit the start and not the
    // initialisation. cleanupStop tells whether the controller must stop the id on the meter after
    // the failure.
    struct Case {
        const char* name;
        std::function<void(Bench&)> setup;
        std::string report;
        bool cleanupStop;  // the start's id stopped on the meter afterwards
    };
    using Json = nlohmann::ordered_json;
    // What separates the cases is whether the start request was sent. Errors, a lost connection or
    // a running transaction are found before it, and nothing has to be undone. After it, even a
    // refusal or a timeout may have left a transaction open, so the controller stops id "7" as a
    // precaution.
    const Case cases[] = {
        {"started", [](Bench&) {}, "started(Plug1,7,-)", false},
        {"one meter error", [](Bench& b) { b.meter->errors = {LemDcbmErrors::MEMORY_ERROR}; },
         "started(Plug1,-,Memory error)", false},
        {"two meter errors",
         [](Bench& b) { b.meter->errors = {LemDcbmErrors::MEMORY_ERROR, LemDcbmStatus::TIME_SYNC_OK}; },
         "started(Plug1,-,Multiple Errors. Check logs of Sorvik.)", false},
        {"meter unreachable", [](Bench& b) { b.meter->failing.insert("getAllErrors"); },
         "started(Plug1,-,No connection to the meter)", false},
        {"transaction running", [](Bench& b) { b.meter->begin("3"); },
         "started(Plug1,-,There is already a MID transaction running!)", false},
        {"refused with a text",
         [](Bench& b) { b.meter->startAnswer = mid::MeterResult<Json>{std::nullopt, "busy"}; },
         "started(Plug1,-,FAILED to start new MID session. busy)", true},
        {"refused without a text",
         [](Bench& b) { b.meter->startAnswer = mid::MeterResult<Json>{std::nullopt, std::nullopt}; },
         "started(Plug1,-,FAILED to start new MID session.)", true},
        {"not read back", [](Bench& b) { b.meter->hideStarted = true; },
         "started(Plug1,-,Could not retrieve the transaction data.)", true},
        {"start times out", [](Bench& b) { b.meter->failing.insert("startTransaction"); },
         "started(Plug1,-,FAILED to start new MID session. startTransaction timed out)", true},
        {"read-back times out", [](Bench& b) {
             b.meter->delays["getTransaction"] = 0;
             b.meter->hideStarted = false;
             // The start itself succeeds and only reading the transaction back fails. The
             // controller cannot confirm what it started, so it reports a failure and cleans up.
             b.meter->failing.insert("getTransaction");
         },
         "started(Plug1,-,FAILED to start new MID session. timed out)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.readyAndInitialized();
        c.setup(bench);
        bench.start();
        EXPECT_THAT(bench.cpc.starting("started"), ElementsAre(c.report));
        EXPECT_EQ(bench.meter->count("stopTransaction(7)"), c.cleanupStop ? 1 : 0);
        const bool ok = c.report == "started(Plug1,7,-)";
        // Polling and the plug's own transaction id go together with a successful start. Either
        // one left over after a failure would tie the plug to a transaction it does not have.
        EXPECT_EQ(bench.meter->polling, ok);
        EXPECT_EQ(bench.sorvik->ownTransactionId().has_value(), ok);
        // The record is reset at every start, and replaced only by a started transaction.
        EXPECT_EQ(bench.sorvik->getMidTransactionInfo()->midTransactionId, ok ? "7" : "");
    }
}

TEST(SorvikStart, RequestLayoutFollowsTheApiVersion) {
    for (const auto& version : {mid::LemDcbmMeterI::DEFAULT_PATH_V2, mid::LemDcbmMeterI::DEFAULT_PATH_V1,
                                mid::LemDcbmMeterI::VERSION_ERROR}) {
        SCOPED_TRACE(version);
        Bench bench([](auto& o) { o.cableID = 4; });
        bench.meter->version = version;
        bench.ready();
        bench.cpc.events.clear();
        bench.start({.clientId = "04A21F", .sessionId = "7", .TT = "0.49 EUR/kWh", .UD = "",
                     .SC = 11});
        if (version == mid::LemDcbmMeterI::VERSION_ERROR) {
            // Start-up refused the meter; a start then never reaches it.
            EXPECT_THAT(bench.cpc.starting("started"),
                        ElementsAre("started(Plug1,-,No valid API version!)"));
            EXPECT_TRUE(bench.meter->starts.empty());
            continue;
        }
        ASSERT_EQ(bench.meter->starts.size(), 1u);
        // The fake stores requests as a variant of the two layouts. The visitor turns whichever
        // one the controller sent into JSON, and the comparison of the dumped text covers the
        // order of the fields too.
        const auto body = std::visit([](const auto& r) { return mid::toJson(r); },
                                     bench.meter->starts[0]);
        // Version 2 carries tt, uv, ud and sc. Version 1 leaves them out even though the start
        // supplied a tariff text and SC 11, and keeps the cable id 4 in both layouts. An empty UD
        // is sent as an empty string, not dropped.
        if (version == mid::LemDcbmMeterI::DEFAULT_PATH_V2)
            EXPECT_EQ(body.dump(),
                      R"({"evse_id":"DE*ABC*E1-Plug1","transaction_id":"7","client_id":"04A21F",)"
                      R"("tariff_id":0,"tt":"0.49 EUR/kWh","uv":"","ud":"","cable_id":4,)"
                      R"("user_data":"","sc":11})");
        else
            EXPECT_EQ(body.dump(),
                      R"({"evse_id":"DE*ABC*E1-Plug1","transaction_id":"7","client_id":"04A21F",)"
                      R"("tariff_id":0,"cable_id":4,"user_data":""})");
    }
}

TEST(SorvikStart, DefaultsAndASecondStartWhileTheFirstRuns) {
    Bench bench;
    bench.readyAndInitialized();
    // The delay keeps the first start on its way to the meter while the second one arrives. The
    // second is refused at once, so its report comes before the first one's success.
    bench.meter->delays["startTransaction"] = 2;
    bench.start({});
    bench.start({.sessionId = "8"});
    EXPECT_THAT(bench.cpc.starting("started"),
                ElementsAre("started(Plug1,-," + Sorvik::START_TASK_ALREADY_RUNNING + ")"));
    bench.loop.advance(2);
    EXPECT_THAT(bench.cpc.starting("started"),
                ElementsAre("started(Plug1,-," + Sorvik::START_TASK_ALREADY_RUNNING + ")",
                            "started(Plug1,Anonymous Transaction,-)"));
    const auto& request = std::get<mid::LegalStartTransactionRequest>(bench.meter->starts.at(0));
    EXPECT_EQ(request.client_id, "Anonymous Client");
    EXPECT_EQ(request.tariff_id, 0);
    EXPECT_EQ(request.sc, 0);
    EXPECT_TRUE(bench.logged("Started MID transaction Anonymous Transaction"));
    // Once the task has ended, the next start runs.
    bench.stop();
    // The stop before this is needed, since a running transaction would have the start refused.
    // The two-second delay is still set, hence the advance before the report is read.
    bench.start({.sessionId = "9"});
    bench.loop.advance(2);
    EXPECT_EQ(bench.cpc.starting("started").back(), "started(Plug1,9,-)");
}

TEST(SorvikStart, ATransactionAFailedStartLeftOpenIsStoppedBeforeTheNextStart) {
    Bench bench;
    bench.readyAndInitialized();
    // The meter opens the transaction, but neither the read-back nor the clean-up gets through.
    bench.meter->failing = {"getTransaction", "stopTransaction"};
    bench.start();
    EXPECT_EQ(bench.cpc.starting("started").back(),
              "started(Plug1,-,FAILED to start new MID session. timed out)");
    // The precondition of the test: the clean-up stop failed as well, so the meter is left running
    // a transaction that was reported as failed.
    ASSERT_TRUE(bench.meter->running());
    bench.meter->failing.clear();
    // The controller remembers that "7" came from its own failed start and ends it first. An
    // unknown transaction is treated differently: the "transaction running" case of the outcomes
    // test has the start refused.
    bench.start({.clientId = "04A21F", .sessionId = "8"});
    EXPECT_EQ(bench.cpc.starting("started").back(), "started(Plug1,8,-)");
    EXPECT_EQ(bench.meter->transactions.at("7").meter_value.intermediate_read, false);
}

// ------------------------------------------------------------------ transaction stop

TEST(SorvikStop, OutcomesOfAStop) {
    using Stop = mid::MeterResult<mid::LegalLastTransactionResponse>;
    // id is what the stop names, if anything. eventSet is the expected transactionStopped, which
    // is true where the controller's own stop ended the transaction and false where a finished
    // record was fetched or nothing was found.
    struct Case {
        const char* name;
        std::function<void(Bench&)> setup;
        std::optional<std::string> id;
        std::vector<std::string> reports;
        bool eventSet;
    };
    const Case cases[] = {
        {"running transaction",
         [](Bench& b) { b.start(); },
         std::nullopt,
         {"stopped(Plug1,7,-)"},
         true},
        {"final answer with a text",
         [](Bench& b) {
             b.start();
             // The answer carries both a final record and a text. The record decides, so the stop
             // counts as successful and the text does not appear in the report.
             b.meter->stopAnswer = Stop{transaction("7", true), "late"};
         },
         std::nullopt,
         {"stopped(Plug1,7,-)"},
         true},
        {"ended by the meter, id given",
         [](Bench& b) { b.meter->transactions["5"] = transaction("5", true); },
         "5",
         {"stopped(Plug1,5,-)"},
         false},
        {"unknown id",
         [](Bench&) {},
         "5",
         {"stopped(Plug1,-,NO_RUNNING_TRANSACTION_ERROR)"},
         false},
        {"own transaction ended by the meter, no id",
         [](Bench& b) {
             // The meter has ended the transaction and the stop names no id. The controller uses
             // the id it kept from its own start, "7", to fetch the final record.
             b.start();
             b.meter->endByItself();
         },
         std::nullopt,
         {"stopped(Plug1,7,-)"},
         false},
        {"nothing at all",
         [](Bench&) {},
         std::nullopt,
         {"stopped(Plug1,-,NO_RUNNING_TRANSACTION_ERROR)"},
         false},
        {"meter unreachable",
         [](Bench& b) {
             // If the meter cannot be asked, the controller does not know whether the transaction
             // has ended. It therefore reports a meter failure and no stop at all.
             b.start();
             b.meter->failing.insert("isTransactionOngoing");
         },
         std::nullopt,
         {"failure(Plug1,ERROR: Meter is not reachable: isTransactionOngoing timed out)"},
         false},
        {"fetch by id times out",
         [](Bench& b) { b.meter->failing.insert("getTransaction"); },
         "5",
         {"failure(Plug1,ERROR: Meter is not reachable: timed out)"},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.readyAndInitialized();
        c.setup(bench);
        // The setup may itself have started a transaction and produced events, so they are dropped
        // before the stop under test.
        bench.cpc.events.clear();
        bench.stop(c.id);
        std::vector<std::string> reports;
        for (const auto& e : bench.cpc.events)
            if (e.rfind("stopped", 0) == 0 || e.rfind("failure", 0) == 0) reports.push_back(e);
        EXPECT_EQ(reports, c.reports);
        EXPECT_EQ(bench.sorvik->transactionStopped(), c.eventSet);
        // Picks the cases that deliver a record. "stopped(Plug1,-,...)" contains ",-," and is left
        // out, while "stopped(Plug1,7,-)" ends in ",-)" and passes. Failure reports are excluded
        // by their prefix.
        if (!c.reports.empty() && c.reports[0].find(",-,") == std::string::npos &&
            c.reports[0].rfind("stopped", 0) == 0) {
            // The final record is the client's current record, OCMF text included.
            auto final = bench.cpc.stopped.back();
            EXPECT_EQ(bench.sorvik->getMidTransactionInfo(), final);
            EXPECT_EQ(final->ocmfData, *bench.meter->ocmfText);
            EXPECT_FALSE(bench.meter->polling);
            EXPECT_FALSE(bench.sorvik->ownTransactionId().has_value());
        }
    }
}

// A stop the meter refuses is tried again every STOP_RETRY_INTERVAL until the meter ends the
// transaction, by the stop or by itself; past LEM_ACTION_TIMEOUT the meter counts as failed
// (the error poll's clearance has the stop tried again) and nothing is reported as stopped.
TEST(SorvikStop, ARefusedStopIsTriedAgainUntilTheMeterEndsTheTransaction) {
    using Stop = mid::MeterResult<mid::LegalLastTransactionResponse>;
    // answer is what the meter gives to each stop, and logged is the line expected for it. A
    // record that is not final counts as a refusal just as a missing one does, because the
    // transaction has not ended.
    struct Refusal {
        const char* name;
        Stop answer;
        std::string logged;
    };
    const Refusal refusals[] = {
        {"with a text", Stop{std::nullopt, "locked"}, "FAILED to stop transaction 7. locked"},
        {"without a text", Stop{std::nullopt, ""}, "FAILED to stop transaction 7. "},
        {"not final", Stop{transaction("7", false), std::nullopt}, "FAILED to stop transaction 7."},
    };
    // What happens after 12 s of refusals: nothing, the meter takes the stop, or ends the
    // transaction by itself.
    enum class Then { REFUSES_ON, TAKES_THE_STOP, ENDS_IT_ITSELF };
    for (const auto& refusal : refusals) {
        for (const auto then : {Then::REFUSES_ON, Then::TAKES_THE_STOP, Then::ENDS_IT_ITSELF}) {
            SCOPED_TRACE(std::string(refusal.name) + " " + std::to_string(static_cast<int>(then)));
            Bench bench;
            bench.readyAndInitialized();
            bench.start();
            bench.meter->stopAnswer = refusal.answer;
            bench.cpc.events.clear();
            bench.stop();
            bench.loop.advance(12);
            // The message is only evaluated when the expectation fails, and then the list is not
            // empty, so front() has an element to return.
            EXPECT_TRUE(bench.cpc.events.empty()) << bench.cpc.events.front();
            EXPECT_TRUE(bench.logged(refusal.logged));
            // Removing the scripted answer lets the fake accept the next stop. With endByItself
            // the script stays in place, and the retry has to notice that the transaction is
            // already over.
            if (then == Then::TAKES_THE_STOP) bench.meter->stopAnswer.reset();
            if (then == Then::ENDS_IT_ITSELF) bench.meter->endByItself();
            bench.loop.advance(Sorvik::LEM_ACTION_TIMEOUT);
            const auto attempts = std::count(bench.meter->calls.begin(), bench.meter->calls.end(),
                                             "stopTransaction(7)");
            if (then == Then::REFUSES_ON) {
                // Reported once as stopped without a record; the plug stays out of service, and
                // the poll asks the meter to end the transaction until it does.
                const std::string failure = Sorvik::STOP_REFUSED + refusal.logged;
                EXPECT_THAT(bench.cpc.events, ElementsAre("stopped(Plug1,-," + failure + ")",
                                                          "failure(Plug1," + failure + ")"));
                // The lower bound is the first attempt plus one for each retry interval that fits
                // into the timeout. More are allowed, because the error poll goes on asking after
                // the stop has given up.
                EXPECT_GE(attempts, 1 + static_cast<long>(Sorvik::LEM_ACTION_TIMEOUT /
                                                          Sorvik::STOP_RETRY_INTERVAL));
                EXPECT_FALSE(bench.meter->polling);
                EXPECT_TRUE(bench.sorvik->inErrorState());
                // Four more timeouts of refusals add no event, so the failure is not repeated. The
                // controller has given up its own id by now, yet the poll still ends the
                // transaction as soon as the meter accepts.
                bench.loop.advance(Sorvik::LEM_ACTION_TIMEOUT * 4);
                EXPECT_EQ(bench.cpc.events.size(), 2u) << bench.cpc.events.back();
                EXPECT_FALSE(bench.sorvik->ownTransactionId());
                bench.meter->stopAnswer.reset();
                bench.loop.advance(Sorvik::CHECK_ERROR_INTERVAL * 2);
                EXPECT_THAT(bench.cpc.events,
                            ElementsAre("stopped(Plug1,-," + failure + ")",
                                        "failure(Plug1," + failure + ")", "cleared(Plug1)"));
                EXPECT_FALSE(bench.meter->running());
            } else {
                EXPECT_THAT(bench.cpc.starting("stopped"), ElementsAre("stopped(Plug1,7,-)"));
                EXPECT_TRUE(bench.cpc.starting("failure").empty());
                // Three attempts fall into the first 12 s. If the meter then takes the stop, the
                // fourth is the successful one; if it ends the transaction itself, the record is
                // fetched without a further stop.
                EXPECT_EQ(attempts, then == Then::TAKES_THE_STOP ? 4 : 3);
                EXPECT_EQ(bench.sorvik->getMidTransactionInfo(), bench.cpc.stopped.back());
                EXPECT_FALSE(bench.meter->polling);
            }
        }
    }
}

TEST(SorvikStop, FinalRecordFromTheMetersTransaction) {
    struct Case {
        const char* unit;
        double factor;
    };
    // Energies are converted to Wh only for the exact unit "kWh": 0.25 becomes 250. The spelling
    // "KWH" is not recognised and its numbers are taken as they are, although the record still
    // says Wh.
    for (const auto& c : {Case{"kWh", 1000}, Case{"Wh", 1}, Case{"KWH", 1}}) {
        SCOPED_TRACE(c.unit);
        Bench bench;
        bench.readyAndInitialized();
        bench.meter->transactions["5"] = transaction("5", true, c.unit);
        // A meter that gives no signed record: the record goes without it past the stop's bound.
        bench.meter->ocmfText.reset();
        bench.stop("5");
        // The helper has used 0.001 s, so after 119 s the stop is still waiting for the signed
        // record. One second more passes the bound, and the record goes out with empty ocmfData,
        // since the energies are worth delivering without it.
        bench.loop.advance(Sorvik::LEM_ACTION_TIMEOUT - 1);
        EXPECT_TRUE(bench.cpc.stopped.empty());
        bench.loop.advance(1);
        ASSERT_EQ(bench.cpc.stopped.size(), 1u);
        const auto& d = *bench.cpc.stopped[0];
        EXPECT_EQ(d.unit, "Wh");
        EXPECT_DOUBLE_EQ(d.beginEnergy, 0.25 * c.factor);
        EXPECT_DOUBLE_EQ(d.endEnergy, 0.75 * c.factor);
        EXPECT_DOUBLE_EQ(d.transactionEnergy, 0.5 * c.factor);
        // In a final record the current energy and time equal those at the end. The running time
        // is the difference between the two timestamps, 1800.5 s.
        EXPECT_DOUBLE_EQ(d.currentEnergy, d.endEnergy);
        EXPECT_DOUBLE_EQ(d.beginTimestamp, 1714564800.0);
        EXPECT_DOUBLE_EQ(d.endTimestamp, 1714564800.0 + 1800.5);
        EXPECT_DOUBLE_EQ(d.currentTimestamp, d.endTimestamp);
        EXPECT_DOUBLE_EQ(d.transactionRunningTime, 1800.5);
        EXPECT_EQ(d.ocmfData, "");
    }
}

TEST(SorvikStop, TheLoggedRecordMasksTheUsersIdentifier) {
    Bench bench;
    bench.readyAndInitialized();
    bench.start();
    bench.stop();
    ASSERT_EQ(bench.cpc.stopped.size(), 1u);
    // Masking applies to the log alone. The charge point controller has to receive the signed text
    // unchanged, as a modified one would no longer match its signature.
    EXPECT_EQ(bench.cpc.stopped[0]->ocmfData, *bench.meter->ocmfText);
    EXPECT_TRUE(bench.logged(R"(ocmfData='OCMF|{"ID":"***"}|{"SD":"30"}')"));
    // Goes through all captured lines, including those of the start, where the client id was
    // handed over. It is the bench's default client id, so a leak in either step would be found.
    for (const auto& line : bench.logs.lines()) EXPECT_EQ(line.find("04A21F"), std::string::npos) << line;
}

TEST(SorvikStop, WaitsForTheMeterAndRefusesASecondStop) {
    Bench bench;
    // With the version query failing the meter does not become available, so the first stop has to
    // wait. The second finds it waiting and is refused immediately, without disturbing it.
    bench.meter->failing.insert("decideAPIVersion");
    bench.ready();
    bench.cpc.events.clear();
    bench.stop();
    bench.stop();
    EXPECT_THAT(bench.cpc.events,
                ElementsAre("stopped(Plug1,-," + Sorvik::STOP_TASK_ALREADY_RUNNING + ")"));
    // When the wait runs out, the first stop ends in a meter failure. No call of its own has
    // failed, so the reason after the colon is empty.
    bench.loop.advance(Sorvik::LEM_ACTION_TIMEOUT);
    EXPECT_THAT(bench.cpc.events,
                ElementsAre("stopped(Plug1,-," + Sorvik::STOP_TASK_ALREADY_RUNNING + ")",
                            "failure(Plug1,ERROR: Meter is not reachable: )"));
    EXPECT_TRUE(bench.logged("Meter is not reachable: "));
    // A meter that becomes available while a stop waits lets it go on at once.
    Bench later;
    later.meter->begin("3");
    later.meter->logbook = mid::LogbookResponse{};
    // The stop comes before the start-up has begun. The empty logbook would make the start-up
    // pause for BOOT_UP_DELAY, yet the stop finishes within ready's millisecond. It therefore
    // waits for the meter to be available and not for the start-up to end.
    later.stop("3");
    later.ready();
    EXPECT_THAT(later.cpc.starting("stopped"), ElementsAre("stopped(Plug1,3,-)"));
}

// A stop that could not reach the meter counts as a meter failure: the poll's clearance has
// the charge point controller stop again, and that stop gets the final data.
TEST(SorvikStop, AnUnreachableMeterDuringAStopIsClearedByThePollAndStoppedAgain) {
    Bench bench;
    bench.readyAndInitialized();
    bench.start();
    bench.meter->failing.insert("isTransactionOngoing");
    // The query takes ten seconds and then fails, so the failure is reported only at the end of
    // the advance below.
    bench.meter->delays["isTransactionOngoing"] = 10;
    // Plays the part of the charge point controller, which answers a clearance by stopping its
    // session's transaction again. The id is named explicitly, so the stop does not depend on what
    // the controller still remembers.
    bench.cpc.onCleared = [&] { bench.sorvik->stopMidTransaction(1.0, std::string("7")); };
    bench.cpc.events.clear();
    bench.stop();
    bench.loop.advance(10);
    EXPECT_THAT(bench.cpc.events,
                ElementsAre("failure(Plug1,ERROR: Meter is not reachable: isTransactionOngoing timed out)"));
    EXPECT_TRUE(bench.sorvik->inErrorState());
    bench.meter->failing.clear();
    bench.meter->delays.clear();
    // One interval is enough for both steps: the poll finds the meter healthy and sends the
    // clearance, and the stop called from within it delivers the final data.
    bench.loop.advance(Sorvik::CHECK_ERROR_INTERVAL);
    EXPECT_THAT(bench.cpc.events,
                ElementsAre("failure(Plug1,ERROR: Meter is not reachable: isTransactionOngoing timed out)",
                            "cleared(Plug1)", "stopped(Plug1,7,-)"));
    EXPECT_FALSE(bench.sorvik->inErrorState());
}

// Plug1's transaction runs on the meter both plugs share. Plug2's start is refused without
// touching Plug1's record or polling, and Plug2's stops, named or not, leave it running.
TEST(SorvikStop, APlugNeverStartsOverOrStopsTheOtherPlugsTransaction) {
    Bench bench;
    bench.readyAndInitialized();
    auto second = secondPlug(bench);
    second->ambrelReady(bench.cpc, bench.plugs);
    bench.loop.advance(0.001);
    bench.start();
    const auto running = bench.sorvik->getMidTransactionInfo();
    ASSERT_EQ(running->midTransactionId, "7");
    ASSERT_EQ(bench.meter->current, running);
    // A value that a fresh record would not have. If Plug2's start reset the shared record, the
    // comparison with 420 below would show it even though the pointer stayed the same.
    running->transactionEnergy = 420;  // as the client's poll keeps it
    bench.cpc.events.clear();

    second->startMidTransaction({.clientId = "0B77", .sessionId = "8"});
    bench.loop.advance(0.001);
    EXPECT_THAT(bench.cpc.events,
                ElementsAre("started(Plug2,-," + Sorvik::TRANSACTION_ALREADY_ONGOING_ERROR + ")"));
    // Checks the identity of the record and, below, its contents: it must be neither replaced nor
    // emptied. Polling has to stay on too, since switching it off after Plug2's failed start would
    // freeze Plug1's values.
    EXPECT_EQ(bench.sorvik->getMidTransactionInfo(), running);
    EXPECT_EQ(bench.meter->current, running);
    EXPECT_EQ(running->midTransactionId, "7");
    EXPECT_EQ(running->transactionEnergy, 420);
    EXPECT_TRUE(bench.meter->polling);
    EXPECT_NE(second->getMidTransactionInfo(), running);

    // A stop of Plug2 naming its own transaction, one naming none, and one while its start is
    // still on its way to the meter.
    bench.cpc.events.clear();
    second->stopMidTransaction(std::nullopt, std::string("8"));
    bench.loop.advance(0.001);
    second->stopMidTransaction();
    bench.loop.advance(0.001);
    // The slow error query holds Plug2's start for a second, so the stop arrives in between. The
    // stop is answered first and the start's refusal follows, which is the order expected below.
    bench.meter->delays["getAllErrors"] = 1;
    second->startMidTransaction({.clientId = "0B77", .sessionId = "9"});
    second->stopMidTransaction();
    bench.loop.advance(2);
    EXPECT_EQ(bench.meter->count("stopTransaction(7)"), 0);
    EXPECT_TRUE(bench.meter->running());
    EXPECT_TRUE(bench.meter->polling);
    EXPECT_EQ(bench.meter->current, running);
    // Each of the three stops gets its outcome: Plug2 runs no transaction.
    EXPECT_THAT(bench.cpc.events,
                ElementsAre("stopped(Plug2,-,NO_RUNNING_TRANSACTION_ERROR)",
                            "stopped(Plug2,-,NO_RUNNING_TRANSACTION_ERROR)",
                            "stopped(Plug2,-,NO_RUNNING_TRANSACTION_ERROR)",
                            "started(Plug2,-," + Sorvik::TRANSACTION_ALREADY_ONGOING_ERROR + ")"));
    EXPECT_TRUE(bench.logs.has("The meter runs a transaction, but this plug names none to stop."));

    // Plug1's own stop ends it and reports it as Plug1's.
    bench.cpc.events.clear();
    bench.stop();
    EXPECT_THAT(bench.cpc.events, ElementsAre("stopped(Plug1,7,-)"));
    EXPECT_FALSE(bench.meter->polling);
    second.reset();
    bench.loop.runReady();
}

// The meter has ended the transaction when its final record turns out to carry a time that does
// not read: the stop is reported all the same, with what was read and the failure named.
TEST(SorvikStop, AFinalRecordWhoseTimeDoesNotReadIsReportedWithTheFailure) {
    using Stop = mid::MeterResult<mid::LegalLastTransactionResponse>;
    // The two ways to a final record: as the answer to the controller's stop, or fetched by id
    // after the meter has ended the transaction. A time that cannot be read has to be handled
    // alike in both.
    for (const bool byId : {false, true}) {
        SCOPED_TRACE(byId ? "ended by the meter, fetched by id" : "stopped by the controller");
        Bench bench;
        bench.readyAndInitialized();
        bench.start();
        auto final = transaction("7", true);
        // The date and the time are separated by a space and carry no zone, which the reader does
        // not accept as ISO 8601.
        final.meter_value.timestamp_stop = "2024-05-01 12:30:00";
        if (byId)
            bench.meter->transactions["7"] = final, bench.meter->latest.reset();
        else
            bench.meter->stopAnswer = Stop{final, std::nullopt};
        bench.cpc.events.clear();
        bench.stop();
        const std::string failure =
            "FAILED to read the final data of transaction 7: not an ISO 8601 date-time: "
            "'2024-05-01 12:30:00'";
        EXPECT_THAT(bench.cpc.events, ElementsAre("stopped(Plug1,7," + failure + ")"));
        ASSERT_EQ(bench.cpc.stopped.size(), 1u);
        const auto& data = *bench.cpc.stopped[0];
        EXPECT_EQ(data.ocmfData, *bench.meter->ocmfText);
        // What could be read is kept: 0.75 - 0.25 = 0.5 kWh gives 500 Wh, and the begin time is
        // present. Only the unreadable end time stays 0, so a consumer must not take it for a real
        // timestamp.
        EXPECT_DOUBLE_EQ(data.transactionEnergy, 500);
        EXPECT_DOUBLE_EQ(data.beginTimestamp, 1714564800.0);
        EXPECT_EQ(data.endTimestamp, 0);
        EXPECT_EQ(bench.sorvik->getMidTransactionInfo(), bench.cpc.stopped[0]);
        EXPECT_FALSE(bench.meter->polling);
        EXPECT_EQ(bench.sorvik->transactionStopped(), !byId);
        EXPECT_TRUE(bench.logged(failure));
    }
}

// ------------------------------------------------------------------ error poll

TEST(SorvikErrorPoll, ReportsEachChangeBetweenEmptyAndNonEmptyOnce) {
    // errors is the meter's list during one poll interval, and newEvents what that interval must
    // add. An empty newEvents means that the change, or the lack of one, is not reported.
    struct Step {
        std::vector<LemDcbmErrorEntry> errors;
        std::vector<std::string> newEvents;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // The second step of the first case adds an error to a list that was not empty, which gives no
    // event. Reports depend on the change between empty and not empty, so a growing list stays
    // silent and a single clearance ends it.
    const Case cases[] = {
        {"error bits then clear",
         {{{LemDcbmErrors::METROLOGY_ERROR}, {"failure(Plug1,ERROR: Energy meter has active error bits)"}},
          {{LemDcbmErrors::METROLOGY_ERROR, LemDcbmErrors::NO_CONNECTION_TO_DEVICE}, {}},
          {{}, {"cleared(Plug1)"}},
          {{}, {}}}},
        {"lost connection",
         {{{LemDcbmErrors::NO_CONNECTION_TO_DEVICE}, {"failure(Plug1,No connection to the meter)"}},
          {{}, {"cleared(Plug1)"}}}},
        {"nothing", {{{}, {}}, {{}, {}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bench bench;
        bench.readyAndInitialized();
        for (const auto& step : c.steps) {
            bench.cpc.events.clear();
            bench.meter->errors = step.errors;
            bench.loop.advance(Sorvik::CHECK_ERROR_INTERVAL);
            EXPECT_EQ(bench.cpc.events, step.newEvents);
        }
    }
    Bench bench;
    bench.readyAndInitialized();
    bench.meter->errors = {LemDcbmErrors::NO_CONNECTION_TO_DEVICE};
    bench.loop.advance(Sorvik::CHECK_ERROR_INTERVAL);
    // The change is reported to the charge point controller once, but its text appears in the log
    // twice.
    EXPECT_EQ(bench.logs.count("No connection to the meter"), 2u);
}

TEST(SorvikErrorPoll, AsksForTheIdentityUntilItHasBothAndSurvivesAFailedCycle) {
    Bench bench;
    bench.meter->identity = {"", ""};
    bench.ready();
    // The count after the start-up is taken as the base, so the test does not depend on how often
    // the start-up itself asks.
    const int afterStart = bench.meter->count("getDeviceInformation");
    bench.loop.advance(Sorvik::CHECK_ERROR_INTERVAL);
    EXPECT_EQ(bench.meter->count("getDeviceInformation"), afterStart + 1);
    bench.meter->failing.insert("getDeviceInformation");
    bench.loop.advance(Sorvik::CHECK_ERROR_INTERVAL);
    // The exception of a failed cycle is logged and the poll task lives on. Were it to end here,
    // later errors and clearances would go unnoticed.
    EXPECT_TRUE(bench.logged("Error poll of LEM Meter http://lem-meter.invalid failed"));
    EXPECT_FALSE(bench.sorvik->errorPollTask()->done());
    bench.meter->failing.clear();
    bench.meter->identity = {"SER-2", "KEY-2"};
    bench.loop.advance(Sorvik::CHECK_ERROR_INTERVAL);
    // With serial and key both known, three further cycles must not ask again.
    const int known = bench.meter->count("getDeviceInformation");
    bench.loop.advance(Sorvik::CHECK_ERROR_INTERVAL * 3);
    EXPECT_EQ(bench.meter->count("getDeviceInformation"), known);
    EXPECT_EQ(bench.sorvik->devicePublicKey(), "KEY-2");
    EXPECT_TRUE(bench.logged("LEM Meter http://lem-meter.invalid public key: KEY-2"));
}

TEST(SorvikErrorPoll, TheClearanceWaitsForARunningStop) {
    Bench bench;
    bench.readyAndInitialized();
    bench.start();
    bench.meter->errors = {LemDcbmErrors::METROLOGY_ERROR};
    bench.loop.advance(Sorvik::CHECK_ERROR_INTERVAL);
    bench.meter->errors.clear();
    // Twelve seconds lie between two and three poll intervals. After two the stop is still waiting
    // for the meter, and after three it has finished.
    bench.meter->delays["isTransactionOngoing"] = 12;
    bench.cpc.events.clear();
    bench.stop();
    // The meter has been free of errors for two cycles, but the clearance is held back. Sent now,
    // it could make the charge point controller stop again, and that stop would be refused because
    // one is running.
    bench.loop.advance(Sorvik::CHECK_ERROR_INTERVAL * 2);
    EXPECT_TRUE(bench.cpc.events.empty());
    bench.loop.advance(Sorvik::CHECK_ERROR_INTERVAL);
    EXPECT_THAT(bench.cpc.events, ElementsAre("stopped(Plug1,7,-)", "cleared(Plug1)"));
}

}  // namespace
}  // namespace lemtest
