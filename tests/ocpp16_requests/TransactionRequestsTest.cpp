// RemoteStartTransaction, RemoteStopTransaction, ReserveNow and CancelReservation on the charge
// point controller.

#include "tests/ocpp16_requests/RequestsFixture.hpp"

#include "domain/CPCInterface.hpp"
#include "ocpp/ocpp16/client/OcppTimestamp.hpp"
#include "ocpp/ocpp16/controller/ProfileHandler.hpp"

namespace ocpp::testing {
namespace {

using domain::PLUG_ACTION;

class TransactionRequests : public RequestsFixture {
  protected:
    void SetUp() override {
        addPlug("Plug1", 1);
        addPlug("Plug2", 2);
        startRecording();
        running();
        loop.runReady();
    }
    domain::SessionPtr charging(const std::string& plug, int connectorId, int transactionId) {
        auto s = std::make_shared<domain::Session>();
        s->sessionId = "S-" + plug;
        s->plug = plug;
        s->state = domain::Sessions::TRANSACTION_RUNNING_STATES.front();
        s->connectorId = connectorId;
        s->transactionId = transactionId;
        rec.sessions[plug] = s;
        return s;
    }
    std::string inSeconds(double seconds) { return getOcppTimestamp(loop.wallSeconds() + seconds); }
    // The session a remote start takes on the plug: authorized, the vehicle awaited.
    domain::SessionPtr awaitingPlugIn(const std::string& plug, const domain::UserPtr& user,
                                      const std::string& id = "S-remote") {
        auto s = std::make_shared<domain::Session>();
        s->sessionId = id;
        s->plug = plug;
        s->user = user;
        s->connectorId = rec.plugs.at(plug)->connectorId;
        s->state = domain::Sessions::AWAITING_PLUG_IN;
        rec.sessions[plug] = s;
        return s;
    }
    // Its transaction (or another's on the plug) starts now.
    void startTransaction(const domain::SessionPtr& s, std::int64_t transactionId) {
        s->state = domain::Sessions::INITIALIZATION;
        s->transactionStart.time = loop.wallSeconds();
        s->transactionId = transactionId;
        rec.sessions[s->plug] = s;
    }
    // A TxProfile of `watts` from the start of charge.
    static Json txProfile(int id, double watts) {
        return {{"chargingProfileId", id},
                {"stackLevel", 0},
                {"chargingProfilePurpose", "TxProfile"},
                {"chargingProfileKind", "Relative"},
                {"chargingSchedule",
                 {{"chargingRateUnit", "W"},
                  {"chargingSchedulePeriod", {{{"startPeriod", 0}, {"limit", watts}}}}}}};
    }
    Json txDefault(int id, int stackLevel) const {
        Json p = txProfile(id, 9000);
        p["chargingProfilePurpose"] = "TxDefaultProfile";
        p["stackLevel"] = stackLevel;
        return p;
    }
    std::string setProfile(int connectorId, const Json& profile) {
        return answerPayload("SetChargingProfile",
                             {{"connectorId", connectorId}, {"csChargingProfiles", profile}})
            .value("status", "");
    }
    ProfileHandler& profiles() { return *controller->smartCharging; }
};

TEST_F(TransactionRequests, RemoteStartGoesToThePlugWithTheCentralSystemsUser) {
    struct Case {
        Json payload;
        std::optional<std::string> cpcAnswer;
        const char* status;
        const char* plug;  // nullptr: nothing asked of the charge point controller
    };
    const Case cases[] = {
        {{{"connectorId", 1}, {"idTag", "TAG1"}}, "Accepted", "Accepted", "Plug1"},
        {{{"connectorId", 2}, {"idTag", "TAG1"}}, "Rejected", "Rejected", "Plug2"},
        // No connector: the charge point controller picks the plug.
        {{{"idTag", "TAG1"}}, "Accepted", "Accepted", ""},
        {{{"connectorId", 9}, {"idTag", "TAG1"}}, "Accepted", "Rejected", nullptr},
        {{{"connectorId", 0}, {"idTag", "TAG1"}}, "Accepted", "Rejected", nullptr},
        {{{"connectorId", 1}, {"idTag", ""}}, "Accepted", "Rejected", nullptr},
        {{{"connectorId", 1}, {"idTag", std::string(21, 'A')}}, "Accepted", "Rejected", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload.dump());
        rec.actions.clear();
        rec.users.clear();
        rec.actionAnswer = c.cpcAnswer;
        EXPECT_EQ(answerPayload("RemoteStartTransaction", c.payload), Json({{"status", c.status}}));
        if (c.plug == nullptr) {
            EXPECT_TRUE(rec.actions.empty());
            continue;
        }
        ASSERT_EQ(rec.actions.size(), 1u);
        EXPECT_EQ(rec.actions[0], std::make_pair(PLUG_ACTION::REMOTE_START_ACTION, std::string(c.plug)));
        ASSERT_TRUE(rec.users[0]);
        EXPECT_EQ(rec.users[0]->idTag, "TAG1");
        EXPECT_EQ(rec.users[0]->backendIdTag, "TAG1");
        EXPECT_TRUE(rec.users[0]->bIsRemoteStart);
        // AuthorizeRemoteTxRequests off: the central system's id tag counts as authorized.
        EXPECT_EQ(rec.users[0]->status, domain::User::ACCEPTED);
    }
}

TEST_F(TransactionRequests, RemoteStartLeavesTheAuthorizationToTheChargerWhenAsked) {
    set("OCPP/ConfigurationParameters/AuthorizeRemoteTxRequests", true);
    rec.actionAnswer = "Accepted";
    EXPECT_EQ(answerPayload("RemoteStartTransaction", {{"connectorId", 1}, {"idTag", "TAG1"}}),
              Json({{"status", "Accepted"}}));
    ASSERT_EQ(rec.users.size(), 1u);
    // Not yet authorized: the charge point controller authorizes it like any user.
    EXPECT_EQ(rec.users[0]->status, "");
}

TEST_F(TransactionRequests, RemoteStartWithoutAnAnswerIsRejectedInBoundedTime) {
    rec.actionAnswer.reset();
    framework::Deferred d = dispatch("RemoteStartTransaction", {{"connectorId", 1}, {"idTag", "T"}});
    EXPECT_TRUE(controller->isCentralSystemRequestOngoing());
    run(ReceivedOcppMessageHandlers::ACTION_ANSWER_TIMEOUT + 1);
    MessagePtr answer;
    d.addCallback([&](std::any v) {
        answer = std::any_cast<MessagePtr>(v);
        return v;
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->toPayload(), Json({{"status", "Rejected"}}));
    // A late answer changes nothing.
    rec.callbacks.back()("Accepted");
    EXPECT_FALSE(controller->isCentralSystemRequestOngoing());
}

TEST_F(TransactionRequests, RemoteStartProfileBecomesTheTransactionsTxProfile) {
    // The session the charge point controller binds the user to; its transaction starts later.
    domain::SessionPtr session;
    rec.onAction = [&](const std::string&, const std::string& plug, const domain::UserPtr& user) {
        session = awaitingPlugIn(plug, user);
    };
    rec.actionAnswer = "Accepted";
    // The whole payload as the central system sends it: the profile is read with the request.
    const auto remoteStart = [&](const Json& profile) {
        return answerPayload("RemoteStartTransaction",
                             {{"connectorId", 2}, {"idTag", "TAG1"}, {"chargingProfile", profile}});
    };
    const Json txDefault = {{"chargingProfileId", 5}, {"stackLevel", 0},
                            {"chargingProfilePurpose", "TxDefaultProfile"},
                            {"chargingProfileKind", "Relative"},
                            {"chargingSchedule", {{"chargingRateUnit", "W"},
                                                  {"chargingSchedulePeriod", {{{"startPeriod", 0}, {"limit", 6000}}}}}}};
    Json aboveMaxStackLevel = txDefault;  // ChargeProfileMaxStackLevel: 10
    aboveMaxStackLevel["chargingProfilePurpose"] = "TxProfile";
    aboveMaxStackLevel["stackLevel"] = 11;
    Json withTransactionId = aboveMaxStackLevel;  // no transaction of this start has an id yet
    withTransactionId["stackLevel"] = 0;
    withTransactionId["transactionId"] = 77;
    Json negative = withTransactionId;
    negative.erase("transactionId");
    negative["chargingSchedule"]["chargingSchedulePeriod"][0]["limit"] = -1;
    Json tooManyPeriods = negative;  // ChargingScheduleMaxPeriods: 24
    for (int i = 0; i < 25; ++i)
        tooManyPeriods["chargingSchedule"]["chargingSchedulePeriod"][i] = {{"startPeriod", i * 60},
                                                                           {"limit", 6000}};
    // No TxProfile, no profile at all, or one that cannot be installed: refused before the
    // charger is asked.
    for (const Json& refused : {txDefault, Json("TxProfile"), Json::object(), aboveMaxStackLevel,
                                withTransactionId, negative, tooManyPeriods}) {
        SCOPED_TRACE(refused.dump());
        EXPECT_EQ(remoteStart(refused), Json({{"status", "Rejected"}}));
    }
    EXPECT_TRUE(rec.actions.empty());

    Json txProfile = txDefault;
    txProfile["chargingProfilePurpose"] = "TxProfile";
    ASSERT_EQ(remoteStart(txProfile), Json({{"status", "Accepted"}}));
    ASSERT_EQ(controller->smartCharging->installed().size(), 1u);
    const double t = loop.wallSeconds();
    EXPECT_EQ(controller->smartCharging->limitInForce(2, t), std::nullopt);  // not started yet
    session->state = domain::Sessions::TRANSACTION_RUNNING_STATES.front();
    session->transactionStart.time = t + 5;
    session->transactionId = 77;
    EXPECT_EQ(controller->smartCharging->limitInForce(2, t + 5), 6000.0);
    // Its transaction over: gone with it, not carried into the next one.
    rec.sessions.clear();
    EXPECT_EQ(answerPayload("ClearChargingProfile", {{"id", 5}}), Json({{"status", "Unknown"}}));
}

// A remote start's TxProfile lives as long as that remote start: it holds the transaction the
// start begins however long its vehicle takes (a ConnectionTimeOut beyond ten minutes, other
// requests meanwhile), and goes with the start when it expires, before another driver's session
// on that connector, seconds or hours later; the composite schedule shows what holds.
TEST_F(TransactionRequests, ARemoteStartsProfileLivesAsLongAsTheStart) {
    rec.actionAnswer = "Accepted";
    rec.onAction = [&](const std::string&, const std::string& plug, const domain::UserPtr& user) {
        awaitingPlugIn(plug, user);
    };
    struct Case {
        const char* what;
        double wait;                     // s from the start to the next transaction on Plug2
        bool expires;                    // the start expired meanwhile (another driver's session)
        std::optional<double> profileAt; // s: a SetChargingProfile on connector 1 then
        std::optional<double> limit;
    };
    const Case cases[] = {
        {"another driver's session 30 s after the start expired", 30, true, std::nullopt,
         std::nullopt},
        {"another driver's session hours later", 4 * 3600, true, std::nullopt, std::nullopt},
        {"its own vehicle after 15 minutes", 900, false, 650, 6000.0},
    };
    std::int64_t transactionId = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(answerPayload("RemoteStartTransaction", {{"connectorId", 2},
                                                           {"idTag", "TAG1"},
                                                           {"chargingProfile", txProfile(5, 6000)}}),
                  Json({{"status", "Accepted"}}));
        const domain::SessionPtr start = rec.sessions.at("Plug2");
        if (c.profileAt) {
            run(*c.profileAt);
            ASSERT_EQ(setProfile(1, txDefault(9, 1)), "Accepted");
            run(c.wait - *c.profileAt);
        } else {
            run(c.wait / 2);
            if (c.expires) rec.sessions.erase("Plug2");  // ConnectionTimeOut: no vehicle came
            run(c.wait / 2);
        }
        const domain::SessionPtr next =
            c.expires ? awaitingPlugIn("Plug2", std::make_shared<domain::User>("CARD"), "S-card")
                      : start;
        startTransaction(next, ++transactionId);
        run(1);
        EXPECT_EQ(profiles().limitInForce(2, loop.wallSeconds()), c.limit);
        const Json composite = answerPayload("GetCompositeSchedule", {{"connectorId", 2}, {"duration", 60}});
        EXPECT_EQ(composite.contains("chargingSchedule"), c.limit.has_value()) << composite.dump();
        if (c.limit && composite.contains("chargingSchedule")) {
            EXPECT_EQ(composite["chargingSchedule"]["chargingSchedulePeriod"][0]["limit"], *c.limit);
        }
        answerPayload("ClearChargingProfile", Json::object());
        rec.sessions.clear();
    }
}

// A remote start's profile takes its place when the start is asked for: a profile set while the
// charger has not answered yet finds no room, and the answer is what was installed. Without a
// connector the start goes to the one plug that waits for an identification; with none waiting,
// or no session for the profile on the plug, the start is refused.
TEST_F(TransactionRequests, ARemoteStartsProfileIsInstalledAsAnsweredOrTheStartIsRefused) {
    set("OCPP/ConfigurationParameters/MaxChargingProfilesInstalled", 2);
    build();
    startRecording();
    running();
    loop.runReady();
    ASSERT_EQ(setProfile(1, txDefault(6, 0)), "Accepted");
    // The charger answers later; meanwhile the last place is asked for.
    rec.actionAnswer.reset();
    framework::Deferred d = dispatch("RemoteStartTransaction", {{"connectorId", 2},
                                                                {"idTag", "TAG1"},
                                                                {"chargingProfile", txProfile(5, 6000)}});
    EXPECT_EQ(setProfile(1, txDefault(7, 1)), "Rejected");
    const domain::SessionPtr session = awaitingPlugIn("Plug2", rec.users.back());
    run(5);
    rec.callbacks.back()("Accepted");
    MessagePtr answer;
    d.addCallback([&](std::any v) {
        answer = std::any_cast<MessagePtr>(v);
        return v;
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->toPayload(), Json({{"status", "Accepted"}}));
    startTransaction(session, 77);
    EXPECT_EQ(profiles().limitInForce(2, loop.wallSeconds()), 6000.0);
    answerPayload("ClearChargingProfile", Json::object());
    rec.sessions.clear();

    struct Case {
        const char* what;
        const char* waiting;     // the plug in S_CONTRACT_AUTH (nullptr: none)
        const char* sessionOn;   // where the charger takes a session (nullptr: nowhere)
        const char* status;
        bool asked;              // the charge point controller was asked
    };
    const Case cases[] = {
        {"one plug waits", "Plug1", "Plug1", "Accepted", true},
        {"no plug waits", nullptr, "Plug1", "Rejected", false},
        {"no session for the profile", "Plug1", nullptr, "Rejected", true},
    };
    rec.actionAnswer = "Accepted";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [name, pv] : rec.plugs)
            pv->ChrgControllerState = c.waiting && name == c.waiting
                                          ? domain::PlugValues::S_CONTRACT_AUTH
                                          : domain::PlugValues::S_READY;
        rec.actions.clear();
        rec.onAction = [&](const std::string&, const std::string&, const domain::UserPtr& user) {
            if (c.sessionOn) awaitingPlugIn(c.sessionOn, user);
        };
        EXPECT_EQ(answerPayload("RemoteStartTransaction",
                                {{"idTag", "TAG1"}, {"chargingProfile", txProfile(8, 4000)}}),
                  Json({{"status", c.status}}));
        EXPECT_EQ(rec.actions.size(), c.asked ? 1u : 0u);
        const bool installed = std::string(c.status) == "Accepted";
        EXPECT_EQ(profiles().installed().size(), installed ? 1u : 0u);
        if (installed) {
            startTransaction(rec.sessions.at(c.sessionOn), 78);
            EXPECT_EQ(profiles().limitInForce(1, loop.wallSeconds()), 4000.0);
        }
        answerPayload("ClearChargingProfile", Json::object());
        rec.sessions.clear();
    }
}

// The wait for the charger's answer is counted on the monotonic clock: a remote start's profile
// holds its place through a step of the wall clock forward, and an unanswered one goes a minute
// after it was set though the clock went back.
TEST_F(TransactionRequests, ARemoteStartsProfileWaitsForTheAnswerWhateverTheWallClockDoes) {
    // The limits are checked every second meanwhile.
    ASSERT_EQ(setProfile(1, txDefault(9, 0)), "Accepted");
    rec.actionAnswer.reset();
    framework::Deferred d = dispatch("RemoteStartTransaction", {{"connectorId", 2},
                                                                {"idTag", "TAG1"},
                                                                {"chargingProfile", txProfile(5, 6000)}});
    const domain::SessionPtr session = awaitingPlugIn("Plug2", rec.users.back());
    stepWallClock(120);
    run(5);
    ASSERT_EQ(profiles().installed().size(), 2u);
    rec.callbacks.back()("Accepted");
    MessagePtr answer;
    d.addCallback([&](std::any v) {
        answer = std::any_cast<MessagePtr>(v);
        return v;
    });
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->toPayload(), Json({{"status", "Accepted"}}));
    startTransaction(session, 77);
    run(1);
    EXPECT_EQ(profiles().limitInForce(2, loop.wallSeconds()), 6000.0);
    answerPayload("ClearChargingProfile", {{"id", 5}});
    rec.sessions.clear();

    dispatch("RemoteStartTransaction",
             {{"connectorId", 2}, {"idTag", "TAG1"}, {"chargingProfile", txProfile(6, 6000)}});
    stepWallClock(-3600);
    run(ProfileHandler::REMOTE_START_ANSWER_WAIT - 1);
    EXPECT_EQ(profiles().installed().size(), 2u);
    run(2);
    EXPECT_EQ(profiles().installed().size(), 1u);
}

TEST_F(TransactionRequests, RemoteStopStopsTheTransactionAfterTheAnswer) {
    const auto session = charging("Plug2", 2, 42);
    EXPECT_EQ(answerPayload("RemoteStopTransaction", {{"transactionId", 42}}),
              Json({{"status", "Accepted"}}));
    EXPECT_TRUE(rec.actions.empty());
    loop.runReady();
    EXPECT_EQ(rec.actions, (std::vector<std::pair<std::string, std::string>>{
                               {PLUG_ACTION::STOP_ACTION, "Plug2"}}));
    EXPECT_EQ(session->stopReason, domain::Sessions::STOPREASON_REMOTE);

    rec.actions.clear();
    for (const Json& id : {Json(43), Json("42"), Json()}) {
        SCOPED_TRACE(id.dump());
        EXPECT_EQ(answerPayload("RemoteStopTransaction", {{"transactionId", id}}),
                  Json({{"status", "Rejected"}}));
    }
    loop.runReady();
    EXPECT_TRUE(rec.actions.empty());
}

TEST_F(TransactionRequests, ReserveNowAnswersWithTheChargersVerdict) {
    struct Case {
        const char* cpcAnswer;
        const char* status;
    };
    const Case cases[] = {{"Accepted", "Accepted"},      {"Occupied", "Occupied"},
                          {"Faulted", "Faulted"},        {"Unavailable", "Unavailable"},
                          {"Rejected", "Rejected"},      {"NotSupported", "Rejected"}};
    int id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cpcAnswer);
        rec.actionAnswer = c.cpcAnswer;
        rec.reservations.clear();
        const std::string expiry = inSeconds(3600);
        EXPECT_EQ(answerPayload("ReserveNow", {{"connectorId", 2},
                                               {"expiryDate", expiry},
                                               {"idTag", "TAG1"},
                                               {"parentIdTag", "PARENT"},
                                               {"reservationId", ++id}}),
                  Json({{"status", c.status}}));
        ASSERT_EQ(rec.reservations.size(), 1u);
        EXPECT_EQ(rec.reservations[0].plug, "Plug2");
        EXPECT_EQ(rec.reservations[0].id, id);
        EXPECT_EQ(rec.reservations[0].idTag, "TAG1");
        EXPECT_EQ(rec.reservations[0].parentIdTag, "PARENT");
        EXPECT_EQ(rec.reservations[0].expiryDate, expiry);
        EXPECT_FALSE(rec.reservations[0].wholeCharger);
    }
}

TEST_F(TransactionRequests, ReserveNowRefusesWhatCannotBeReserved) {
    rec.actionAnswer = "Accepted";
    const Json bad[] = {
        // Connector 0 without ReserveConnectorZeroSupported.
        {{"connectorId", 0}, {"expiryDate", inSeconds(600)}, {"idTag", "T"}, {"reservationId", 1}},
        {{"connectorId", 7}, {"expiryDate", inSeconds(600)}, {"idTag", "T"}, {"reservationId", 1}},
        // Already expired, or no date at all.
        {{"connectorId", 1}, {"expiryDate", inSeconds(-1)}, {"idTag", "T"}, {"reservationId", 1}},
        {{"connectorId", 1}, {"expiryDate", "soon"}, {"idTag", "T"}, {"reservationId", 1}},
        {{"connectorId", 1}, {"expiryDate", inSeconds(600)}, {"idTag", "T"}, {"reservationId", "x"}},
    };
    for (const Json& payload : bad) {
        SCOPED_TRACE(payload.dump());
        EXPECT_EQ(answerPayload("ReserveNow", payload), Json({{"status", "Rejected"}}));
    }
    EXPECT_TRUE(rec.reservations.empty());

    // With connector 0 supported: any free plug (Plug1 is in use).
    set("OCPP/ConfigurationParameters/ReserveConnectorZeroSupported", true);
    charging("Plug1", 1, 5);
    for (auto& [name, pv] : rec.plugs) pv->ChrgControllerState = domain::PlugValues::S_READY;
    EXPECT_EQ(answerPayload("ReserveNow", {{"connectorId", 0},
                                           {"expiryDate", inSeconds(600)},
                                           {"idTag", "T"},
                                           {"reservationId", 3}}),
              Json({{"status", "Accepted"}}));
    ASSERT_EQ(rec.reservations.size(), 1u);
    EXPECT_EQ(rec.reservations[0].plug, "Plug2");
    EXPECT_TRUE(rec.reservations[0].wholeCharger);
}

TEST_F(TransactionRequests, CancelReservationRemovesAKnownReservation) {
    rec.actionAnswer = "Accepted";
    ASSERT_EQ(answerPayload("ReserveNow", {{"connectorId", 1},
                                           {"expiryDate", inSeconds(600)},
                                           {"idTag", "T"},
                                           {"reservationId", 8}}),
              Json({{"status", "Accepted"}}));
    EXPECT_EQ(answerPayload("CancelReservation", {{"reservationId", 9}}),
              Json({{"status", "Rejected"}}));
    EXPECT_EQ(answerPayload("CancelReservation", {{"reservationId", 8}}),
              Json({{"status", "Accepted"}}));
    EXPECT_TRUE(rec.reservations.empty());
    EXPECT_EQ(answerPayload("CancelReservation", {{"reservationId", 8}}),
              Json({{"status", "Rejected"}}));
}

}  // namespace
}  // namespace ocpp::testing
