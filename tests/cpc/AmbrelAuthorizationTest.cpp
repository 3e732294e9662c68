/*
 * Runs the controller's authorization from the first card read to the settled payment, with
 * recording doubles for display, terminal, backend and plug. A test puts a session or plug into a
 * state, presents a card, lets the backend answer and then reads the session, the recorded events,
 * the plug actions and the logs. The parameterized tests run once with the answer given inside the
 * request and once with a later one, because session state can change in between. Time moves only
 * when a test advances the loop, so timeouts are reached exactly.
 */
#include "CpcHarness.hpp"
#include "domain/PlugStatistics.hpp"
#include "cpc/FlatPriceCalculator.hpp"

#include "domain/IdHelpers.hpp"

#include "framework/logging/SharedLogs.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace cpctest;
using domain::AUTHENTICATION_METHODS;
using domain::PaymentDataTransferRequest;
using domain::PlugValues;
using domain::ProtectionModeEnum;
using domain::Sessions;
using domain::User;
using Answer = RecordingOcppController::Answer;

// The defaults give a one-plug charger that asks the backend, accepts tokens and payment cards and
// lets a card come before the vehicle. A test names just the fields in which it differs; the World
// constructor turns them into settings.
struct Options {
    std::string master = "OCPP";
    bool autoDetectRfid = false;
    bool autoSelectEmv = false;
    bool authFirst = true;
    bool emv = true;
    bool allowAllOffline = false;
    bool noAuthToStopRemote = false;
    bool autoCharge = false;
    int plugs = 1;
};

// A booted controller whose authorization steps run for real against a backend that answers
// inside authorizeUser or on deliver().
struct World {
    CpcHarness h;
    std::shared_ptr<RecordingDisplay> front;
    std::shared_ptr<RecordingTerminal> terminal;
    Answer answer;
    // Ids the backend turns down. The decision reads this list at the time it runs, so a test can
    // change it after constructing the World.
    std::vector<std::string> refused;

    // The order matters: settings, display and terminal have to exist before the plugs are added
    // and the controller boots. The decision callback keeps a pointer to this World, so a World
    // must stay where it was built and must not be copied or moved.
    World(Answer a, const Options& o = {}) : answer(a) {
        h.set("Dispenser/Auth/AuthorizationMaster", o.master);
        h.set("Dispenser/Auth/AllowedAuthMethods/Token", true);
        if (o.emv) h.set("Dispenser/Auth/AllowedAuthMethods/EMV", true);
        h.set("Dispenser/Auth/AllowAuthenticationFirst", o.authFirst);
        h.set("Dispenser/Auth/AllowAllOffline", o.allowAllOffline);
        h.set("Dispenser/Auth/NoAuthToStopRemoteStartTransaction", o.noAuthToStopRemote);
        h.set("Dispenser/Auth/AllowedAuthMethods/AutoCharge", o.autoCharge);
        h.set("Dispenser/UI/AutoDetectRfidOnScan", o.autoDetectRfid);
        h.set("Dispenser/UI/AutoSelectEmvOnScan", o.autoSelectEmv);
        front = h.addDisplay("HMI-Front");
        terminal = h.addTerminal(0, "Reader",
                                 {domain::AuthenticationMethods::RFID,
                                  domain::AuthenticationMethods::EMV});
        // Connector numbers start at 1 while plug names start at 0: Plug0 sits on connector 1 and
        // Plug1 on connector 2.
        for (int i = 0; i < o.plugs; ++i)
            h.addPlug(simPlug("Plug" + std::to_string(i), i + 1), i);
        h.boot(0);
        // With recording switched off the controller carries out its authorization steps instead
        // of just noting that they were called.
        h.cpc->recordAuthorization = false;
        h.ocpp->answer = a;
        h.ocpp->decide = [this](User& u) {
            u.status = std::find(refused.begin(), refused.end(), u.idTag) != refused.end()
                           ? User::INVALID
                           : User::ACCEPTED;
        };
        // Booting leaves events and actions of its own. They are dropped so that the counts in a
        // test start at zero.
        h.events.clear();
        h.actions.clear();
    }
    // Can be called in each answer mode. With Later it hands over the outstanding answers first;
    // with Inline or Never it just lets the pending work finish. That is why the parameterized
    // tests need no branch around it.
    void deliver() {
        if (answer == Answer::Later) h.ocpp->answerLater();
        h.settle();
    }
    PlugValues& pv(const std::string& plug = "Plug0") { return *h.cpc->plugs.at(plug); }
    // Matches the complete event text, arguments included, so "ocpp.authorizeUser(CARD1)" does not
    // count a request for CARD10.
    int count(const std::string& event) const {
        return static_cast<int>(
            std::count(h.events.events.begin(), h.events.events.end(), event));
    }
};

struct Authorization : ::testing::TestWithParam<Answer> {};

// Answer::Never is left out here. Tests that need a silent backend are plain tests and build their
// World with it directly.
INSTANTIATE_TEST_SUITE_P(Backend, Authorization, ::testing::Values(Answer::Inline, Answer::Later),
                         [](const auto& info) {
                             return info.param == Answer::Inline ? "AnswersInside"
                                                                 : "AnswersLater";
                         });

// ---------------------------------------------------------------- decision: screen checks

TEST_P(Authorization, ScreenChecksDecideBeforeTheBackendIsAsked) {
    enum Kind { Token, Emv, Remote, AutoCharge, PlugAndCharge };
    struct Row {
        // No value means that the display has no method in focus, which is judged like
        // AUTH_SELECTION and NONE: a card shown then is refused because no method was chosen.
        std::optional<ProtectionModeEnum> focused;
        Kind kind;
        bool autoDetect;
        std::string reason;  // "" = goes on to the backend and is accepted
    };
    // A card has to fit the focused method: a token while EMV is in focus fails, and so does a
    // payment card while RFID is. Automatic detection lifts this for tokens, with no focus or the
    // wrong one, but a payment card without focus stays refused. Remote starts, AutoCharge and
    // Plug & Charge do not come from a card at the screen and pass whatever is in focus.
    const std::vector<Row> rows = {
        {std::nullopt, Token, false, User::NO_PAYMENT_METHOD_SELECTED},
        {ProtectionModeEnum::AUTH_SELECTION, Token, false, User::NO_PAYMENT_METHOD_SELECTED},
        {ProtectionModeEnum::NONE, Emv, false, User::NO_PAYMENT_METHOD_SELECTED},
        {ProtectionModeEnum::EMV, Token, false, User::WRONG_PAYMENT_METHOD_NO_EMV_CARD},
        {ProtectionModeEnum::RFID, Emv, false, User::WRONG_PAYMENT_METHOD_NO_MEMBERSHIP_CARD},
        {ProtectionModeEnum::APP, Token, false, User::WRONG_PAYMENT_METHOD_WRONG_APP},
        {ProtectionModeEnum::APP, Emv, false, User::WRONG_PAYMENT_METHOD_WRONG_APP},
        {ProtectionModeEnum::APP, Remote, false, ""},
        {ProtectionModeEnum::RFID, Token, false, ""},
        {ProtectionModeEnum::EMV, Emv, false, ""},
        {std::nullopt, Token, true, ""},
        {ProtectionModeEnum::EMV, Token, true, ""},
        {std::nullopt, Emv, true, User::NO_PAYMENT_METHOD_SELECTED},
        {std::nullopt, AutoCharge, false, ""},
        {ProtectionModeEnum::EMV, PlugAndCharge, false, ""},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE("row " + std::to_string(index++));
        World w(GetParam(), {.autoDetectRfid = row.autoDetect});
        // Cable check stands for a vehicle already connected, so an accepted row can go on to a
        // running transaction within the same test.
        w.pv().genericControllerState = PlugValues::S_CABLE_CHECK;
        w.front->focusedMethod = row.focused;
        auto session = w.h.sessionIn("Plug0", Sessions::AWAITING_AUTH, "CARD1");
        // The kind is carried by flags on the user and not by the id. The id is CARD1 in all rows,
        // so the flags and the focus alone make the difference.
        session->user->bIsEMV = row.kind == Emv;
        session->user->bIsRemoteStart = row.kind == Remote;
        session->user->bIsAutoCharge = row.kind == AutoCharge;
        session->user->bIsPlugAndCharge = row.kind == PlugAndCharge;
        w.h.cpc->_authorize(session);
        w.deliver();
        if (row.reason.empty()) {
            EXPECT_EQ(w.count("ocpp.authorizeUser(CARD1)"), 1);
            EXPECT_EQ(session->state, Sessions::TRANSACTION_RUNNING);
        } else {
            EXPECT_EQ(w.count("ocpp.authorizeUser(CARD1)"), 0);
            EXPECT_EQ(w.front->lastFailReason, row.reason);
            EXPECT_EQ(session->state, Sessions::AWAITING_AUTH);
            // A refusal empties the id and leaves the session waiting, which lets the next card
            // take the same session.
            EXPECT_EQ(session->user->idTag, "");
        }
    }
}

TEST_P(Authorization, AllowAllAcceptsWithoutTheBackend) {
    World w(GetParam(), {.master = "ALLOW_ALL"});
    w.pv().genericControllerState = PlugValues::S_CABLE_CHECK;
    w.front->focusedMethod = ProtectionModeEnum::RFID;
    auto session = w.h.sessionIn("Plug0", Sessions::AWAITING_AUTH, "CARD1");
    w.h.cpc->_authorize(session);
    w.deliver();
    EXPECT_EQ(w.count("ocpp.authorizeUser(CARD1)"), 0);
    // As nothing has to be asked, the display is not told that an authorization is going on
    // either.
    EXPECT_EQ(w.count("HMI-Front.authOngoing(Plug0)"), 0);
    EXPECT_EQ(session->user->status, User::ACCEPTED);
    EXPECT_EQ(session->state, Sessions::TRANSACTION_RUNNING);
}

// ---------------------------------------------------------------- outcome

TEST_P(Authorization, RefusedCardResetsOrRemovesTheSession) {
    // The same refusal ends in two ways. A session begun by a card has no vehicle behind it and is
    // removed; a session begun by a plug-in still has its vehicle and goes back to waiting for a
    // card.
    for (bool authFirst : {false, true}) {
        SCOPED_TRACE(authFirst ? "auth first" : "plugged in");
        World w(GetParam());
        w.refused = {"CARD1"};
        w.front->focusedMethod = ProtectionModeEnum::RFID;
        auto session = w.h.sessionIn("Plug0", Sessions::AWAITING_AUTH, "CARD1");
        session->bIsAuthFirst = authFirst;
        w.h.cpc->_authorize(session);
        // Just the later answer leaves a state in between to look at; with the inline one the
        // decision has been made when _authorize returns.
        if (GetParam() == Answer::Later) {
            EXPECT_EQ(session->state, Sessions::AUTH_ONGOING);
        }
        w.deliver();
        EXPECT_EQ(w.front->lastFailReason, User::INVALID);
        if (authFirst) {
            EXPECT_EQ(w.h.cpc->getSessions({.sessionId = session->sessionId}), nullptr);
        } else {
            EXPECT_EQ(session->state, Sessions::AWAITING_AUTH);
            EXPECT_EQ(session->user->idTag, "");
        }
    }
}

// The vehicle leaves a session its plug-in began, refused or still being decided: the session
// ends with it, and a late answer starts nothing.
TEST_P(Authorization, APlugInSessionThatIsNotAuthorizedEndsAtThePlugOut) {
    for (bool answerBeforePlugOut : {true, false}) {
        SCOPED_TRACE(answerBeforePlugOut ? "refused, then unplugged" : "unplugged while deciding");
        // An inline answer arrives during the scan, so there is no moment at which the vehicle
        // could leave while the backend is still deciding.
        if (!answerBeforePlugOut && GetParam() == Answer::Inline) continue;
        World w(GetParam());
        w.refused = {"CARD1"};
        w.front->focusedPlug = "Plug0";
        w.front->focusedMethod = ProtectionModeEnum::RFID;
        // The session comes from a real plug-in of the simulated vehicle rather than from
        // sessionIn, because the plug-out that follows has to find a session and a plug that
        // belong together.
        w.h.sim->plugIn("Plug0");
        w.h.settle();
        auto session = w.h.cpc->getSessions({.plug = "Plug0"});
        ASSERT_NE(session, nullptr);
        w.h.cpc->onCardScanned("CARD1", 0);
        if (answerBeforePlugOut) {
            w.deliver();
            ASSERT_EQ(session->state, Sessions::AWAITING_AUTH);
        } else {
            ASSERT_EQ(session->state, Sessions::AUTH_ONGOING);
        }
        // From here on the events belong to the plug-out and to what follows it.
        w.h.events.clear();
        w.h.sim->plugOut("Plug0");
        w.h.settle();
        EXPECT_EQ(w.pv().genericControllerState, PlugValues::S_READY);
        EXPECT_EQ(w.h.cpc->getSessions({.sessionId = session->sessionId}), nullptr);
        EXPECT_EQ(session->state, Sessions::FINISHED);
        EXPECT_TRUE(w.h.events.has("HMI-Front.authStopped(Plug0)"));
        // The display stops the authorization but shows no summary, since no transaction ever ran.
        EXPECT_EQ(w.count("HMI-Front.showEndedTransInfo"), 0);
        // With the list emptied, a decision made from now on would accept the card. Even an
        // acceptance must not bring the ended session back or start a transaction.
        w.refused.clear();
        w.deliver();
        EXPECT_TRUE(w.h.cpc->getSessionList({.plug = "Plug0"}).empty());
        // Compares the start of the text because the event carries a session id in brackets.
        EXPECT_EQ(std::count_if(w.h.events.events.begin(), w.h.events.events.end(),
                                [](const std::string& e) { return e.starts_with("ocpp.transactionStart"); }),
                  0);
    }
}

TEST_P(Authorization, AuthFirstSuccessWaitsForThePlugIn) {
    World w(GetParam());
    w.pv().genericControllerState = PlugValues::S_READY;
    w.front->focusedMethod = ProtectionModeEnum::RFID;
    auto session = w.h.sessionIn("Plug0", Sessions::AWAITING_AUTH, "CARD1");
    session->bIsAuthFirst = true;
    w.h.cpc->_authorize(session);
    w.deliver();
    // Accepted without a vehicle, the session is not a transaction yet. It waits for the plug-in,
    // and the access it was given is limited to 60 seconds.
    EXPECT_EQ(session->state, Sessions::AWAITING_PLUG_IN);
    EXPECT_EQ(session->authorizedAccessTimeout, 60);
    EXPECT_TRUE(w.h.logs.has("Plug0:   Authorization successful on Session: " +
                             session->sessionId + " by: CARD1"));
}

TEST_P(Authorization, SecondCardOfTheSameGroupActsOnARunningSession) {
    struct Row {
        std::string card;
        std::string parent;
        std::string status;  // the central system's answer
        bool success;
        std::string shown;  // the failure's reason at the display
        bool reservation = false;  // the session began as a reservation, never claimed
    };
    // The owner's parent id is GROUP. CARD2 is accepted with the same parent and may stop the
    // session; CARD3 is accepted with the parent OTHER and may not. CARD5 has the right parent but
    // is blocked, and the status wins over the group. A refusal by status shows that status as the
    // reason, while an accepted card of someone else gets the controller's own reason.
    for (const auto& row : std::vector<Row>{
             {"CARD2", "GROUP", User::ACCEPTED, true, ""},
             // A stranger's expired card on a transaction begun from a reservation (its start
             // by the central system after a restart): the transaction runs on.
             {"CARD6", "", User::EXPIRED, false, User::EXPIRED, true},
             {"CARD7", "GROUP", User::ACCEPTED, true, "", true},
             {"CARD3", "OTHER", User::ACCEPTED, false, cpc::Ambrel::NOT_THE_SESSIONS_CARD},
             // Another user's valid card, as a second card at a display whose focused plug is
             // already authorized: refused with a reason, not with its "Accepted".
             {"CARD4", "", User::ACCEPTED, false, cpc::Ambrel::NOT_THE_SESSIONS_CARD},
             {"CARD5", "GROUP", User::BLOCKED, false, User::BLOCKED}}) {
        SCOPED_TRACE(row.card);
        World w(GetParam());
        // The callback refers to the row of this pass. The World is created inside the loop body
        // and ends with it, so the reference does not outlive its row.
        w.h.ocpp->decide = [&row](User& u) {
            u.status = row.status;
            u.parentIdTag = row.parent;
        };
        auto session = w.h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING, "CARD1");
        session->user->parentIdTag = "GROUP";
        // The action that waits for permission. An accepted card triggers it exactly once and
        // clears it; after a refusal no stop action may reach the plug.
        session->pendingAuthorizedAction = domain::PLUG_ACTION::STOP_ACTION;
        if (row.reservation) session->reservationId = 1;
        const auto owner = session->user;
        w.h.cpc->_reAuthorize(session, std::make_shared<User>(row.card));
        // While the backend decides, the request is kept in a map under the card's id. With the
        // inline answer the entry has come and gone before this line, so it can be seen in the
        // later mode alone.
        EXPECT_TRUE(w.h.cpc->_dPendingSessionAuth.contains(row.card) ==
                    (GetParam() == Answer::Later));
        w.deliver();
        EXPECT_FALSE(w.h.cpc->_dPendingSessionAuth.contains(row.card));
        // The second card does not take the session over. The user object stays the owner's, and
        // an accepted card is noted in userLastAction.
        EXPECT_EQ(session->user, owner);
        EXPECT_EQ(session->state, Sessions::TRANSACTION_RUNNING);
        EXPECT_EQ(w.h.countActions("Plug0", domain::PLUG_ACTION::STOP_ACTION),
                  row.success ? 1 : 0);
        if (row.success) {
            ASSERT_NE(session->userLastAction, nullptr);
            EXPECT_EQ(session->userLastAction->idTag, row.card);
            EXPECT_FALSE(session->pendingAuthorizedAction);
        } else {
            EXPECT_EQ(w.count("HMI-Front.authFailed(Plug0)"), 1);
            EXPECT_EQ(w.front->lastFailReason, row.shown);
        }
    }
}

TEST_P(Authorization, SameCardAgainSucceedsWithoutTheBackend) {
    World w(GetParam());
    auto session = w.h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING, "CARD1");
    // The card equals the session's own id, so the answer is known without a request and access is
    // granted at once.
    w.h.cpc->_reAuthorize(session, std::make_shared<User>("CARD1"));
    w.deliver();
    EXPECT_EQ(w.count("ocpp.authorizeUser(CARD1)"), 0);
    EXPECT_TRUE(session->bAuthorizedAccess);
}

TEST_P(Authorization, PendingEntryIsServedBeforeASessionInAuthorization) {
    World w(GetParam(), {.plugs = 2});
    w.h.ocpp->decide = [](User& u) {
        u.status = User::ACCEPTED;
        u.parentIdTag = "GROUP";
    };
    auto running = w.h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING, "OWNER");
    running->user->parentIdTag = "GROUP";
    // CARD2 is expected in two places: as the second card of the running session on Plug0, and as
    // the user of the session still being authorized on Plug1. The answer has to go to the pending
    // request first, and the session on Plug1 must come away from it unchanged.
    auto ongoing = w.h.sessionIn("Plug1", Sessions::AUTH_ONGOING, "CARD2");
    w.h.cpc->_checkBackendForUserAuth(running, std::make_shared<User>("CARD2"));
    w.deliver();
    EXPECT_TRUE(running->bAuthorizedAccess);
    EXPECT_EQ(ongoing->state, Sessions::AUTH_ONGOING);
    EXPECT_FALSE(ongoing->bAuthorizedAccess);
}

// A session of the same card waiting meanwhile on another plug does not take the answer to this
// session's request.
TEST_P(Authorization, TheAnswerGoesToTheSessionThatAsked) {
    World w(GetParam(), {.plugs = 2});
    // This session is created first and waits with the same id. A search that took the first
    // session with a matching id could therefore pick the wrong one.
    auto other = w.h.sessionIn("Plug1", Sessions::AUTH_ONGOING, "CARD1");
    w.pv("Plug0").genericControllerState = PlugValues::S_CONTRACT_AUTH;
    w.front->focusedPlug = "Plug0";
    w.front->focusedMethod = ProtectionModeEnum::RFID;
    auto asking = w.h.sessionIn("Plug0", Sessions::AWAITING_AUTH, "CARD1");
    w.h.cpc->_authorize(asking);
    w.deliver();
    EXPECT_EQ(asking->state, Sessions::TRANSACTION_RUNNING);
    EXPECT_FALSE(other->bAuthorizedAccess);
    EXPECT_EQ(other->state, Sessions::AUTH_ONGOING);
}

// A session authorized while its plug is out of service starts no transaction; once its access
// time is over it holds the plug no more: a card's session ends, a vehicle's takes a card again.
TEST_P(Authorization, AnAuthorizedSessionThatNeverStartedLapses) {
    // Three kinds of session go through the same steps: 0 is begun by the vehicle, 1 by a card,
    // and 2 by a vehicle whose session also claimed a reservation.
    for (const int kind : {0, 1, 2}) {
        const bool authFirst = kind == 1;
        const bool claimed = kind == 2;
        SCOPED_TRACE(authFirst ? "a card's session"
                               : claimed ? "a vehicle's session that claimed a reservation"
                                         : "a vehicle's session");
        World w(GetParam());
        w.h.sim->plugIn("Plug0");
        w.h.settle();
        // The vehicle is already connected, so the plug does not go out of service at once. It
        // marks the change for later, which the assertion below confirms, and in that condition no
        // transaction may start.
        w.h.sim->handleAction({.plug = "Plug0", .action = domain::PLUG_ACTION::SET_UNAVAILABLE_ACTION});
        w.h.loop.advance(1.0);
        ASSERT_TRUE(w.pv().goToUnavailableAfterReadyState);
        auto session = w.h.cpc->getSessions({.plug = "Plug0"});
        ASSERT_NE(session, nullptr);
        session->bIsAuthFirst = authFirst;
        w.front->focusedPlug = "Plug0";
        w.front->focusedMethod = ProtectionModeEnum::RFID;
        // The id is filled into the session that the plug-in created, in place of a card scan.
        session->user = std::make_shared<User>("CARD1");
        w.h.cpc->_authorize(session);
        w.deliver();
        // Authorized, yet not started: access is granted while the state stays at AUTH_ONGOING.
        // This is the combination that has to be ended by time.
        ASSERT_EQ(session->state, Sessions::AUTH_ONGOING);
        ASSERT_TRUE(session->bAuthorizedAccess);
        if (claimed) {
            // As a card of the charger's reservation leaves it.
            session->reservationId = 7;
            session->bReservationReceipted = true;
        }
        // The wait is the backend's connection timeout plus two seconds, which takes the loop
        // clearly past the limit.
        w.h.loop.advance(w.h.ocpp->getConnectionTimeout() + 2.0);
        EXPECT_FALSE(session->bAuthorizedAccess);
        if (authFirst) {
            EXPECT_EQ(w.h.cpc->getSessions({.sessionId = session->sessionId}), nullptr);
        } else {
            // The vehicle is still there, so its session stays and becomes free for the next card.
            // The id goes, and with it the claim on the reservation.
            EXPECT_EQ(session->state, Sessions::AWAITING_AUTH);
            EXPECT_TRUE(session->user->idTag.empty());
            EXPECT_FALSE(session->isReservationSession());
        }
    }
}

TEST_P(Authorization, LateAutoChargeAnswerIsIgnoredAfterACardTookOver) {
    World w(GetParam());
    w.pv().genericControllerState = PlugValues::S_CABLE_CHECK;
    auto session = w.h.sessionIn("Plug0", Sessions::AUTH_ONGOING, "EVCC1");
    // The answer below carries the same id as the session's user and is an acceptance. The stop
    // flag is what keeps it from being applied, so a match by id alone would fail this test.
    session->bAutoChargeAuthorizationStopped = true;
    auto vehicle = std::make_shared<User>("EVCC1");
    vehicle->bIsAutoCharge = true;
    vehicle->status = User::ACCEPTED;
    w.h.cpc->authorizationResponse(vehicle);
    EXPECT_EQ(session->state, Sessions::AUTH_ONGOING);
    // Pointers are compared: the late user object must not have replaced the session's own.
    EXPECT_NE(session->user, vehicle);
}

// ---------------------------------------------------------------- requirement for start and stop

TEST(AuthorizationRequirement, RulesInOrder) {
    // Describes the transaction running on the plug, if there is one. Access, Auto and Remote set
    // a flag; DefaultTag and Wildcard differ by the user's id; Plain is a normal card without any
    // flag.
    enum Tx { NoTx, Plain, Access, Auto, Remote, DefaultTag, Wildcard };
    struct Row {
        std::string master;
        bool offline;
        bool noAuthRemote;
        bool canAuth;
        Tx tx;
        bool authOngoing;
        bool required;
    };
    // Read as pairs. A remote start's stop needs no card while the backend cannot authorize, or
    // when the setting waives it; otherwise it does, even if everyone may charge offline. Without
    // a transaction the offline setting helps just while the backend cannot authorize, and not
    // once an authorization is under way. Under that setting the default and wildcard ids are
    // waived, but a transaction of an ordinary card still asks for one.
    const std::vector<Row> rows = {
        {"NO_AUTH", false, false, true, Plain, false, false},
        {"NO_AUTH", false, false, true, NoTx, false, false},
        {"OCPP", false, false, true, Access, false, false},
        {"OCPP", false, false, true, Auto, false, false},
        {"OCPP", false, false, false, Remote, false, false},
        {"OCPP", false, true, true, Remote, false, false},
        {"OCPP", false, false, true, Remote, false, true},
        {"OCPP", true, false, true, Remote, false, true},
        {"OCPP", false, false, true, NoTx, false, true},
        {"OCPP", true, false, false, NoTx, true, true},
        {"OCPP", true, false, true, DefaultTag, false, false},
        {"OCPP", true, false, true, NoTx, false, true},
        {"OCPP", true, false, false, NoTx, false, false},
        {"OCPP", true, false, false, Wildcard, false, false},
        {"OCPP", true, false, false, Plain, false, true},
    };
    int index = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE("row " + std::to_string(index++));
        World w(Answer::Never, {.master = row.master,
                                .allowAllOffline = row.offline,
                                .noAuthToStopRemote = row.noAuthRemote,
                                .plugs = 2});
        // The ability to authorize is set here rather than through the World, since it is a
        // property of the backend and not of the configuration.
        w.h.ocpp->canAuth = row.canAuth;
        w.h.ocpp->idTagWildcard = "WILD";
        if (row.tx != NoTx) {
            auto s = w.h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING,
                                   row.tx == DefaultTag ? User::DEFAULT_ID_TAG
                                   : row.tx == Wildcard ? "WILD"
                                                        : "CARD1");
            s->bAuthorizedAccess = row.tx == Access;
            s->user->bIsAutoCharge = row.tx == Auto;
            s->user->bIsRemoteStart = row.tx == Remote;
        }
        // Adds a second session to the same plug, which is being authorized while the question is
        // asked.
        if (row.authOngoing) w.h.sessionIn("Plug0", Sessions::AUTH_ONGOING, "CARD9");
        EXPECT_EQ(w.h.cpc->_checkAuthorizationRequired("Plug0"), row.required);
    }
}

// A running transaction waives the identification only for what concerns it (its stop): a new
// session at its plug, another vehicle's, is judged without it and is not authorized through it.
TEST(AuthorizationRequirement, ARunningTransactionWaivesNothingForANewSession) {
    enum Tx { Access, Auto, PlugAndCharge, Remote };
    for (const Tx tx : {Access, Auto, PlugAndCharge, Remote}) {
        SCOPED_TRACE("transaction kind " + std::to_string(static_cast<int>(tx)));
        World w(Answer::Never, {.plugs = 2});
        w.h.ocpp->canAuth = false;  // a remote start's stop needs none then
        auto running = w.h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING, "CARD1");
        running->bAuthorizedAccess = tx == Access;
        running->user->bIsAutoCharge = tx == Auto;
        running->user->bIsPlugAndCharge = tx == PlugAndCharge;
        running->user->bIsRemoteStart = tx == Remote;
        EXPECT_FALSE(w.h.cpc->_checkAuthorizationRequired("Plug0")) << "its stop";
        // The second argument asks on behalf of a new session. The answer turns from not required
        // to required for each of the four kinds, although the same transaction is still running.
        EXPECT_TRUE(w.h.cpc->_checkAuthorizationRequired("Plug0", true)) << "a new session";
        // The empty id stands for a vehicle that has not been identified. One maintenance pass
        // then gets the chance to start it, and must leave it waiting.
        auto next = w.h.sessionIn("Plug0", Sessions::AWAITING_AUTH, "");
        w.h.cpc->_maintainSessions();
        w.h.settle();
        EXPECT_EQ(next->state, Sessions::AWAITING_AUTH);
        // The session must not be marked as one that may run without authorization either, as that
        // would be another way past the identification.
        EXPECT_FALSE(next->bTransactionRunningUnauthorized);
        EXPECT_EQ(w.count("ocpp.transactionStart(" + next->sessionId + ")"), 0);
    }
}

// ---------------------------------------------------------------- identification by card

TEST_P(Authorization, CardScanOnOneAndTwoPlugChargers) {
    for (int plugCount : {1, 2}) {
        SCOPED_TRACE(std::to_string(plugCount) + " plugs");
        World w(GetParam(), {.plugs = plugCount});
        // With two plugs the second one is used, so a controller that ignored the display's focus
        // and took the first plug would fail.
        const std::string plug = plugCount == 1 ? "Plug0" : "Plug1";
        w.pv(plug).genericControllerState = PlugValues::S_CABLE_CHECK;
        w.front->focusedPlug = plug;
        w.front->focusedMethod = ProtectionModeEnum::RFID;
        // The scan arrives without a terminal number. The log line checked below still names
        // terminal 0.
        w.h.cpc->onCardScanned("CARD1", std::nullopt);
        w.deliver();
        auto session = w.h.cpc->getSessions({.plug = plug});
        ASSERT_NE(session, nullptr);
        EXPECT_EQ(session->state, Sessions::TRANSACTION_RUNNING);
        EXPECT_EQ(w.count("ocpp.authorizeUser(CARD1)"), 1);
        EXPECT_TRUE(w.h.logs.has("RFIDToken Scanned: 'CARD1' on terminal:0"));
        // The same card again acts on the running session without another request.
        w.h.cpc->onCardScanned("CARD1", 0);
        w.deliver();
        EXPECT_EQ(w.count("ocpp.authorizeUser(CARD1)"), 1);
    }
}

// A display terminal sends its reads without a login. What no card holds (longer than OCPP's 20
// characters, or a control character in it) is refused where it enters, with one short escaped
// line, whether no plug waits, a plug waits for its card or a transaction runs: it starts,
// authorizes and stops nothing and never reaches the charge log. A card's id goes on as ever.
TEST_P(Authorization, AnIdNoCardHoldsIsRefusedWithOneEscapedLineInEveryState) {
    // The id combines what could harm a log: terminal control sequences, a line break followed by
    // text that looks like a log entry, and sheer length. The literal is split after \x07 because
    // a hex escape takes in all hex digits that follow it, and A and B are such digits.
    const std::string megabyte = "\x1b[2J\x07" "AB\n2026-12-18 17:44:05.123 ERROR   CPC: forged" +
                                 std::string(1024 * 1024, '7');
    // Length is judged without separators. The last id has 29 characters as written, but ten pairs
    // of digits joined by colons leave 20, which is just allowed; 21 letters are one too many. The
    // flag says whether the id must pass as a card.
    const struct {
        const char* name;
        std::string id;
        bool card;
    } ids[] = {
        {"a megabyte with ESC", megabyte, false},
        {"21 characters", std::string(21, 'A'), false},
        {"a control character", std::string("04A2\x1b""1F"), false},
        {"20 characters with separators", "04:A2:1F:22:33:44:55:66:77:88", true},
    };
    const char* states[] = {"no plug waiting", "a waiting plug", "a running transaction"};
    for (const char* state : states) {
        for (const auto& id : ids) {
            SCOPED_TRACE(std::string(state) + ", " + id.name);
            World w(GetParam(), {.plugs = 1});
            w.front->focusedPlug = "Plug0";
            w.front->focusedMethod = ProtectionModeEnum::RFID;
            domain::SessionPtr session;
            // Comparing the pointers works here because the loop takes its values from this very
            // array; equal text from elsewhere would not be certain to match.
            if (state == states[1]) {
                w.h.sim->plugIn("Plug0");
                w.h.settle();
                session = w.h.cpc->getSessions({.plug = "Plug0"});
                ASSERT_NE(session, nullptr);
            } else if (state == states[2]) {
                session = w.h.chargeOn("Plug0");
                ASSERT_NE(session, nullptr);
            }
            // Remembers the state so that the refusal can be shown to leave it alone. Without a
            // session there is nothing to compare.
            const std::string before = session ? session->state : std::string();
            std::vector<std::string> charge;
            // The callback writes into a vector that belongs to this pass, so it has to be removed
            // again before the vector goes out of scope. Lines of other shared logs are ignored.
            framework::SharedLogs::setForwarder([&](const std::string& logName, const std::string& text,
                                                    framework::LogLevel) {
                if (logName == framework::CHARGE_LOGGER_NAME) charge.push_back(text);
            });
            // Plugging in or charging has left lines, events and actions behind. Clearing them
            // ties what is found afterwards to the scan.
            w.h.logs.clear();
            w.h.events.clear();
            w.h.actions.clear();
            w.h.cpc->onCardScanned(id.id, 0);
            w.deliver();
            framework::SharedLogs::setForwarder({});
            for (const auto& line : w.h.logs.lines()) {
                // Holds for each line, whether the id was accepted or refused. An id of a megabyte
                // must therefore be shortened before it is logged.
                EXPECT_LT(line.size(), 1024u);
                // Printable ASCII from 0x20 up to 0x7e passes. The cast matters because plain char
                // may be signed, and bytes from 0x80 up would then compare as negative numbers.
                EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](char c) {
                    return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7f;
                })) << line.substr(0, 200);
            }
            if (id.card) {
                EXPECT_TRUE(w.h.logs.has("RFIDToken Scanned: '" + id.id + "' on terminal:0"));
                // What an accepted id does next depends on the state and is covered by other
                // tests. The checks below are for refusals.
                continue;
            }
            EXPECT_EQ(w.h.logs.count("RFIDToken refused, no card id: '"), 1u);
            EXPECT_EQ(w.h.logs.count("RFIDToken Scanned"), 0u);
            // The message is built just when the check fails, so front() is not called on an empty
            // vector.
            EXPECT_TRUE(charge.empty()) << charge.front();
            EXPECT_TRUE(w.h.events.events.empty()) << w.h.events.events.front();
            EXPECT_TRUE(w.h.actions.empty());
            if (session) {
                EXPECT_EQ(session->state, before);
            }
        }
    }
    // Lower-case digits pass. An empty id fails, and so does one made of separators alone, since
    // nothing is left of it. The delete character 0x7f counts as a control character, and the two
    // bytes of a UTF-8 letter are refused as well.
    EXPECT_TRUE(domain::isCardIdTag("04a21f"));
    EXPECT_FALSE(domain::isCardIdTag(""));
    EXPECT_FALSE(domain::isCardIdTag(" :-"));
    EXPECT_FALSE(domain::isCardIdTag("04A2\x7f"));
    EXPECT_FALSE(domain::isCardIdTag("04A2\xc3\xa4"));
}

// A terminal can send its reads as fast as it likes: 10,000 of them leave a few lines in the
// process log, the rest counted in one summary line.
TEST_P(Authorization, ScansInAFloodAreLoggedWithinTheBoundOfTheirTerminal) {
    World w(GetParam(), {.plugs = 1});
    // Counted in the callback instead of being stored, because the flood would otherwise pile up
    // text that is not needed.
    std::size_t chargeLines = 0;
    framework::SharedLogs::setForwarder([&](const std::string& logName, const std::string& text, framework::LogLevel) {
        chargeLines += logName == framework::CHARGE_LOGGER_NAME && text.find("RFIDToken Scanned") != std::string::npos;
    });
    for (int n = 0; n < 10000; ++n) {
        // Each round sends one id that must be refused and one that is a valid card, both with
        // changing numbers. Suppressing repeated equal texts would therefore not be enough to keep
        // the log short.
        w.h.cpc->onCardScanned("\x1b[2J" + std::to_string(n), 0);
        w.h.cpc->onCardScanned("CARD" + std::to_string(n), 0);
    }
    w.deliver();
    framework::SharedLogs::setForwarder({});
    std::size_t scanLines = 0;
    std::size_t refusedLines = 0;
    for (const auto& line : w.h.logs.lines()) {
        // Searching backwards from position 0 can match at the very start alone, which makes this
        // a test for the prefix.
        scanLines += line.rfind("RFIDToken Scanned: '", 0) == 0;
        refusedLines += line.rfind("RFIDToken refused, no card id: '", 0) == 0;
        EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
    // Both kinds have their own lower and upper limit: at least one line has to show that
    // something happened, and at most five may remain of 10,000.
    EXPECT_GE(refusedLines, 1u);
    EXPECT_LE(refusedLines, 5u);
    EXPECT_GE(scanLines, 1u);
    EXPECT_LE(scanLines, 5u);
    // The limit covers both logs together. A scan that is left out of the process log must not
    // appear in the charge log either.
    EXPECT_EQ(chargeLines, scanLines);
}

TEST_P(Authorization, CardScanClaimsAReservation) {
    struct Row {
        std::string card;
        std::string parent;      // of the reservation
        std::string cardParent;  // the central system's answer for the card
        bool claimed;
    };
    // The reserved id is RES1. The card itself claims the reservation. CARD2 does so when its
    // parent equals the reservation's parent, or when its parent is RES1 itself. In the second row
    // the card has the parent GROUP but the reservation has none, so nothing matches and the claim
    // fails.
    for (const auto& row : std::vector<Row>{{"RES1", "", "GROUP", true},
                                            {"CARD2", "", "GROUP", false},
                                            {"CARD2", "GROUP", "GROUP", true},
                                            {"CARD2", "", "RES1", true},
                                            {"CARD2", "GROUP", "RES1", true}}) {
        SCOPED_TRACE(row.card + "/" + row.parent + "/" + row.cardParent);
        World w(GetParam());
        w.h.ocpp->decide = [&row](User& u) {
            u.status = User::ACCEPTED;
            u.parentIdTag = row.cardParent;
        };
        w.pv().genericControllerState = PlugValues::S_RESERVED;
        w.front->focusedPlug = "Plug0";
        auto reserved = w.h.sessionIn("Plug0", Sessions::RESERVED, "RES1");
        reserved->reservationId = 7;
        reserved->user->parentIdTag = row.parent;
        w.h.cpc->onCardScanned(row.card, 0);
        w.deliver();
        // A claim shows in two places that have to agree: the mark on the session and the action
        // that takes the plug out of its reserved state.
        EXPECT_EQ(reserved->bReservationReceipted, row.claimed);
        EXPECT_EQ(w.h.countActions("Plug0", domain::PLUG_ACTION::SET_UNRESERVED_ACTION) > 0,
                  row.claimed);
        // The reserved id is already known to the charger, so it is not sent to the backend,
        // neither for its own card nor while another card is checked.
        EXPECT_EQ(w.count("ocpp.authorizeUser(RES1)"), 0);
        if (!row.claimed) {
            EXPECT_FALSE(w.front->lastFailReason.empty());
        }
        // Claimed or not, no request may stay behind in the map, where it could catch a later
        // answer.
        EXPECT_EQ(w.h.cpc->_dPendingSessionAuth.size(), 0u);
    }
}

TEST_P(Authorization, ScanWithoutUsablePlugShowsTheHint) {
    World w(GetParam(), {.authFirst = false});
    // No vehicle is connected and cards may not come first, so the scan has nothing to act on. It
    // ends in a dialog without creating a session.
    w.pv().genericControllerState = PlugValues::S_READY;
    w.front->focusedPlug = "Plug0";
    w.h.cpc->onCardScanned("CARD1", 0);
    EXPECT_EQ(w.count("HMI-Front.showDialog"), 1);
    EXPECT_EQ(w.h.cpc->getSessions({.plug = "Plug0"}), nullptr);
}

// ---------------------------------------------------------------- payment card

struct PaymentWorld : World {
    // Starts where a payment card is welcome: a vehicle is connected, the display points at Plug0
    // and EMV is in focus. A test that wants a refusal changes one of these afterwards.
    PaymentWorld(Answer a, const Options& o = {}) : World(a, o) {
        pv().genericControllerState = PlugValues::S_CABLE_CHECK;
        front->focusedPlug = "Plug0";
        front->focusedMethod = ProtectionModeEnum::EMV;
    }
    PaymentDataTransferRequest preAuth() {
        return {.type = PaymentDataTransferRequest::LOCAL_EMV_PRE_AUTHORIZATION_REQUEST};
    }
};

// Masking keeps the last four digits, so this number may appear in a log as ************1111 and
// in no longer form.
const std::string CARD = "4111111111111111";

TEST_P(Authorization, PaymentCardSessionPreAuthorizesChargesAndSettlesInOrder) {
    PaymentWorld w(GetParam());
    // The scan just opens the session and reserves it for this card. It is still being authorized
    // afterwards even with the inline backend, because the terminal's own check has to come first.
    EXPECT_TRUE(w.h.cpc->onEMVCardScanned(CARD, 0));
    auto session = w.h.cpc->getSessions({.plug = "Plug0"});
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(session->state, Sessions::AUTH_ONGOING);
    EXPECT_TRUE(session->user->bIsEMV);

    // The terminal's report brings the approved amount, which becomes the price limit of the
    // session, and the terminal's transaction id. It also hands in the record to be sent to the
    // central system.
    EXPECT_TRUE(w.h.cpc->onEMVCardChecked(CARD, true, 50.0, "FIN-1", 0, std::nullopt,
                                          w.preAuth()));
    w.deliver();
    EXPECT_EQ(session->state, Sessions::TRANSACTION_RUNNING);
    EXPECT_EQ(session->maxPrice, 50.0);
    EXPECT_EQ(session->emvTransactionId, "FIN-1");
    // Held back and without a transaction id until the central system gives one.
    ASSERT_EQ(w.h.ocpp->queued.size(), 1u);
    EXPECT_FALSE(w.h.ocpp->queued[0].second.transactionId);
    EXPECT_EQ(session->localEMVPreAuthorizationRequestUuid, "uuid-1");

    // Stands in for the central system's reply to the start. With the id known, the record that
    // was held back can be completed and sent.
    session->transactionId = 42;
    w.h.cpc->_checkCaptureEmvSession(session);
    PaymentDataTransferRequest settlement{
        .type = PaymentDataTransferRequest::LOCAL_EMV_SETTLEMENT_REQUEST, .TotalPrice = 0};
    if (!w.h.cpc->_receiptItemsGenerator)
        w.h.cpc->_receiptItemsGenerator = std::make_unique<cpc::ReceiptItemsGenerator>(
            cpc::ReceiptItemsGenerator::Options{});
    w.h.cpc->onSettlement(0, session, settlement);

    // Keeps four kinds of event and ignores the display's. What is left is the order in which the
    // backend and the terminal were addressed.
    std::vector<std::string> order;
    for (const auto& e : w.h.events.events)
        if (e.rfind("ocpp.authorizeUser", 0) == 0 || e.rfind("ocpp.transactionStart", 0) == 0 ||
            e.rfind("ocpp.dataTransfer", 0) == 0 || e.rfind("Reader.clearTransaction", 0) == 0)
            order.push_back(e);
    // An answer inside the call starts the transaction before the record is queued.
    const bool inside = GetParam() == Answer::Inline;
    const std::string held = "ocpp.dataTransfer(LocalEMVPreAuthorizationRequest,<none>,held)";
    const std::string started = "ocpp.transactionStart(" + session->sessionId + ")";
    // After the start the order is the same in both modes: the terminal is cleared with amount 0,
    // printed with six decimals, then the pre-authorization goes out with id 42, and the
    // settlement follows it. A settlement ahead of its pre-authorization would fail the
    // comparison.
    EXPECT_EQ(order, (std::vector<std::string>{
                         "ocpp.authorizeUser(" + CARD + ")",
                         inside ? started : held,
                         inside ? held : started,
                         "Reader.clearTransaction(" + CARD + ",0.000000)",
                         "ocpp.dataTransfer(LocalEMVPreAuthorizationRequest,42,sent)",
                         "ocpp.dataTransfer(LocalEMVSettlementRequest,42,sent)"}));
    EXPECT_TRUE(w.h.ocpp->queued.empty());
    // The raw card number never reaches the logs.
    for (const auto& line : w.h.logs.lines()) EXPECT_EQ(line.find(CARD), std::string::npos) << line;
    EXPECT_TRUE(w.h.logs.has("EMVToken Scanned: '" + domain::maskCardIdentifier(CARD)));
}

TEST_P(Authorization, PaymentCardIsRefusedOnASessionAuthorizingSomeoneElse) {
    PaymentWorld w(GetParam());
    // Another user's authorization is under way on the focused plug. The payment card is turned
    // away, and neither the id nor the kind of that user may change.
    auto other = w.h.sessionIn("Plug0", Sessions::AUTH_ONGOING, "CARD1");
    EXPECT_FALSE(w.h.cpc->onEMVCardScanned(CARD, 0));
    EXPECT_EQ(other->user->idTag, "CARD1");
    EXPECT_FALSE(other->user->bIsEMV);
    EXPECT_EQ(other->state, Sessions::AUTH_ONGOING);
}

TEST_P(Authorization, PaymentCheckMatchesTheLiveSessionNotAnEndedOne) {
    PaymentWorld w(GetParam(), {.plugs = 2});
    // An ended session on the other plug carries the same card number. The report of the check
    // names the card and no plug, so a search by number has to skip sessions that are finished.
    auto old = w.h.sessionIn("Plug1", Sessions::FINISHED, CARD);
    ASSERT_TRUE(w.h.cpc->onEMVCardScanned(CARD, 0));
    auto live = w.h.cpc->getSessions({.plug = "Plug0"});
    EXPECT_TRUE(w.h.cpc->onEMVCardChecked(CARD, true, 20.0, "FIN-2"));
    EXPECT_EQ(live->maxPrice, 20.0);
    EXPECT_FALSE(old->maxPrice);
}

// A card the terminal pre-authorizes is captured or released by its session; where nothing
// claims it any more (its session went during the check, or another user would take the
// session), its funds must not stay held.
TEST_P(Authorization, APreAuthorizedCardNoSessionClaimsIsReleased) {
    enum class Meanwhile { SessionGone, RemoteStartWithoutConnector };
    struct Case {
        const char* name;
        Meanwhile meanwhile;
        bool valid;
        // The release events expected at the terminal, in order; an empty list means that nothing
        // may be released.
        std::vector<std::string> releases;
    };
    const std::string release = "Reader.clearTransaction(" + CARD + ",0.000000)";
    // A declined card holds no funds, so the second case expects no release although its session
    // is gone. In the third case the session survives and still owns the card, so releasing it
    // would take away the money for the charging to come.
    const Case cases[] = {
        {"the session went during the check", Meanwhile::SessionGone, true, {release}},
        {"the session went, the card declined", Meanwhile::SessionGone, false, {}},
        {"a remote start without a connector during the check",
         Meanwhile::RemoteStartWithoutConnector, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PaymentWorld w(GetParam());
        ASSERT_TRUE(w.h.cpc->onEMVCardScanned(CARD, 0));
        auto session = w.h.cpc->getSessions({.plug = "Plug0"});
        ASSERT_NE(session, nullptr);
        std::vector<std::string> answers;
        if (c.meanwhile == Meanwhile::SessionGone) {
            // Removes the session behind the controller's back, so the report that follows finds
            // nothing that belongs to the card.
            w.h.cpc->_sessions->removeSession(session);
        } else {
            w.pv().ChrgControllerState = PlugValues::S_CONTRACT_AUTH;
            auto remote = std::make_shared<User>("REMOTE1");
            remote->status = User::ACCEPTED;
            // The remote start names no plug. It is rejected because the payment card is being
            // checked on the one plug there is, and the callback has its single answer before the
            // call returns.
            w.h.cpc->actionOnPlug(domain::PLUG_ACTION::REMOTE_START_ACTION, std::nullopt, remote,
                                  [&answers](const std::string& a) { answers.push_back(a); });
            EXPECT_EQ(answers, std::vector<std::string>{domain::ACTION_RESPONSE::REJECTED_RESPONSE});
            EXPECT_EQ(session->user->idTag, CARD);
        }
        w.h.cpc->onEMVCardChecked(CARD, c.valid, 20.0, "FIN-1", 0, std::nullopt, w.preAuth());
        w.deliver();
        EXPECT_EQ(w.h.events.starting("Reader.clearTransaction"), c.releases);
        if (c.meanwhile == Meanwhile::RemoteStartWithoutConnector) {
            // The card's session charges on and pays when it ends.
            EXPECT_EQ(session->user->idTag, CARD);
            EXPECT_EQ(session->maxPrice, 20.0);
        }
    }
}

TEST_P(Authorization, PaymentCardScreenAndConcurrencyChecks) {
    {
        // Each block builds its own World, since a failed scan leaves a reason and events at the
        // display.
        PaymentWorld w(GetParam());
        w.front->focusedMethod = ProtectionModeEnum::RFID;
        EXPECT_FALSE(w.h.cpc->onEMVCardScanned(CARD, 0));
        EXPECT_EQ(w.front->lastFailReason, User::WRONG_PAYMENT_METHOD_SELECTED);
    }
    {
        // With automatic selection the wrong focus is not reported as an error. The display is
        // switched to payment cards, but this scan is not used: no session is created and the card
        // has to be presented again.
        PaymentWorld w(GetParam(), {.autoSelectEmv = true});
        w.front->focusedMethod = ProtectionModeEnum::RFID;
        EXPECT_FALSE(w.h.cpc->onEMVCardScanned(CARD, 0));
        EXPECT_EQ(w.count("HMI-Front.setFocusedAuthenticationMethod"), 1);
        EXPECT_EQ(w.h.cpc->getSessions({.plug = "Plug0"}), nullptr);
    }
    {
        PaymentWorld w(GetParam(), {.plugs = 2});
        // The same card already pays for a transaction on the other plug, and one card may not
        // carry two at once.
        w.h.sessionIn("Plug1", Sessions::TRANSACTION_RUNNING, CARD);
        EXPECT_FALSE(w.h.cpc->onEMVCardScanned(CARD, 0));
        EXPECT_EQ(w.front->lastFailReason, User::CONCURRENT_TX);
    }
}

TEST_P(Authorization, InvalidCardFailsWithTheTerminalReason) {
    PaymentWorld w(GetParam());
    ASSERT_TRUE(w.h.cpc->onEMVCardScanned(CARD, 0));
    auto session = w.h.cpc->getSessions({.plug = "Plug0"});
    // The declined report passes the terminal's own text along, and the display shows it unchanged
    // instead of a general reason.
    EXPECT_FALSE(w.h.cpc->onEMVCardChecked(CARD, false, 0, std::nullopt, std::nullopt,
                                           std::string("Declined"), w.preAuth()));
    EXPECT_EQ(w.front->lastFailReason, "Declined");
}

// A terminal that never reports the pre-authorization holds no plug: after its time the
// authorization fails and the terminal is told to release the card (once), another card takes
// the plug, and a report that comes after all finds no session to authorize.
TEST_P(Authorization, APreAuthorizationThatNeverComesReleasesTheCardAndThePlug) {
    const std::string other = "5500000000000004";
    PaymentWorld w(GetParam());
    ASSERT_TRUE(w.h.cpc->onEMVCardScanned(CARD, 0));
    auto session = w.h.cpc->getSessions({.plug = "Plug0"});
    ASSERT_NE(session, nullptr);
    const std::string released = "Reader.clearTransaction(" + CARD + ",0.000000)";
    // One second before the limit nothing may have happened; the next step of two seconds ends one
    // second after it. Together they fix the limit from both sides.
    w.h.loop.advance(cpc::Ambrel::PAYMENT_CARD_CHECK_TIMEOUT - 1.0);
    EXPECT_EQ(session->state, Sessions::AUTH_ONGOING);
    EXPECT_EQ(w.count(released), 0);
    w.h.loop.advance(2.0);
    EXPECT_NE(session->state, Sessions::AUTH_ONGOING);
    EXPECT_EQ(w.count(released), 1);
    EXPECT_EQ(w.front->lastFailReason, User::REJECTED);

    ASSERT_TRUE(w.h.cpc->onEMVCardScanned(other, 0));
    // The report belongs to the first card, while the plug is now held by the second. It must
    // return false and must not be applied to the session of the other card.
    EXPECT_FALSE(w.h.cpc->onEMVCardChecked(CARD, true, 50.0, "FIN-1", 0, std::nullopt, w.preAuth()));
    // The late pre-authorization holds funds again, which no session claims: released again.
    EXPECT_EQ(w.count(released), 2);
    EXPECT_TRUE(w.h.cpc->onEMVCardChecked(other, true, 20.0, "FIN-2", 0, std::nullopt, w.preAuth()));
    w.deliver();
    // The filter on active states skips the session that timed out, so the one found here is that
    // of the second card.
    auto next = w.h.cpc->getSessions({.plug = "Plug0", .sessionState = Sessions::ACTIVE_STATES});
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->user->idTag, other);
    EXPECT_EQ(next->maxPrice, 20.0);
    // A check that came in time is not timed out on the way to the central system.
    w.h.loop.advance(cpc::Ambrel::PAYMENT_CARD_CHECK_TIMEOUT + 1.0);
    // Still two releases for the first card, one from the timeout and one from the late report,
    // and none for the card whose check succeeded.
    EXPECT_EQ(w.count(released), 2);
    EXPECT_EQ(w.count("Reader.clearTransaction(" + other + ",0.000000)"), 0);
}

// ---------------------------------------------------------------- settlement

// Held back, the pre-authorization would never go out: it is sent at the settlement, ahead of
// it, whichever way its removal from the queue went.
TEST(Settlement, AHeldBackPreAuthorizationIsSentEvenWhenItsRemovalFails) {
    World w(Answer::Never);
    // Makes the backend report that the queued record could not be taken out, which is the harder
    // path: the record must still be sent and not be given up.
    w.h.ocpp->removeSucceeds = false;
    auto session = w.h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING, CARD);
    // The last argument holds the record back in the queue instead of sending it right away.
    w.h.cpc->_sendPaymentRelatedDataTransferRequest(
        {.type = PaymentDataTransferRequest::LOCAL_EMV_PRE_AUTHORIZATION_REQUEST}, session, true);
    w.h.cpc->_receiptItemsGenerator =
        std::make_unique<cpc::ReceiptItemsGenerator>(cpc::ReceiptItemsGenerator::Options{});
    w.h.cpc->onSettlement(
        1, session, PaymentDataTransferRequest{
                        .type = PaymentDataTransferRequest::LOCAL_EMV_SETTLEMENT_REQUEST});
    // Exactly two records, the pre-authorization first. The settlement goes out although the
    // session has no transaction id, and its field stays empty then.
    ASSERT_EQ(w.h.ocpp->sent.size(), 2u);
    EXPECT_EQ(w.h.ocpp->sent[0].type,
              PaymentDataTransferRequest::LOCAL_EMV_PRE_AUTHORIZATION_REQUEST);
    EXPECT_EQ(w.h.ocpp->sent[0].sessionId, session->sessionId);
    EXPECT_EQ(w.h.ocpp->sent[1].type, PaymentDataTransferRequest::LOCAL_EMV_SETTLEMENT_REQUEST);
    EXPECT_FALSE(w.h.ocpp->sent[1].transactionId);
    EXPECT_TRUE(w.h.logs.has("removing pending pre-auth DTM request (uuid-1) was failed"));
}

TEST(Settlement, WithoutRecordTheQueuedPreAuthorizationIsRemoved) {
    World w(Answer::Never);
    auto session = w.h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING, CARD);
    // Without a connector the record carries connector 0, as the queued entry shows.
    session->connectorId.reset();
    w.h.cpc->_sendPaymentRelatedDataTransferRequest(
        {.type = PaymentDataTransferRequest::LOCAL_EMV_PRE_AUTHORIZATION_REQUEST}, session, true);
    EXPECT_EQ(w.h.ocpp->queued.at(0).second.ConnectorId, 0);
    // No settlement record means that there is nothing to settle, so the record held back is
    // dropped from the queue unsent, and the session forgets its id.
    w.h.cpc->onSettlement(std::nullopt, session, std::nullopt);
    EXPECT_TRUE(w.h.ocpp->queued.empty());
    EXPECT_TRUE(w.h.ocpp->sent.empty());
    EXPECT_FALSE(session->localEMVPreAuthorizationRequestUuid);
}

TEST(Settlement, StatusTextIsCutToFiftyCharacters) {
    World w(Answer::Never);
    // Of 70 characters the first 50 are passed on, while the second argument arrives unchanged.
    const std::string longText(70, 'x');
    w.h.cpc->sendPaymentRelatedStatusMessage(longText, "Faulted");
    EXPECT_EQ(w.count("ocpp.componentProblem(" + std::string(50, 'x') + ",Faulted)"), 1);
}

// A payment card's number reaches no log of the process, from the start through the limit
// stop, the transaction stop and the finish to the recovery after a restart; its last four
// digits may.
TEST(PaymentCardMasking, NoLogOfTheProcessCarriesTheCardNumber) {
    // Created before the World so that the lines written while booting are captured as well.
    LogCapture everything({""});  // the root logger: every named log, the shared ones included
    const std::string other = "5500000000000004";
    PaymentWorld w(Answer::Inline, {.plugs = 2});
    ASSERT_TRUE(w.h.cpc->onEMVCardScanned(CARD, 0));
    ASSERT_TRUE(
        w.h.cpc->onEMVCardChecked(CARD, true, 1.0, "FIN-1", 0, std::nullopt, w.preAuth()));
    w.deliver();
    auto session = w.h.cpc->getSessions({.plug = "Plug0"});
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->state, Sessions::TRANSACTION_RUNNING);

    // The price limit stops the charging.
    auto table = std::make_shared<domain::PriceTable>();
    // The card was approved for 1.0. With an energy price of 0.5, the step from 0 to 3000 in the
    // energy counter below takes the price over that limit, and the controller stops the session
    // by itself.
    table->tariff = {{"energyPrice", 0.5}};
    session->priceCalculator = std::make_shared<cpc::FlatPriceCalculator>(table);
    session->transactionStart = {.time = 1714564800.0, .energy = 0.0};
    // Time for the plug to deliver it.
    w.h.loop.advance(10.0);
    w.pv().statistics[domain::PlugStatistics::ENERGY_TOTAL] = 3000.0;
    w.h.loop.advance(0.5);
    // Asserted at this point because the masking of the stop line is not tested unless that line
    // was written.
    ASSERT_TRUE(everything.has(" - Stop Session "));

    session->transactionId = 42;
    w.h.cpc->_stopTransaction(session);
    w.h.cpc->_finishSession(session);
    ASSERT_TRUE(everything.has("Plug0:   Session info: "));

    // A second card waits for its check on the other plug when the charger restarts.
    w.front->focusedPlug = "Plug1";
    w.pv("Plug1").genericControllerState = PlugValues::S_CABLE_CHECK;
    ASSERT_TRUE(w.h.cpc->onEMVCardScanned(other, 0));
    // Saves the sessions at once, so that the next boot reads the waiting payment card back from
    // the file.
    w.h.cpc->_sessions->writeFileNow();
    // The controller is destroyed before the simulated plugs, and boot() then builds a new one on
    // the same settings. The recovery clears the session that was waiting for its check and names
    // its card by the last four digits.
    w.h.cpc.reset();
    w.h.sim.reset();
    w.h.boot();
    EXPECT_EQ(everything.count("Clearing recovered Session with card number ************0004"), 1u);

    // Taken at the very end, so a single search covers the scan, the charging, the stop and the
    // restart for both card numbers.
    const auto lines = everything.lines();
    for (const auto& line : lines) {
        EXPECT_EQ(line.find(CARD), std::string::npos) << line;
        EXPECT_EQ(line.find(other), std::string::npos) << line;
    }
    // These two checks prove that the lines which name the card were written in masked form.
    // Without them the search above would also pass if no line mentioned a card.
    EXPECT_TRUE(everything.has("Transaction 42 for User(************1111, EMV"));
    EXPECT_TRUE(everything.has("\"idTag\": \"************1111\""));
}

// ---------------------------------------------------------------- every start charges

// Every way a transaction starts reaches the energy, and the charger's guard against energy
// without a transaction stops none of them: a card at the plugged-in vehicle or before it, a
// payment card, a remote start on a waiting plug or before the plug-in, a charger that needs
// no authorization, one that lets everyone charge while the central system is away, Plug &
// Charge and AutoCharge identification.
TEST_P(Authorization, EveryWayATransactionStartsCharges) {
    struct Route {
        const char* name;
        Options options;
        // Brings the World to the point where a start is due. The loop below does the waiting, so
        // a route does not have to reach the running transaction itself.
        std::function<void(World&)> start;
    };
    const auto plugIn = [](World& w) {
        w.h.sim->plugIn("Plug0");
        w.h.settle();
    };
    // The reply to the remote start is ignored here, because the running session checked at the
    // end is the better proof.
    const auto remote = [](World& w) {
        auto user = std::make_shared<User>("REMOTE1");
        w.h.cpc->actionOnPlug(domain::PLUG_ACTION::REMOTE_START_ACTION, std::string("Plug0"), user,
                              [](const std::string&) {});
    };
    // Changes the simulated plug's values and then publishes them. Without the second step the
    // controller would not be told of the change.
    const auto published = [](World& w, const std::function<void(PlugValues&)>& change) {
        change(w.h.sim->mutableValues("Plug0"));
        w.h.sim->publishValues();
    };
    const std::vector<Route> routes = {
        {"card at the vehicle", {}, [&](World& w) {
             plugIn(w);
             w.h.cpc->onCardScanned("CARD1", 0);
         }},
        {"card first", {}, [&](World& w) {
             w.h.cpc->onCardScanned("CARD1", 0);
             // The answer is delivered before the vehicle arrives, so the plug-in meets a session
             // that has already been authorized.
             w.deliver();
             plugIn(w);
         }},
        {"payment card", {}, [&](World& w) {
             plugIn(w);
             w.front->focusedMethod = ProtectionModeEnum::EMV;
             // A failing ASSERT inside a lambda leaves the lambda and not the test. The checks
             // after the loop would then run and report the missing transaction too.
             ASSERT_TRUE(w.h.cpc->onEMVCardScanned(CARD, 0));
             ASSERT_TRUE(w.h.cpc->onEMVCardChecked(
                 CARD, true, 50.0, "FIN-1", 0, std::nullopt,
                 PaymentDataTransferRequest{
                     .type = PaymentDataTransferRequest::LOCAL_EMV_PRE_AUTHORIZATION_REQUEST}));
         }},
        {"remote start at the vehicle", {}, [&](World& w) {
             plugIn(w);
             remote(w);
         }},
        {"remote start first", {}, [&](World& w) {
             remote(w);
             w.deliver();
             plugIn(w);
         }},
        {"no authorization", {.master = "NO_AUTH"}, plugIn},
        {"everyone while offline", {.allowAllOffline = true}, [&](World& w) {
             // Both flags are needed for the offline case: the backend cannot authorize, and it is
             // not available.
             w.h.ocpp->canAuth = false;
             w.h.ocpp->available = false;
             plugIn(w);
         }},
        {"Plug & Charge", {}, [&](World& w) {
             plugIn(w);
             // The contract is published after the plug-in, since it comes from the connected
             // vehicle. The AutoCharge route does it the other way round and has the vehicle's id
             // ready before the plug-in.
             published(w, [](PlugValues& pv) {
                 pv.contractId = "DE8ACC12E46L89";
                 pv.contractCertificateChain = "chain";
             });
         }},
        {"AutoCharge", {.autoCharge = true}, [&](World& w) {
             published(w, [](PlugValues& pv) {
                 pv.bIsAutoChargeCapable = true;
                 pv.evccId = "0A1B2C3D4E5F";
             });
             plugIn(w);
         }},
    };
    for (const auto& route : routes) {
        SCOPED_TRACE(route.name);
        World w(GetParam(), route.options);
        w.front->focusedPlug = "Plug0";
        // RFID is in focus for each route at the start; the payment card route changes it on its
        // own, and the routes without a card are not held up by it.
        w.front->focusedMethod = ProtectionModeEnum::RFID;
        route.start(w);
        // A route may need several rounds: a maintenance pass sends a request, the next delivery
        // answers it, and a further pass starts the transaction. Ten rounds leave room for that in
        // both answer modes.
        for (int pass = 0; pass < 10; ++pass) {
            w.deliver();
            w.h.loop.advance(cpc::Ambrel::MAINTAIN_TASK_INTERVAL);
        }
        auto session = w.h.cpc->getSessions({.plug = "Plug0"});
        ASSERT_NE(session, nullptr);
        ASSERT_EQ(session->state, Sessions::TRANSACTION_RUNNING);
        w.h.loop.advance(5.0);
        // Reaching the current demand state shows that energy is requested, which a running
        // transaction on its own does not prove.
        EXPECT_EQ(w.h.sim->values("Plug0").genericControllerState, PlugValues::S_CURRENT_DEMAND);
        EXPECT_EQ(session->state, Sessions::TRANSACTION_RUNNING);
        // The guard against energy without a transaction would show as a stop action or as its log
        // line, so both are checked after the five additional seconds.
        EXPECT_EQ(w.h.countActions("Plug0", domain::PLUG_ACTION::STOP_ACTION), 0);
        EXPECT_FALSE(w.h.logs.has("without a running transaction"));
    }
}

}  // namespace
