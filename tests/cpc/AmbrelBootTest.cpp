/*
 * Drives the charge controller through start-up against simulated plugs and recording doubles for
 * the backend, displays, terminals and meter controllers. Each test first fills a harness with
 * plugs and settings, then builds or boots the controller, and moves the event loop on with
 * settle() or advance(). The path under test runs from the first plug values, through the ready
 * notifications and, where meter controllers are registered, a wait for their reports, to the
 * point where plugs go into service. Results are read from the recorded events, plug actions and
 * logs, and from the controller's own start-up flags. The restart tests write the session file,
 * destroy controller and simulation, and boot again on the same harness.
 */
#include "CpcHarness.hpp"
#include "framework/io/AtomicFile.hpp"

#include "domain/ErrorCodes.hpp"

#include <gtest/gtest.h>

namespace {

using namespace cpctest;
using domain::PLUG_ACTION;
using domain::PlugValues;

// GoogleTest constructs a new fixture object for every TEST_F, so settings, plugs and recorded
// events set up in one test are not carried into the next. Tests that loop over cases can't rely
// on this and build a harness per case instead.
struct AmbrelBoot : ::testing::Test {
    CpcHarness h;
};

TEST_F(AmbrelBoot, FirstPlugValuesStartTheBootAndReadyNotificationsGoOutInOrder) {
    h.addDisplay("HMI-Front");
    h.addDisplay("HMI-Back");
    h.addTerminal(0, "RFID-Front");
    h.addTerminal(1, "RFID-Back");
    h.modules.push_back(std::make_shared<RecordingBasicModule>(h.events, "lights"));
    h.addPlug(simPlug("Plug0", 1), 0, true);
    h.addPlug(simPlug("Plug1", 2), 4, false);
    h.set("Dispenser/UI/UserInterfaceMode", "DoubleUserInterface");
    h.build();
    // Construction only asks for plug values.
    EXPECT_TRUE(h.cpc->_bStartupOngoing);
    // The two flags differ on purpose: ongoing is already true after construction, while triggered
    // stays false until plug values have arrived. Code that wants to know whether the boot
    // sequence has begun can't use the ongoing flag for that.
    EXPECT_FALSE(h.cpc->_bStartupTriggered);
    EXPECT_TRUE(h.events.events.empty());
    EXPECT_FALSE(h.taskManager.isTaskActive(cpc::Ambrel::MAINTAIN_TASK_NAME));

    h.settle();
    auto ready = h.events.starting("");
    std::vector<std::string> readyOrder;
    for (const auto& e : ready)
        if (e.find("ambrelReady") != std::string::npos ||
            e.find("startScanning") != std::string::npos)
            readyOrder.push_back(e);
    // Eight entries are one for the backend, two displays, two terminals, one module and two scan
    // starts. The check is "at least" and the list is then cut to eight, because scanning is
    // restarted once Plug0 has recovered and may add further startScanning entries after the boot
    // sequence.
    ASSERT_GE(readyOrder.size(), 8u);
    readyOrder.resize(8);
    EXPECT_EQ(readyOrder,
              (std::vector<std::string>{"ocpp.ambrelReady", "HMI-Front.ambrelReady",
                                        "HMI-Back.ambrelReady", "RFID-Front.ambrelReady",
                                        "RFID-Back.ambrelReady", "lights.ambrelReady",
                                        "RFID-Front.startScanning", "RFID-Back.startScanning"}));
    // The receivers hold the controller's own plug map.
    EXPECT_EQ(h.ocpp->plugs, &h.cpc->plugs);
    EXPECT_FALSE(h.cpc->_bStartupOngoing);
    EXPECT_TRUE(h.taskManager.isTaskActive(cpc::Ambrel::MAINTAIN_TASK_NAME));
    EXPECT_EQ(h.logs.count("System boot up finished, ready to go"), 1u);
    // Only the enabled plug is put in service.
    EXPECT_EQ(h.actionsOf("Plug0"), (std::vector<std::string>{PLUG_ACTION::SET_AVAILABLE_ACTION}));
    EXPECT_TRUE(h.actionsOf("Plug1").empty());
    // The plug's new state reaches the controller now that the boot is complete.
    EXPECT_EQ(h.cpc->plugs.at("Plug0")->genericControllerState, PlugValues::S_READY);
    EXPECT_TRUE(h.events.has("ocpp.stateChanged(Plug0,S_READY)"));
    EXPECT_TRUE(h.events.has("lights.stateChanged(Plug0,S_READY)"));
    EXPECT_TRUE(h.events.has("HMI-Front.stateChanged(Plug0,S_READY)"));
    // Both plugs were out of service; Plug0 came back, so the terminals scan again.
    EXPECT_TRUE(h.logs.has(
        "At least one plug has recovered from the error state, restart scanning for EMV/Token"));
}

TEST_F(AmbrelBoot, LaterPlugValuesDuringTheBootDoNotStartItAgain) {
    // This meter controller never reports in the test, which holds the boot in the state between
    // triggered and complete. Without it the boot would finish and the checks below would no
    // longer look at the middle of a boot.
    h.midMap.insert_or_assign("Plug0", std::make_shared<RecordingMidController>(h.events, "mid0"));
    h.addPlug(simPlug("Plug0", 1), 0);
    h.boot();
    ASSERT_TRUE(h.cpc->_bStartupTriggered);
    ASSERT_TRUE(h.cpc->_bStartupOngoing);
    h.sim->mutableValues("Plug0").ChrgControllerState = PlugValues::S_ERROR;
    h.sim->publishValues();
    h.settle();
    // The second plug-values message arrives with the boot already triggered. A second run of the
    // sequence would show up as another ambrelReady, giving a count of 2.
    EXPECT_EQ(h.events.count("ocpp.ambrelReady"), 1);
    // The remembered states follow the plug values while the boot is in progress.
    EXPECT_EQ(h.cpc->oldPlugStates.at("Plug0"), PlugValues::S_ERROR);
    // State changes are not followed before the boot completes.
    h.sim->setState("Plug0", PlugValues::S_READY);
    h.settle();
    EXPECT_FALSE(h.events.has("ocpp.stateChanged(Plug0,S_READY)"));
}

// Each plug's controller reports apart (one per plug in the control process): the boot waits for
// every configured plug, so none is left out of service and out of the backend's connectors.
TEST_F(AmbrelBoot, TheBootWaitsForEveryConfiguredPlugThatReportsApart) {
    struct Case {
        const char* name;
        bool secondReports;
    };
    for (const auto& c : {Case{"both report", true}, Case{"the second stays silent", false}}) {
        SCOPED_TRACE(c.name);
        // A harness of its own for each case, since the first case leaves a booted controller and
        // a filled event log that would spoil the counts of the second.
        CpcHarness b;
        b.set("Dispenser/Plugs/ConfiguredPlugs", nlohmann::ordered_json::array({"Plug0", "Plug1"}));
        b.addPlug(simPlug("Plug0", 1), 0);
        // Plug1 is configured and enabled here by its settings alone, without a simulated plug
        // behind it. The controller therefore knows that it should expect Plug1, but nothing
        // publishes values for it until the second simulation is created.
        b.set("Dispenser/UI/Plugs/Plug1/ButtonPos", 1);
        b.set("Dispenser/Plugs/Plug1/Enable", true);
        b.boot();
        EXPECT_FALSE(b.cpc->_bStartupTriggered);
        b.loop.advance(1.0);
        std::unique_ptr<sim::SimPlugController> second;
        if (c.secondReports) {
            // A separate simulation on the same loop and router, so that Plug1's values come in a
            // message of their own, after those of Plug0.
            second = std::make_unique<sim::SimPlugController>(
                b.loop, b.router, std::vector{simPlug("Plug1", 2)},
                sim::SimPlugControllerOptions{.publishInterval = 0});
            second->publishValues();
            b.settle();
            EXPECT_FALSE(b.logs.has("plug values of a plug unknown at start-up"));
            EXPECT_EQ(b.actionsOf("Plug1"),
                      (std::vector<std::string>{PLUG_ACTION::SET_AVAILABLE_ACTION}));
        } else {
            // The full wait is added to the second already spent, so the limit has passed
            // whichever moment of the boot it is counted from.
            b.loop.advance(cpc::Ambrel::PLUG_REPORT_WAIT);
            EXPECT_TRUE(b.logs.has(
                "Not every configured plug reported its values: the charger boots without them"));
        }
        EXPECT_EQ(b.events.count("ocpp.ambrelReady"), 1);
        // The silent plug is left out of the controller's map altogether, rather than kept there
        // in an error state: the size is 1, not 2.
        EXPECT_EQ(b.cpc->plugs.size(), c.secondReports ? 2u : 1u);
        EXPECT_EQ(b.actionsOf("Plug0"),
                  (std::vector<std::string>{PLUG_ACTION::SET_AVAILABLE_ACTION}));
        // The controller goes first, while the simulated plug it talks to still exists. Left to
        // scope exit, the order would be reversed, because the second simulation is declared after
        // the harness and so is destroyed before it.
        b.cpc.reset();
        second.reset();
    }
}

TEST_F(AmbrelBoot, OnePlugGetsItsAuthenticationMethodsBeforeTheDisplaysAreTold) {
    h.set("Dispenser/Auth/AllowedAuthMethods/Token", true);
    h.addTerminal(0, "RFID-Front");
    h.addPlug(simPlug("Plug0", 1), 0);
    auto display = h.addDisplay("HMI-Front");
    h.boot();
    // Asserted rather than expected, because at() on the next line throws when the key is missing.
    ASSERT_TRUE(display->readyAuthMethods.contains("Token"));
    EXPECT_TRUE(display->readyAuthMethods.at("Token"));
}

TEST_F(AmbrelBoot, WithSigningMetersPlugsWaitOutOfServiceUntilTheLastMeterReported) {
    auto mid0 = std::make_shared<RecordingMidController>(h.events, "mid0");
    auto mid1 = std::make_shared<RecordingMidController>(h.events, "mid1");
    h.midMap.insert_or_assign("Plug0", mid0);
    h.midMap.insert_or_assign("Plug1", mid1);
    h.addPlug(simPlug("Plug0", 1, PlugValues::S_READY), 0);
    h.addPlug(simPlug("Plug1", 2, PlugValues::S_READY), 1);
    h.boot();
    // Every plug is taken out of service before any meter controller is told.
    ASSERT_EQ(h.actions.size(), 2u);
    EXPECT_EQ(h.actionsOf("Plug0"),
              (std::vector<std::string>{PLUG_ACTION::SET_UNAVAILABLE_ACTION}));
    EXPECT_EQ(h.actionsOf("Plug1"),
              (std::vector<std::string>{PLUG_ACTION::SET_UNAVAILABLE_ACTION}));
    EXPECT_GT(h.events.indexOf("mid0.ambrelReady"), h.events.indexOf("ocpp.ambrelReady"));
    EXPECT_GT(h.events.indexOf("mid1.ambrelReady"), h.events.indexOf("mid0.ambrelReady"));
    EXPECT_TRUE(h.cpc->_bStartupOngoing);

    domain::MeterInformation info0;
    domain::MeterInfo meter;
    meter.set("meterSerial", "LEM-1");
    meter.set("type", domain::MeterInfo::TYPE_SIGNATURE);
    info0.insert_or_assign("Plug0", meter);
    // The report is made through the pointer held by the meter controller, the same way in for
    // success and failure. With one of two reports in, the boot must stay open and the backend
    // must hear nothing yet, since it gets a single message covering both meters.
    mid0->cpc->initializedMidController(info0);
    EXPECT_TRUE(h.cpc->_bStartupOngoing);
    EXPECT_TRUE(h.ocpp->midInitMessages.empty());

    // A failure also counts as a report. The meter information is empty, so the error's plug list
    // is what ties the text to Plug1; this ends the wait just as a success would.
    mid1->cpc->initializedMidController(
        {}, domain::MidInitError{{"Plug1"}, "ERROR: Wrong API version"});
    h.settle();
    EXPECT_FALSE(h.cpc->_bStartupOngoing);
    ASSERT_EQ(h.ocpp->midInitMessages.size(), 1u);
    // The two reports are merged into one list: Plug0 contributes its meter fields, Plug1 its
    // error text, and each entry carries the connector it belongs to.
    EXPECT_EQ(h.ocpp->midInitMessages[0],
              R"({"meters": [{"meterSerial": "LEM-1", "type": "SIGNATURE", "connectorID": 1}, )"
              R"({"error": "ERROR: Wrong API version", "connectorID": 2}]})");
    EXPECT_TRUE(
        h.logs.has("MID Controller could not be initialized, set plugs to persistent error, Error: "
                   "ERROR: Wrong API version"));
    EXPECT_EQ(h.cpc->getAdditionalErrorInfo("Plug1"), "ERROR: Wrong API version");
    // The failed meter's plug got the persistent measurement error; both enabled plugs are sent
    // into service at the end of the boot.
    bool persistentError = false;
    // Plug1 receives several actions during the boot, so the whole list is searched for one that
    // matches plug, action, error code and persistence together.
    for (const auto& a : h.actions)
        persistentError |= a.plug == "Plug1" && a.action == PLUG_ACTION::SET_ERROR_ACTION &&
                           a.errorCode == domain::ErrorCodes::ERROR_MEASUREMENT_UNIT &&
                           a.persistentError;
    EXPECT_TRUE(persistentError);
    EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::SET_AVAILABLE_ACTION), 1);

    // A meter that reports again after the boot sends the report again, nothing more.
    mid0->cpc->initializedMidController(info0);
    // The message count goes from 1 to 2 while the boot log line stays at 1, so a late report must
    // not run the completion steps again.
    EXPECT_EQ(h.ocpp->midInitMessages.size(), 2u);
    EXPECT_EQ(h.logs.count("System boot up finished, ready to go"), 1u);
}

TEST_F(AmbrelBoot, ASilentSigningMeterCountsAsFailedOnceTheWaitIsOver) {
    auto talking = std::make_shared<RecordingMidController>(h.events, "mid0");
    auto silent = std::make_shared<RecordingMidController>(h.events, "mid1");
    h.midMap.insert_or_assign("Plug0", talking);
    h.midMap.insert_or_assign("Plug1", silent);
    h.addPlug(simPlug("Plug0", 1), 0);
    h.addPlug(simPlug("Plug1", 2), 1);
    h.boot();
    domain::MeterInformation info;
    domain::MeterInfo meter;
    meter.set("meterSerial", "LEM-1");
    info.insert_or_assign("Plug0", meter);
    talking->cpc->initializedMidController(info);

    // The limit is 1500 s, as the log text below shows. At 1499 s the boot is still waiting; the
    // further 1.5 s brings it to 1500.5 s, past the limit, and the silent meter is then handled
    // like one that reported an error.
    h.loop.advance(cpc::Ambrel::MID_INIT_TIMEOUT - 1);
    EXPECT_TRUE(h.cpc->_bStartupOngoing);
    h.loop.advance(1.5);
    EXPECT_FALSE(h.cpc->_bStartupOngoing);
    EXPECT_TRUE(
        h.logs.has("Signing meter of Plug1 did not report its initialization within 1500.0 s"));
    EXPECT_EQ(h.cpc->getAdditionalErrorInfo("Plug1"),
              "ERROR: Meter did not report its initialization");
    ASSERT_EQ(h.ocpp->midInitMessages.size(), 1u);
    EXPECT_NE(h.ocpp->midInitMessages[0].find(
                  R"("error": "ERROR: Meter did not report its initialization")"),
              std::string::npos);
    // Counted instead of merely found, so that setting the persistent error twice for the same
    // silent meter would fail the test.
    int persistent = 0;
    for (const auto& a : h.actions)
        persistent +=
            a.plug == "Plug1" && a.action == PLUG_ACTION::SET_ERROR_ACTION && a.persistentError;
    EXPECT_EQ(persistent, 1);
}

TEST_F(AmbrelBoot, TheWaitForMetersEndsWithTheLastReport) {
    auto mid0 = std::make_shared<RecordingMidController>(h.events, "mid0");
    h.midMap.insert_or_assign("Plug0", mid0);
    h.addPlug(simPlug("Plug0", 1), 0);
    h.boot();
    domain::MeterInformation info;
    // An entry without any meter fields is enough to count as Plug0's report.
    info.insert_or_assign("Plug0", domain::MeterInfo{});
    mid0->cpc->initializedMidController(info);
    ASSERT_FALSE(h.cpc->_bStartupOngoing);
    h.logs.clear();
    // Runs one second beyond the limit: a timeout left active after the last report would fire
    // here and log a meter that had in fact reported.
    h.loop.advance(cpc::Ambrel::MID_INIT_TIMEOUT + 1);
    EXPECT_FALSE(h.logs.has("did not report"));
}

TEST_F(AmbrelBoot, PersistentMalfunctionReachesPlugsThatReportLater) {
    h.addPlug(simPlug("Plug0", 1), 0);
    h.addPlug(simPlug("Plug1", 2), 1);
    h.build();
    // Called before the loop has run, when no plug values have been delivered. The malfunction has
    // to be remembered and applied as plugs appear, which is why no error is logged yet and one
    // follows for each plug after settle().
    h.cpc->setPersistentMalfunction();
    EXPECT_TRUE(h.logs.count("Error on") == 0);
    h.settle();
    for (const std::string plug : {"Plug0", "Plug1"}) {
        int errors = 0;
        for (const auto& a : h.actions)
            errors += a.plug == plug && a.action == PLUG_ACTION::SET_ERROR_ACTION &&
                      a.errorCode == domain::ErrorCodes::ERROR_INTERNAL_MALFUNCTION &&
                      a.persistentError;
        EXPECT_EQ(errors, 1) << plug;
    }
    EXPECT_EQ(h.logs.count("Set 0000000020 Error on Plug0, is persistent True"), 1u);
    // A second plug-values message does not repeat it.
    h.sim->publishValues();
    h.settle();
    EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::SET_ERROR_ACTION), 1);
}

TEST_F(AmbrelBoot, SessionsRestoredAfterARestartAreConcluded) {
    h.addPlug(simPlug("Plug0", 1, PlugValues::S_READY), 0);
    auto plug1 = simPlug("Plug1", 2, PlugValues::S_READY);
    // The register where the running session left it.
    plug1.energyTotal = 1500.0;
    h.addPlug(plug1, 1);
    h.boot();
    auto waiting = h.sessionIn("Plug0", domain::Sessions::AWAITING_AUTH);
    auto running = h.sessionIn("Plug1", domain::Sessions::TRANSACTION_RUNNING, "CAFE");
    running->transactionStart = {.time = 1714564800.0, .energy = 1000.0};
    running->transactionInterm = {.time = 1714564900.0, .energy = 1500.0};
    running->transactionId = 7;
    // The fields above were changed directly on the session object. Writing the file now makes
    // sure that the next controller reads these values.
    h.cpc->_sessions->writeFileNow();
    // Copied as a string so that the checks after the restart compare against the id from before
    // it.
    const std::string runningId = running->sessionId;

    // The restart: a new controller on the same work directory.
    h.cpc.reset();
    h.sim.reset();
    // Events and actions of the first boot are dropped, so a match further down can come from the
    // second boot alone.
    h.events.clear();
    h.actions.clear();
    h.boot();
    // A session still awaiting authorisation has no transaction to conclude and is gone after the
    // restart, unlike the running one, which is kept as finished.
    EXPECT_EQ(h.cpc->getSessions({.sessionId = waiting->sessionId}), nullptr);
    auto concluded = h.cpc->getSessions({.sessionId = runningId});
    ASSERT_NE(concluded, nullptr);
    EXPECT_EQ(concluded->state, domain::Sessions::FINISHED);
    EXPECT_EQ(concluded->stopReason, domain::Sessions::STOPREASON_POWER_LOSS);
    // The stop takes the time of the last intermediate reading, 1714564900, which is 100 s after
    // the start, and not the time of the restart.
    EXPECT_EQ(concluded->transactionStop.time, 1714564900.0);
    EXPECT_TRUE(h.events.has("ocpp.transactionStop(" + runningId + ",PowerLoss)"));
    EXPECT_TRUE(h.logs.has("Plug1:   Session " + runningId + " finished"));
    EXPECT_TRUE(h.logs.has("Plug1:   Transaction 7 for User(CAFE, Token) on Session " + runningId +
                           " stopped, reason:PowerLoss"));
}

// A transaction whose stop was under way when the process went down (an accepted Reset asks for
// its stop, then for the shutdown) keeps the reason given; only one stopped by the restart itself
// ends for the lost power.
TEST(AmbrelRecovery, ARestoredTransactionKeepsTheStopReasonItWasGiven) {
    const struct {
        std::string stored, sent;
    } cases[] = {
        {"", "PowerLoss"},
        {"SoftReset", "SoftReset"},
        {"HardReset", "HardReset"},
        {"Remote", "Remote"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        CpcHarness h;
        auto plug = simPlug("Plug1", 2, PlugValues::S_READY);
        plug.energyTotal = 1500.0;
        h.addPlug(plug, 0);
        h.boot();
        auto running = h.sessionIn("Plug1", domain::Sessions::TRANSACTION_RUNNING, "CAFE");
        running->transactionStart = {.time = 1714564800.0, .energy = 1000.0};
        running->transactionInterm = {.time = 1714564900.0, .energy = 1500.0};
        running->transactionId = 7;
        // The reason is stored while the state remains TRANSACTION_RUNNING, which is how a stop
        // that was requested but not completed looks in the file. With "SoftReset" stored, the
        // restarted controller must finish the session and send that same reason to the backend.
        running->stopReason = c.stored;
        h.cpc->_sessions->writeFileNow();
        const std::string id = running->sessionId;

        h.cpc.reset();
        h.sim.reset();
        h.events.clear();
        h.boot();
        auto concluded = h.cpc->getSessions({.sessionId = id});
        ASSERT_NE(concluded, nullptr);
        EXPECT_EQ(concluded->state, domain::Sessions::FINISHED);
        EXPECT_EQ(concluded->stopReason, c.sent);
        EXPECT_TRUE(h.events.has("ocpp.transactionStop(" + id + "," + c.sent + ")"));
    }
}

// The session file is lost while the backend still holds the offline requests of sessions 1
// and 2: the next session is 3, so the backend's transaction id rewrite and tidy-up, which match
// sessions by id, never touch the old sessions' requests.
TEST_F(AmbrelBoot, ANewSessionNeverTakesTheIdOfABackendsPersistedRequest) {
    h.addPlug(simPlug("Plug0", 1, PlugValues::S_READY), 0);
    h.boot();
    EXPECT_EQ(h.sessionIn("Plug0", domain::Sessions::TRANSACTION_STOPPED)->sessionId, "1");
    EXPECT_EQ(h.sessionIn("Plug0", domain::Sessions::TRANSACTION_STOPPED)->sessionId, "2");
    // Fetched before the reset, because the session store is reached through the controller that
    // is about to be destroyed.
    const auto sessionsFile = h.cpc->_sessions->file();
    h.cpc.reset();
    h.sim.reset();
    // Written while no controller exists, so the next boot is the first to meet the unreadable
    // content.
    framework::writeFileAtomic(sessionsFile, "{damaged");
    // Has to be set before the boot for the new controller to take these ids into account. With
    // the session file unusable, they are what moves numbering on: 1 and 2 are taken, so the next
    // session gets 3 instead of starting at 1 again.
    h.ocpp->idsInUse = {"1", "2"};
    h.boot();
    auto session = h.cpc->_sessions->createSession("Plug0", 1);
    EXPECT_EQ(session->sessionId, "3");
}

}  // namespace
