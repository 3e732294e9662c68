/*
 * Runs plug actions against the charging controller in a harness with simulated plugs and checks
 * three traces of a request: the answer given to its callback, the actions that reach the plug,
 * and the log. A request is either decided at once, or sent to the plug and judged later by a
 * check that reads the controller's record of the plug. The tests therefore move the harness clock
 * in steps: settling lets a sent action arrive, and advancing past a wait lets the delayed check
 * run. Some tests write the controller's record directly, which holds as long as the simulated
 * plug does not publish over it. Configuration and plugs are set up before boot, so tests with
 * special needs prepare them before starting, or boot the harness themselves.
 */
#include "CpcHarness.hpp"

#include "domain/ErrorCodes.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace cpctest;
using domain::ACTION_RESPONSE;
using domain::PLUG_ACTION;
using domain::PlugValues;
using domain::Sessions;

// Booting is left to start() and not done in a SetUp(), because some tests must write
// configuration or add a plug in another state before the boot.
struct AmbrelPlugActions : ::testing::Test {
    CpcHarness h;
    // Answers in order of arrival. A list and not a single value, so that a second answer to the
    // same request shows up as a wrong size.
    std::vector<std::string> answers;

    // The callback holds a pointer to the fixture and appends on each call. It carries no source
    // of error parameters, so an error action asked for through it is turned down.
    domain::ActionCallback recorder() {
        return [this](const std::string& answer) { answers.push_back(answer); };
    }
    // Two plugs in service; `publishInterval` 0: the simulated controller publishes state
    // changes only, no periodic plug values.
    void start(double publishInterval = 1.0) {
        // Booting already produces actions and log lines; both lists are cleared afterwards so
        // that the counts in a test cover its own requests. The state check at the end makes sure
        // a test begins with Plug0 ready and not still coming up.
        h.addPlug(simPlug("Plug0", 1), 0);
        h.addPlug(simPlug("Plug1", 2), 1);
        h.boot(publishInterval);
        h.actions.clear();
        h.logs.clear();
        ASSERT_EQ(h.cpc->plugs.at("Plug0")->genericControllerState, PlugValues::S_READY);
    }
    // The controller's own record of the plug, not the simulator's values. It is returned by
    // reference, so a test can change what the controller decides on without the plug taking part.
    // With periodic publishing on, the next plug values may overwrite such a change, which is why
    // those tests use start(0).
    domain::PlugValues& pv(const std::string& plug) { return *h.cpc->plugs.at(plug); }
    // Reads the configuration key and not the plug's state, so it shows a change as soon as the
    // controller writes it, before the plug has acted on it.
    bool enabled(const std::string& plug) {
        return h.config->getValue("Dispenser/Plugs/" + plug + "/Enable") == true;
    }
};

// The service page's start of a dummy plug's vehicle starts no energy: a vehicle waiting for
// its authorization stays there, without current and without a transaction, until the
// authorization starts the transaction and the charge.
TEST(AmbrelDummyPlug, ThePagesStartChargesNothingWithoutTheAuthorization) {
    // Uses its own harness because the plug must be of the dummy type from the boot on, while the
    // fixture's start() adds ordinary simulated plugs.
    CpcHarness h;
    h.addPlug(sim::SimPlug{.name = "Plug0", .type = PlugValues::PLUG_TYPE_DUMMY}, 0);
    std::vector<std::string> states;
    // Registered before the boot so that no state change is missed. The list is needed because the
    // state at the end could not reveal a short passage through charging and back.
    h.router.registerHandler<domain::PlugStateChangedMessage>(
        [&](const domain::PlugStateChangedMessage& m) { states.push_back(m.newGenericState); });
    h.boot(1.0);
    h.cpc->actionOnPlug(PLUG_ACTION::DUMMY_PLUG_IN_ACTION, std::string("Plug0"));
    h.settle();
    ASSERT_EQ(h.sim->values("Plug0").genericControllerState, PlugValues::S_CONTRACT_AUTH);
    h.cpc->actionOnPlug(PLUG_ACTION::DUMMY_START_CHARGING_ACTION, std::string("Plug0"));
    h.loop.advance(2.0);
    EXPECT_EQ(std::count(states.begin(), states.end(), PlugValues::S_CURRENT_DEMAND), 0);
    EXPECT_EQ(h.sim->values("Plug0").genericControllerState, PlugValues::S_CONTRACT_AUTH);
    EXPECT_DOUBLE_EQ(h.sim->values("Plug0").Energy, 0.0);
    EXPECT_TRUE(h.events.starting("ocpp.transactionStart").empty());

    auto session = h.cpc->getSessions({.plug = "Plug0"});
    ASSERT_NE(session, nullptr);
    // Set before the authorization below is reported, since the transaction starts from this hook.
    // It marks the session as authorized first and then starts it, in that order.
    h.cpc->onAuthorizationSuccessful = [&](const domain::SessionPtr& s) {
        s->bAuthorizedAccess = true;
        h.cpc->_startTransaction(s);
    };
    h.cpc->_authorizationSuccessful(session);
    h.loop.advance(2.0);
    EXPECT_EQ(h.sim->values("Plug0").genericControllerState, PlugValues::S_CURRENT_DEMAND);
    EXPECT_EQ(session->state, Sessions::TRANSACTION_RUNNING);
    EXPECT_GT(session->energy, 1.0);
}

// Answered once the connector reports itself unlocked (the plug values after the unlock), not
// after the whole wait: the central system hears of the stop and the unlock within a second.
TEST_F(AmbrelPlugActions, UnlockIsAnsweredOnceTheConnectorReportsItselfUnlocked) {
    // Periodic plug values are needed here: the unlocked connector becomes known to the controller
    // through the next published values.
    start();
    h.sim->plugIn("Plug0");
    h.settle();
    // If the record does not show the lock yet, the comma expression advances one second, enough
    // for the next periodic values, and reads it again. If it is already locked, the short circuit
    // leaves the clock alone.
    ASSERT_TRUE(pv("Plug0").bIsLocked || (h.loop.advance(1.0), pv("Plug0").bIsLocked));
    auto running = h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING);

    h.cpc->actionOnPlug(PLUG_ACTION::UNLOCK_ACTION, "Plug0", nullptr, recorder());
    // Checked before settling: the stop reason and the log line are written within the call
    // itself. The log says None because no answer has been decided yet.
    EXPECT_EQ(running->stopReason, Sessions::STOPREASON_UNLOCK_COMMAND);
    EXPECT_TRUE(h.logs.has("Requested action:UNLOCK_ACTION on Plug0, answer:None"));
    h.settle();
    // One action covers both the stop and the unlock of a locked connector. No separate stop
    // action is sent, unlike the case of a connector that is already unlocked.
    EXPECT_EQ(h.actionsOf("Plug0"), (std::vector<std::string>{PLUG_ACTION::UNLOCK_ACTION}));
    EXPECT_TRUE(answers.empty());
    h.loop.advance(1.1);  // the next plug values, unlocked
    EXPECT_FALSE(pv("Plug0").bIsLocked);
    EXPECT_EQ(answers, (std::vector<std::string>{ACTION_RESPONSE::ACCEPTED_RESPONSE}));
    // The check after the delay answers nothing more.
    h.loop.advance(cpc::Ambrel::OCPP_UNLOCK_ACTION_RESULT_TIMEOUT);
    EXPECT_EQ(answers.size(), 1u);
}

// Without periodic values nothing reports an unlocked connector, so the lock flag written by hand
// is still set when the wait runs out. The delayed check then finds the plug locked and rejects.
TEST_F(AmbrelPlugActions, UnlockThatTheConnectorDoesNotFollowIsRejected) {
    start(0);
    pv("Plug0").bIsLocked = true;
    h.cpc->actionOnPlug(PLUG_ACTION::UNLOCK_ACTION, "Plug0", nullptr, recorder());
    h.loop.advance(cpc::Ambrel::OCPP_UNLOCK_ACTION_RESULT_TIMEOUT + 0.1);
    EXPECT_EQ(answers, (std::vector<std::string>{ACTION_RESPONSE::REJECTED_RESPONSE}));
}

// Adds Plug0 itself, not in service, because start() insists on a ready plug.
TEST_F(AmbrelPlugActions, AvailabilityIsAnsweredTwoSecondsLaterFromTheNewState) {
    h.addPlug(simPlug("Plug0", 1), 0, false);
    h.boot(1.0);
    ASSERT_EQ(pv("Plug0").genericControllerState, PlugValues::S_UNAVAILABLE);
    h.cpc->actionOnPlug(PLUG_ACTION::SET_AVAILABLE_ACTION, "Plug0", nullptr, recorder());
    // The enable key is written before the action goes out.
    EXPECT_TRUE(enabled("Plug0"));
    h.settle();
    EXPECT_EQ(h.actionsOf("Plug0"), (std::vector<std::string>{PLUG_ACTION::SET_AVAILABLE_ACTION}));
    // Brackets the wait: 0.1 s before its end there is no answer yet, and 0.2 s later, 0.1 s past
    // its end, there is one.
    h.loop.advance(cpc::Ambrel::OCPP_ACTION_RESULT_TIMEOUT - 0.1);
    EXPECT_TRUE(answers.empty());
    h.loop.advance(0.2);
    EXPECT_EQ(answers, (std::vector<std::string>{ACTION_RESPONSE::ACCEPTED_RESPONSE}));
}

// A charging plug cannot leave service at once, so the answer is neither accepted nor rejected.
// The enable key is already false when the call returns and must stay so, as the request is still
// pending; compare the rejected case below, which restores it.
TEST_F(AmbrelPlugActions, UnavailabilityDuringAChargeIsScheduled) {
    start();
    h.chargeOn("Plug0");
    h.cpc->actionOnPlug(PLUG_ACTION::SET_UNAVAILABLE_ACTION, "Plug0", nullptr, recorder());
    EXPECT_FALSE(enabled("Plug0"));
    h.settle();
    EXPECT_EQ(h.actionsOf("Plug0"),
              (std::vector<std::string>{PLUG_ACTION::SET_UNAVAILABLE_ACTION}));
    h.loop.advance(cpc::Ambrel::OCPP_ACTION_RESULT_TIMEOUT + 0.1);
    EXPECT_EQ(answers, (std::vector<std::string>{ACTION_RESPONSE::SCHEDULED_RESPONSE}));
    EXPECT_FALSE(enabled("Plug0"));
}

TEST_F(AmbrelPlugActions, UnavailabilityThePlugDoesNotTakeIsRejectedAndTheEnableKeyRestored) {
    start(0);
    // The plug charges and takes the unavailability for later, but then reports it no more.
    h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING);
    // Set on the simulator and not in the controller's record, so that the plug really is charging
    // when the action reaches it and it postpones the unavailability.
    h.sim->setState("Plug0", PlugValues::S_CURRENT_DEMAND);
    h.settle();
    h.cpc->actionOnPlug(PLUG_ACTION::SET_UNAVAILABLE_ACTION, "Plug0", nullptr, recorder());
    EXPECT_FALSE(enabled("Plug0"));
    h.settle();
    // The order matters: the settling above lets the action set this flag, and it is withdrawn
    // before the check runs. Publishing by hand is needed because start(0) turns the periodic
    // values off. The check then sees a charging plug with nothing pending, so it rejects.
    h.sim->mutableValues("Plug0").goToUnavailableAfterReadyState = false;
    h.sim->publishValues();
    h.loop.advance(cpc::Ambrel::OCPP_ACTION_RESULT_TIMEOUT + 0.1);
    EXPECT_EQ(answers, (std::vector<std::string>{ACTION_RESPONSE::REJECTED_RESPONSE}));
    EXPECT_TRUE(enabled("Plug0"));
}

TEST_F(AmbrelPlugActions, RequestsDecidedAtOnceAreAnsweredAtOnce) {
    // One request per row: `arrange` prepares the controller's record or sessions, `answer` is
    // expected before the clock moves, and `sent` lists the actions that must reach Plug0, empty
    // when the request ends in the controller. `plug` is optional because a remote start may name
    // none.
    struct Case {
        const char* name;
        std::function<void(AmbrelPlugActions&)> arrange;
        std::string action;
        std::optional<std::string> plug;
        std::string answer;
        std::vector<std::string> sent;
    };
    std::vector<Case> cases = {
        {"error state",
         [](auto& t) { t.pv("Plug0").genericControllerState = PlugValues::S_ERROR; },
         PLUG_ACTION::STOP_ACTION,
         "Plug0",
         ACTION_RESPONSE::FAULTED_RESPONSE,
         {}},
        {"unlock, lock master not locked",
         [](auto&) {},
         PLUG_ACTION::UNLOCK_ACTION,
         "Plug0",
         ACTION_RESPONSE::ACCEPTED_RESPONSE,
         {}},
        {"unlock, lock master not locked, running",
         [](auto& t) { t.h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING); },
         PLUG_ACTION::UNLOCK_ACTION,
         "Plug0",
         ACTION_RESPONSE::ACCEPTED_RESPONSE,
         {PLUG_ACTION::STOP_ACTION}},
        {"unlock, not lock master, running",
         [](auto& t) {
             // A plug that is not lock master cannot be unlocked from here, yet a running
             // transaction is still stopped. The answer concerns the unlock alone, hence not
             // supported together with a stop action sent.
             t.pv("Plug0").bIsLockMaster = false;
             t.h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING);
         },
         PLUG_ACTION::UNLOCK_ACTION,
         "Plug0",
         ACTION_RESPONSE::NOT_SUPPORTED_RESPONSE,
         {PLUG_ACTION::STOP_ACTION}},
        {"unlock, not lock master, idle",
         [](auto& t) { t.pv("Plug0").bIsLockMaster = false; },
         PLUG_ACTION::UNLOCK_ACTION,
         "Plug0",
         ACTION_RESPONSE::NOT_SUPPORTED_RESPONSE,
         {}},
        {"available, already available",
         [](auto&) {},
         PLUG_ACTION::SET_AVAILABLE_ACTION,
         "Plug0",
         ACTION_RESPONSE::ACCEPTED_RESPONSE,
         {}},
        {"unavailable, already unavailable",
         [](auto& t) { t.pv("Plug0").genericControllerState = PlugValues::S_UNAVAILABLE; },
         PLUG_ACTION::SET_UNAVAILABLE_ACTION,
         "Plug0",
         ACTION_RESPONSE::ACCEPTED_RESPONSE,
         {}},
        {"stop without transaction",
         [](auto&) {},
         PLUG_ACTION::STOP_ACTION,
         "Plug0",
         ACTION_RESPONSE::REJECTED_RESPONSE,
         {}},
        {"stop of a running transaction",
         [](auto& t) { t.h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING); },
         PLUG_ACTION::STOP_ACTION,
         "Plug0",
         ACTION_RESPONSE::ACCEPTED_RESPONSE,
         {PLUG_ACTION::STOP_ACTION}},
        {"stop of a de-authorized transaction, master not OCPP",
         [](auto& t) {
             // The transaction is already being ended for lack of authorization, so another stop
             // is rejected and nothing is sent. With OCPP as the authorization master the same
             // request is accepted; a separate test covers that.
             t.h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING)->stopReason =
                 Sessions::STOPREASON_DE_AUTHORIZED;
         },
         PLUG_ACTION::STOP_ACTION,
         "Plug0",
         ACTION_RESPONSE::REJECTED_RESPONSE,
         {}},
        {"unknown plug",
         [](auto&) {},
         PLUG_ACTION::STOP_ACTION,
         "Plug9",
         ACTION_RESPONSE::NOT_SUPPORTED_RESPONSE,
         {}},
        {"remote start without plug and user",
         [](auto&) {},
         PLUG_ACTION::REMOTE_START_ACTION,
         std::nullopt,
         ACTION_RESPONSE::NOT_SUPPORTED_RESPONSE,
         {}},
        {"dummy action on a real plug",
         [](auto&) {},
         PLUG_ACTION::DUMMY_PLUG_IN_ACTION,
         "Plug0",
         ACTION_RESPONSE::NOT_SUPPORTED_RESPONSE,
         {}},
        {"web test action, sent",
         [](auto&) {},
         PLUG_ACTION::START_BUTTON_ACTION,
         "Plug0",
         ACTION_RESPONSE::ACCEPTED_RESPONSE,
         {PLUG_ACTION::START_BUTTON_ACTION}},
        {"dummy action on a dummy plug, sent",
         [](auto& t) { t.pv("Plug0").type = PlugValues::PLUG_TYPE_DUMMY; },
         PLUG_ACTION::DUMMY_PLUG_IN_ACTION,
         "Plug0",
         ACTION_RESPONSE::ACCEPTED_RESPONSE,
         {PLUG_ACTION::DUMMY_PLUG_IN_ACTION}},
        {"error action without its parameters",
         [](auto&) {},
         PLUG_ACTION::SET_ERROR_ACTION,
         "Plug0",
         ACTION_RESPONSE::NOT_SUPPORTED_RESPONSE,
         {}},
        {"unknown action",
         [](auto&) {},
         "BOGUS_ACTION",
         "Plug0",
         ACTION_RESPONSE::NOT_SUPPORTED_RESPONSE,
         {}},
        // Last: the plug leaves service once its fault clears.
        {"unavailable on a faulted plug",
         [](auto& t) { t.pv("Plug0").genericControllerState = PlugValues::S_ERROR; },
         PLUG_ACTION::SET_UNAVAILABLE_ACTION,
         "Plug0",
         ACTION_RESPONSE::ACCEPTED_RESPONSE,
         {PLUG_ACTION::SET_UNAVAILABLE_ACTION}},
    };
    // No periodic values, because they could overwrite what a row arranges before its request is
    // decided.
    start(0);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes the previous row: a leftover session would turn "stop without transaction" into
        // the stop of a running one, and copying the simulator's values back clears the state,
        // type and lock master flag a row has changed.
        for (const auto& s : h.cpc->getAllSessions()) h.cpc->_sessions->removeSession(s);
        *h.cpc->plugs.at("Plug0") = h.sim->values("Plug0");
        c.arrange(*this);
        // Cleared after arranging and right before the request, so that what is counted below
        // belongs to this request.
        answers.clear();
        h.actions.clear();
        h.cpc->actionOnPlug(c.action, c.plug, nullptr, recorder());
        // Compared before the clock moves, which is what proves the answer was given within the
        // call. The action needs the settling below to arrive.
        EXPECT_EQ(answers, (std::vector<std::string>{c.answer}));
        h.settle();
        EXPECT_EQ(h.actionsOf("Plug0"), c.sent);
        // Goes past the unlock wait to show that a request answered at once is not answered again
        // by a delayed check.
        h.loop.advance(cpc::Ambrel::OCPP_UNLOCK_ACTION_RESULT_TIMEOUT + 1);
        EXPECT_EQ(answers.size(), 1u);
    }
    // The faulted plug's unavailability is kept.
    EXPECT_FALSE(enabled("Plug0"));
}

TEST_F(AmbrelPlugActions, DeAuthorizedStopWithTheCentralSystemAsMasterIsLoggedAndSent) {
    // The authorization master decides this case: with another master the same stop is rejected,
    // as in the table above. It is set before start() so that it is in place at the boot.
    h.set("Dispenser/Auth/AuthorizationMaster", "OCPP");
    start(0);
    auto running = h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING);
    running->stopReason = Sessions::STOPREASON_DE_AUTHORIZED;
    running->transactionId = 12;
    h.cpc->actionOnPlug(PLUG_ACTION::STOP_ACTION, "Plug0", nullptr, recorder());
    EXPECT_EQ(answers, (std::vector<std::string>{ACTION_RESPONSE::ACCEPTED_RESPONSE}));
    // Once in the charge log, once in the controller's log.
    EXPECT_EQ(h.logs.count("Plug0:   Transaction 12 running on Session " + running->sessionId +
                           ", was DeAuthorized"),
              2u);
}

// The callback decides whether a later check is worth scheduling, not whether the action is sent:
// the plug receives the request all the same.
TEST_F(AmbrelPlugActions, WithoutACallbackNothingIsAnsweredAndNoCheckRuns) {
    start(0);
    h.cpc->actionOnPlug(PLUG_ACTION::SET_UNAVAILABLE_ACTION, "Plug0");
    h.settle();
    EXPECT_EQ(h.actionsOf("Plug0"),
              (std::vector<std::string>{PLUG_ACTION::SET_UNAVAILABLE_ACTION}));
    EXPECT_FALSE(h.taskManager.isTaskActive("CPC-checkActionAnswerSET_UNAVAILABLE_ACTION"));
}

TEST_F(AmbrelPlugActions, ErrorActionOfTheWebInterfaceTakesItsParametersFromTheCallback) {
    start(0);
    int asked = 0;
    // The second function supplies the error code and persistence when the controller asks for
    // them. The counter shows it is asked exactly once, and the values must arrive unchanged in
    // the action sent to the plug.
    domain::ActionCallback callback(
        [this](const std::string& answer) { answers.push_back(answer); },
        [&asked] {
            ++asked;
            return domain::ErrorActionParameters{.errorCode = 7, .persistent = true};
        });
    h.cpc->actionOnPlug(PLUG_ACTION::SET_ERROR_ACTION, "Plug0", nullptr, callback);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(answers, (std::vector<std::string>{ACTION_RESPONSE::ACCEPTED_RESPONSE}));
    h.settle();
    ASSERT_EQ(h.actions.size(), 1u);
    EXPECT_EQ(h.actions[0].errorCode, 7);
    EXPECT_TRUE(h.actions[0].persistentError);
}

// Calls the check directly, with no request sent before it, so that each row fixes exactly the
// plug values it judges. The state comes from ChrgControllerState here, whereas the requests
// decided at once are arranged through genericControllerState.
TEST_F(AmbrelPlugActions, TheAnswerCheckReadsThePlugAsItIsWhenItRuns) {
    start(0);
    struct Case {
        std::string action;
        std::string state;
        bool goToUnavailable;
        bool locked;
        std::string answer;
    };
    // The pending flag can turn an answer around. For an unavailable plug asked to become
    // available, a cleared flag gives scheduled and a set flag gives rejected; for a charging plug
    // asked to become unavailable, a set flag gives scheduled.
    const std::vector<Case> cases = {
        {PLUG_ACTION::SET_UNAVAILABLE_ACTION, PlugValues::S_UNAVAILABLE, false, false,
         ACTION_RESPONSE::ACCEPTED_RESPONSE},
        {PLUG_ACTION::SET_UNAVAILABLE_ACTION, PlugValues::S_CURRENT_DEMAND, true, false,
         ACTION_RESPONSE::SCHEDULED_RESPONSE},
        {PLUG_ACTION::SET_AVAILABLE_ACTION, PlugValues::S_ERROR, false, false,
         ACTION_RESPONSE::ACCEPTED_RESPONSE},
        {PLUG_ACTION::SET_AVAILABLE_ACTION, PlugValues::S_UNAVAILABLE, false, false,
         ACTION_RESPONSE::SCHEDULED_RESPONSE},
        {PLUG_ACTION::SET_AVAILABLE_ACTION, PlugValues::S_UNAVAILABLE, true, false,
         ACTION_RESPONSE::REJECTED_RESPONSE},
        {PLUG_ACTION::UNLOCK_ACTION, PlugValues::S_ERROR, false, false,
         ACTION_RESPONSE::ACCEPTED_RESPONSE},
        {PLUG_ACTION::UNLOCK_ACTION, PlugValues::S_READY, false, true,
         ACTION_RESPONSE::REJECTED_RESPONSE},
        // Reserved for no reservation (accepted with one: below).
        {PLUG_ACTION::SET_RESERVED_ACTION, PlugValues::S_RESERVED, false, false,
         ACTION_RESPONSE::REJECTED_RESPONSE},
        {PLUG_ACTION::SET_RESERVED_ACTION, PlugValues::S_CONTRACT_AUTH, false, false,
         ACTION_RESPONSE::OCCUPIED_RESPONSE},
        {PLUG_ACTION::SET_RESERVED_ACTION, PlugValues::S_CURRENT_DEMAND, false, false,
         ACTION_RESPONSE::OCCUPIED_RESPONSE},
        {PLUG_ACTION::SET_RESERVED_ACTION, PlugValues::S_ERROR, false, false,
         ACTION_RESPONSE::FAULTED_RESPONSE},
        {PLUG_ACTION::SET_RESERVED_ACTION, PlugValues::S_UNAVAILABLE, false, false,
         ACTION_RESPONSE::UNAVAILABLE_RESPONSE},
        {PLUG_ACTION::SET_RESERVED_ACTION, PlugValues::S_READY, false, false,
         ACTION_RESPONSE::REJECTED_RESPONSE},
        {PLUG_ACTION::STOP_ACTION, PlugValues::S_READY, false, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action + " " + c.state);
        // The record is shared by the rows, so all three values are written for each of them and
        // nothing carries over from the row before.
        auto& record = pv("Plug0");
        record.ChrgControllerState = c.state;
        record.goToUnavailableAfterReadyState = c.goToUnavailable;
        record.bIsLocked = c.locked;
        // Optional, so that a check that never calls back fails the comparison and cannot pass for
        // an answer.
        std::optional<std::string> answer;
        h.cpc->_checkActionAnswer([&answer](const std::string& a) { answer = a; }, "Plug0",
                                  c.action);
        EXPECT_EQ(answer, c.answer);
    }
}

// The check does more than answer: it also removes a reservation the plug has not taken up. That
// must work without a callback too, hence the empty one. Plug0 is ready at first, so reservation 5
// goes; once its state is reserved, reservation 6 stays.
TEST_F(AmbrelPlugActions, AReservationThatDidNotTakeIsRemoved) {
    start(0);
    auto reserved = h.cpc->_sessions->createReservedSession(5, std::nullopt, "CAFE", "Plug0");
    h.cpc->_checkActionAnswer({}, "Plug0", PLUG_ACTION::SET_RESERVED_ACTION);
    EXPECT_EQ(h.cpc->getSessions({.reservationId = 5}), nullptr);
    // A plug that shows itself reserved keeps its reservation.
    h.cpc->_sessions->createReservedSession(6, std::nullopt, "CAFE", "Plug0");
    pv("Plug0").ChrgControllerState = PlugValues::S_RESERVED;
    h.cpc->_checkActionAnswer({}, "Plug0", PLUG_ACTION::SET_RESERVED_ACTION);
    EXPECT_NE(h.cpc->getSessions({.reservationId = 6}), nullptr);
}

// The log shows the error code as a bit, in hexadecimal padded to ten digits: code 0 is bit 0,
// 0000000001, and code 40 is 2^40 = 16^10, a 1 followed by ten zeros. That is eleven digits and
// more than 32 bits, so the mask needs a 64-bit type.
TEST_F(AmbrelPlugActions, ExternalErrorsShowTheirBitMask) {
    start(0);
    h.cpc->_setExternalPlugError("Plug0", 0);
    h.cpc->_setExternalPlugError("Plug0", 40, true);
    h.cpc->_executePlugAction("Plug1", PLUG_ACTION::STOP_ACTION);
    h.cpc->_clearExternalPlugError("Plug1");
    EXPECT_TRUE(h.logs.has("Set 0000000001 Error on Plug0, is persistent False"));
    EXPECT_TRUE(h.logs.has("Set 10000000000 Error on Plug0, is persistent True"));
    EXPECT_TRUE(h.logs.has("Execute Action:STOP_ACTION, on Plug1"));
    // Setting and clearing an error write their own log lines, so the general line appears once,
    // for the stop on Plug1.
    EXPECT_EQ(h.logs.count("Execute Action:"), 1u);
    EXPECT_TRUE(h.logs.has("Clear Error"));
    h.settle();
    // The actions of both plugs are in one list, in the order of the calls above. The stop at
    // index 2 was given no error, so it carries code 0 and is not persistent.
    ASSERT_EQ(h.actions.size(), 4u);
    EXPECT_EQ(h.actions[0].errorCode, 0);
    EXPECT_EQ(h.actions[1].errorCode, 40);
    EXPECT_EQ(h.actions[2].errorCode, 0);
    EXPECT_FALSE(h.actions[2].persistentError);
    EXPECT_EQ(h.actions[3].action, PLUG_ACTION::CLEAR_ERROR_ACTION);
}

}  // namespace
