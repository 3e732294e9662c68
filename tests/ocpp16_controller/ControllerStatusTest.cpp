// Status batches, the debounce of plug state changes, hardware events held until the first
// boot, the debug disruption, root certificates and the bounded shutdown.

#include "tests/ocpp16_controller/ControllerFixture.hpp"

#include "domain/DeviceStateMessages.hpp"
#include "domain/ControlMessages.hpp"
#include "domain/power/PowerModuleErrorMsg.hpp"
#include "ocpp/ocpp16/requests/ReceivedOcppMessageHandlers.hpp"
#include "security/support/TestPki.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

using namespace ocpp;
using namespace ocpp::testing;

namespace {

// Runs the controller against the fake link in virtual time and checks which status notifications
// leave it, when, and what their answers do to its state. The tests call the controller, move the
// clock with settle() or run(), and read the requests collected in link.sent through statuses().
// Automatic answers are posted to the loop, so a result can be seen only after the loop has run;
// with answerStatus off, the requests stay open until the test answers them. Debounce adds a delay
// for plug changes, and Shutdown runs the shutdown coroutine on the same loop.
class Status : public ControllerFixture {
  protected:
    // Plug2 is added first, so a batch sent in connector order cannot come from the order in which
    // the plugs were added.
    Status() {
        addPlug("Plug2", 2);
        addPlug("Plug1", 1);
    }
    // Runs the queue until nothing more is handed over.
    void settle() { run(1.0); }
};

TEST_F(Status, BatchOfEveryConnectorInConnectorOrder) {
    start();
    std::vector<bool> results;
    // No connector number means all of them, connector 0 included. The callback receives one
    // verdict for the whole batch.
    controller->sendStatusForConnector(std::nullopt, false, std::nullopt,
                                       [&](bool ok) { results.push_back(ok); }, true);
    const auto sent = statuses();
    // Connector 0 and the two plugs make three. All are handed to the link during the call, before
    // the loop has run.
    ASSERT_EQ(sent.size(), 3u);
    for (std::size_t i = 0; i < sent.size(); ++i)
        EXPECT_EQ(field(sent[i], "connectorId"), static_cast<int>(i));
    EXPECT_TRUE(results.empty());  // the answers come later
    settle();
    EXPECT_EQ(results, std::vector<bool>{true});
    EXPECT_EQ(controller->ocppControllerState(), OcppController::INIT);  // INIT never runs
}

TEST_F(Status, BootBatch) {
    start();
    controller->setOCPPControllerState(OcppController::READY);
    // The batch lifts the controller to CS_RUNNING only from CS_AVAILABLE, so the states before it
    // are walked through in order first.
    controller->setOCPPControllerState(OcppController::CS_AVAILABLE);
    std::vector<bool> results;
    controller->sendStatusForConnector(std::nullopt, true, "SystemReboot",
                                       [&](bool ok) { results.push_back(ok); }, true);
    settle();
    const auto sent = statuses();
    // Makes sure that the three entries read below exist; the exact number is checked at the end.
    ASSERT_GE(sent.size(), 3u);
    EXPECT_EQ(field(sent[0], "connectorId"), 0);
    EXPECT_EQ(field(sent[0], "info"), "SystemReboot");
    EXPECT_EQ(field(sent[1], "connectorId"), 1);
    EXPECT_EQ(field(sent[2], "connectorId"), 2);
    EXPECT_EQ(results, std::vector<bool>{true});
    EXPECT_TRUE(lines->contains("*** ALL BOOT MESSAGES HANDLED ***"));
    EXPECT_EQ(controller->ocppControllerState(), OcppController::CS_RUNNING);
    // Follow-ups of unchanged plugs are dropped by the protocol client.
    EXPECT_EQ(statuses().size(), 3u);
}

TEST_F(Status, SelectedConnectors) {
    start();
    struct Case {
        const char* name;
        std::optional<int> connector;
        std::vector<int> sent;
    };
    // Connector 3 has no plug, so asking for it must send nothing.
    const Case cases[] = {{"connector 0", 0, {0}}, {"one plug", 2, {2}}, {"unknown", 3, {}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        link.sent.clear();
        controller->sendStatusForConnector(c.connector, false, std::nullopt, {}, true);
        std::vector<int> ids;
        for (const Node* m : statuses()) ids.push_back(field(m, "connectorId").get<int>());
        // Read before settle(), because the requests leave within the call itself. Settling
        // afterwards lets their answers arrive before the next case starts.
        EXPECT_EQ(ids, c.sent);
        settle();
    }
}

TEST_F(Status, VerdictIsTheLastAnswer) {
    struct Case {
        const char* name;
        std::vector<bool> answers;  // connectors 0, 1, 2
        bool verdict;
        std::size_t errorLines;
    };
    // A failure in the middle is logged but does not spoil the verdict when the last answer is
    // good. In the second row only the last answer fails, and that alone makes the verdict false.
    const Case cases[] = {{"true false true", {true, false, true}, true, 1},
                          {"true true false", {true, true, false}, false, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The requests must stay open, so that the test can choose each answer itself.
        answerStatus = false;
        link.sent.clear();
        // start() builds only when there is no controller yet. Without this, the second case would
        // go on with the first one's controller, already in CS_RUNNING.
        build();
        start();
        controller->setOCPPControllerState(OcppController::READY);
        controller->setOCPPControllerState(OcppController::CS_AVAILABLE);
        lines->lines.clear();
        std::vector<bool> results;
        controller->sendStatusForConnector(std::nullopt, false, std::nullopt,
                                           [&](bool ok) { results.push_back(ok); }, true);
        settle();
        ASSERT_EQ(link.open("StatusNotification").size(), 3u);
        for (std::size_t i = 0; i < c.answers.size(); ++i) {
            // Fetched anew in each pass, because an answered request is no longer open. The front
            // is then the next connector in the order 0, 1, 2.
            auto open = link.open("StatusNotification");
            if (c.answers[i])
                FakeConnection::answer(*open.front(), std::make_shared<StatusNotificationResponse>());
            else
                FakeConnection::callError(*open.front());
        }
        settle();
        EXPECT_EQ(results, std::vector<bool>{c.verdict});
        EXPECT_EQ(lines->count("*** ERROR SENDING STATUS FOR ALL CONNECTORS ON CON-ID:"),
                  c.errorLines);
        // Only a good verdict moves the controller on; after a bad one it stays in CS_AVAILABLE.
        EXPECT_EQ(controller->ocppControllerState(),
                  c.verdict ? OcppController::CS_RUNNING : OcppController::CS_AVAILABLE);
    }
}

// A reconnect's batch whose last answer failed left the controller below running, with no
// retry, until the next reconnect.
TEST_F(Status, AReconnectsFailedStatusesGoAgainUntilTheControllerRuns) {
    set("OCPP/ConnectionParameters/ReConnectTimeout", 20);
    answerStatus = false;
    build();
    start();
    controller->setOCPPControllerState(OcppController::READY);
    controller->setOCPPControllerState(OcppController::CS_AVAILABLE);  // as the link, connected
    controller->ocpProtocol->sendRequestsOnConnectionEstablished(false);
    settle();
    ASSERT_EQ(link.open("StatusNotification").size(), 3u);
    // Two good answers followed by an error: the last answer decides, so the whole batch counts as
    // failed.
    for (int i = 0; i < 2; ++i)
        FakeConnection::answer(*link.open("StatusNotification").front(),
                               std::make_shared<StatusNotificationResponse>());
    FakeConnection::callError(*link.open("StatusNotification").front());
    settle();
    EXPECT_EQ(controller->ocppControllerState(), OcppController::CS_AVAILABLE);
    // The 20 seconds are the ReConnectTimeout set at the start of the test.
    EXPECT_TRUE(lines->contains("!!! STATUS AFTER RECONNECT NOT ANSWERED, RETRY IN 20 s !!!"));
    answerStatus = true;
    // With the second spent in settle() this makes 19 seconds since the failure, just short of the
    // retry.
    run(18);
    EXPECT_EQ(statuses().size(), 3u);
    run(3);
    // Now 22 seconds have passed. The retry sends the whole batch again, not only the connector
    // that failed: 3 + 3 = 6.
    EXPECT_EQ(statuses().size(), 6u);
    EXPECT_EQ(controller->ocppControllerState(), OcppController::CS_RUNNING);
    run(60);
    EXPECT_EQ(statuses().size(), 6u);  // answered: no more retries
}

// Sets a status delay of 3 seconds and offers a helper that changes a plug's state as the charge
// point controller would.
class Debounce : public Status {
  protected:
    Debounce() { set("OCPP/ConfigurationParameters/MinimumStatusDuration", 3); }
    // The plug's own state is changed before the announcement, since the controller compares the
    // two when the delay runs out. With announce false the plug changes without the controller
    // being told.
    void to(const std::string& plug, const std::string& state, bool announce = true) {
        cpc.plugs.at(plug)->genericControllerState = state;
        if (announce) controller->stateChanged(plug, state);
    }
};

TEST_F(Debounce, OnlyAStateHeldForTheWholeDelayIsSent) {
    start();
    controller->plugStates()["Plug1"] = "Available";
    to("Plug1", domain::PlugValues::S_PLUGGED);
    run(1.0);
    to("Plug1", domain::PlugValues::S_ERROR);
    // The error came at 1.0, so its delay ends at 4.0 and the clock now stands at 3.9. The delay
    // of the first change ended at 3.0 and sent nothing, because the plug was no longer in that
    // state.
    run(2.9);
    EXPECT_TRUE(statuses().empty());
    run(0.2);
    // At 4.1 only the state that lasted is reported.
    ASSERT_EQ(statuses().size(), 1u);
    EXPECT_EQ(field(statuses()[0], "status"), "Faulted");
    // Changed again without a new announcement: nothing when the delay runs out.
    to("Plug1", domain::PlugValues::S_READY);
    run(0.5);
    to("Plug1", domain::PlugValues::S_PLUGGED, false);
    run(5.0);
    // The plug left the announced state after 0.5 seconds, so the count stays at the one status
    // sent before.
    EXPECT_EQ(statuses().size(), 1u);
}

TEST_F(Debounce, ZeroDelayShutdownAndChangeAvailability) {
    set("OCPP/ConfigurationParameters/MinimumStatusDuration", 0);
    start();
    to("Plug1", domain::PlugValues::S_PLUGGED);
    loop.runReady();
    settle();
    // With a delay of 0 the change goes out without any waiting time.
    EXPECT_EQ(statuses().size(), 1u);

    installedHandlers(*controller)->bChangeAvailabilityOngoing = true;
    to("Plug2", domain::PlugValues::S_PLUGGED);
    settle();
    // While a ChangeAvailability is being handled, the plug's change is not sent. Only the
    // connector concerned is marked as blocked, here 2 and not 1.
    EXPECT_EQ(statuses().size(), 1u);
    EXPECT_TRUE(controller->blockStatusNotificationForConnectorId.at(2));
    EXPECT_FALSE(controller->blockStatusNotificationForConnectorId.at(1));
    // Lifted again, so that the silence checked next can come only from the shutdown flag.
    installedHandlers(*controller)->bChangeAvailabilityOngoing = false;

    controller->_bShutdownActive = true;
    to("Plug1", domain::PlugValues::S_READY);
    settle();
    EXPECT_EQ(statuses().size(), 1u);
}

TEST_F(Debounce, UnknownPlugIsLoggedAndLeavesOthersAlone) {
    start();
    // Called directly, because to() looks the plug up in the fake's map and would throw for a name
    // that is not there.
    controller->stateChanged("Plug9", domain::PlugValues::S_PLUGGED);
    to("Plug1", domain::PlugValues::S_PLUGGED);
    run(4.0);
    EXPECT_TRUE(lines->contains("status change of unknown plug Plug9"));
    // The one status belongs to Plug1: the unknown name neither sends anything nor stops the
    // change announced after it.
    EXPECT_EQ(statuses().size(), 1u);
}

TEST_F(Status, HardwareEventsHeldUntilTheFirstBoot) {
    // Leaves the first boot undone, which is the condition for holding events back.
    start(false);
    controller->handleDoorSwitchMessage({.doorPosition = domain::DoorState::DOOR_OPEN});
    controller->handlePowerModuleErrorMessage({.errorInfo = "PU1 module 3", .affectedPowerUnit = "PU1"});
    controller->_handleModemCachedDataMessage({.iccid = "8949", .imsi = "26201"});
    settle();
    // Both the log line and the status wait: the door event is kept whole and handled later, not
    // just its message to the central system.
    EXPECT_FALSE(lines->contains("CHARGER DOOR"));
    EXPECT_TRUE(statuses().empty());
    EXPECT_EQ(controller->ocppConfiguration().imsi(), "26201");  // stored at once
    EXPECT_EQ(controller->ocppConfiguration().iccid(), "8949");

    controller->ocpProtocol->setFirstBootDone(true);  // calls sendPendingRouterMessages
    settle();
    EXPECT_TRUE(lines->contains("!!! CHARGER DOOR OPENED !!!"));
    auto sent = statuses();
    // The held events are replayed in the order they came in, the door first and then the power
    // module. The modem data sends no status of its own.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(field(sent[0], "info"), "DOOR_OPEN");
    EXPECT_EQ(field(sent[0], "errorCode"), "NoError");
    EXPECT_EQ(field(sent[1], "errorCode"), "InternalError");
    EXPECT_EQ(field(sent[1], "info"), "PU1 module 3");
    // Emptied by the replay; otherwise the call below would send the same events a second time.
    EXPECT_TRUE(controller->_pendingRouterMsgs.empty());

    // A later boot replays nothing; events now go at once.
    controller->sendPendingRouterMessages();
    // A position that is neither open nor closed is still reported, with its text passed on in the
    // info field.
    controller->handleDoorSwitchMessage({.doorPosition = "JAMMED"});
    controller->handleBackendNotificationMessage(Json{{"msg", "relay"}});
    settle();
    EXPECT_TRUE(lines->contains("!!! CHARGER DOOR STATUS UNKNOWN !!!"));
    sent = statuses();
    // Two from the replay and one for each of the two new events.
    ASSERT_EQ(sent.size(), 4u);
    EXPECT_EQ(field(sent[2], "info"), "JAMMED");
    // The text under "msg" becomes the info, and a notification from this source carries its own
    // error code.
    EXPECT_EQ(field(sent[3], "errorCode"), "PowerSwitchFailure");
    EXPECT_EQ(field(sent[3], "info"), "relay");
}

TEST_F(Status, ComponentProblemAndStoppedState) {
    start();
    running();
    controller->sendHardwareSoftwareComponentProblem("terminal lost", std::nullopt);
    settle();
    ASSERT_EQ(statuses().size(), 1u);
    EXPECT_EQ(field(statuses()[0], "errorCode"), "InternalError");
    // While the controller is running, a component problem is reported through the error code
    // alone, and the status keeps showing the usable state.
    EXPECT_EQ(field(statuses()[0], "status"), "Available");
    controller->handlePowerModuleErrorMessage({.errorInfo = "x", .affectedPowerUnit = ""});
    settle();
    ASSERT_EQ(statuses().size(), 2u);
    EXPECT_EQ(field(statuses()[1], "status"), "Available");
    link.sent.clear();
    // A new controller is needed, since the one above has gone past the states from which STOPPED
    // can be reached.
    build();
    controller->setOCPPControllerState(OcppController::STOPPED);  // only from INIT or READY
    start();
    controller->handlePowerModuleErrorMessage({.errorInfo = "x", .affectedPowerUnit = ""});
    settle();
    ASSERT_EQ(statuses().size(), 1u);
    // The same message as before, but a stopped controller reports itself as Faulted where the
    // running one said Available.
    EXPECT_EQ(field(statuses()[0], "status"), "Faulted");
}

TEST_F(Status, DisruptionBeforeStartUpReturnsNormally) {
    build();
    // The switch can be used before start() has set anything up, and must then only log.
    EXPECT_NO_THROW(controller->setDisruptedForDebug(true));
    EXPECT_TRUE(lines->contains("*** OCPP CONNECTION DISRUPTED VIA SCARNEL = True ***"));
    start();
    EXPECT_NO_THROW(controller->setDisruptedForDebug(false));
}

TEST_F(Status, RootCertificatesByKind) {
    build();
    security::testing::TestPki pki(dir / "pki");
    const auto a = security::X509Certificate::fromPem(pki.makeCa({.commonName = "root A"}).certPem);
    const auto b = security::X509Certificate::fromPem(pki.makeCa({.commonName = "root B"}).certPem);
    // The system roots come first and the central system's follow, giving a, b, a. The charge
    // point's own certificate goes into neither list.
    controller->updateRootCertificates({{OCPPCertificateKind::SYSTEM_ROOT, {a}},
                                        {OCPPCertificateKind::MANUFACTURER_ROOT, {b}},
                                        {OCPPCertificateKind::CHARGE_POINT, {b}},
                                        {OCPPCertificateKind::CENTRAL_SYSTEM_ROOT, {b, a}}});
    // One system root and two central system roots. Certificate a is in both groups and is kept
    // twice. The check ends the test on a wrong size, as the entries are read by index below.
    ASSERT_EQ(controller->centralSystemRootCertificates().size(), 3u);
    EXPECT_EQ(controller->centralSystemRootCertificates()[0].subject(), a.subject());
    EXPECT_EQ(controller->centralSystemRootCertificates()[1].subject(), b.subject());
    EXPECT_EQ(controller->manufacturerRootCertificates().size(), 1u);
    // An update replaces the lists and does not add to them, so an empty map clears both.
    controller->updateRootCertificates({});
    EXPECT_TRUE(controller->centralSystemRootCertificates().empty());
    EXPECT_TRUE(controller->manufacturerRootCertificates().empty());
}

class Shutdown : public Status {
  protected:
    // Starts the shutdown as a coroutine on the virtual loop and drives the loop until it ends or
    // `limit` seconds have passed. False means the shutdown was still waiting at that point.
    bool runShutdown(double limit) {
        bool done = false;
        boost::asio::co_spawn(
            loop.executor(),
            [this, &done]() -> boost::asio::awaitable<void> {
                co_await controller->_executeShutdown();
                done = true;
            },
            boost::asio::detached);
        return loop.runUntil([&] { return done; }, limit, 0.5);
    }
};

TEST_F(Shutdown, ReportsUnavailableAndEndsAtOnceWhenNothingIsOpen) {
    for (const auto& version : {std::string(), std::string("VERSION_15_JSON")}) {
        SCOPED_TRACE(version);
        link.sent.clear();
        build(version);
        start();
        EXPECT_TRUE(runShutdown(0.5));  // only the stored requests' write is waited for
        EXPECT_TRUE(controller->_bShutdownActive);
        settle();
        // A single status for connector 0 stands for the whole charge point; the plugs are not
        // reported one by one.
        ASSERT_EQ(statuses().size(), 1u);
        EXPECT_EQ(field(statuses()[0], "connectorId"), 0);
        // The same shutdown is reported as Occupied when the controller speaks 1.5.
        EXPECT_EQ(field(statuses()[0], "status"), version.empty() ? "Unavailable" : "Occupied");
    }
}

TEST_F(Shutdown, WaitsForARunningTransaction) {
    start();
    auto session = std::make_shared<domain::Session>();
    session->state = domain::Sessions::TRANSACTION_RUNNING_STATES.front();
    cpc.sessions["Plug1"] = session;
    // Ends the transaction 5 seconds from now. The first run stops at 4 seconds and finds the
    // shutdown still waiting; the second may go on to 7 and so passes the end.
    loop.callLater(5.0, [&] { session->state = domain::Sessions::TRANSACTION_STOPPED; });
    EXPECT_FALSE(runShutdown(4.0));
    EXPECT_TRUE(runShutdown(3.0));
}

TEST_F(Shutdown, BoundedAndNotWaitingOnTheQueueWhileOffline) {
    start();
    // A StartTransaction that cannot go: the link is down.
    auto request = std::make_shared<StartTransactionRequest>();
    controller->requestHandler->stopRequestHandling();
    controller->requestHandler->newRequest(request, framework::Deferred(), {.persistent = true});
    // Makes sure that the request really is in the queue, or the quick end checked next would
    // prove nothing.
    ASSERT_TRUE(controller->checkIfUnprocessedRequests(true));
    EXPECT_TRUE(runShutdown(0.5));  // offline: the request stays in the file

    // A transaction that never ends: the wait ends after the bound with what was left.
    auto session = std::make_shared<domain::Session>();
    session->state = domain::Sessions::TRANSACTION_RUNNING_STATES.front();
    cpc.sessions["Plug2"] = session;
    lines->lines.clear();
    // Two seconds short of the bound, the open transaction still holds the shutdown back.
    EXPECT_FALSE(runShutdown(OcppController::SHUTDOWN_MAX_WAIT - 2));
    EXPECT_TRUE(runShutdown(4.0));
    // The line names both leftovers: the StartTransaction queued above and the plug whose session
    // is still running.
    EXPECT_TRUE(lines->contains("TRANSACTION REQUESTS LEFT IN THE QUEUE, TRANSACTION ON Plug2"));
}

TEST_F(Status, UnprocessedRequests) {
    start();
    // With the handling stopped, new requests stay in the queue where the checks can find them.
    controller->requestHandler->stopRequestHandling();
    EXPECT_FALSE(controller->checkIfUnprocessedRequests());
    EXPECT_FALSE(controller->checkIfUnprocessedRequests(true));
    controller->requestHandler->newRequest(std::make_shared<MeterValuesRequest>(),
                                           framework::Deferred(), {});
    EXPECT_TRUE(controller->checkIfUnprocessedRequests());
    // With true, only transaction requests count. The waiting MeterValues is seen by the plain
    // call but not by this one.
    EXPECT_FALSE(controller->checkIfUnprocessedRequests(true));
    controller->requestHandler->newRequest(std::make_shared<StopTransactionRequest>(),
                                           framework::Deferred(), {});
    // A StopTransaction does count, even though it was queued without the persistent option.
    EXPECT_TRUE(controller->checkIfUnprocessedRequests(true));
}

}  // namespace
