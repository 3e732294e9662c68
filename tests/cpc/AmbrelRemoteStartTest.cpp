/*
 * Sends the controller remote start requests, with or without a plug name, and checks which
 * session takes the user and what is answered. Answers, OCPP calls and authorization events land
 * in one ordered list, so a test can check the order of steps as well as the outcome. A test boots
 * two simulated plugs with start(), puts sessions or plug states in place where it needs them,
 * calls remoteStart() and reads h.events. Actions sent to the plugs are read after h.settle().
 */
#include "CpcHarness.hpp"

#include <gtest/gtest.h>

namespace {

using namespace cpctest;
using domain::ACTION_RESPONSE;
using domain::PLUG_ACTION;
using domain::PlugValues;
using domain::Sessions;
using domain::User;

struct AmbrelRemoteStart : ::testing::Test {
    CpcHarness h;

    // The setting must be in place before boot(). Events and actions from booting are cleared so
    // that whole lists can be compared; the logs are kept, so tests look there for single lines.
    void start(bool authFirstAllowed = true) {
        h.set("Dispenser/Auth/AllowAuthenticationFirst", authFirstAllowed);
        h.addPlug(simPlug("Plug0", 1), 0);
        h.addPlug(simPlug("Plug1", 2), 1);
        h.boot(0);
        h.actions.clear();
        h.events.clear();
    }
    // Writes the answer into the same list as the authorization events, which is what makes
    // "answered before" and "answered after" testable.
    domain::ActionCallback recorder() {
        return [this](const std::string& answer) { h.events.add("answer:" + answer); };
    }
    // The backend id and the cloud payment flag are there to be found again on a session's user.
    // With accepted set, the user arrives as already authorized.
    domain::UserPtr user(const std::string& idTag, bool accepted = false) {
        auto u = std::make_shared<User>(idTag);
        u->backendIdTag = "BACKEND-" + idTag;
        u->bIsCloudPayment = true;
        if (accepted) u->status = User::ACCEPTED;
        return u;
    }
    void remoteStart(const std::optional<std::string>& plug, const domain::UserPtr& u) {
        h.cpc->actionOnPlug(PLUG_ACTION::REMOTE_START_ACTION, plug, u, recorder());
    }
    // A reference into the controller's own record, so a test can set a state without the
    // simulated plug reporting it. An unknown plug name throws.
    domain::PlugValues& pv(const std::string& plug) { return *h.cpc->plugs.at(plug); }
};

TEST_F(AmbrelRemoteStart, ASessionAwaitingIdentificationTakesTheUser) {
    start();
    auto waiting = h.sessionIn("Plug0", Sessions::AWAITING_AUTH, "");
    auto remote = user("REMOTE1");
    remoteStart("Plug0", remote);
    // Pointer equality: a waiting session takes the caller's object itself, while a newly created
    // session gets its own copy.
    EXPECT_EQ(waiting->user, remote);
    EXPECT_TRUE(remote->bIsRemoteStart);
    EXPECT_EQ(h.events.events,
              (std::vector<std::string>{"answer:" + ACTION_RESPONSE::ACCEPTED_RESPONSE,
                                        "authorize(" + waiting->sessionId + ",REMOTE1)"}));
    // The log line says None although the callback has received the accepted answer.
    EXPECT_TRUE(h.logs.has("Requested action:REMOTE_START_ACTION on Plug0, answer:None"));
}

TEST_F(AmbrelRemoteStart, AnAcceptedUserIsAuthorizedAtOnce) {
    start();
    auto waiting = h.sessionIn("Plug0", Sessions::AWAITING_AUTH, "");
    // The same request as in the test before but for the user's status, which alone turns
    // authorize into authorizationSuccessful.
    remoteStart("Plug0", user("REMOTE1", true));
    EXPECT_EQ(h.events.events.back(),
              "authorizationSuccessful(" + waiting->sessionId + ",REMOTE1)");
}

TEST_F(AmbrelRemoteStart, AReadyPlugWithoutSessionGetsAnAuthFirstSession) {
    start();
    auto remote = user("REMOTE2");
    // A status of its own makes the copying visible: the created session's user must show it too.
    remote->status = "Pending";
    remoteStart("Plug0", remote);
    auto created = h.cpc->getSessions({.plug = "Plug0"});
    ASSERT_NE(created, nullptr);
    EXPECT_TRUE(created->bIsAuthFirst);
    EXPECT_EQ(created->user->idTag, "REMOTE2");
    // The session has its own user object, so each field has to be carried over; the checks around
    // this line name those that must not get lost.
    EXPECT_NE(created->user, remote);
    EXPECT_TRUE(created->user->bIsRemoteStart);
    EXPECT_EQ(created->user->backendIdTag, "BACKEND-REMOTE2");
    EXPECT_EQ(created->user->status, "Pending");
    EXPECT_TRUE(created->user->bIsCloudPayment);
    EXPECT_EQ(h.events.events,
              (std::vector<std::string>{"answer:" + ACTION_RESPONSE::ACCEPTED_RESPONSE,
                                        "authorize(" + created->sessionId + ",REMOTE2)"}));
    EXPECT_TRUE(h.logs.has("Plug0:   AuthFirst Session " + created->sessionId + " started"));
    // The user information arrives only once the loop has run, unlike the events above, which are
    // there when the call returns.
    h.settle();
    ASSERT_FALSE(h.userInformation.empty());
    EXPECT_EQ(h.userInformation.back().sessionId, created->sessionId);
    ASSERT_NE(h.userInformation.back().user, nullptr);
    EXPECT_EQ(h.userInformation.back().user->idTag, "REMOTE2");
}

// Differs from the test before in the setting alone. The rejection must also leave no session
// behind on the plug.
TEST_F(AmbrelRemoteStart, WithoutAuthFirstAReadyPlugWithoutSessionIsRejected) {
    start(false);
    remoteStart("Plug0", user("REMOTE2"));
    EXPECT_EQ(h.events.events,
              (std::vector<std::string>{"answer:" + ACTION_RESPONSE::REJECTED_RESPONSE}));
    EXPECT_EQ(h.cpc->getSessions({.plug = "Plug0"}), nullptr);
}

// Authentication first is allowed here, yet the request neither opens a second session nor touches
// the running one: the rejection is the only event.
TEST_F(AmbrelRemoteStart, APlugWhoseOnlySessionChargesIsRejected) {
    start();
    auto running = h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING, "OWNER");
    remoteStart("Plug0", user("REMOTE3"));
    EXPECT_EQ(h.events.events,
              (std::vector<std::string>{"answer:" + ACTION_RESPONSE::REJECTED_RESPONSE}));
    EXPECT_EQ(running->user->idTag, "OWNER");
}

TEST_F(AmbrelRemoteStart, APlugInErrorIsFaulted) {
    start();
    // The error outranks the waiting session, which could otherwise take the user as in the first
    // test.
    pv("Plug0").genericControllerState = PlugValues::S_ERROR;
    auto waiting = h.sessionIn("Plug0", Sessions::AWAITING_AUTH, "");
    remoteStart("Plug0", user("REMOTE1"));
    EXPECT_EQ(h.events.events,
              (std::vector<std::string>{"answer:" + ACTION_RESPONSE::FAULTED_RESPONSE}));
    EXPECT_EQ(waiting->user->idTag, "");
}

// The reservation's own identifier counts as accepted straight away: the session moves on to
// AWAITING_PLUG_IN and the plug is freed, although the user came without an accepted status. The
// reAuthorize event still follows as the last step.
TEST_F(AmbrelRemoteStart, TheReservationsOwnIdentifierFreesThePlugBeforeTheAnswer) {
    start();
    auto reserved = h.cpc->_sessions->createReservedSession(3, std::nullopt, "OWNER", "Plug0");
    remoteStart("Plug0", user("OWNER"));
    EXPECT_TRUE(reserved->bIsAuthFirst);
    EXPECT_EQ(reserved->state, Sessions::AWAITING_PLUG_IN);
    EXPECT_EQ(reserved->user->status, User::ACCEPTED);
    EXPECT_TRUE(reserved->user->bIsRemoteStart);
    // The answer given early must not be repeated when the request is done.
    EXPECT_EQ(h.events.starting("answer:").size(), 1u);
    // The state change and the unreserve action come before the early answer.
    EXPECT_LT(h.events.indexOf("ocpp.stateChanged(Plug0,S_READY)"),
              h.events.indexOf("answer:" + ACTION_RESPONSE::ACCEPTED_RESPONSE));
    EXPECT_EQ(h.events.events.back(), "reAuthorize(" + reserved->sessionId + ",OWNER)");
    h.settle();
    EXPECT_EQ(h.actionsOf("Plug0"), (std::vector<std::string>{PLUG_ACTION::SET_UNRESERVED_ACTION}));
}

// An identifier that does not match gains nothing yet: the session waits in AWAITING_AUTH, keeps
// OWNER as its user and the plug stays reserved. Only the reAuthorize event carries OTHER.
TEST_F(AmbrelRemoteStart, AnotherIdentifierOnAReservationIsAnsweredFirstAndReAuthorized) {
    start();
    auto reserved = h.cpc->_sessions->createReservedSession(3, std::nullopt, "OWNER", "Plug0");
    remoteStart("Plug0", user("OTHER"));
    EXPECT_EQ(h.events.events.front(), "answer:" + ACTION_RESPONSE::ACCEPTED_RESPONSE);
    EXPECT_EQ(reserved->state, Sessions::AWAITING_AUTH);
    EXPECT_EQ(reserved->user->idTag, "OWNER");
    EXPECT_EQ(h.events.events.back(), "reAuthorize(" + reserved->sessionId + ",OTHER)");
    h.settle();
    EXPECT_TRUE(h.actionsOf("Plug0").empty());
}

// The identifier differs from the reservation's here too, but the accepted status is enough to
// take over the session and free the plug.
TEST_F(AmbrelRemoteStart, AnAcceptedUserReplacesTheReservationsUser) {
    start();
    auto reserved = h.cpc->_sessions->createReservedSession(3, std::nullopt, "OWNER", "Plug0");
    auto remote = user("OTHER", true);
    remoteStart("Plug0", remote);
    EXPECT_EQ(reserved->user, remote);
    EXPECT_EQ(reserved->state, Sessions::AWAITING_PLUG_IN);
    EXPECT_EQ(h.events.events.back(), "authorizationSuccessful(" + reserved->sessionId + ",OTHER)");
    h.settle();
    EXPECT_EQ(h.actionsOf("Plug0"), (std::vector<std::string>{PLUG_ACTION::SET_UNRESERVED_ACTION}));
}

TEST_F(AmbrelRemoteStart, WaitingForIdentificationWinsOverAReservation) {
    start();
    // The reservation is created first, so taking the plug's oldest session would pick the wrong
    // one.
    h.cpc->_sessions->createReservedSession(3, std::nullopt, "OWNER", "Plug0");
    auto waiting = h.sessionIn("Plug0", Sessions::AWAITING_AUTH, "");
    remoteStart("Plug0", user("REMOTE1"));
    EXPECT_EQ(waiting->user->idTag, "REMOTE1");
}

TEST_F(AmbrelRemoteStart, WithoutAPlugTheOnePlugWaitingForIdentificationIsTaken) {
    start();
    // Both the plug's state and its session say that identification is awaited. The state by
    // itself is not enough, as the last test shows.
    pv("Plug1").ChrgControllerState = PlugValues::S_CONTRACT_AUTH;
    auto waiting = h.sessionIn("Plug1", Sessions::AWAITING_AUTH, "");
    remoteStart(std::nullopt, user("REMOTE4"));
    EXPECT_EQ(waiting->user->idTag, "REMOTE4");
    EXPECT_EQ(h.events.events,
              (std::vector<std::string>{"answer:" + ACTION_RESPONSE::ACCEPTED_RESPONSE,
                                        "authorize(" + waiting->sessionId + ",REMOTE4)"}));
    // An empty plug name counts as none.
    h.events.clear();
    // Gives the session an empty user again, so that it can take a second request.
    waiting->user = std::make_shared<User>();
    remoteStart(std::string(), user("REMOTE5"));
    EXPECT_EQ(waiting->user->idTag, "REMOTE5");
}

// The first request finds no plug waiting and the second finds two. The controller does not choose
// between them, so each gets its own rejection.
TEST_F(AmbrelRemoteStart, WithoutAPlugNoneOrSeveralWaitingIsRejected) {
    start();
    remoteStart(std::nullopt, user("REMOTE4"));
    pv("Plug0").ChrgControllerState = PlugValues::S_CONTRACT_AUTH;
    pv("Plug1").ChrgControllerState = PlugValues::S_CONTRACT_AUTH;
    h.sessionIn("Plug0", Sessions::AWAITING_AUTH, "");
    h.sessionIn("Plug1", Sessions::AWAITING_AUTH, "");
    remoteStart(std::nullopt, user("REMOTE4"));
    EXPECT_EQ(h.events.events,
              (std::vector<std::string>{"answer:" + ACTION_RESPONSE::REJECTED_RESPONSE,
                                        "answer:" + ACTION_RESPONSE::REJECTED_RESPONSE}));
}

// A named ready plug would get a new session here, since authentication first is allowed. Without
// a name, a plug that waits but has no session is not given one.
TEST_F(AmbrelRemoteStart, WithoutAPlugAWaitingPlugWithoutSessionIsRejected) {
    start();
    pv("Plug0").ChrgControllerState = PlugValues::S_CONTRACT_AUTH;
    remoteStart(std::nullopt, user("REMOTE4"));
    EXPECT_EQ(h.events.events,
              (std::vector<std::string>{"answer:" + ACTION_RESPONSE::REJECTED_RESPONSE}));
}

}  // namespace
