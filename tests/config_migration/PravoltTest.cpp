/*
 * Drives the config migration rules on small JSON trees and checks two results side by side: the
 * changed tree and the exact log lines. The rules edit the caller's tree in place and hand back a
 * reference to it, so the tests compare addresses as well as contents. Value setters sit below the
 * rules: they write a key, then log its value as text, with secrets masked. The logger belongs to
 * the class and not to a tree, and the fixture's capture collects what one test writes.
 */
#include "config/migration/Pravolt.hpp"

#include "CapturingLogger.hpp"

#include <gtest/gtest.h>

namespace config {
namespace {

Json j(const char* text) { return Json::parse(text); }
using Lines = std::vector<std::string>;

class PravoltTest : public ::testing::Test {
  protected:
    // Expected lists are compared with the whole capture, so an additional line fails a test just
    // as a missing one does.
    testing::ScopedCapture log_;
};

TEST_F(PravoltTest, EmptyOrNullTreeSkipsTheRule) {
    Json empty = Json::object();
    // Comparing addresses shows that the wrapper returns the caller's own tree; an equal copy
    // would fail here.
    EXPECT_EQ(&Pravolt::migrateMaxStackLevel(empty), &empty);
    EXPECT_EQ(empty.dump(), "{}");
    Json null;
    EXPECT_EQ(&Pravolt::migrateMaxStackLevel(null), &null);
    EXPECT_TRUE(null.is_null());
    EXPECT_EQ(log_.lines(), (Lines{"INFO migrateMaxStackLevel: Config empty nothing to be done",
                                   "INFO migrateMaxStackLevel: Config empty nothing to be done"}));
}

TEST_F(PravoltTest, WrapperLogsTheCallBeforeTheRuleAndReturnsTheSameTree) {
    Json tree = j(R"({"OCPP": {"ConfigurationParameters": {"ChargeProfileMaxStackLevel": 3}}})");
    Json& returned = Pravolt::migrateMaxStackLevel(tree);
    EXPECT_EQ(&returned, &tree);
    // The configured 3 is replaced by 10, and the log names the new value without the old one.
    EXPECT_EQ(tree["OCPP"]["ConfigurationParameters"]["ChargeProfileMaxStackLevel"], 10);
    EXPECT_EQ(log_.lines(), (Lines{"INFO Call config mutator migrateMaxStackLevel",
                                   "INFO ChargeProfileMaxStackLevel set to 10"}));
}

TEST_F(PravoltTest, ErrorsPassThroughWithEarlierChangesKept) {
    // The four discount keys are written before the incomplete window fails.
    Json tree = j(R"({"Pricing": {"Tariff1": {"Discount": {"Discount": 5, "DiscountStartTimeHour": 6}}}})");
    EXPECT_THROW(Pravolt::migratePricingFrom3_7To3_8(tree), ConfigTreeError);
    // The discount of 5 has been copied to OverUsageDiscount by the time the window, which has a
    // start hour of 6 but no end, throws. Nothing is rolled back, so a caller that catches the
    // error holds a half-migrated tree.
    EXPECT_EQ(tree["Pricing"]["Tariff1"]["Discount"]["OverUsageDiscount"], 5);
    EXPECT_FALSE(tree["Pricing"]["Tariff1"]["Discount"].contains("DiscountPeriods"));
}

TEST_F(PravoltTest, NullLoggerLogsNothingButRulesStillWork) {
    // A null logger is a valid setting: the rules keep changing the tree and write no line.
    Pravolt::setLogger(nullptr);
    Json tree = j(R"({"OCPP": {"ConfigurationParameters": {"ChargeProfileMaxStackLevel": 3}}})");
    Pravolt::migrateMaxStackLevel(tree);
    Json noDevice = j(R"({"A": 1})");
    Pravolt::migrateDiodeControlTo4_0_0(noDevice);
    EXPECT_EQ(tree["OCPP"]["ConfigurationParameters"]["ChargeProfileMaxStackLevel"], 10);
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PravoltTest, SetValueLogsTheValueTextForms) {
    Json section = Json::object();
    Pravolt::setValue(section, "Enable", false);
    Pravolt::setValue(section, "ChargeProfileMaxStackLevel", 10);
    // The double 10.0 keeps its decimal point in the log, unlike the integer 10 above it.
    Pravolt::setValue(section, "Temp", 10.0);
    Pravolt::setValue(section, "Small", 1e-05);
    Pravolt::setValue(section, "Name", "Plug0");
    Pravolt::setValue(section, "Nothing", nullptr);
    Pravolt::setValue(section, "List", j(R"(["a", 1, true, null])"));
    Pravolt::setValue(section, "Map", j(R"({"b": 1.5, "a": {}})"));
    // Setting the value a key already has is logged again. In the dump below the key keeps its
    // first place and is not doubled.
    Pravolt::setValue(section, "Enable", false);
    EXPECT_EQ(log_.lines(), (Lines{"INFO Enable set to False", "INFO ChargeProfileMaxStackLevel set to 10",
                                   "INFO Temp set to 10.0", "INFO Small set to 1e-05", "INFO Name set to Plug0",
                                   "INFO Nothing set to None", "INFO List set to ['a', 1, True, None]",
                                   "INFO Map set to {'b': 1.5, 'a': {}}", "INFO Enable set to False"}));
    EXPECT_EQ(section.dump(), R"({"Enable":false,"ChargeProfileMaxStackLevel":10,"Temp":10.0,"Small":1e-05,"Name":"Plug0","Nothing":null,"List":["a",1,true,null],"Map":{"b":1.5,"a":{}}})");
}

TEST_F(PravoltTest, SetValueHidesSecrets) {
    Json section = Json::object();
    Pravolt::setValue(section, "ServicePassword", "hunter2");
    Pravolt::setValue(section, "AuthorizationKey", "00112233");
    // Masking follows nested maps down: AuthPassword and the ClientSecret inside Nested are
    // hidden, while APN stays readable. The stored values are untouched.
    Pravolt::setValue(section, "MobileBroadband", j(R"({"APN": "web", "AuthPassword": "pin", "Nested": {"ClientSecret": "s"}})"));
    Pravolt::setValue(section, "KeyInterpretation", "hexadecimal");
    EXPECT_EQ(log_.lines(), (Lines{"INFO ServicePassword set to ********", "INFO AuthorizationKey set to ********",
                                   "INFO MobileBroadband set to {'APN': 'web', 'AuthPassword': '********', "
                                   "'Nested': {'ClientSecret': '********'}}",
                                   "INFO KeyInterpretation set to hexadecimal"}));
    EXPECT_EQ(section["ServicePassword"], "hunter2");
    EXPECT_EQ(section["MobileBroadband"]["AuthPassword"], "pin");
}

TEST_F(PravoltTest, SecretKeyNames) {
    // In these names the secret word stands at the end, in various letter cases. The second list
    // has such words at the start or inside, as in KeyInterpretation or Monkeys, and those must
    // stay readable.
    for (const auto* key : {"Password", "ServicePassword", "AuthPassword", "password", "AuthorizationKey", "Key",
                            "ApiKey", "APIKey", "private_key", "ClientSecret", "SecretToken", "WifiPsk", "Passphrase"}) {
        EXPECT_TRUE(Pravolt::namesSecret(key)) << key;
    }
    for (const auto* key : {"KeyInterpretation", "TokenReader", "TokenWhitelist", "Keyboard", "Monkeys", "Enable",
                            "MeterAddress", ""}) {
        EXPECT_FALSE(Pravolt::namesSecret(key)) << key;
    }
}

TEST_F(PravoltTest, SetValueIfNotSetKeepsPresentNull) {
    // A key that holds null counts as set, so A stays null and writes no log line; B is absent and
    // gets its value.
    Json section = j(R"({"A": null})");
    Pravolt::setValueIfNotSet(section, "A", 1);
    Pravolt::setValueIfNotSet(section, "B", 2);
    EXPECT_EQ(section.dump(), R"({"A":null,"B":2})");
    EXPECT_EQ(log_.lines(), (Lines{"INFO B set to 2"}));
}

TEST_F(PravoltTest, SetValueOnNoMapFailsWithoutLogging) {
    Json text = "x";
    EXPECT_THROW(Pravolt::setValue(text, "A", 1), ConfigTreeError);
    // A null value must not turn into a map on the first write, so it has to be null still after
    // the error.
    Json null;
    EXPECT_THROW(Pravolt::setValue(null, "A", 1), ConfigTreeError);
    EXPECT_TRUE(null.is_null());
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(PravoltTest, RuleListOrderAndVersions) {
    const auto& rules = Pravolt::rules();
    // The size is asserted first because the indexes below would otherwise reach past the end of a
    // shorter list.
    ASSERT_EQ(rules.size(), 27u);
    EXPECT_EQ(rules.front().rule.name(), "migratePricingFrom3_6To3_7");
    EXPECT_EQ(rules[9].rule.name(), "migrateControllerBoardTo4_1_0");
    EXPECT_EQ(rules[9].version, "1.0.9");
    EXPECT_EQ(rules[10].rule.name(), "migrateControllerBoardPatchTo4_1_0");
    EXPECT_EQ(rules[10].version, "1.1.0");
    EXPECT_EQ(rules[24].rule.name(), "migrateToTarn_4_5_x");
    EXPECT_EQ(rules[24].version, "2.0.0");
    EXPECT_EQ(rules.back().rule.name(), "migrateOcppKeyInterpretation_4_5_x");
}

}  // namespace
}  // namespace config
