/*
 * Drives the charge point control through simulated plugs and recording meter controllers, and
 * checks how sessions follow signing meters, reservations, card limits and power readings. A test
 * boots the harness, puts a session into a chosen state, and then plays the meter's part by
 * calling startedMidTransaction or stoppedMidTransaction itself, at once or through a delayed
 * callback. Time passes through h.loop, so a check after an advance sees what fell due in that
 * span. Outcomes are read from the session and from the harness's shared records of actions,
 * events and logs, which are cleared before a step whose effects are counted.
 */
#include "CpcHarness.hpp"
#include "domain/MidError.hpp"

#include "cpc/FlatPriceCalculator.hpp"
#include "domain/ErrorCodes.hpp"
#include "domain/PlugStatistics.hpp"

#include <gtest/gtest.h>

namespace {

using namespace cpctest;
using domain::ACTION_RESPONSE;
using domain::PLUG_ACTION;
using domain::PlugValues;
using domain::Sessions;

// Two plugs, each with its own recording meter. The harness is declared first because the meter
// controllers take h.events in their initializers, and members are initialized in declaration
// order.
struct AmbrelSigningMeters : ::testing::Test {
    CpcHarness h;
    std::shared_ptr<RecordingMidController> mid0 =
        std::make_shared<RecordingMidController>(h.events, "mid0");
    std::shared_ptr<RecordingMidController> mid1 =
        std::make_shared<RecordingMidController>(h.events, "mid1");

    // Tests call this first. The meters go into the map before boot, and the records are cleared
    // last, so that the counts in a test leave out what startup did.
    void start() {
        h.midMap.insert_or_assign("Plug0", mid0);
        h.midMap.insert_or_assign("Plug1", mid1);
        h.addPlug(simPlug("Plug0", 1), 0);
        h.addPlug(simPlug("Plug1", 2), 1);
        h.boot(1.0);
        // Each callback takes its own copy of info, because it runs during the advance below, when
        // the loop's variables are gone. The reports are due after 0.5 s, so advancing 1.0 s
        // delivers both.
        for (const auto& [plug, meter] : h.midMap) {
            domain::MeterInformation info;
            domain::MeterInfo meterInfo;
            meterInfo.set("meterSerial", "SN-" + plug);
            info.insert_or_assign(plug, meterInfo);
            // The meters answer on later loop turns.
            h.loop.callLater(0.5, [this, info] { h.cpc->initializedMidController(info); });
        }
        h.loop.advance(1.0);
        h.actions.clear();
        h.events.clear();
    }
    // Builds a finished record whose current reading equals its end reading. meterData("T1", 1000,
    // 1500) thus reads 1500 now, 500 above its begin. Tests that need a transaction still running
    // set the end fields back to 0 and keep the current reading.
    domain::EichrechtTransactionDataPtr meterData(const std::string& id, double begin, double end) {
        auto data = std::make_shared<domain::EichrechtTransactionData>();
        data->midTransactionId = id;
        data->beginEnergy = begin;
        data->beginTimestamp = 1714564800.0;
        data->endEnergy = end;
        data->endTimestamp = 1714565800.0;
        data->currentEnergy = end;
        data->currentTimestamp = 1714565800.0;
        return data;
    }
};

// A session stays in INITIALIZATION until its meter reports the start, and in FINALIZATION until
// its meter reports the stop. The OCPP start and stop messages wait for these same reports.
TEST_F(AmbrelSigningMeters, StartWaitsForTheMeterAndStopCarriesItsSignedData) {
    start();
    ASSERT_FALSE(h.cpc->_bStartupOngoing);
    auto s0 = h.sessionIn("Plug0", Sessions::AUTH_ONGOING);
    auto s1 = h.sessionIn("Plug1", Sessions::AUTH_ONGOING, "BEEF");
    h.cpc->_startTransaction(s0);
    h.cpc->_startTransaction(s1);
    EXPECT_EQ(s0->state, Sessions::INITIALIZATION);
    // The meter already has the session's id here, while neither the OCPP start nor an action to
    // the plug has gone out.
    EXPECT_EQ(mid0->lastStart.sessionId, s0->sessionId);
    EXPECT_FALSE(h.events.has("ocpp.transactionStart(" + s0->sessionId + ")"));
    EXPECT_TRUE(h.actions.empty());

    auto data1 = meterData("T1", 10, 20);
    auto data0 = meterData("T0", 100, 150);
    // The meters answer in the opposite order to the starts, so a report has to be matched by its
    // plug. The first advance ends at 0.4 s and delivers just Plug1's report; the second ends at
    // 0.8 s and delivers Plug0's. Capturing by reference is fine as both records outlive these
    // advances.
    h.loop.callLater(0.3, [&] { h.cpc->startedMidTransaction("Plug1", data1); });
    h.loop.callLater(0.6, [&] { h.cpc->startedMidTransaction("Plug0", data0); });
    h.loop.advance(0.4);
    EXPECT_EQ(s1->state, Sessions::TRANSACTION_RUNNING);
    EXPECT_EQ(s0->state, Sessions::INITIALIZATION);
    h.loop.advance(0.4);
    EXPECT_EQ(s0->state, Sessions::TRANSACTION_RUNNING);
    // The OCPP starts follow the order of the meters' answers: Plug1's goes first although Plug0
    // was started first.
    EXPECT_LT(h.events.indexOf("ocpp.transactionStart(" + s1->sessionId + ")"),
              h.events.indexOf("ocpp.transactionStart(" + s0->sessionId + ")"));
    EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::AUTHENTICATED_ACTION), 1);

    h.cpc->_stopTransaction(s0);
    EXPECT_EQ(s0->state, Sessions::FINALIZATION);
    EXPECT_TRUE(h.events.has("mid0.stopMidTransaction"));
    EXPECT_FALSE(h.events.has("ocpp.transactionStop(" + s0->sessionId + ",Other)"));
    auto signed0 = meterData("T0", 100, 180);
    // The record's timestamps lie 1000 s apart while its running time says 900. The 900 expected
    // below therefore shows that the session takes the meter's own figure and not the difference
    // of the timestamps.
    signed0->transactionRunningTime = 900;
    mid0->info = signed0;  // the meter's latest polled record
    h.loop.callLater(0.5, [&] { h.cpc->stoppedMidTransaction("Plug0", signed0); });
    h.loop.advance(1.0);
    EXPECT_EQ(s0->state, Sessions::TRANSACTION_STOPPED);
    // This compares pointers: the session holds the very record the meter reported, not a rebuilt
    // one.
    EXPECT_EQ(s0->midData, signed0);
    EXPECT_TRUE(h.events.has("ocpp.transactionStop(" + s0->sessionId + ",Other)"));
    EXPECT_DOUBLE_EQ(s0->fTransactionRunningTime, 900);
}

// An unreachable meter puts its plug into a permanent error until the meter's clearance returns it
// to ready. The single recorded action also shows that the failure does not touch Plug0.
TEST_F(AmbrelSigningMeters, MeterFailuresSetAndClearPersistentPlugErrors) {
    start();
    h.cpc->midControllerFailureOnPlugs({"Plug1"}, "ERROR: Meter is not reachable: timeout");
    h.settle();
    ASSERT_EQ(h.actions.size(), 1u);
    EXPECT_EQ(h.actions[0].action, PLUG_ACTION::SET_ERROR_ACTION);
    EXPECT_EQ(h.actions[0].errorCode, domain::ErrorCodes::ERROR_MEASUREMENT_UNIT);
    EXPECT_TRUE(h.actions[0].persistentError);
    EXPECT_EQ(h.cpc->getAdditionalErrorInfo("Plug1"), "ERROR: Meter is not reachable: timeout");
    // The first settle brings out the error action; this further one gives the plug time to take
    // on the error state before it is read.
    h.settle();
    EXPECT_EQ(h.cpc->plugs.at("Plug1")->genericControllerState, PlugValues::S_PERMANENT_ERROR);
    h.cpc->midControllerFailureOnPlugsCleared({"Plug1"});
    h.settle();
    EXPECT_EQ(h.actionsOf("Plug1").back(), PLUG_ACTION::CLEAR_ERROR_ACTION);
    EXPECT_EQ(h.cpc->plugs.at("Plug1")->genericControllerState, PlugValues::S_READY);
}

// A meter stop that could not reach the meter leaves the session finalizing; the meter's
// clearance runs the stop again, so the final signed data still reach the session.
TEST_F(AmbrelSigningMeters, ClearanceStopsAnUnreportedMeterStopAgain) {
    // The stop is counted at the meter: 1 after the session's stop, still 1 after the clearance of
    // another plug, 2 after the clearance of its own plug, and still 2 once the stop has been
    // reported.
    start();
    auto s1 = h.sessionIn("Plug1", Sessions::AUTH_ONGOING, "BEEF");
    h.cpc->_startTransaction(s1);
    h.cpc->startedMidTransaction("Plug1", meterData(s1->sessionId, 10, 10));
    h.cpc->_stopTransaction(s1);
    EXPECT_EQ(h.events.count("mid1.stopMidTransaction"), 1);
    h.cpc->midControllerFailureOnPlugs({"Plug1"}, "ERROR: Meter is not reachable: timed out");
    // A clearance that names Plug0 must not repeat the stop pending on Plug1.
    h.cpc->midControllerFailureOnPlugsCleared({"Plug0"});
    EXPECT_EQ(h.events.count("mid1.stopMidTransaction"), 1);
    h.cpc->midControllerFailureOnPlugsCleared({"Plug1"});
    EXPECT_EQ(h.events.count("mid1.stopMidTransaction"), 2);
    // The polled record and the reported one are the same object, so both sources agree on the end
    // energy of 30.
    mid1->info = meterData(s1->sessionId, 10, 30);  // the meter's final record
    h.cpc->stoppedMidTransaction("Plug1", mid1->info);
    EXPECT_EQ(s1->state, Sessions::TRANSACTION_STOPPED);
    EXPECT_DOUBLE_EQ(s1->midData->endEnergy, 30);
    // Once the stop is reported, a later clearance stops nothing.
    h.cpc->midControllerFailureOnPlugsCleared({"Plug1"});
    EXPECT_EQ(h.events.count("mid1.stopMidTransaction"), 2);
}

// A start report without data but with an error ends the session without it ever running. Unlike
// an unreachable meter, it sets an error that is not persistent.
TEST_F(AmbrelSigningMeters, AFailedMeterStartSetsANonPersistentError) {
    start();
    auto s0 = h.sessionIn("Plug0", Sessions::AUTH_ONGOING);
    h.cpc->_startTransaction(s0);
    h.cpc->startedMidTransaction("Plug0", nullptr, "No valid API version!");
    h.settle();
    EXPECT_EQ(s0->state, Sessions::TRANSACTION_STOPPED);
    // The whole list is compared, so this also proves that the plug got no AUTHENTICATED_ACTION
    // for the failed start.
    ASSERT_EQ(h.actionsOf("Plug0"), std::vector<std::string>{PLUG_ACTION::SET_ERROR_ACTION});
    EXPECT_FALSE(h.actions.back().persistentError);
    EXPECT_EQ(h.cpc->getAdditionalErrorInfo("Plug0"), "No valid API version!");
}

// Two plugs without meters, with the answers to reservation requests collected in the order they
// arrive.
struct AmbrelReservations : ::testing::Test {
    CpcHarness h;
    std::vector<std::string> answers;
    void start() {
        h.addPlug(simPlug("Plug0", 1), 0);
        h.addPlug(simPlug("Plug1", 2), 1);
        h.boot(0);
        h.actions.clear();
        h.events.clear();
    }
    // The callback writes into the fixture's list through this, so it may be called at any time
    // while the fixture lives, including from a later loop turn.
    domain::ActionCallback recorder() {
        return [this](const std::string& answer) { answers.push_back(answer); };
    }
};

// Follows one reservation from the request to the user's session. The same session object is used
// throughout, going from RESERVED to AUTH_ONGOING without a replacement.
TEST_F(AmbrelReservations, CreatedAnsweredAfterTwoSecondsAndHeldForItsCardOnPlugIn) {
    start();
    h.cpc->createReservation("Plug0", 7, "04A21F", std::nullopt, "2099-01-01T00:00:00Z",
                             "BACKEND-04A21F", recorder());
    auto reserved = h.cpc->getSessions({.reservationId = 7});
    ASSERT_NE(reserved, nullptr);
    EXPECT_EQ(reserved->state, Sessions::RESERVED);
    EXPECT_EQ(reserved->user->backendIdTag, "BACKEND-04A21F");
    // The two advances bracket the delay: nothing at 1.9 s, the answer by 2.1 s.
    h.loop.advance(1.9);
    EXPECT_TRUE(answers.empty());
    h.loop.advance(0.2);
    EXPECT_EQ(answers, std::vector<std::string>{ACTION_RESPONSE::ACCEPTED_RESPONSE});
    EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::SET_RESERVED_ACTION), 1);  // not resent

    // The vehicle arrives: it waits in the reservation, for the reservation's card.
    h.sim->plugIn("Plug0");
    h.settle();
    EXPECT_EQ(h.cpc->plugs.at("Plug0")->genericControllerState, PlugValues::S_RESERVED);
    EXPECT_EQ(reserved->state, Sessions::RESERVED);
    EXPECT_FALSE(h.events.has("authorizationSuccessful(" + reserved->sessionId + ",04A21F)"));
    // A plug that asks for an authorization all the same: the reservation still waits.
    h.sim->setState("Plug0", PlugValues::S_CONTRACT_AUTH);
    h.settle();
    EXPECT_EQ(reserved->state, Sessions::RESERVED);
    EXPECT_FALSE(h.events.has("authorizationSuccessful(" + reserved->sessionId + ",04A21F)"));
    h.sim->setState("Plug0", PlugValues::S_RESERVED);
    h.settle();

    // The card accepted, the plug released: the reservation becomes the user's session.
    reserved->bReservationReceipted = true;
    // The test sets both flags itself, in place of a card being presented, and then releases the
    // plug directly at the simulator. The flags come first, since the plug's release is what lets
    // the session move on.
    reserved->bAuthorizedAccess = true;
    h.sim->handleAction({.plug = "Plug0", .action = PLUG_ACTION::SET_UNRESERVED_ACTION});
    h.settle();
    EXPECT_EQ(reserved->state, Sessions::AUTH_ONGOING);
    EXPECT_TRUE(h.events.has("authorizationSuccessful(" + reserved->sessionId + ",04A21F)"));
    // Searching by card and plug has to give back the reservation's own session, not a second one
    // opened beside it.
    EXPECT_EQ(h.cpc->getSessions({.idTag = "04A21F", .plug = "Plug0"}), reserved);
}

// Refusals skip the two-second delay: the loop is not advanced, yet both answers are there. An
// unknown plug is rejected, a plug with a running transaction is occupied.
TEST_F(AmbrelReservations, ABusyPlugIsAnsweredAtOnce) {
    start();
    h.cpc->createReservation("Nope", 1, "A", std::nullopt, std::nullopt, std::nullopt, recorder());
    h.sessionIn("Plug1", Sessions::TRANSACTION_RUNNING);
    h.cpc->createReservation("Plug1", 2, "A", std::nullopt, std::nullopt, std::nullopt, recorder());
    EXPECT_EQ(answers, (std::vector<std::string>{ACTION_RESPONSE::REJECTED_RESPONSE,
                                                 ACTION_RESPONSE::OCCUPIED_RESPONSE}));
    // A refused request must leave no session behind that carries its reservation id.
    EXPECT_EQ(h.cpc->getSessions({.reservationId = 2}), nullptr);
}

// The reservation is made with a date far ahead so that it is accepted, and then expires because
// the test moves the date into the past. The local pointer keeps the session alive, so its final
// state can be read after the lookup no longer finds it.
TEST_F(AmbrelReservations, AnExpiredReservationReleasesThePlugThenEnds) {
    start();
    h.cpc->createReservation("Plug0", 8, "04A21F", std::nullopt, "2099-01-01T00:00:00Z",
                             std::nullopt, recorder());
    h.loop.advance(2.1);
    auto reserved = h.cpc->getSessions({.reservationId = 8});
    ASSERT_NE(reserved, nullptr);
    reserved->expireDate = "2000-01-01T00:00:00Z";
    h.loop.advance(0.5);
    EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::SET_UNRESERVED_ACTION), 1);
    EXPECT_EQ(h.cpc->getSessions({.reservationId = 8}), nullptr);
    EXPECT_EQ(reserved->state, Sessions::FINISHED);
    EXPECT_EQ(h.cpc->plugs.at("Plug0")->genericControllerState, PlugValues::S_READY);
}

// Removal depends on the session's state, not just on its reservation id. With id 9 on a running
// transaction it returns false and changes nothing; with id 10 on a waiting session it returns
// true, and false when repeated because nothing is left to remove.
TEST_F(AmbrelReservations, CancellingLeavesASessionThatTookTheReservationOver) {
    start();
    auto charging = h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING);
    charging->reservationId = 9;
    EXPECT_FALSE(h.cpc->removeReservation(9));
    EXPECT_EQ(charging->state, Sessions::TRANSACTION_RUNNING);
    EXPECT_EQ(h.cpc->getSessions({.reservationId = 9}), charging);

    auto waiting = h.sessionIn("Plug1", Sessions::RESERVED);
    waiting->reservationId = 10;
    EXPECT_TRUE(h.cpc->removeReservation(10));
    EXPECT_EQ(h.cpc->getSessions({.reservationId = 10}), nullptr);
    EXPECT_FALSE(h.cpc->removeReservation(10));
}

// A single plug without a meter, for sessions paid by card up to an authorized amount.
struct AmbrelCardLimits : ::testing::Test {
    CpcHarness h;
    void start() {
        h.addPlug(simPlug("Plug0", 1), 0);
        h.boot(0);
        h.actions.clear();
    }
};

// The plug here does not act on a stop: the reached limit stops it in every pass, its lines
// written once and no stop reason set.
TEST_F(AmbrelCardLimits, NoCalculatorYetIsNoComparisonAndAReachedLimitStopsInEveryPass) {
    start();
    auto session = h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING);
    session->user->bIsEMV = true;
    // Any price reaches a limit of 0, so a comparison made without a calculator would show up as a
    // stop.
    session->maxPrice = 0.0;
    h.loop.advance(1.0);  // no calculator: nothing compared, nothing stopped
    EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::STOP_ACTION), 0);

    auto table = std::make_shared<domain::PriceTable>();
    table->currency = "EUR";
    table->tariff = {{"energyPrice", 0.5}};
    session->priceCalculator = std::make_shared<cpc::FlatPriceCalculator>(table);
    session->maxPrice = 1.0;
    // Energy counts from this start register: 3000 - 0 = 3000 Wh, which at 0.5 per kWh costs 1.50.
    session->transactionStart = {.time = 1.0, .energy = 0.0};
    // Time for the plug to deliver the 3000 Wh.
    h.loop.advance(10.0);
    h.cpc->plugs.at("Plug0")->statistics[domain::PlugStatistics::ENERGY_TOTAL] = 3000.0;
    h.loop.advance(2.0);
    // 1.50 of energy, of which the card pays the authorized 1.00.
    EXPECT_DOUBLE_EQ(session->currentPrice, 1.0);
    // Ten stops in the 2 s since the register was raised mean one pass every 0.2 s. A change to
    // that interval changes this number.
    EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::STOP_ACTION), 10);
    EXPECT_EQ(h.logs.count("- STOP: currentPrice 1.0 reached maxPrice 1.0"), 1u);
    // The repeated stop writes no line of its own: a line every pass would flood the log.
    EXPECT_EQ(h.logs.count("Execute Action:STOP_ACTION, on Plug0"), 1u);
    EXPECT_EQ(session->stopReason, "");
}

// Covers both ways the series stays small: thinning out when it is full, and adding no point while
// the power is steady.
TEST(AmbrelPowerSeries, TheSeriesIsBoundedWithDownsampling) {
    CpcHarness h;
    h.addPlug(simPlug("Plug0", 1), 0);
    h.boot(0);
    auto session = h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING);
    auto& pv = *h.cpc->plugs.at("Plug0");
    pv.genericControllerState = PlugValues::S_CURRENT_DEMAND;
    // Readings alternate between 3000 and 1000 W, so each one differs enough from the last to get
    // its own point. A constant value would not fill the series.
    for (int i = 0; i < 2000; ++i) {
        pv.MeasuredPower = (i % 2) ? 1000.0 : 3000.0;
        h.cpc->_updateSessionEnergyAndTimestamp(session);
    }
    EXPECT_EQ(session->powerSeries.size(), 2000u);
    pv.MeasuredPower = 5000.0;
    h.cpc->_updateSessionEnergyAndTimestamp(session);
    // The reading after the 2000th cuts the series to 1000 points. The newest reading has to
    // survive the cut as the last point.
    EXPECT_EQ(session->powerSeries.size(), 1000u);
    EXPECT_DOUBLE_EQ(session->powerSeries.back().power, 5000.0);

    // Steady power: within a second nothing, after it the last point moves.
    const double now = h.loop.wallSeconds();
    session->powerSeries = {{now - 0.4, 10}, {now - 0.2, 10}, {now, 10}};
    pv.MeasuredPower = 11.0;  // exactly 1 W more: no point of its own
    h.cpc->_updateSessionEnergyAndTimestamp(session);
    EXPECT_EQ(session->powerSeries.size(), 3u);
}

// A stop while the meter is still starting finishes the session at once; the meter's later
// report of that stop, whatever it says, finishes nothing a second time.
TEST_F(AmbrelSigningMeters, AStopWhileTheMeterStartsFinishesTheSessionOnce) {
    // A case is one form the late report can take: with or without a record, with or without an
    // error text.
    struct Case {
        const char* name;
        bool withData;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases = {
        {"no running transaction", false, domain::MidError::NO_RUNNING_TRANSACTION_ERROR},
        {"data without transaction", true, std::nullopt},
        {"meter failure", false, std::string("ERROR: Meter is not reachable")},
    };
    h.set("Dispenser/Auth/AllowedAuthMethods/EMV", true);
    h.addTerminal(0, "Payter", {domain::AuthenticationMethods::EMV});
    start();
    for (const auto& c : cases) {
        // Here the stop leads straight to FINISHED, without the FINALIZATION a running transaction
        // goes through.
        SCOPED_TRACE(c.name);
        auto session = h.sessionIn("Plug0", Sessions::AUTH_ONGOING, "4111111111111111");
        session->user->bIsEMV = true;
        h.cpc->_startTransaction(session);
        ASSERT_EQ(session->state, Sessions::INITIALIZATION);
        // Read anew for each case, because the list of ended transactions grows from case to case.
        // One more at the end means that the stop added an entry and the late report added none.
        const auto endedBefore = h.cpc->getEndedTransactionInfo().size();
        h.cpc->_stopTransaction(session);
        EXPECT_EQ(session->state, Sessions::FINISHED);
        // Clearing after the stop and before the report leaves just the report's own effects for
        // the checks below.
        h.events.clear();
        h.actions.clear();
        h.logs.clear();

        auto data = std::make_shared<domain::EichrechtTransactionData>();
        h.cpc->stoppedMidTransaction("Plug0", c.withData ? data : nullptr, c.error);
        h.settle();
        EXPECT_EQ(session->state, Sessions::FINISHED);
        EXPECT_EQ(h.cpc->getEndedTransactionInfo().size(), endedBefore + 1);
        EXPECT_FALSE(h.logs.has("Session info:"));
        EXPECT_TRUE(h.events.starting("Payter.clearTransaction").empty());
        EXPECT_TRUE(h.events.starting("ocpp.transactionStop").empty());
        // Even the report with a meter error sets no error on the plug, as its session is already
        // over.
        EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::SET_ERROR_ACTION), 0);
        EXPECT_TRUE(h.logs.has("Stopped MID transaction without session"));
        // The cases share one harness and Plug0, so the finished session is taken out before the
        // next case puts its own there.
        h.cpc->_sessions->removeSession(session);
    }
}

// A meter record without a begin reading, or one left from an earlier transaction, gives no
// begin reading: the session's energy starts at 0 and follows the meter once its record is of
// the session's transaction, never the meter's lifetime register.
TEST_F(AmbrelSigningMeters, AMissingOrStaleBeginReadingIsNone) {
    // These values shape the record the meter still shows when the session starts, before it has
    // caught up with the new transaction.
    struct Case {
        const char* name;
        std::string polledId;
        double polledBegin;
        double polledBeginTime;
    };
    const std::vector<Case> cases = {
        {"empty record", "", 0.0, 0.0},
        {"record of the previous transaction", "T-OLD", 4000000.0, 1714500000.0},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The current reading stays at 5000000 when the end fields are cleared. Counted from the
        // polled begin, the session would show 5000000 in the first case and 1000000 in the
        // second, instead of 0.
        auto polled = meterData(c.polledId, c.polledBegin, 5000000.0);
        polled->beginTimestamp = c.polledBeginTime;
        polled->endTimestamp = 0.0;
        polled->endEnergy = 0.0;
        mid0->info = polled;
        auto session = h.sessionIn("Plug0", Sessions::AUTH_ONGOING);
        h.cpc->_startTransaction(session);
        // The start report names T1 while the polled record carries another id, so the energy
        // stays at 0 until the two ids agree.
        auto started = meterData("T1", 5000000.0, 5000000.0);
        started->endTimestamp = 0.0;
        started->endEnergy = 0.0;
        h.cpc->startedMidTransaction("Plug0", started);
        ASSERT_EQ(session->state, Sessions::TRANSACTION_RUNNING);
        h.loop.advance(0.5);
        EXPECT_DOUBLE_EQ(session->energy, 0.0);

        // The meter's record catches up with the transaction.
        auto own = meterData("T1", 5000000.0, 5001200.0);
        own->endTimestamp = 0.0;
        own->endEnergy = 0.0;
        mid0->info = own;
        h.loop.advance(0.5);
        EXPECT_DOUBLE_EQ(session->energy, 1200.0);
        EXPECT_EQ(session->transactionStart.energy, 5000000.0);
        h.cpc->_sessions->removeSession(session);
    }
}

// The meter's final record gives its stop energy but no stop time: the energy stands. A stop
// with no final reading at all (a failed stop after a restart, whose record is empty) keeps the
// last register known of the transaction and says so: the stop is never below the start.
TEST_F(AmbrelSigningMeters, AStopReadingKeepsWhatIsKnownOfTheRegister) {
    // finalRecord is called while its case runs and gives that case a fresh record. stopEnergy is
    // the register expected at the stop, and logged tells whether the missing final reading must
    // be mentioned in the log.
    struct Case {
        const char* name;
        std::function<domain::EichrechtTransactionDataPtr()> finalRecord;
        std::optional<std::string> error;
        double stopEnergy;
        bool logged;
    };
    const std::vector<Case> cases = {
        {"stop time unread",
         [this] {
             auto d = meterData("T1", 1000, 1800);
             d->endTimestamp = 0;
             return d;
         },
         std::string("FAILED to read the final data of transaction T1: bad time"), 1800, false},
        {"no final reading", [] { return std::make_shared<domain::EichrechtTransactionData>(); },
         std::string("ERROR: LEM can not stop transaction"), 1500, true},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        h.logs.clear();
        auto session = h.sessionIn("Plug0", Sessions::AUTH_ONGOING);
        h.cpc->_startTransaction(session);
        mid0->info = meterData("T1", 1000, 1000);
        h.cpc->startedMidTransaction("Plug0", mid0->info);
        ASSERT_EQ(session->state, Sessions::TRANSACTION_RUNNING);
        mid0->info = meterData("T1", 1000, 1500);
        h.loop.advance(0.5);
        // The second case relies on this: 1500 is the last register the session knows, and it
        // becomes the stop value when the meter gives none. A plain 0 would lie below the start of
        // 1000. In the first case the record's 1800 replaces it.
        ASSERT_EQ(session->transactionInterm.energy, 1500);
        h.cpc->_stopTransaction(session);
        auto final = c.finalRecord();
        mid0->info = final;
        // A record without a transaction id is reported as no record at all, while the polled info
        // still shows the empty one.
        h.cpc->stoppedMidTransaction("Plug0", final->midTransactionId.empty() ? nullptr : final,
                                     c.error);
        EXPECT_TRUE(h.events.has("ocpp.transactionStop(" + session->sessionId + ",Other)"));
        EXPECT_EQ(session->transactionStop.energy, c.stopEnergy);
        EXPECT_EQ(session->transactionStart.energy, 1000);
        EXPECT_EQ(h.logs.has("no final meter reading"), c.logged);
        h.cpc->_sessions->removeSession(session);
    }
}

// A stop the meter answers with an error, or without data of the transaction (replaced, its
// memory reset), still ends the transaction toward the central system with the last register
// known and the reason that ended it (none given: Other; a session recovered after a restart:
// PowerLoss), and the plug is told once that its transaction is over.
TEST_F(AmbrelSigningMeters, AStopTheMeterCouldNotReportStillEndsTheTransaction) {
    // reason is what the session holds before the stop, and sent is what the central system must
    // receive. They differ when no reason was given.
    struct Case {
        const char* name;
        std::string error;
        bool recovered;
        std::string reason;
        std::string sent;
    };
    const std::string noData = domain::MidError::NO_RUNNING_TRANSACTION_ERROR;
    const std::string otherError = "ERROR: No MID transaction running";
    const std::vector<Case> cases = {
        {"no data of the transaction", noData, false, Sessions::STOPREASON_EV_DISCONNECTED,
         Sessions::STOPREASON_EV_DISCONNECTED},
        {"no data, no reason", noData, false, "", Sessions::STOPREASON_OTHER},
        {"another error", otherError, false, Sessions::STOPREASON_EV_DISCONNECTED,
         Sessions::STOPREASON_EV_DISCONNECTED},
        {"recovered, no data", noData, true, "", Sessions::STOPREASON_POWER_LOSS},
        {"recovered, another error", otherError, true, "", Sessions::STOPREASON_POWER_LOSS},
    };
    start();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto session = h.sessionIn("Plug0", Sessions::AUTH_ONGOING);
        h.cpc->_startTransaction(session);
        mid0->info = meterData("T1", 1000, 1000);
        h.cpc->startedMidTransaction("Plug0", mid0->info);
        ASSERT_EQ(session->state, Sessions::TRANSACTION_RUNNING);
        mid0->info = meterData("T1", 1000, 1500);
        h.loop.advance(0.5);
        // The meter's record from here on: it knows nothing of the transaction.
        mid0->info = std::make_shared<domain::EichrechtTransactionData>();
        // Both branches have to end in FINALIZATION, waiting for the meter. A recovered session
        // gets there through _concludeOldSession, with no stop reason set by the test.
        if (c.recovered) {
            h.cpc->_concludeOldSession(session);
        } else {
            session->stopReason = c.reason;
            h.cpc->_stopTransaction(session);
        }
        ASSERT_EQ(session->state, Sessions::FINALIZATION);
        h.actions.clear();
        h.cpc->stoppedMidTransaction("Plug0", nullptr, c.error);
        h.settle();
        EXPECT_TRUE(h.events.has("ocpp.transactionStop(" + session->sessionId + "," + c.sent + ")"));
        EXPECT_EQ(session->transactionStop.energy, 1500);
        // The energy is still worked out from the known registers: 1500 - 1000 = 500.
        EXPECT_DOUBLE_EQ(session->energy, 500);
        EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::TRANSACTION_FINISHED_ACTION), 1);
        // A recovered session is finished by the report itself, while a session stopped in normal
        // operation stays in TRANSACTION_STOPPED.
        EXPECT_EQ(session->state, c.recovered ? Sessions::FINISHED : Sessions::TRANSACTION_STOPPED);
        EXPECT_EQ(h.cpc->getAdditionalErrorInfo("Plug0"), c.error);
        h.cpc->_sessions->removeSession(session);
    }
}

}  // namespace
