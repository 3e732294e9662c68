#include "CpcHarness.hpp"

#include "domain/ChargeEndCauses.hpp"
#include "domain/ErrorCodes.hpp"
#include "domain/PlugStateChangedMessage.hpp"
#include "domain/PlugStatistics.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace cpctest;
using domain::PLUG_ACTION;
using domain::PlugValues;
using domain::Sessions;

// Events of the OCPP controller and of the router records, in order, without the display and
// the per-pass status refreshes.
std::vector<std::string> road(const CpcHarness& h) {
    std::vector<std::string> out;
    for (auto e : h.events.events) {
        if (e.rfind("HMI-Front.", 0) == 0) e = e.substr(10);
        if (e.rfind("ocpp.transaction", 0) == 0 || e.rfind("authorizationSuccessful", 0) == 0 ||
            e.rfind("triggerPlugAuthScreen", 0) == 0 || e.rfind("showEndedTransInfo", 0) == 0)
            out.push_back(e.substr(0, e.find('(')));
    }
    return out;
}

struct AmbrelSessions : ::testing::Test {
    CpcHarness h;

    void start(double publishInterval = 1.0) {
        h.addPlug(simPlug("Plug0", 1), 0);
        h.addPlug(simPlug("Plug1", 2), 1);
        h.boot(publishInterval);
        h.actions.clear();
        h.events.clear();
        h.userInformation.clear();
    }
    PlugValues& pv(const std::string& plug) { return *h.cpc->plugs.at(plug); }
    void acceptAuthorizations() {
        h.cpc->onAuthorizationSuccessful = [this](const domain::SessionPtr& s) {
            s->bAuthorizedAccess = true;
            h.cpc->_startTransaction(s);
        };
    }
};

TEST_F(AmbrelSessions, TheRoadWithoutSigningMeter) {
    start();
    acceptAuthorizations();
    h.sim->plugIn("Plug0");
    h.settle();
    auto session = h.cpc->getSessions({.plug = "Plug0"});
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->state, Sessions::AWAITING_AUTH);
    EXPECT_TRUE(session->sessionStart.isSet());
    EXPECT_TRUE(h.logs.has("Plug0:   Session " + session->sessionId + " started"));

    // The authorization is accepted: the plug is told, the transaction starts.
    h.cpc->_authorizationSuccessful(session);
    h.settle();
    EXPECT_EQ(session->state, Sessions::TRANSACTION_RUNNING);
    EXPECT_EQ(h.actionsOf("Plug0"), std::vector<std::string>{PLUG_ACTION::AUTHENTICATED_ACTION});
    EXPECT_EQ(pv("Plug0").genericControllerState, PlugValues::S_CURRENT_DEMAND);

    h.loop.advance(60);
    EXPECT_GT(session->energy, 700.0);  // 50 kW for about a minute
    EXPECT_LT(session->energy, 900.0);
    EXPECT_GE(session->powerSeries.size(), 3u);
    EXPECT_LE(session->powerSeries.size(), 10u);  // a constant power moves the last point
    EXPECT_DOUBLE_EQ(session->powerSeries.back().power, 50000.0);
    EXPECT_GT(session->fTransactionRunningTime, 59.0);

    h.actions.clear();
    h.sim->setState("Plug0", PlugValues::S_CHARGING_END);
    h.settle();
    EXPECT_EQ(session->state, Sessions::TRANSACTION_STOPPED);
    EXPECT_EQ(session->stopReason, Sessions::STOPREASON_OTHER);
    EXPECT_EQ(h.actionsOf("Plug0"),
              std::vector<std::string>{PLUG_ACTION::TRANSACTION_FINISHED_ACTION});
    const double billed = session->energy;

    h.sim->plugOut("Plug0");
    h.settle();
    EXPECT_EQ(h.cpc->getSessions({.plug = "Plug0"}), nullptr);  // finished and removed
    EXPECT_DOUBLE_EQ(session->energy, billed);
    EXPECT_EQ(session->state, Sessions::FINISHED);
    ASSERT_EQ(h.cpc->getEndedTransactionInfo().size(), 1u);

    EXPECT_EQ(road(h), (std::vector<std::string>{"triggerPlugAuthScreen", "authorizationSuccessful",
                                                 "ocpp.transactionStart", "ocpp.transactionStop",
                                                 "showEndedTransInfo"}));
    // AUTHENTICATED_ACTION goes out before the OCPP start.
    ASSERT_EQ(h.userInformation.size(), 3u);
    EXPECT_EQ(h.userInformation[0].user, nullptr);
    EXPECT_EQ(h.userInformation[0].sessionId, session->sessionId);
    EXPECT_EQ(h.userInformation[1].user, session->user);
    EXPECT_FALSE(h.userInformation[2].sessionId.has_value());
    EXPECT_TRUE(h.logs.has("Plug0:   Session " + session->sessionId + " finished"));
}

TEST_F(AmbrelSessions, AFailingReactionOnOnePlugDoesNotSkipTheOthers) {
    start(0);
    // Plug0 has no display side any more: its reaction fails.
    h.cpc->_layoutSidePerPlug.erase("Plug0");
    pv("Plug0").ChrgControllerState = PlugValues::S_ERROR;
    pv("Plug1").genericControllerState = PlugValues::S_ERROR;
    h.cpc->_checkPlugs();
    EXPECT_EQ(h.cpc->oldPlugGenericStates.at("Plug1"), PlugValues::S_ERROR);
    EXPECT_TRUE(h.events.has("ocpp.stateChanged(Plug1,S_ERROR)"));
    EXPECT_TRUE(h.logs.has("Check of plug Plug0 failed"));
}

// The cause a plug's transfer ended with belongs to the state its last change gave: values that
// report another (a vehicle plugged in anew while the charger holds the stopped state) leave it,
// and a new cause within the same state reaches the OCPP controller (it decides which side
// suspends the connector).
TEST_F(AmbrelSessions, TheEndCauseIsTheOneOfTheStateHeld) {
    using domain::ChargeEndCauses;
    start(0);
    const auto change = [&](const std::string& state, std::string_view cause) {
        h.cpc->_receiveStateChanged({.plug = "Plug1",
                                     .newGenericState = state,
                                     .newState = state,
                                     .chargeEndCause = std::string(cause)});
    };
    change(PlugValues::S_SESSION_STOP, ChargeEndCauses::END_CHARGE_STOP_BUTTON);
    domain::PlugValuesMessage message;
    auto sent = std::make_shared<PlugValues>(pv("Plug1"));
    sent->genericControllerState = PlugValues::S_CHARGING_END;
    sent->ChargeEndCause = std::string(ChargeEndCauses::NO_END_CAUSE);
    message.plugValues.insert_or_assign("Plug1", sent);
    h.cpc->_receivePlugValues(message);
    EXPECT_EQ(pv("Plug1").genericControllerState, PlugValues::S_SESSION_STOP);
    EXPECT_EQ(pv("Plug1").ChargeEndCause, ChargeEndCauses::END_CHARGE_STOP_BUTTON);

    h.events.clear();
    change(PlugValues::S_SESSION_STOP, ChargeEndCauses::END_EV_SESSION_STOP);
    EXPECT_TRUE(h.events.has("ocpp.stateChanged(Plug1,S_SESSION_STOP)"));
    EXPECT_EQ(pv("Plug1").ChargeEndCause, ChargeEndCauses::END_EV_SESSION_STOP);
}

TEST_F(AmbrelSessions, PlugValuesOfAPlugUnknownAtStartUpDoNotDropTheRest) {
    start(0);
    domain::PlugValuesMessage message;
    auto late = std::make_shared<PlugValues>();
    late->genericControllerState = PlugValues::S_READY;
    late->ChrgControllerState = PlugValues::S_READY;
    auto plug1 = std::make_shared<PlugValues>(pv("Plug1"));
    message.plugValues.insert_or_assign("Late", late);
    message.plugValues.insert_or_assign("Plug1", plug1);
    h.cpc->_receivePlugValues(message);
    // The controller's own copy: the message's record is every handler's.
    EXPECT_EQ(*h.cpc->plugs.at("Plug1"), *plug1);
    EXPECT_NE(h.cpc->plugs.at("Plug1"), plug1);
    EXPECT_EQ(h.cpc->oldPlugGenericStates.at("Late"), PlugValues::S_READY);
}

TEST_F(AmbrelSessions, ErrorWhileAuthorizingFinishesWhileChargingStopsThenFinishes) {
    start(0);
    auto authorizing = h.sessionIn("Plug0", Sessions::AWAITING_AUTH);
    auto charging = h.sessionIn("Plug1", Sessions::TRANSACTION_RUNNING, "BEEF");
    h.sim->setState("Plug0", PlugValues::S_ERROR);
    h.sim->setState("Plug1", PlugValues::S_ERROR);
    h.settle();
    EXPECT_EQ(authorizing->state, Sessions::FINISHED);
    EXPECT_EQ(charging->state, Sessions::FINISHED);
    EXPECT_FALSE(h.events.has("ocpp.transactionStop(" + authorizing->sessionId + ",Other)"));
    EXPECT_TRUE(h.events.has("ocpp.transactionStop(" + charging->sessionId + ",Other)"));
}

// A plug out of service, or to be once it is free, starts no transaction: the authorized
// session waits, and starts once the plug is back in service.
TEST_F(AmbrelSessions, NoTransactionStartsOnAPlugOutOfService) {
    start();
    acceptAuthorizations();
    h.sim->plugIn("Plug0");
    h.settle();
    auto session = h.cpc->getSessions({.plug = "Plug0"});
    ASSERT_NE(session, nullptr);
    // A plug controller that takes the unavailability for when the plug is free.
    h.sim->mutableValues("Plug0").goToUnavailableAfterReadyState = true;
    h.sim->publishValues();
    h.settle();
    h.cpc->_authorizationSuccessful(session);
    h.settle();
    const auto started = [&] {
        const auto r = road(h);
        return std::count(r.begin(), r.end(), "ocpp.transactionStart");
    };
    EXPECT_EQ(started(), 0);
    EXPECT_NE(session->state, Sessions::TRANSACTION_RUNNING);
    EXPECT_TRUE(h.actionsOf("Plug0").empty());

    // The simulated plug takes the unavailability for when its vehicle has left, then back.
    h.sim->mutableValues("Plug0").goToUnavailableAfterReadyState = false;
    h.sim->handleAction({.plug = "Plug0", .action = PLUG_ACTION::SET_UNAVAILABLE_ACTION});
    h.settle();
    EXPECT_EQ(pv("Plug0").genericControllerState, PlugValues::S_CONTRACT_AUTH);
    EXPECT_TRUE(pv("Plug0").goToUnavailableAfterReadyState);
    EXPECT_EQ(started(), 0);
    h.sim->handleAction({.plug = "Plug0", .action = PLUG_ACTION::SET_AVAILABLE_ACTION});
    h.settle();
    EXPECT_EQ(started(), 1);
    EXPECT_EQ(session->state, Sessions::TRANSACTION_RUNNING);
}

// A session finished before a restart stays on its plug until the vehicle leaves; the vehicle
// still plugged in starts the next one. The plug's end reaches the running session, not the
// finished one stored first, and the transaction id goes to the session the answer was for.
TEST_F(AmbrelSessions, AFinishedSessionLeftOnThePlugDoesNotHideTheRunningOne) {
    struct Case {
        const char* name;
        const std::string& plugState;
    };
    const Case cases[] = {
        {"the vehicle ends its charge", PlugValues::S_CHARGING_END},
        {"the plug fails", PlugValues::S_ERROR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CpcHarness bench;
        bench.addPlug(simPlug("Plug0", 1), 0);
        bench.boot(0);
        auto finished = bench.sessionIn("Plug0", Sessions::FINISHED);
        finished->transactionId = 1;
        auto running = bench.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING);
        EXPECT_TRUE(bench.cpc->setTransactionId(running, 2));
        EXPECT_EQ(running->transactionId, 2);
        EXPECT_EQ(finished->transactionId, 1);

        bench.sim->setState("Plug0", c.plugState);
        bench.settle();
        EXPECT_TRUE(bench.events.has("ocpp.transactionStop(" + running->sessionId + ",Other)"));
        EXPECT_NE(running->state, Sessions::TRANSACTION_RUNNING);
        EXPECT_EQ(finished->state, Sessions::FINISHED);
    }
}

TEST_F(AmbrelSessions, ChargingEndAfterMaxEnergyOnInvalidIdKeepsTheTransaction) {
    start(0);
    auto charging = h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING);
    charging->bStoppedBecauseMaxEnergyOnInvalidIdReached = true;
    const auto before = h.cpc->oldPlugGenericStates.at("Plug0");
    h.sim->setState("Plug0", PlugValues::S_CHARGING_END);
    h.settle();
    EXPECT_EQ(charging->state, Sessions::TRANSACTION_RUNNING);
    EXPECT_FALSE(charging->bStoppedBecauseMaxEnergyOnInvalidIdReached);
    EXPECT_EQ(h.cpc->oldPlugGenericStates.at("Plug0"), before);
    // The record holds the state at once (no values since): its status is not the charging end.
    EXPECT_EQ(pv("Plug0").genericControllerState, before);
    h.sim->setState("Plug0", PlugValues::S_CHARGING_END);
    h.settle();
    EXPECT_EQ(charging->state, Sessions::TRANSACTION_STOPPED);
}

// A transaction on Plug0 kept at `state` after its refused id tag's energy is used up (as the
// OCPP controller's energy limit pass leaves it), or null where it did not get there.
domain::SessionPtr keepTransactionAt(CpcHarness& bench, const std::string& state) {
    bench.addPlug(simPlug("Plug0", 1), 0);
    bench.boot(1.0);
    bench.sim->plugIn("Plug0");
    bench.settle();
    auto session = bench.cpc->getSessions({.plug = "Plug0"});
    if (!session) {
        ADD_FAILURE() << "no session at the plug-in";
        return nullptr;
    }
    session->bAuthorizedAccess = true;
    bench.cpc->_startTransaction(session);
    bench.loop.advance(10.0);
    if (session->state != Sessions::TRANSACTION_RUNNING) {
        ADD_FAILURE() << "no transaction: " << session->state;
        return nullptr;
    }
    session->bStoppedBecauseMaxEnergyOnInvalidIdReached = true;
    bench.sim->setState("Plug0", state);
    bench.loop.advance(30.0);
    if (session->state != Sessions::TRANSACTION_RUNNING) {
        ADD_FAILURE() << "not kept while the vehicle stays: " << session->state;
        return nullptr;
    }
    return session;
}

// A transaction kept at the charging end (its refused id tag's energy used up) ends once its
// vehicle leaves, whether the plug says so by its state or only by its values' pilot; then the
// plug takes the next vehicle.
TEST(AmbrelKeptTransaction, StopsOnceItsVehicleHasLeft) {
    for (const bool byState : {true, false}) {
        SCOPED_TRACE(byState ? "the plug reports its state again" : "only the pilot shows it");
        CpcHarness bench;
        const auto session = keepTransactionAt(bench, PlugValues::S_CHARGING_END);
        ASSERT_NE(session, nullptr);
        const std::string stop = "ocpp.transactionStop(" + session->sessionId + ",EVDisconnected)";
        EXPECT_FALSE(bench.events.has(stop));

        if (byState) {
            bench.sim->plugOut("Plug0");
        } else {
            bench.sim->mutableValues("Plug0").CPState = PlugValues::CP_STATE_A;
        }
        bench.loop.advance(3.0);
        EXPECT_TRUE(bench.events.has(stop));
        EXPECT_EQ(bench.events.starting("ocpp.transactionStop").size(), 1u);
        EXPECT_NE(session->state, Sessions::TRANSACTION_RUNNING);
        if (!byState) continue;
        EXPECT_EQ(bench.sim->values("Plug0").genericControllerState, PlugValues::S_READY);
        EXPECT_EQ(session->state, Sessions::FINISHED);
        bench.sim->plugIn("Plug0");
        bench.loop.advance(2.0);
        auto next = bench.cpc->getSessions(
            {.plug = "Plug0", .sessionState = Sessions::AUTHORIZATION_STATES});
        ASSERT_NE(next, nullptr);
        EXPECT_NE(next->sessionId, session->sessionId);
        EXPECT_EQ(bench.sim->values("Plug0").genericControllerState, PlugValues::S_CONTRACT_AUTH);
    }
}

// No state of the plug ends a transaction kept after its energy transfer: a stop asked of it
// (the central system's, or the shutdown a Reset schedules) ends it at once.
TEST(AmbrelKeptTransaction, AStopEndsItAtTheChargingEndAndAwaitingTheUnlock) {
    for (const std::string& state : {PlugValues::S_CHARGING_END, PlugValues::S_AWAITING_UNLOCK}) {
        for (const bool shutdown : {false, true}) {
            SCOPED_TRACE(state + (shutdown ? ", a scheduled shutdown" : ", a stop action"));
            CpcHarness bench;
            const auto session = keepTransactionAt(bench, state);
            ASSERT_NE(session, nullptr);
            if (shutdown)
                bench.cpc->scheduleShutdown(framework::ShutdownReasons::OCPP_RESET_SOFT);
            else
                bench.cpc->actionOnPlug(domain::PLUG_ACTION::STOP_ACTION, std::string("Plug0"));
            bench.loop.advance(15.0);
            EXPECT_EQ(bench.events.starting("ocpp.transactionStop(" + session->sessionId).size(), 1u);
            EXPECT_NE(session->state, Sessions::TRANSACTION_RUNNING);
        }
    }
}

TEST_F(AmbrelSessions, AStartWithoutEnergyReadingNeverBillsTheMeterTotal) {
    start(0);
    auto session = h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING);
    session->transactionStart = {.time = 1.0, .energy = std::nullopt};
    pv("Plug0").statistics[domain::PlugStatistics::ENERGY_TOTAL] = 123456.0;
    h.cpc->_updateSessionEnergyAndTimestamp(session);
    EXPECT_DOUBLE_EQ(session->energy, 0.0);
    h.cpc->_changeSessionState(session, Sessions::TRANSACTION_STOPPED);
    EXPECT_DOUBLE_EQ(session->energy, 0.0);

    auto normal = h.sessionIn("Plug1", Sessions::TRANSACTION_RUNNING, "BEEF");
    normal->transactionStart = {.time = 1.0, .energy = 1000.0};
    pv("Plug1").statistics[domain::PlugStatistics::ENERGY_TOTAL] = 1500.255;
    h.cpc->_updateSessionEnergyAndTimestamp(normal);
    EXPECT_DOUBLE_EQ(normal->energy, 500.26);
}

TEST_F(AmbrelSessions, TheMaintenancePassCountsTimesAndDropsAStaleAuthorization) {
    start(0);
    auto parked = h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING);
    auto authFirst = h.sessionIn("Plug1", Sessions::AWAITING_PLUG_IN, "BEEF");
    authFirst->bIsAuthFirst = true;
    authFirst->bAuthorizedAccess = true;
    authFirst->authorizedAccessTimeout = 1.0;
    h.loop.advance(2.0);
    EXPECT_NEAR(parked->fTransactionRunningTime, 2.0, 0.21);
    EXPECT_NEAR(parked->fParkingTime, 2.0, 0.21);  // plug not transferring energy
    EXPECT_EQ(h.cpc->getSessions({.plug = "Plug1"}), nullptr);
    EXPECT_EQ(authFirst->state, Sessions::FINISHED);
    EXPECT_TRUE(h.logs.has("Authorization lost due to access timeout on Plug1"));
}

TEST_F(AmbrelSessions, ARunningSessionIsStoppedWithPowerLossAfterARestart) {
    start(0);
    auto session = h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING);
    session->transactionStart = {.time = 1714564000.0, .energy = 100.0};
    const std::string id = session->sessionId;
    h.cpc->_sessions->writeFileNow();
    session.reset();

    h.cpc.reset();
    h.sim.reset();
    h.events.clear();
    h.simPlugs[0].energyTotal = 400.0;
    h.boot(0);
    EXPECT_TRUE(h.events.has("ocpp.transactionStop(" + id + ",PowerLoss)"));
    // Finished at boot, then removed when the plug came back ready.
    EXPECT_EQ(h.cpc->getSessions({.sessionId = id}), nullptr);
    ASSERT_EQ(h.cpc->getEndedTransactionInfo().size(), 1u);
    const auto& info = *h.cpc->getEndedTransactionInfo().front();
    EXPECT_DOUBLE_EQ(info["energy"].get<double>(), 300.0);
    EXPECT_TRUE(h.logs.has("Plug0:   Session " + id + " finished"));
}

TEST_F(AmbrelSessions, SessionQueriesSingleAndListForm) {
    start(0);
    EXPECT_EQ(h.cpc->getSessions({.plug = "Plug0"}), nullptr);
    EXPECT_TRUE(h.cpc->getSessionList({.plug = "Plug0"}).empty());
    auto a = h.sessionIn("Plug0", Sessions::RESERVED);
    auto b = h.sessionIn("Plug1", Sessions::RESERVED, "BEEF");
    EXPECT_EQ(h.cpc->getSessionList({.sessionId = a->sessionId}).size(), 2u);
    EXPECT_EQ(h.cpc->getAllReservations().size(), 2u);
    EXPECT_EQ(h.cpc->getPlugSessionUserInfo("Plug1"), b->user->idTag);
    b->user = nullptr;
    EXPECT_EQ(h.cpc->getPlugSessionUserInfo("Plug1"), "");
}

// A plug whose energy may flow while no transaction runs on it (the stand-in jumps there with
// no session, during the authorization, after its transaction stopped or while the meter ends
// it) is stopped at once; its stop is sent again in the passes while the plug stays energized
// (the first one is lost here), and the event is logged once.
TEST(AmbrelEnergyGuard, APlugEnergizedWithoutATransactionIsStoppedWithinACycle) {
    enum class Before { NoSession, Authorizing, TransactionStopped, Finalizing };
    const std::pair<Before, const char*> befores[] = {
        {Before::NoSession, "no session"},
        {Before::Authorizing, "authorizing"},
        {Before::TransactionStopped, "transaction stopped"},
        {Before::Finalizing, "finalizing"},
    };
    for (const auto& state : {PlugValues::S_CABLE_CHECK, PlugValues::S_PRECHARGE,
                              PlugValues::S_CURRENT_DEMAND, PlugValues::S_GRID_FEED_IN})
        for (const auto& [before, name] : befores) {
            SCOPED_TRACE(state + ", " + name);
            CpcHarness h;
            int stops = 0;
            h.simOptions.losesAction = [&stops](const domain::PlugAction& a) {
                return a.action == PLUG_ACTION::STOP_ACTION && ++stops == 1;
            };
            h.addPlug(simPlug("Plug0", 1), 0);
            h.boot(0);
            if (before == Before::Authorizing) {
                h.sim->plugIn("Plug0");
                h.settle();
            } else if (before != Before::NoSession) {
                auto session = h.chargeOn("Plug0");
                ASSERT_NE(session, nullptr);
                h.sim->setState("Plug0", PlugValues::S_AWAITING_UNLOCK);
                h.settle();
                h.cpc->_sessions->changeStateFor(
                    session, before == Before::Finalizing ? Sessions::FINALIZATION
                                                          : Sessions::TRANSACTION_STOPPED);
            }
            h.actions.clear();
            h.logs.clear();
            h.sim->setState("Plug0", state);
            h.settle();
            EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::STOP_ACTION), 1) << "at once";
            // The first stop was lost: the next pass sends it again.
            h.loop.advance(cpc::Ambrel::MAINTAIN_TASK_INTERVAL);
            EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::STOP_ACTION), 2);
            h.loop.advance(1.0);
            // The stand-in stops from its energized states; it knows no stop of the feed-in.
            if (state != PlugValues::S_GRID_FEED_IN) {
                EXPECT_EQ(h.sim->values("Plug0").genericControllerState,
                          PlugValues::S_CHARGING_END);
                EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::STOP_ACTION), 2);
            } else {
                EXPECT_GE(h.countActions("Plug0", PLUG_ACTION::STOP_ACTION), 7);
            }
            // Once in the process log, once in the charge log.
            EXPECT_EQ(h.logs.count("Plug0:   energy may flow (" + state +
                                   ") without a running transaction: the plug is stopped"),
                      2u);
        }
}

// The guard leaves a running transaction alone, also one whose start the central system has
// not answered yet; a transaction that ends under the charge stops the plug, and each new
// energizing without one is logged anew.
TEST(AmbrelEnergyGuard, ARunningTransactionChargesOnAndEachEnergizingWithoutOneIsLogged) {
    CpcHarness h;
    h.addPlug(simPlug("Plug0", 1), 0);
    h.boot(1.0);
    auto session = h.chargeOn("Plug0");
    ASSERT_NE(session, nullptr);
    ASSERT_FALSE(session->transactionId.has_value());
    h.loop.advance(5.0);
    EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::STOP_ACTION), 0);
    EXPECT_EQ(h.sim->values("Plug0").genericControllerState, PlugValues::S_CURRENT_DEMAND);
    EXPECT_GT(session->energy, 10.0);

    const std::string line =
        "Plug0:   energy may flow (S_CURRENT_DEMAND) without a running transaction";
    h.cpc->_sessions->changeStateFor(session, Sessions::TRANSACTION_STOPPED);
    h.loop.advance(cpc::Ambrel::MAINTAIN_TASK_INTERVAL);
    EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::STOP_ACTION), 1);
    EXPECT_EQ(h.sim->values("Plug0").genericControllerState, PlugValues::S_SESSION_STOP);
    h.loop.advance(1.0);
    h.sim->setState("Plug0", PlugValues::S_CURRENT_DEMAND);
    h.settle();
    EXPECT_EQ(h.countActions("Plug0", PLUG_ACTION::STOP_ACTION), 2);
    EXPECT_EQ(h.logs.count(line), 4u);  // twice in the process log and in the charge log
}

// One session whose maintenance step fails (its plug sits on a back side that this one-sided
// layout lacks) must not starve the sessions after it; its cause is logged once.
TEST(AmbrelMaintenance, AFailingSessionStepDoesNotStarveTheLaterSessions) {
    CpcHarness h;
    h.addPlug(simPlug("Plug0", 1, PlugValues::S_READY), 0);
    h.addPlug(simPlug("Plug1", 2, PlugValues::S_READY), 4);
    h.boot(0);
    auto broken = h.sessionIn("Plug1", Sessions::AWAITING_PLUG_IN);
    broken->bAuthorizedAccess = true;
    broken->authorizedAccessTimeout = 1000;
    auto waiting = h.sessionIn("Plug0", Sessions::AWAITING_PLUG_IN, "CAFE");
    waiting->bIsAuthFirst = true;
    waiting->bAuthorizedAccess = true;
    waiting->authorizedAccessTimeout = 1.0;
    h.logs.clear();
    h.loop.advance(2.0);  // ten passes
    EXPECT_EQ(h.cpc->getSessions({.sessionId = waiting->sessionId}), nullptr);
    EXPECT_TRUE(h.logs.has("Authorization lost due to access timeout on Plug0"));
    EXPECT_EQ(h.logs.count("maintenance of Session " + broken->sessionId + " failed"), 1u);
    EXPECT_EQ(broken->state, Sessions::AWAITING_PLUG_IN);
}

}  // namespace
