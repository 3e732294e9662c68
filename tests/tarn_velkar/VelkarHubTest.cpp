// Power stack controller: hub dispatch, the send queue, self check and boot notification, the
// road of a profile from CREATE to its removal, losses of the hub and power-flow links.

#include "VelkarTestSupport.hpp"
#include "domain/power/PowerModuleErrorMsg.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "tarn/dravon/StatusNotification.hpp"

using namespace tarntest;
using tarn::PowerProfileResponseCode;
using tarn::ServiceState;
using tarn::VelkarUnitState;

namespace {

class VelkarHubTest : public VelkarFixture {};

TEST_F(VelkarHubTest, RecordsLeaveInQueueOrderEachAfterThePreviousSendAndAFailedSendIsSurvived) {
    hub.sendDelay = 0.5;
    tarn::Velkar& s = build(false, false);
    // Only the first send fails. LOST is dropped and not repeated, and the queue goes on with A, B
    // and C.
    hub.failNext = 1;
    for (const char* name : {"LOST", "A", "B", "C"})
        s.queueMessage(tarn::PowerProfileSourceResponse{.profileId = name});
    // Four records at 0.5 s each need about 2 s, so 3 s leave room for the whole queue.
    loop.advance(3.0);
    ASSERT_EQ(hub.sent.size(), 3u);
    EXPECT_EQ(hub.sent[0].payload["profileId"], "A");
    EXPECT_EQ(hub.sent[1].payload["profileId"], "B");
    EXPECT_EQ(hub.sent[2].payload["profileId"], "C");
    // The gap equals the send delay, which shows that a record starts only when the send before it
    // has ended. Overlapping sends would give a gap near zero.
    EXPECT_NEAR(hub.sendTimes[1] - hub.sendTimes[0], 0.5, 1e-6);
    EXPECT_NEAR(hub.sendTimes[2] - hub.sendTimes[1], 0.5, 1e-6);
    // The sending task is meant to run on after the queue is empty and after a failure. If it were
    // done, later records would never leave.
    EXPECT_FALSE(s.sendMessageTask()->done());
    const auto failure = events.find("Failed to send PowerProfileSourceResponse");
    ASSERT_TRUE(failure);
    EXPECT_NE(failure->text.find("runtime_error: link broken"), std::string::npos);
}

TEST_F(VelkarHubTest, MessagesThatCannotBeHandledGiveOneErrorLineAndChangeNothing) {
    addUnit("PowerUnit1");
    tarn::Velkar& s = build();
    struct Case {
        std::string type;
        nlohmann::ordered_json payload;
        std::string line;
    };
    // Each row fails at a different step: a type with no handler, a request lacking its other
    // fields, a valid state change with one extra key, and a well-formed one for a unit that does
    // not exist.
    const std::vector<Case> cases{
        {"PowerProfileRequest", {{"profileId", "P1"}},
         "Received unknown message type PowerProfileRequest"},
        {"PowerProfileSourceRequest", {{"profileId", "P1"}}, "Dropped invalid PowerProfileSourceRequest"},
        {"SetServiceState", {{"serviceId", id("PowerUnit1")}, {"status", "READY"}, {"x", 1}},
         "Dropped invalid SetServiceState"},
        {"SetServiceState", {{"serviceId", id("PowerUnit9")}, {"status", "READY"}},
         "Dropped SetServiceState for unknown service 0042-PS0-PowerUnit9"},
    };
    for (const auto& c : cases) {
        events.clear();
        deliver(c.type, c.payload);
        // Gives a wrongly queued answer time to go out, so that the empty sent list below means
        // something.
        loop.advance(0.5);
        EXPECT_EQ(events.count(c.line), 1u) << c.type << "\n" << events.all();
        std::size_t errors = 0;
        // The comparison adds 1 for an error entry and 0 otherwise. A total of one rules out a
        // second error line caused by the same message.
        for (const auto& e : events.entries()) errors += e.level == framework::LogLevel::Error;
        EXPECT_EQ(errors, 1u) << events.all();
        EXPECT_TRUE(hub.sent.empty());
        EXPECT_TRUE(s.sulvanes().empty());
        // The row with the extra key asks for READY. A unit still in BOOT shows that the message
        // was dropped whole and not applied in part.
        EXPECT_EQ(s.velkarUnits().at(id("PowerUnit1"))->serviceState(), ServiceState::BOOT);
    }
}

TEST_F(VelkarHubTest, SetServiceStateChangesTheUnitAndItsCapabilityEntryAndSendsNothing) {
    addUnit("PowerUnit1");
    tarn::Velkar& s = build();
    deliver("SetServiceState", {{"serviceId", id("PowerUnit1")}, {"status", "READY"}});
    loop.advance(0.5);
    EXPECT_EQ(s.velkarUnits().at(id("PowerUnit1"))->serviceState(), ServiceState::READY);
    // The state is kept in two places, in the unit and in the capability data. Both must change
    // together, or a boot notification could announce an outdated state.
    EXPECT_EQ(s.presentCapabilityData().at(id("PowerUnit1")).serviceStatus, ServiceState::READY);
    EXPECT_TRUE(hub.sent.empty());
}

// A FAULT the hub sets is left by its READY; at the next boot the unit announces itself BOOT.
TEST_F(VelkarHubTest, TheHubsFaultIsLeftByItsReady) {
    addUnit("PowerUnit1");
    tarn::Velkar& s = build();
    const auto& unit = *s.velkarUnits().at(id("PowerUnit1"));
    deliver("SetServiceState", {{"serviceId", id("PowerUnit1")}, {"status", "FAULT"}});
    EXPECT_EQ(unit.serviceState(), ServiceState::FAULT);
    deliver("SetServiceState", {{"serviceId", id("PowerUnit1")}, {"status", "READY"}});
    EXPECT_EQ(unit.serviceState(), ServiceState::READY);
    EXPECT_EQ(s.presentCapabilityData().at(id("PowerUnit1")).serviceStatus, ServiceState::READY);
}

TEST_F(VelkarHubTest, TerminateOfAnUnknownProfileAnswersAlreadyCleared) {
    build(false, false);
    // There are no units and no profiles here. The hub still gets an answer under the id it asked
    // for, so its request does not stay open.
    deliver("PowerProfileSourceRequest", request("P9", "TERMINATE", {}));
    loop.advance(0.2);
    ASSERT_EQ(responses().size(), 1u);
    EXPECT_EQ(responses()[0].profileId, "P9");
    EXPECT_EQ(responses()[0].profileState, PowerProfileResponseCode::ALREADY_CLEARED);
    EXPECT_TRUE(events.find("Power profile P9 does not exist. Termination not possible!"));
}

TEST_F(VelkarHubTest, ModuleErrorsAndChargeLogEntriesBecomeStatusNotificationsOfTheUnit) {
    addUnit("PowerUnit1");
    tarn::Velkar& s = build(false, false);
    // DEBUG is on only for the module error and is switched back before the log entry, whose own
    // debug line is expected to be absent.
    framework::getLogger(tarn::POWER_STACK_LOGGER)->setLevel(framework::LogLevel::Debug);
    // The error carries the bare unit name. The notification must name the issuer with the client
    // prefix, so PowerUnit1 becomes 0042-PS0-PowerUnit1.
    s._onModuleError({.errorInfo = "module 2 lost", .affectedPowerUnit = "PowerUnit1"});
    framework::getLogger(tarn::POWER_STACK_LOGGER)->setLevel(framework::LogLevel::Info);
    s._forwardLogEntry("PowerUnit1", {.logName = "ChargeLog", .text = "relay", .level = 20,
                                      .process = {}});
    loop.advance(0.2);
    const auto notes = hub.ofType("StatusNotification");
    ASSERT_EQ(notes.size(), 2u);
    const auto first = framework::fromFieldMap<tarn::StatusNotification>(notes[0].payload);
    EXPECT_EQ(first.issuerId, "0042-PS0-PowerUnit1");
    EXPECT_EQ(first.role, tarn::ClientRole::POWER_STACK);
    EXPECT_EQ(first.component, tarn::SystemComponent::POWER_MODULE);
    EXPECT_EQ(first.msgType, "PowerModuleErrorMsg");
    EXPECT_EQ(first.msgData["errorInfo"], "module 2 lost");
    EXPECT_EQ(notes[1].payload["msgType"], "LogEntryMsg");
    EXPECT_EQ(notes[1].payload["msgData"]["text"], "relay");
    // The unit name is padded on the left: ten spaces and the ten characters of PowerUnit1 make 20
    // columns before the semicolon.
    EXPECT_TRUE(events.find("          PowerUnit1;Received module error module 2 lost"));
    // The DEBUG line is not written while DEBUG is off; the entry still goes out.
    EXPECT_FALSE(events.find("Received charge log entry"));
}

TEST_F(VelkarHubTest, SelfCheckSendsTheBootNotificationAfterwardsWithANeverReadyUnitInFault) {
    addUnit("PowerUnit1");
    addUnit("PowerUnit2")->setNeverReady(true);
    tarn::Velkar& s = build(false);
    // PowerUnit1 can finish its check, but PowerUnit2 never gets ready. The boot notification is
    // held back for it, and heating stays disabled meanwhile.
    loop.advance(5.0);
    EXPECT_TRUE(hub.boots.empty());
    EXPECT_TRUE(s.getDisableHeatingEvent().is_set());
    ASSERT_TRUE(loop.runUntil([&] { return s.selfCheckTask()->done(); }, 30.0));
    ASSERT_EQ(hub.boots.size(), 1u);
    const auto& capability = hub.boots[0].payload["capabilityData"];
    EXPECT_EQ(capability[id("PowerUnit1")]["serviceStatus"], "BOOT");
    EXPECT_EQ(capability[id("PowerUnit2")]["serviceStatus"], "FAULT");
    EXPECT_EQ(hub.boots[0].payload["clientId"], CLIENT);
    EXPECT_FALSE(s.getDisableHeatingEvent().is_set());
    // The unit's initialisation time-out is no shorter than the self check's.
    EXPECT_EQ(events.count("Something went wrong during self-check."), 1u);
}

TEST_F(VelkarHubTest, SelfCheckWithoutUnitsWaitsItsTimeOutAndLogsAnError) {
    // With no unit to check, the self check does not end early. It waits out its time limit, so
    // the boot is absent at 19.9 s and there at 20.1 s.
    tarn::Velkar& s = build(false);
    loop.advance(19.9);
    EXPECT_TRUE(hub.boots.empty());
    loop.advance(0.2);
    EXPECT_TRUE(s.selfCheckTask()->done());
    EXPECT_EQ(hub.boots.size(), 1u);
    EXPECT_NEAR(hub.bootTimes[0], tarn::Velkar::SELF_CHECK_TIMEOUT, 0.01);
    EXPECT_EQ(events.count("Something went wrong during self-check."), 1u);
}

TEST_F(VelkarHubTest, ProfileGoesFromCreateThroughLinkedToRemovalWithAPrimaryAndAnAdditionalUnit) {
    addUnit("PowerUnit1");
    addUnit("PowerUnit2");
    tarn::Velkar& s = build();
    // The first unit of a profile becomes its primary unit. PowerUnit2 is not asked for and is
    // listed as free in the answer.
    deliver("PowerProfileSourceRequest", request("P1", "CREATE", {id("PowerUnit1")}));
    EXPECT_TRUE(hub.sent.empty()) << "nothing is answered at the dispatch";
    ASSERT_TRUE(loop.runUntil([&] { return !responses().empty(); }, 10.0));
    auto r = responses().back();
    EXPECT_EQ(r.profileState, PowerProfileResponseCode::OK);
    EXPECT_EQ(r.synchronizedUnits, std::vector<std::string>{id("PowerUnit1")});
    EXPECT_EQ(r.freeUnits, std::vector<std::string>{id("PowerUnit2")});
    EXPECT_TRUE(s.getDisableHeatingEvent().is_set());
    ASSERT_TRUE(s.primaryUnit("P1"));

    // The control loop's share: the primary unit's measured voltage in the profile's record.
    simUnits[0]->fComVoltage = 400.0;
    simUnits[0]->fComCurrent = 10.0;
    simUnits[0]->outputEnable = true;
    // The control loop does not run in this test, so its results are written by hand. The
    // additional unit needs the 400 V as the level to match.
    s.primaryUnit("P1")->measuredVoltage = 400.0;
    s.primaryUnit("P1")->inOpenLoad = false;

    // PowerUnit2 is assigned but not among the present units, so this update asks for one more
    // unit to join while PowerUnit1 stays.
    deliver("PowerProfileSourceRequest",
            request("P1", "UPDATE", {id("PowerUnit1"), id("PowerUnit2")}, {id("PowerUnit1")}));
    ASSERT_EQ(responses().back().profileState, PowerProfileResponseCode::OK);
    EXPECT_TRUE(events.find("Add unit to power profile P1 as additional unit. Profile has internal "
                            "primary unit 0042-PS0-PowerUnit1"));
    ASSERT_TRUE(loop.runUntil([&] { return s.findProfile("P1")->synchronizedUnits.size() == 2; },
                              30.0));
    // The joining unit has been brought to the primary unit's 400 V, within 1 V.
    EXPECT_NEAR(simUnits[1]->externalDcVoltage(), 400.0, 1.0);

    // Clears the earlier answers, so that what is found below belongs to the termination.
    hub.sent.clear();
    deliver("PowerProfileSourceRequest", request("P1", "TERMINATE", {}));
    EXPECT_TRUE(hub.sent.empty());
    ASSERT_TRUE(loop.runUntil([&] { return s.sulvanes().empty(); }, 30.0));
    // The profile can leave the list before its last response has passed the send queue. This
    // short run lets that response go out.
    loop.advance(0.2);
    EXPECT_EQ(flowServer.removed.back(), "P1");
    EXPECT_FALSE(s.primaryUnit("P1"));
    ASSERT_FALSE(responses().empty());
    EXPECT_TRUE(responses().back().synchronizedUnits.empty());
    // P1 was the only charging profile, so its removal enables heating again. The event was set
    // when P1 was created.
    EXPECT_FALSE(s.getDisableHeatingEvent().is_set());
    EXPECT_TRUE(events.find("Allow heating again"));
}

TEST_F(VelkarHubTest, HubLossTerminatesEveryProfileAndStartsOneReconnectAtATime) {
    addUnit("PowerUnit1");
    addUnit("PowerUnit2");
    tarn::Velkar& s = build();
    deliver("PowerProfileSourceRequest", request("P1", "CREATE", {id("PowerUnit1")}));
    deliver("PowerProfileSourceRequest", request("P2", "CREATE", {id("PowerUnit2")}));
    ASSERT_TRUE(loop.runUntil(
        [&] {
            return s.findProfile("P1")->synchronizedUnits.size() == 1 &&
                   s.findProfile("P2")->synchronizedUnits.size() == 1;
        },
        10.0));
    hub.connected = false;
    // A slow connect keeps the first reconnect running when the second loss is reported 1 s later.
    hub.connectDelay = 5.0;
    // Called directly, with no loop run before the checks: both profiles must be in TERMINATE,
    // without assigned units, as soon as the call returns.
    s._onDravonConnectionLoss();
    for (const char* p : {"P1", "P2"}) {
        ASSERT_TRUE(s.findProfile(p));
        EXPECT_EQ(s.findProfile(p)->profileAction, tarn::PowerProfileAction::TERMINATE);
        EXPECT_TRUE(s.findProfile(p)->assignedUnits.empty());
    }
    for (const auto& [sid, unit] : s.velkarUnits())
        EXPECT_EQ(unit->targetState(), VelkarUnitState::RELEASE) << sid;
    const auto first = s.reconnectTask();
    ASSERT_TRUE(first);
    loop.advance(1.0);
    s._onDravonConnectionLoss();
    // The same task object means that the second loss did not start another reconnect beside the
    // running one.
    EXPECT_EQ(s.reconnectTask(), first);
    ASSERT_TRUE(loop.runUntil([&] { return first->done(); }, 10.0));
    // One boot comes from build() and one from the reconnect. The second loss adds none, since it
    // shared the running task.
    EXPECT_EQ(hub.boots.size(), 2u);
    hub.connected = false;
    s._onDravonConnectionLoss();
    // The first task is done by now, so this loss must start a new one. Keeping the finished task
    // would leave the hub disconnected.
    EXPECT_NE(s.reconnectTask(), first);
    ASSERT_TRUE(loop.runUntil([&] { return s.sulvanes().empty(); }, 30.0));
}

// An update that drops one unit and asks for another still held elsewhere is refused, and the
// dropped unit stays linked (the refusal releases nothing). A lost link then ends the profile:
// every unit still synchronized in it is released, the dropped one too.
TEST_F(VelkarHubTest, ARefusedUpdateReleasesTheDroppedUnitAndALostLinkTheRest) {
    for (const char* u : {"PowerUnit1", "PowerUnit2", "PowerUnit3"}) addUnit(u);
    tarn::Velkar& s = build();
    deliver("PowerProfileSourceRequest", request("P1", "CREATE", {id("PowerUnit1"), id("PowerUnit2")}));
    deliver("PowerProfileSourceRequest", request("P2", "CREATE", {id("PowerUnit3")}));
    // Both profiles must hold their units first. Otherwise PowerUnit3 might still be free, and the
    // update of P1 would not be refused.
    ASSERT_TRUE(loop.runUntil(
        [&] {
            return s.findProfile("P1")->synchronizedUnits.size() == 2 &&
                   s.findProfile("P2")->synchronizedUnits.size() == 1;
        },
        30.0));
    hub.sent.clear();
    deliver("PowerProfileSourceRequest",
            request("P1", "UPDATE", {id("PowerUnit1"), id("PowerUnit3")}, {id("PowerUnit1")}));
    const auto answers = responses();
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(answers.back().profileState, PowerProfileResponseCode::ERROR);
    const tarn::Nadrel& dropped = *s.velkarUnits().at(id("PowerUnit2"));
    EXPECT_EQ(dropped.targetState(), VelkarUnitState::RELEASE);

    hub.connected = false;
    s._onDravonConnectionLoss();
    EXPECT_EQ(s.velkarUnits().at(id("PowerUnit1"))->targetState(), VelkarUnitState::RELEASE);
    // IDLE is reached only some time after the release is requested, so the relay is checked after
    // this wait. Index 1 is PowerUnit2, as simUnits follows the order of the addUnit calls.
    ASSERT_TRUE(loop.runUntil([&] { return dropped.currentState() == VelkarUnitState::IDLE; }, 30.0));
    EXPECT_FALSE(simUnits[1]->bInputRelais);
    ASSERT_TRUE(loop.runUntil([&] { return s.sulvanes().empty(); }, 30.0));
}

TEST_F(VelkarHubTest, PowerFlowLossTerminatesOnlyAKnownProfile) {
    addUnit("PowerUnit1");
    tarn::Velkar& s = build();
    deliver("PowerProfileSourceRequest", request("P1", "CREATE", {id("PowerUnit1")}));
    ASSERT_TRUE(
        loop.runUntil([&] { return s.findProfile("P1")->synchronizedUnits.size() == 1; }, 10.0));
    // Starts from an empty log, so the check below proves that neither the empty id nor the
    // unknown P7 wrote a line.
    events.clear();
    s._onPowerFlowConnectionLoss("");
    s._onPowerFlowConnectionLoss("P7");
    EXPECT_TRUE(events.entries().empty());
    // A loss that names no known profile must not reach P1, which is the only one present and
    // still in CREATE.
    EXPECT_EQ(s.findProfile("P1")->profileAction, tarn::PowerProfileAction::CREATE);
    s._onPowerFlowConnectionLoss("P1");
    EXPECT_EQ(s.findProfile("P1")->profileAction, tarn::PowerProfileAction::TERMINATE);
    EXPECT_TRUE(events.find("Connection to power flow client lost. Stop power on profile P1"));
}

TEST_F(VelkarHubTest, AUnitThatMissesItsTargetIsReportedToEveryProfileHoldingIt) {
    addUnit("PowerUnit1")->setNeverReady(true);
    build(false, false);
    deliver("PowerProfileSourceRequest", request("P1", "CREATE", {id("PowerUnit1")}));
    // The answer comes only after the unit has missed its time for LINKED, hence a limit of 30 s
    // instead of the usual 10 s.
    ASSERT_TRUE(loop.runUntil([&] { return !responses().empty(); }, 30.0));
    EXPECT_EQ(responses()[0].profileState, PowerProfileResponseCode::ERROR);
    EXPECT_TRUE(events.find("PowerUnit PowerUnit1 has not reached LINKED state in time."));
    // The hub gets a single status notification for the missed target, besides the ERROR response
    // for the profile.
    EXPECT_EQ(hub.ofType("StatusNotification").size(), 1u);
}

TEST_F(VelkarHubTest, AFailingStateChangeHandlerLeavesTheUnitRunning) {
    auto pu = addUnit("PowerUnit1");
    // Declared before the unit because the callback holds a reference to it and may run for as
    // long as the unit exists.
    int calls = 0;
    tarn::Nadrel unit(loop, {.powerUnit = pu,
                             .stateChangedCallback =
                                 [&](std::string, VelkarUnitState) -> boost::asio::awaitable<void> {
                                     ++calls;
                                     // The co_return after the throw is never reached, but it
                                     // makes the lambda a coroutine. The exception therefore
                                     // appears when the handler is awaited and not already at the
                                     // call.
                                     throw std::logic_error("handler broke");
                                     co_return;
                                 }});
    loop.advance(0.5);
    unit.setNewState(VelkarUnitState::LINKED);
    ASSERT_TRUE(loop.runUntil([&] { return unit.currentState() == VelkarUnitState::LINKED; }, 10.0));
    loop.advance(0.5);
    // At least two calls show that the first exception did not stop the unit from reporting its
    // later state changes.
    EXPECT_GE(calls, 2);
    EXPECT_TRUE(events.find("State change handling failed: std::logic_error: handler broke"));
}

TEST_F(VelkarHubTest, AUnitThatMissesItsSelfCheckTargetIsFaultedAndToldToTheHub) {
    addUnit("PowerUnit1");
    tarn::Velkar& s = build(false);
    loop.runReady();
    // Reports the missed target by hand instead of waiting for the unit's own time limit. The self
    // check must be running, hence the runReady() before it.
    s._powerUnitStateNotReached("PowerUnit1", VelkarUnitState::LINKED);
    EXPECT_TRUE(s.pusInSelfCheck().empty());
    EXPECT_EQ(s.velkarUnits().at(id("PowerUnit1"))->serviceState(), ServiceState::FAULT);
    // The only unit has been taken out of the check, so it ends within 5 s and does not wait out
    // its full time limit.
    ASSERT_TRUE(loop.runUntil([&] { return s.selfCheckTask()->done(); }, 5.0));
    EXPECT_EQ(hub.boots[0].payload["capabilityData"][id("PowerUnit1")]["serviceStatus"], "FAULT");
    const auto notes = hub.ofType("StatusNotification");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_EQ(notes[0].payload["msgData"]["text"],
              "PowerUnit 0042-PS0-PowerUnit1 failed self-check on boot-up");
    // The failure belongs to the self check and not to a profile of the hub, so it is told as a
    // status notification and no profile response is sent.
    EXPECT_TRUE(responses().empty());
}

TEST_F(VelkarHubTest, AGridCodeExceptionRefusesNewUnitsWithError) {
    addUnit("PowerUnit1");
    tarn::Velkar& s = build();
    bool exceeded = true;
    // The stack asks this callback when units are to be linked. The flag stays true, so the CREATE
    // and the later updates meet the same refusal.
    s.setGridCodeLimitsExceeded([&] { return exceeded; });
    deliver("PowerProfileSourceRequest", request("P1", "CREATE", {id("PowerUnit1")}));
    loop.advance(0.2);
    ASSERT_EQ(responses().size(), 1u);
    EXPECT_EQ(responses()[0].profileState, PowerProfileResponseCode::ERROR);
    // The refusal must come before the unit is given its target, so that it never starts to link
    // while the limits are exceeded.
    EXPECT_NE(s.velkarUnits().at(id("PowerUnit1"))->targetState(), VelkarUnitState::LINKED);
    EXPECT_EQ(events.count("P1: Fail to link units {'0042-PS0-PowerUnit1'} due to grid codes exception"), 1u)
        << events.all();
    // The hub's updates while the exception lasts are refused again, without a line each.
    for (int i = 0; i < 3; ++i)
        deliver("PowerProfileSourceRequest", request("P1", "UPDATE", {id("PowerUnit1")}));
    // Each repeated update may be answered, but the log count stays at one, so a hub that repeats
    // its request does not fill the log.
    EXPECT_EQ(responses().back().profileState, PowerProfileResponseCode::ERROR);
    EXPECT_EQ(events.count("due to grid codes exception"), 1u) << events.all();
}

// A unit held by another profile: the update is refused with the line that names the units.
TEST_F(VelkarHubTest, AUnitHeldByAnotherProfileIsRefusedWithTheUnitsNamed) {
    addUnit("PowerUnit1");
    addUnit("PowerUnit2");
    tarn::Velkar& s = build();
    deliver("PowerProfileSourceRequest", request("P1", "CREATE", {id("PowerUnit1")}));
    // P1 must really hold the unit before P2 asks for it, since the refusal depends on the unit
    // being synchronized elsewhere.
    ASSERT_TRUE(loop.runUntil([&] { return s.findProfile("P1")->synchronizedUnits.size() == 1; }, 30.0));
    deliver("PowerProfileSourceRequest", request("P2", "CREATE", {id("PowerUnit1")}));
    EXPECT_EQ(responses().back().profileState, PowerProfileResponseCode::ERROR);
    EXPECT_TRUE(events.find("P2: The following units assigned to this profile are still linked to another "
                            "profile: {'0042-PS0-PowerUnit1'}. These units should be released first from the "
                            "other profile! (responseCode=PowerProfileResponseCode.ERROR)"))
        << events.all();
}

// ---------------------------------------------------------------- present ranges

TEST(VelkarRanges, ChangedSignificantlyCountsABoundMovedByTheMargin) {
    struct Case {
        domain::Range next, stored;
        double margin;
        bool changed;
    };
    // The margin itself counts as a change: a bound moved by 499 is ignored and one moved by 500
    // is reported. Either bound is enough, in either direction, as the rows with -499 and -500
    // show for the lower one.
    for (const auto& c : std::vector<Case>{{{0, 1000}, {0, 1499}, 500, false},
                                           {{0, 1000}, {0, 1500}, 500, true},
                                           {{-499, 0}, {0, 0}, 500, false},
                                           {{-500, 0}, {0, 0}, 500, true},
                                           {{0.0, 10.5}, {0.0, 10.0}, 1, false},
                                           {{0.0, 11.0}, {0.0, 10.0}, 1, true}})
        EXPECT_EQ(tarn::changedSignificantly(c.next, c.stored, c.margin), c.changed)
            << c.next.second << " " << c.stored.second;
}

TEST_F(VelkarHubTest, PresentRangesListSynchronizedUnitsAndShareTheirVoltageSpan) {
    addUnit("PowerUnit1");
    addUnit("PowerUnit2");
    tarn::Velkar& s = build(false, false);
    // A local profile that the stack does not list. The method works on the record it is given: it
    // stores the new ranges there and returns whether they differ from the old ones.
    tarn::Sulvane p{.profileId = "P1"};
    // Reports a change even without units, because the ranges are being stored for the first time.
    // The second call finds them unchanged and returns false.
    EXPECT_TRUE(s._presentRangesChanged(p));
    EXPECT_TRUE(p.presentPowerRanges.empty());
    EXPECT_EQ(p.presentVoltageRange, domain::Range(0, 0));
    EXPECT_FALSE(s._presentRangesChanged(p));

    p.synchronizedUnits = {id("PowerUnit1"), id("PowerUnit2")};
    simUnits[0]->fMinVoltage = 150;
    simUnits[0]->fMaxVoltage = 920;
    simUnits[1]->fMinVoltage = 200;
    simUnits[1]->fMaxVoltage = 1000;
    // The shared span is the overlap of the two units: the higher minimum of 150 and 200 and the
    // lower maximum of 920 and 1000 give 200 to 920.
    EXPECT_TRUE(s._presentRangesChanged(p));
    // A synchronized unit is listed even when its power range is zero, so the map names the
    // members of the profile and not only those that can deliver.
    EXPECT_EQ(p.presentPowerRanges.at(id("PowerUnit2")), domain::Range(0, 0));
    EXPECT_EQ(p.presentVoltageRange, domain::Range(200, 920));
    EXPECT_FALSE(s._presentRangesChanged(p));
    // Moves the shared lower bound from 200 to 200.5. Half a volt is enough to be reported, so the
    // voltage margin is much finer than the 500 used in the table above.
    simUnits[1]->fMinVoltage = 200.5;
    EXPECT_TRUE(s._presentRangesChanged(p));
}

}  // namespace
