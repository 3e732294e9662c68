#include "config/migration/Pravolt.hpp"

#include "CapturingLogger.hpp"

#include <gtest/gtest.h>

namespace config {
namespace {

Json j(const char* text) { return Json::parse(text); }
using Lines = std::vector<std::string>;

class TerminalTest : public ::testing::Test {
  protected:
    Json run(const char* tree) {
        Json config = j(tree);
        Pravolt::migratePaymentTerminalConfigTo4_4(config);
        return config;
    }
    // The rule's lines after the wrapper's call line.
    Lines ruleLines() { return Lines(log_.lines().begin() + 1, log_.lines().end()); }
    testing::ScopedCapture log_;
};

TEST_F(TerminalTest, WithoutRfidOnlySectionsAreAdded) {
    EXPECT_EQ(run(R"({"Device": {"Type": "x"}})").dump(),
              j(R"({"Device": {"Type": "x"}, "Authentication": {}, "PaymentTerminal": {}})").dump());
    EXPECT_EQ(ruleLines(), (Lines{"INFO Authentication set to {}", "INFO PaymentTerminal set to {}"}));
}

TEST_F(TerminalTest, WhitelistWithoutTypeCreatesNoTerminals) {
    const Json result = run(R"({"RFID": {"Whitelist": []}, "Authentication": {"AllowedAuthMethods": {"RFID": true}}})");
    EXPECT_EQ(result.dump(), j(R"({"RFID": {"Whitelist": []}, "Authentication": {"AllowedAuthMethods": {"RFID": true, "Token": true},
                                   "TokenWhitelist": []}, "Device": {}, "PaymentTerminal": {}})")
                                 .dump());
}

TEST_F(TerminalTest, PaymentTerminalWithAddress) {
    const Json result = run(R"({"RFID": {"Type": "Payter-P6X-Series", "Parameter": ["192.168.1.10:4000"], "TerminalDisplayText": "Hi"}})");
    EXPECT_EQ(result["PaymentTerminal"].dump(),
              j(R"({"PayterP6X": {"DisplayText": "Hi"}, "Terminal0": {"Type": "Payter-P6X-Series", "IP": "192.168.1.10", "Port": 4000},
                    "Terminal1": {"Type": "None"}})")
                  .dump());
    EXPECT_EQ(result["Device"]["TokenReader"], "None");
    EXPECT_EQ(ruleLines(), (Lines{"INFO Authentication set to {}", "INFO Device set to {}", "INFO PaymentTerminal set to {}",
                                  "INFO PayterP6X set to {'DisplayText': 'Hi'}", "INFO Terminal0 set to {}",
                                  "INFO Terminal1 set to {}", "INFO Type set to Payter-P6X-Series",
                                  "INFO IP set to 192.168.1.10", "INFO Port set to 4000", "INFO TokenReader set to None",
                                  "INFO Type set to None"}));
}

TEST_F(TerminalTest, SeveralParametersOnlyFirstMigrated) {
    const Json result = run(R"({"RFID": {"Type": "CloudTerminal", "Parameter": ["10.0.0.5:80", "10.0.0.6:81"]}})");
    EXPECT_EQ(result["PaymentTerminal"]["Terminal0"].dump(), j(R"({"Type": "CloudTerminal", "IP": "10.0.0.5", "Port": 80})").dump());
    EXPECT_EQ(ruleLines()[6],
              "WARNING The terminal configuration '['10.0.0.5:80', '10.0.0.6:81']' in RFID/Parameter for terminal type "
              "CloudTerminal has several parameters. This has never been supported and all but the first configuration is ignored.");
}

TEST_F(TerminalTest, InvalidAddressesWarn) {
    for (const auto* parameter : {"10.0.0.5", "10.0.0.5:", ":4000", "10.0.0.5:40a0"}) {
        log_.clear();
        Json config = {{"RFID", {{"Type", "CloudTerminal"}, {"Parameter", Json::array({parameter})}}}};
        Pravolt::migratePaymentTerminalConfigTo4_4(config);
        EXPECT_EQ(config["PaymentTerminal"]["Terminal0"].dump(), R"({"Type":"CloudTerminal"})") << parameter;
        EXPECT_EQ(ruleLines()[6], "WARNING The terminal configuration '" + std::string(parameter) +
                                      "' in RFID/Parameter for terminal type CloudTerminal is not a valid IP and port "
                                      "and has not been migrated. It was not valid before either and thus behaviour "
                                      "should not change.");
    }
}

TEST_F(TerminalTest, TextParameterIsIndexedByCharacter) {
    const Json result = run(R"({"RFID": {"Type": "CloudTerminal", "Parameter": "1.2.3.4:5"}})");
    EXPECT_FALSE(result["PaymentTerminal"]["Terminal0"].contains("IP"));
    const auto lines = ruleLines();
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[6].rfind("WARNING The terminal configuration '1.2.3.4:5' in RFID/Parameter for terminal type CloudTerminal has several", 0), 0u);
    EXPECT_EQ(lines[7].rfind("WARNING The terminal configuration '1' in RFID/Parameter", 0), 0u);
}

TEST_F(TerminalTest, TokenReaderIgnoresParameters) {
    const Json result = run(R"({"RFID": {"Type": "SL025B", "Parameter": ["junk"]}})");
    EXPECT_EQ(result["Device"].dump(), R"({"TokenReader":"SL025B"})");
    EXPECT_EQ(result["PaymentTerminal"].dump(), R"({"Terminal0":{"Type":"None"},"Terminal1":{"Type":"None"}})");
    for (const auto& line : log_.lines()) EXPECT_EQ(line.rfind("INFO", 0), 0u) << line;
}

TEST_F(TerminalTest, CustomStrings) {
    const Json result = run(
        R"({"RFID": {"Type": "Custom", "Parameter": ["Payter-Apollo-Series:10.0.0.7:5000:1", "TWN3-MultiISO:::0", "SL025B:::0"]}})");
    EXPECT_EQ(result["PaymentTerminal"].dump(),
              j(R"({"Terminal0": {"Type": "None"}, "Terminal1": {"Type": "Payter-Apollo-Series", "IP": "10.0.0.7", "Port": 5000}})").dump());
    EXPECT_EQ(result["Device"]["TokenReader"], "TWN3-MultiISO");
    for (const auto& line : log_.lines()) EXPECT_EQ(line.rfind("INFO", 0), 0u) << line;
}

TEST_F(TerminalTest, CustomPaymentTerminalWithoutAddressStoresNulls) {
    const Json result = run(R"({"RFID": {"Type": "Custom", "Parameter": ["Payter-P6X-Series:::0"]}})");
    EXPECT_EQ(result["PaymentTerminal"]["Terminal0"].dump(), R"({"Type":"Payter-P6X-Series","IP":null,"Port":null})");
}

TEST_F(TerminalTest, CustomTokenReaderSideAndAddress) {
    const Json single = run(R"({"RFID": {"Type": "Custom", "Parameter": ["SL025B:10.0.0.9::1"]}})");
    EXPECT_EQ(single["Device"]["TokenReader"], "SL025B");
    auto lines = ruleLines();
    EXPECT_EQ(lines[6],
              "WARNING IP or port was set in the custom token reader configuration 'SL025B:10.0.0.9::1' in RFID/Parameter, "
              "which is not valid as only one token reader can be connected per board. It has been ignored.");
    EXPECT_EQ(lines[7], "INFO The side of the token reader was not 0. For a single-sided charger this is irrelevant and has been ignored.");

    log_.clear();
    run(R"({"UserInterface": {"UserInterfaceMode": "DoubleUserInterface"}, "RFID": {"Type": "Custom", "Parameter": ["SL025B:::1"]}})");
    lines = ruleLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(),
                        "ERROR The side of the token reader was not 0 (aka Front) and this configuration is for a double sided "
                        "charger. This is not supported and the token reader is put to side 0 (aka Front)."),
              lines.end());
}

TEST_F(TerminalTest, InvalidCustomStringsWarnEach) {
    const Json result = run(R"({"RFID": {"Type": "Custom", "Parameter": ["SL025B:::2", "SL025B:::", "SL025B::x:0", "SL025B::0", 5]}})");
    EXPECT_EQ(result["Device"]["TokenReader"], "None");
    std::size_t warnings = 0;
    for (const auto& line : log_.lines()) warnings += line.rfind("WARNING The custom terminal configuration '", 0) == 0;
    EXPECT_EQ(warnings, 5u);
}

TEST_F(TerminalTest, CustomParameterNotAList) {
    run(R"({"RFID": {"Type": "Custom", "Parameter": null}})");
    EXPECT_NE(std::find(log_.lines().begin(), log_.lines().end(),
                        "WARNING RFID/Parameter is expected to be a list, but got 'None' instead. Not migrating the custom configuration."),
              log_.lines().end());
}

TEST_F(TerminalTest, PresentKeysKeepTheirValuesAndSecondRunChangesNothing) {
    const char* tree = R"({"Device": {"TokenReader": "TWN3-MultiISO"}, "RFID": {"Type": "SL025B"}})";
    const Json first = run(tree);
    EXPECT_EQ(first["Device"]["TokenReader"], "TWN3-MultiISO");
    Json again = first;
    Pravolt::migratePaymentTerminalConfigTo4_4(again);
    EXPECT_EQ(again.dump(), first.dump());
}

TEST(TerminalParserTest, IpConfiguration) {
    using R = IpConfiguration;
    EXPECT_EQ(Pravolt::checkValidIpConfigurationString("1.2.3.4:80"), (R{true, "1.2.3.4", 80}));
    EXPECT_EQ(Pravolt::checkValidIpConfigurationString("1.2.3.4:080"), (R{true, "1.2.3.4", 80}));
    EXPECT_EQ(Pravolt::checkValidIpConfigurationString("h:0"), (R{true, "h", 0}));
    EXPECT_EQ(Pravolt::checkValidIpConfigurationString("h:99999"), (R{true, "h", 99999}));
    for (const Json& bad : {Json("a:b:c"), Json("1.2.3.4"), Json(), Json(5), Json(":80"), Json("h:"), Json("h:-1")}) {
        EXPECT_EQ(Pravolt::checkValidIpConfigurationString(bad), R{}) << bad.dump();
    }
}

TEST(TerminalParserTest, CustomConfiguration) {
    using R = CustomConfiguration;
    EXPECT_EQ(Pravolt::checkValidCustomConfigurationString(":::1"), (R{true, "", std::nullopt, std::nullopt, 1}));
    EXPECT_EQ(Pravolt::checkValidCustomConfigurationString("X:1.2.3.4:12:0"), (R{true, "X", "1.2.3.4", 12, 0}));
    EXPECT_EQ(Pravolt::checkValidCustomConfigurationString("X:::01"), (R{true, "X", std::nullopt, std::nullopt, 1}));
    for (const Json& bad : {Json("X:::2"), Json("X:::"), Json("X::x:0"), Json("X::0"), Json(), Json(1), Json("X:::-0")}) {
        EXPECT_EQ(Pravolt::checkValidCustomConfigurationString(bad), R{}) << bad.dump();
    }
}

}  // namespace
}  // namespace config
