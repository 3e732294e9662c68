/*
 * Drives the controller with pushed HMI buttons and with plug states, then reads what the harness
 * recorded as plug actions, display and terminal events, and logs. The button tests pin down three
 * results of `hmiButtonPushed`: true when the push waits for identification or goes to the cloud
 * terminal, `nullopt` when an action is sent to the plug at once, false when no plug action
 * follows. The later tests call the check for plugs in error directly; it compares the current
 * states in a map with the old ones kept in the controller, and stops or restarts scanning on the
 * terminals.
 */
#include "CpcHarness.hpp"

#include <gtest/gtest.h>

namespace {

using namespace cpctest;
using domain::HMI_BUTTON;
using domain::PLUG_ACTION;
using domain::PlugValues;
using domain::Sessions;

// Identification is required for stops (central system as authorization master, no offline
// acceptance); the front has a token reader, payment cards are configured but not offered.
struct AmbrelButtons : ::testing::Test {
    CpcHarness h;
    std::shared_ptr<RecordingDisplay> display;

    // Settings, terminals and the plug are in place before `boot`. The 3 given to `simPlug` comes
    // back as the argument of the cloud terminal's events, such as `Cloud.stopCloudPayment(3)`.
    void start(bool withCloudTerminal = false) {
        h.set("Dispenser/Auth/AuthorizationMaster", "OCPP");
        h.set("Dispenser/Auth/AllowedAuthMethods/Token", true);
        h.set("Dispenser/Auth/AllowedAuthMethods/EMV", true);
        display = h.addDisplay("HMI-Front");
        h.addTerminal(0, "RFID-Front", {domain::AuthenticationMethods::RFID});
        if (withCloudTerminal) h.addTerminal<RecordingCloudTerminal>(0, "Cloud", {});
        h.addPlug(simPlug("Plug0", 3), 0);
        h.boot(0);
        // Some tests compare the whole record or expect it to be empty, so whatever booting left
        // there must go first.
        h.actions.clear();
        h.events.clear();
        h.logs.clear();
    }
    // Returns the controller's direct answer, but settles the harness first, so that the recorders
    // are read after the push has been worked through.
    std::optional<bool> push(const std::string& button, std::optional<std::string> plug = "Plug0") {
        auto result = h.cpc->hmiButtonPushed(button, plug);
        h.settle();
        return result;
    }
};

TEST_F(AmbrelButtons, StopOfATokenSessionWaitsForTheIdentification) {
    start();
    auto session = h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING);
    EXPECT_EQ(push(HMI_BUTTON::STOP_BUTTON), true);
    EXPECT_TRUE(h.events.has("HMI-Front.triggerPlugAuthScreen(Plug0)"));
    // The stop is parked on the session rather than sent, which is why the plug has received no
    // action yet.
    EXPECT_EQ(session->pendingAuthorizedAction, PLUG_ACTION::STOP_ACTION);
    EXPECT_TRUE(h.actions.empty());
    EXPECT_TRUE(h.logs.has("Button STOP_BUTTON pushed on Plug0"));
}

TEST_F(AmbrelButtons, StopIsSentAtOnceWhenTheSessionsMethodIsNoLongerOffered) {
    start();
    auto session = h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING);
    // Turns the session into a card session. The only terminal reads RFID, so nobody could
    // identify with a card here, and a parked stop would wait for an identification that cannot
    // come.
    session->user->bIsEMV = true;
    EXPECT_EQ(push(HMI_BUTTON::STOP_BUTTON), std::nullopt);
    EXPECT_EQ(h.actionsOf("Plug0"), (std::vector<std::string>{PLUG_ACTION::STOP_ACTION}));
    EXPECT_FALSE(session->pendingAuthorizedAction.has_value());
}

TEST_F(AmbrelButtons, StopWithoutActiveSessionOrWithStopWithoutIdentificationIsSentAtOnce) {
    // With this setting off, the missing session is the only reason left for the stop to go
    // straight to the plug.
    h.set("Dispenser/Auth/AllowStopWithoutAuthentication", false);
    start();
    EXPECT_EQ(push(HMI_BUTTON::STOP_BUTTON), std::nullopt);
    EXPECT_EQ(h.actionsOf("Plug0"), (std::vector<std::string>{PLUG_ACTION::STOP_ACTION}));

    // The second case needs a running session and the opposite setting, hence a harness of its own
    // instead of the one already booted.
    CpcHarness other;
    other.set("Dispenser/Auth/AuthorizationMaster", "OCPP");
    other.set("Dispenser/Auth/AllowedAuthMethods/Token", true);
    other.set("Dispenser/Auth/AllowStopWithoutAuthentication", true);
    other.addTerminal(0, "RFID-Front");
    other.addPlug(simPlug("Plug0", 1), 0);
    other.boot(0);
    other.actions.clear();
    auto session = other.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING);
    EXPECT_EQ(other.cpc->hmiButtonPushed(HMI_BUTTON::STOP_BUTTON, "Plug0"), std::nullopt);
    other.settle();
    EXPECT_EQ(other.actionsOf("Plug0"), (std::vector<std::string>{PLUG_ACTION::STOP_ACTION}));
    EXPECT_FALSE(session->pendingAuthorizedAction.has_value());
}

TEST_F(AmbrelButtons, StopOfACloudPaymentStopsItOnTheCloudTerminal) {
    start(true);
    auto session = h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING);
    session->user->bIsCloudPayment = true;
    EXPECT_EQ(push(HMI_BUTTON::STOP_BUTTON), true);
    EXPECT_TRUE(h.events.has("Cloud.stopCloudPayment(3)"));
}

TEST_F(AmbrelButtons, StartNeverAsksForIdentification) {
    start();
    // The same running session makes a stop ask for identification, so the direct start depends on
    // the button, not on the session's state.
    h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING);
    EXPECT_EQ(push(HMI_BUTTON::START_BUTTON), std::nullopt);
    EXPECT_EQ(h.actionsOf("Plug0"), (std::vector<std::string>{PLUG_ACTION::START_BUTTON_ACTION}));
    EXPECT_FALSE(h.events.has("HMI-Front.triggerPlugAuthScreen(Plug0)"));
}

TEST_F(AmbrelButtons, UnlockAndOverruleAreParkedOnTheActiveSession) {
    start();
    auto session = h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING);
    EXPECT_EQ(push(HMI_BUTTON::UNLOCK_BUTTON), true);
    EXPECT_EQ(session->pendingAuthorizedAction, PLUG_ACTION::UNLOCK_ACTION);
    // A session holds one pending action: the overrule replaces the parked unlock, and the display
    // is asked to show its screen again, giving two triggers in total.
    EXPECT_EQ(push(HMI_BUTTON::OVERRULE_BUTTON), true);
    EXPECT_EQ(session->pendingAuthorizedAction, PLUG_ACTION::USER_BUTTON_ACTION);
    EXPECT_EQ(h.events.count("HMI-Front.triggerPlugAuthScreen(Plug0)"), 2);
    EXPECT_TRUE(h.actions.empty());
}

TEST_F(AmbrelButtons, UnlockNeedingIdentificationWithoutSessionIsSentAtOnce) {
    start();
    // Guards the premise: identification is required on this plug, so the unlock is sent at once
    // because there is no session to park it on.
    ASSERT_TRUE(h.cpc->_checkAuthorizationRequired("Plug0"));
    EXPECT_EQ(push(HMI_BUTTON::UNLOCK_BUTTON), std::nullopt);
    EXPECT_EQ(h.actionsOf("Plug0"), (std::vector<std::string>{PLUG_ACTION::UNLOCK_ACTION}));
    EXPECT_FALSE(h.events.has("HMI-Front.triggerPlugAuthScreen(Plug0)"));
    // The push must not create a session just to have a place for the pending action.
    EXPECT_TRUE(h.cpc->getAllSessions().empty());
}

TEST_F(AmbrelButtons, WithoutAuthorizationEverythingIsSentAtOnce) {
    // Boots by itself because `start` would set the authorization master to OCPP.
    h.set("Dispenser/Auth/AuthorizationMaster", "NO_AUTH");
    h.addPlug(simPlug("Plug0", 1), 0);
    h.boot(0);
    h.actions.clear();
    h.sessionIn("Plug0", Sessions::TRANSACTION_RUNNING);
    EXPECT_EQ(push(HMI_BUTTON::OVERRULE_BUTTON), std::nullopt);
    EXPECT_EQ(push(HMI_BUTTON::STOP_BUTTON), std::nullopt);
    EXPECT_EQ(h.actionsOf("Plug0"), (std::vector<std::string>{PLUG_ACTION::USER_BUTTON_ACTION,
                                                              PLUG_ACTION::STOP_ACTION}));
}

TEST_F(AmbrelButtons, IdentificationChoiceButtonsSelectCloudPayment) {
    start(true);
    EXPECT_EQ(push(HMI_BUTTON::EMV_BUTTON), false);
    EXPECT_EQ(push(HMI_BUTTON::RFID_BUTTON), false);
    EXPECT_EQ(push(HMI_BUTTON::QR_BUTTON), false);
    // The full list also fixes the order: EMV gives one select, then RFID and QR each give an
    // unselect followed by a price reset on the display, 1 + 2 + 2 = 5 events.
    EXPECT_EQ(h.events.events,
              (std::vector<std::string>{
                  "Cloud.selectCloudPayment(3)", "Cloud.unSelectCloudPayment(3)",
                  "HMI-Front.updatePrice(None,Plug0)", "Cloud.unSelectCloudPayment(3)",
                  "HMI-Front.updatePrice(None,Plug0)"}));
    EXPECT_TRUE(h.actions.empty());
}

TEST_F(AmbrelButtons, ChoiceButtonsWithoutCloudTerminalAndUnknownInputsDoNothing) {
    start();
    EXPECT_EQ(push(HMI_BUTTON::EMV_BUTTON), false);
    EXPECT_EQ(push(HMI_BUTTON::QR_BUTTON), false);
    EXPECT_EQ(push("SELFDESTRUCT_BUTTON"), false);
    EXPECT_EQ(push(HMI_BUTTON::START_BUTTON, "Plug9"), false);
    EXPECT_EQ(push(HMI_BUTTON::STOP_BUTTON, std::nullopt), false);
    EXPECT_TRUE(h.events.events.empty());
    EXPECT_TRUE(h.actions.empty());
    // Even a push that leads to nothing is logged, and a missing plug is written as `None`.
    EXPECT_TRUE(h.logs.has("Button SELFDESTRUCT_BUTTON pushed on Plug0"));
    EXPECT_TRUE(h.logs.has("Button STOP_BUTTON pushed on None"));
}

// ---------------------------------------------------------------- all-plugs-in-error watch

struct AmbrelErrorWatch : ::testing::Test {
    CpcHarness h;
    // The current plug states passed to the check. No plug is added to the harness, so each test
    // decides exactly what is compared.
    domain::PlugMap map;

    void SetUp() override {
        h.addTerminal(0, "T-Front");
        h.addTerminal(1, "T-Back");
        h.build();
        h.events.clear();
    }
    // Sets both sides of the comparison for one plug: `now` in the map, `before` directly in the
    // controller's record of old states.
    void plug(const std::string& name, const std::string& now, const std::string& before) {
        auto pv = std::make_shared<PlugValues>();
        pv->genericControllerState = now;
        map.insert_or_assign(name, pv);
        h.cpc->oldPlugGenericStates.insert_or_assign(name, before);
    }
};

TEST_F(AmbrelErrorWatch, AllPlugsOutOfServiceStopScanningEveryTime) {
    plug("Plug0", PlugValues::S_ERROR, PlugValues::S_READY);
    // Unavailable counts as out of service just like an error.
    plug("Plug1", PlugValues::S_UNAVAILABLE, PlugValues::S_READY);
    h.cpc->_stopActionIfAllPlugsInErrorOrRestartAction(map);
    // Stopping does not depend on a change: the second call with the same states stops both
    // terminals again, so 2 calls give 4 events and 2 logs.
    h.cpc->_stopActionIfAllPlugsInErrorOrRestartAction(map);
    EXPECT_EQ(h.events.events,
              (std::vector<std::string>{"T-Front.stopScanning", "T-Back.stopScanning",
                                        "T-Front.stopScanning", "T-Back.stopScanning"}));
    EXPECT_EQ(
        h.logs.count("All plugs are currently in an error state, stop scanning for EMV/Token"), 2u);
}

TEST_F(AmbrelErrorWatch, ARecoveryRestartsScanningOnce) {
    plug("Plug0", PlugValues::S_READY, PlugValues::S_ERROR);
    // Still in error, though its old state was a different one. Plug0 going from error to ready is
    // enough to restart both terminals.
    plug("Plug1", PlugValues::S_ERROR, PlugValues::S_PERMANENT_ERROR);
    h.cpc->_stopActionIfAllPlugsInErrorOrRestartAction(map);
    EXPECT_EQ(h.events.events,
              (std::vector<std::string>{"T-Front.startScanning", "T-Back.startScanning"}));
    EXPECT_TRUE(h.logs.has(
        "At least one plug has recovered from the error state, restart scanning for EMV/Token"));
    // The check records the new state; the next one has nothing to do.
    h.cpc->oldPlugGenericStates.insert_or_assign("Plug0", PlugValues::S_READY);
    h.events.clear();
    // Plug0 is now ready in both the old and the current state, so this is no longer a recovery.
    h.cpc->_stopActionIfAllPlugsInErrorOrRestartAction(map);
    EXPECT_TRUE(h.events.events.empty());
}

TEST_F(AmbrelErrorWatch, NothingHappensWhileAPlugStayedInService) {
    plug("Plug0", PlugValues::S_READY, PlugValues::S_READY);
    // One plug in service prevents the stop, and since neither state changed there is no recovery
    // to restart for.
    plug("Plug1", PlugValues::S_ERROR, PlugValues::S_ERROR);
    h.cpc->_stopActionIfAllPlugsInErrorOrRestartAction(map);
    EXPECT_TRUE(h.events.events.empty());
}

TEST_F(AmbrelErrorWatch, AnEmptyMapCountsAsAllOutOfService) {
    // With no plug in the map there is none in service, so the condition for stopping holds.
    h.cpc->_stopActionIfAllPlugsInErrorOrRestartAction(map);
    EXPECT_EQ(h.events.count("T-Front.stopScanning"), 1);
}

}  // namespace
