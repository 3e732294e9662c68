/*
 * Checks what the controller sets up while it is being constructed and how that depends on the
 * configuration. Tests write settings and add terminals or modules first, then call h.build(), and
 * inspect the controller's members directly. Work that is only queued during construction, such as
 * the request for plug values or the configuration backup, is let through with h.settle(). The
 * allowed authentication methods, the terminals and the receipt settings together decide which
 * payment objects exist. Two tests cover constructions that end in an exception.
 */
#include "CpcHarness.hpp"

#include "domain/PlugStateChangedMessage.hpp"
#include "domain/PlugValuesMessage.hpp"
#include "domain/ReadyToReceivePlugValuesMsg.hpp"

#include <gtest/gtest.h>

namespace {

using namespace cpctest;

// The controller is deliberately not built here: settings, terminals, modules and message handlers
// have to be in place before h.build(), and each test needs different ones.
struct AmbrelConstruction : ::testing::Test {
    CpcHarness h;
};

TEST_F(AmbrelConstruction, SummaryAndQrReceiptWithoutEndpointWarnsOnce) {
    h.set("Dispenser/PaymentTerminal/ReceiptMode", "SUMMARY_AND_QR_CODE");
    h.set("Dispenser/PaymentTerminal/QrEncodedReceiptEndpoint", "");
    h.build();
    EXPECT_EQ(
        h.logs.count(
            "Receipt mode is set to SUMMARY_AND_QR_CODE, but no QrEncodedReceiptEndpoint is given"),
        1u);
    ASSERT_TRUE(h.cpc->_qrEncodedReceiptEndpoint.has_value());
    EXPECT_EQ(*h.cpc->_qrEncodedReceiptEndpoint, "");
    // The combined mode does not count as QR receipt mode; this flag is true for plain QR_CODE, as
    // the next test shows.
    EXPECT_FALSE(h.cpc->_useQRReceiptForEMV);
}

TEST_F(AmbrelConstruction, QrReceiptModeIgnoresTheEndpoint) {
    h.set("Dispenser/PaymentTerminal/ReceiptMode", "QR_CODE");
    h.set("Dispenser/PaymentTerminal/QrEncodedReceiptEndpoint", "https://receipts.example/");
    h.build();
    // An endpoint is configured, yet the optional stays unset, because this mode does not take it
    // over. In the combined mode above it holds a value.
    EXPECT_FALSE(h.cpc->_qrEncodedReceiptEndpoint.has_value());
    EXPECT_TRUE(h.cpc->useQRReceiptForEMV());
    // The session store must give the same answer as the controller, so both are asked.
    EXPECT_TRUE(h.cpc->_sessions->useQRReceiptForEMV());
    EXPECT_FALSE(h.logs.has("Receipt mode is set to"));
}

TEST_F(AmbrelConstruction, WithoutAllowedMethodsThereIsNoPaymentMachinery) {
    // With EMV allowed, these two settings are enough to create a receipt items generator. Turning
    // them on here shows that its absence comes from the missing methods.
    h.set("OCPP/Enable", true);
    h.set("OCPP/DTMs/SendLocalEMVSettlement", true);
    h.build();
    EXPECT_TRUE(h.cpc->_allowedAuthenticationMethods.empty());
    EXPECT_EQ(h.cpc->_priceManager, nullptr);
    EXPECT_EQ(h.cpc->_receiptItemsGenerator, nullptr);
    // No value means that the method is not allowed at all; false would mean allowed but not
    // available at the moment.
    EXPECT_EQ(h.cpc->isEmvAvailable(), std::nullopt);
}

TEST_F(AmbrelConstruction, AllowedMethodsStartAsNotAvailableInSupportedOrder) {
    // AutoCharge is set before Token on purpose: the expected order below is Token first, so it
    // does not come from the order of these calls. EMV is set to false and must be left out
    // entirely, not listed as unavailable.
    h.set("Dispenser/Auth/AllowedAuthMethods/AutoCharge", true);
    h.set("Dispenser/Auth/AllowedAuthMethods/Token", true);
    h.set("Dispenser/Auth/AllowedAuthMethods/EMV", false);
    h.build();
    std::vector<std::pair<std::string, bool>> methods(h.cpc->_allowedAuthenticationMethods.begin(),
                                                      h.cpc->_allowedAuthenticationMethods.end());
    EXPECT_EQ(methods,
              (std::vector<std::pair<std::string, bool>>{{"Token", false}, {"AutoCharge", false}}));
    EXPECT_EQ(h.cpc->isTokenAvailable(), false);
}

TEST_F(AmbrelConstruction, PaymentCardsWithOnlyCloudTerminalsBuildNoTariff) {
    h.set("Dispenser/Auth/AllowedAuthMethods/EMV", true);
    h.addTerminal<RecordingCloudTerminal>(0, "Cloud", {});
    h.build();
    ASSERT_NE(h.cpc->_priceManager, nullptr);
    // The price manager exists as soon as EMV is allowed, but the local tariff is left unbuilt
    // while a cloud terminal is the only kind present.
    EXPECT_FALSE(h.cpc->_priceManager->tariffConfigBuilt());
}

TEST_F(AmbrelConstruction, PaymentCardsWithALocalTerminalBuildTheTariff) {
    h.set("Dispenser/Auth/AllowedAuthMethods/EMV", true);
    h.set("Dispenser/Pricing/Tariff1/ElectricityPrice", 0.49);
    h.addTerminal<RecordingCloudTerminal>(0, "Cloud", {});
    // One terminal that is not a cloud terminal is enough to have the tariff built, even beside a
    // cloud terminal and on the other side.
    h.addTerminal(1, "RFID-Back");
    h.build();
    ASSERT_NE(h.cpc->_priceManager, nullptr);
    ASSERT_TRUE(h.cpc->_priceManager->tariffConfigBuilt());
    // The setting ElectricityPrice turns up in the price table under the key energyPrice, with its
    // value unchanged.
    EXPECT_EQ(h.cpc->_priceManager->getPriceTable("Plug0")->tariff["energyPrice"], 0.49);
}

TEST_F(AmbrelConstruction, ABadTariffEndsTheConstruction) {
    h.set("Dispenser/Auth/AllowedAuthMethods/EMV", true);
    h.set("Dispenser/Pricing/Tariff1/ElectricityPrice", "cheap");
    h.addTerminal(0, "RFID-Front");
    // A price that is no number is not replaced by a default: the exception passes out of build().
    // The local terminal matters here, since without one the tariff would not be built.
    EXPECT_THROW(h.build(), std::invalid_argument);
}

TEST_F(AmbrelConstruction, ReceiptItemsOnlyForLocalSettlementOrTheSummaryWithQrReceipt) {
    struct Case {
        bool ocpp, settlement;
        std::string mode;
        bool expected;
    };
    // Local settlement counts only together with OCPP: row one has the setting without OCPP and
    // gets no generator, row two has both and gets one. The last row has neither, and the combined
    // receipt mode alone is enough.
    for (const auto& c : std::vector<Case>{{false, true, "SUMMARY", false},
                                           {true, true, "SUMMARY", true},
                                           {true, false, "SUMMARY", false},
                                           {false, false, "SUMMARY_AND_QR_CODE", true}}) {
        // Each row gets a fresh harness, so that no setting or controller of the row before can
        // influence it.
        CpcHarness one;
        one.set("Dispenser/Auth/AllowedAuthMethods/EMV", true);
        one.set("OCPP/Enable", c.ocpp);
        one.set("OCPP/DTMs/SendLocalEMVSettlement", c.settlement);
        one.set("Dispenser/PaymentTerminal/ReceiptMode", c.mode);
        one.set("Dispenser/Language", "de");
        one.build();
        EXPECT_EQ(one.cpc->_receiptItemsGenerator != nullptr, c.expected)
            << c.ocpp << c.settlement << c.mode;
        if (one.cpc->_receiptItemsGenerator) {
            ASSERT_EQ(one.cpc->_receiptItemsGenerator->languages().size(), 1u);
            EXPECT_EQ(one.cpc->_receiptItemsGenerator->languages()[0], "de");
        }
    }
}

TEST_F(AmbrelConstruction, IdentifierSettingsOfAnEmptyConfiguration) {
    h.build();
    EXPECT_EQ(h.cpc->_cfgIdTagEmv, "0");
    EXPECT_EQ(h.cpc->_cfgIdTagWildcard, "0");
    EXPECT_EQ(h.cpc->_cfgIdTagAutocharge, "None");
    // Without a setting the conversion mode is a JSON null, whereas the three identifiers above
    // fall back to fixed texts.
    EXPECT_TRUE(h.cpc->_cfgIdTagConversionMode.is_null());
    EXPECT_FALSE(h.cpc->_bQRCodePossible);
    EXPECT_EQ(h.cpc->_chargeSessionUrlGenerator, nullptr);
}

TEST_F(AmbrelConstruction, ConfiguredIdentifierSettingsAndFlags) {
    h.set("OCPP/idTagEMV", "EMVUSER");
    // Set as a number but expected as the text "12345" below, so numeric identifiers in the
    // configuration are accepted as well.
    h.set("OCPP/idTagWildcard", 12345);
    h.set("OCPP/idTagConversion", "REVERSE_BYTES");
    h.set("OCPP/DeviceParameters/empQRCodeBaseURL", "https://pay.example/");
    h.set(cpc::ChargeSessionUrlGenerator::ENABLED_JSON_PATH, true);
    h.set(cpc::ChargeSessionUrlGenerator::BASE_URL_JSON_PATH, "https://sessions.example/");
    h.set(cpc::ChargeSessionUrlGenerator::PATTERN_JSON_PATH, "{chargeBoxIdentity}/{sessionId}");
    h.set(cpc::ChargeSessionUrlGenerator::CHARGE_BOX_IDENTITY_JSON_PATH, "CB-7");
    h.build();
    EXPECT_EQ(h.cpc->_cfgIdTagEmv, "EMVUSER");
    EXPECT_EQ(h.cpc->_cfgIdTagWildcard, "12345");
    EXPECT_EQ(h.cpc->_cfgIdTagConversionMode, "REVERSE_BYTES");
    EXPECT_TRUE(h.cpc->_bQRCodePossible);
    ASSERT_NE(h.cpc->_chargeSessionUrlGenerator, nullptr);
    domain::Session session;
    session.sessionId = "42";
    // The base URL is followed by the pattern with its placeholders filled in: {chargeBoxIdentity}
    // becomes CB-7 and {sessionId} becomes 42.
    EXPECT_EQ(h.cpc->_chargeSessionUrlGenerator->generateUrl(session),
              "https://sessions.example/CB-7/42");
}

TEST_F(AmbrelConstruction, ComponentsAreStoredAndPlugValuesAskedForOnce) {
    int asked = 0;
    // The handler is registered before build() so that a request sent during construction is not
    // missed.
    h.router.registerHandler<domain::ReadyToReceivePlugValuesMsg>(
        [&asked](const domain::ReadyToReceivePlugValuesMsg&) { ++asked; });
    auto module = std::make_shared<RecordingBasicModule>(h.events, "lights");
    h.modules.push_back(module);
    h.build();
    ASSERT_EQ(h.cpc->_basicModules.size(), 1u);
    EXPECT_EQ(h.cpc->_basicModules[0], module);
    EXPECT_TRUE(h.cpc->_bStartupOngoing);
    EXPECT_FALSE(h.cpc->_bStartupTriggered);
    // Plugs are not created from the configuration during construction; the map is still empty,
    // the start-up is not yet triggered and the maintenance task is not running.
    EXPECT_TRUE(h.cpc->plugs.empty());
    EXPECT_FALSE(h.taskManager.isTaskActive(cpc::Ambrel::MAINTAIN_TASK_NAME));
    h.settle();
    EXPECT_EQ(asked, 1);
}

// A plug controller that started after the ask (or again after it) changes state without sending
// its values: it is asked again, once per such change; one that sends them is not.
TEST_F(AmbrelConstruction, APlugThatChangesStateWithoutItsValuesIsAskedForThemAgain) {
    int asked = 0;
    h.router.registerHandler<domain::ReadyToReceivePlugValuesMsg>(
        [&asked](const domain::ReadyToReceivePlugValuesMsg&) { ++asked; });
    h.build();
    h.settle();
    ASSERT_EQ(asked, 1);
    // Delivers one full set of values for Plug0, as its plug controller would. Each call makes a
    // new PlugValues object, and settling lets the message be handled before the test goes on.
    const auto values = [&] {
        domain::PlugValuesMessage m;
        auto pv = std::make_shared<domain::PlugValues>();
        pv->connectorId = 1;
        pv->genericControllerState = domain::PlugValues::S_READY;
        m.plugValues.insert_or_assign("Plug0", pv);
        h.router.send(std::move(m));
        h.settle();
    };
    // Announces a new state without any values; the same text serves as generic and specific
    // state.
    const auto changeTo = [&](const std::string& state) {
        h.router.send(domain::PlugStateChangedMessage{
            .plug = "Plug0", .newGenericState = state, .newState = state});
        h.settle();
    };
    // One delivery of values covers one state change. The first change uses it up, the next two
    // find nothing new and raise the count from 1 to 3, and the second delivery covers the last
    // change.
    values();
    changeTo(domain::PlugValues::S_CONTRACT_AUTH);
    EXPECT_EQ(asked, 1) << "its values came";
    changeTo(domain::PlugValues::S_CABLE_CHECK);
    EXPECT_EQ(asked, 2) << "no values since the last change";
    changeTo(domain::PlugValues::S_PRECHARGE);
    EXPECT_EQ(asked, 3);
    values();
    changeTo(domain::PlugValues::S_CURRENT_DEMAND);
    EXPECT_EQ(asked, 3) << "it sends them again";
}

TEST_F(AmbrelConstruction, TheConfigurationBackupRunsOnceAfterStartUp) {
    h.build();
    h.settle();
    EXPECT_TRUE(h.cpc->_configBackupTask->done());
    // A task can also be done because it failed, so the absence of an exception is checked
    // separately.
    EXPECT_EQ(h.cpc->_configBackupTask->exception(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(framework::ConfigBase::backupPath(h.config->path())));
}

TEST_F(AmbrelConstruction, WithoutATaskManagerItIsRefused) {
    h.environment.taskManager = nullptr;
    try {
        h.build();
        FAIL() << "built without a task manager";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Ambrel needs the process's task manager");
    }
    // The constructor threw, so the harness's pointer was never assigned and no half-built
    // controller is left behind.
    EXPECT_EQ(h.cpc, nullptr);
}

}  // namespace
