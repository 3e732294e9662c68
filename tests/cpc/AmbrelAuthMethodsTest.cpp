/*
 * Checks which authentication methods and which price table each display receives when the
 * controller refreshes a plug. Settings, displays and terminals are put in place first, then the
 * two plugs are added and the controller boots; a test then triggers the refresh for one plug and
 * reads what that side's display recorded. The front display belongs to Plug0 and the back one to
 * Plug1, so a value meant for one side must not show up on the other.
 */
#include "CpcHarness.hpp"

#include <gtest/gtest.h>

namespace {

using namespace cpctest;
using domain::AuthenticationMethods;
using domain::AuthenticationTerminalType;

using Offer = std::optional<bool>;

// Two sides on two displays: Plug0 (connector 1) at the front, Plug1 (connector 2) at the back.
struct AuthMethodsBench {
    CpcHarness h;
    std::shared_ptr<RecordingDisplay> front, back;

    // Has to run before boot(): it writes the settings and creates the two displays that the
    // refresh reports to.
    void configure(std::vector<std::string> allowed, std::string master = "OCPP") {
        h.set("Dispenser/Auth/AuthorizationMaster", master);
        for (const auto& method : allowed) h.set("Dispenser/Auth/AllowedAuthMethods/" + method, true);
        h.set("Dispenser/UI/UserInterfaceMode", "DoubleUserInterface");
        front = h.addDisplay("HMI-Front");
        back = h.addDisplay("HMI-Back");
    }
    void boot() {
        h.addPlug(simPlug("Plug0", 1), 0);
        h.addPlug(simPlug("Plug1", 2), 5);
        h.boot(0);
    }
    // Calls the refresh step directly for one plug, so a test decides which side is updated and
    // when.
    void update(const std::string& plug) {
        h.cpc->_updateAuthMethodsAndPricing(plug, h.cpc->plugs.at(plug));
    }
};

struct AmbrelAuthMethods : ::testing::Test, AuthMethodsBench {};

TEST_F(AmbrelAuthMethods, OfferedMethodsFollowTheTerminalsOfThePlugsSide) {
    struct Case {
        std::string name;
        std::vector<std::string> allowed;
        std::vector<std::pair<AuthenticationTerminalType, std::vector<AuthenticationMethods>>>
            frontTerminals;
        // The three answers differ: no value means the method is not configured, false means it is
        // configured but no usable terminal on this side offers it, and true means it is offered.
        Offer token, emv;
    };
    const auto local = AuthenticationTerminalType::LOCAL_RFID_TERMINAL;
    const auto remote = AuthenticationTerminalType::REMOTE_RFID_TERMINAL;
    for (const auto& c : std::vector<Case>{
             {"no terminals", {"Token", "EMV"}, {}, false, false},
             {"only a remote reader", {"Token", "EMV"}, {{remote, {AuthenticationMethods::RFID}}},
              false, false},
             {"reader and payment terminal",
              {"Token", "EMV"},
              {{local, {AuthenticationMethods::RFID}}, {local, {AuthenticationMethods::EMV}}},
              true, true},
             {"not configured", {}, {{local, {AuthenticationMethods::RFID}}}, std::nullopt,
              std::nullopt},
             {"payment card configured, not offered", {"EMV"},
              {{local, {AuthenticationMethods::RFID}}}, std::nullopt, false},
         }) {
        SCOPED_TRACE(c.name);
        // Each case gets a fresh bench, since terminals and settings of an earlier case would
        // otherwise add to the next.
        AuthMethodsBench b;
        b.configure(c.allowed);
        int n = 0;
        for (const auto& [type, methods] : c.frontTerminals)
            b.h.addTerminal(0, "T" + std::to_string(n++), methods)->type = type;
        // The back terminal can read both kinds of card. The cases that expect false for Plug0
        // would fail if the terminals of the other side were counted.
        b.h.addTerminal(1, "Back", {AuthenticationMethods::RFID, AuthenticationMethods::EMV});
        b.boot();
        b.update("Plug0");
        EXPECT_EQ(b.h.cpc->isTokenAvailable(), c.token);
        EXPECT_EQ(b.h.cpc->isEmvAvailable(), c.emv);
        // The display's map has one entry for each allowed method, also for those that are
        // configured but not offered.
        EXPECT_EQ(b.front->lastAuthMethods.size(), c.allowed.size());
    }
}

TEST_F(AmbrelAuthMethods, QrCodeAndAutoChargeFollowTheirOwnInputs) {
    h.set("OCPP/DeviceParameters/empQRCodeBaseURL", "https://qr.example/");
    configure({"AdHoc", "AutoCharge"});
    boot();
    // The capability is set on Plug0 alone, so the same setting gives true at the front and false
    // at the back.
    h.cpc->plugs.at("Plug0")->bIsAutoChargeCapable = true;
    update("Plug0");
    EXPECT_EQ(front->lastAuthMethods.at("AdHoc"), true);
    EXPECT_EQ(front->lastAuthMethods.at("AutoCharge"), true);
    update("Plug1");
    EXPECT_EQ(back->lastAuthMethods.at("AutoCharge"), false);
    // The front keeps the map it was given.
    EXPECT_EQ(front->lastAuthMethods.at("AutoCharge"), true);
}

TEST_F(AmbrelAuthMethods, WithoutAuthorizationTheMapIsEmpty) {
    configure({"Token", "EMV"}, "NO_AUTH");
    h.addTerminal(0, "RFID", {AuthenticationMethods::RFID});
    boot();
    update("Plug0");
    EXPECT_TRUE(front->lastAuthMethods.empty());
    EXPECT_EQ(h.cpc->isTokenAvailable(), std::nullopt);
    EXPECT_EQ(h.cpc->isEmvAvailable(), std::nullopt);
}

TEST_F(AmbrelAuthMethods, PricingComesFromTheCloudTerminalOrThePriceManager) {
    configure({"Token", "EMV"});
    auto cloud = h.addTerminal<RecordingCloudTerminal>(0, "Cloud", {});
    auto table = std::make_shared<domain::PriceTable>();
    table->currency = "CHF";
    cloud->priceTable = table;
    h.addTerminal(1, "RFID-Back", {AuthenticationMethods::RFID});
    boot();
    update("Plug0");
    // Shared pointers are compared, so the display must hold the terminal's own table and not an
    // equal one.
    EXPECT_EQ(front->lastPricing, cloud->priceTable);
    // Payment cards configured but offered nowhere: the tariff is still shown.
    update("Plug1");
    // Without this check two null pointers would compare equal below and the test would pass with
    // no tariff at all.
    ASSERT_NE(back->lastPricing, nullptr);
    EXPECT_EQ(back->lastPricing, h.cpc->_priceManager->getPriceTable("Plug1"));
}

TEST_F(AmbrelAuthMethods, WithoutPaymentCardsNoPricingEvenWithACloudTerminal) {
    configure({"Token"});
    h.addTerminal<RecordingCloudTerminal>(0, "Cloud", {});
    boot();
    update("Plug0");
    EXPECT_EQ(front->lastPricing, nullptr);
}

}  // namespace
