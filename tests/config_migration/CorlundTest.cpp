/*
 * Checks how a complete charge box tree is moved into the distributed layout, including the values
 * merged in from a power cabinet's file. The fixture points the configuration directory at a
 * scratch directory, where a test can put POWERSINK_config.json, and captures the log. A test then
 * migrates a literal tree and compares sections of the result, the log lines or the error. The
 * parameterised cases each look at one place in the result, while the last test pins the size and
 * row positions of the key maps behind the moves.
 */
#include "config/migration/Corlund.hpp"

#include "CapturingLogger.hpp"
#include "config/migration/ZarvelResources.hpp"
#include "support/ScratchDir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace config {
namespace {

Json j(const char* text) { return Json::parse(text); }
#define EXPECT_JSON(actual, expected) EXPECT_EQ((actual).dump(), j(expected).dump())

// Gives each test its own scratch directory and log capture, so a cabinet file or warning of one
// test is not seen by the next.
class CorlundTest : public ::testing::Test {
  protected:
    // The migration takes no directory argument; this static setting is how it finds the cabinet
    // file, so it must be made before migrate() is called.
    void SetUp() override { ZarvelResources::setConfigDir(dir_); }

    // The stream is a temporary that closes at the end of the statement, so the content is on disk
    // before a following migrate() reads it. Calling it again replaces the content.
    void writePowerSink(const std::string& content) { std::ofstream(dir_ / "POWERSINK_config.json") << content; }

    // Moves a tree and returns the result's section; the root shape is checked once elsewhere.
    Json migrate(const char* tree) { return Corlund::migrateChargeboxConfigToTarn(j(tree)); }

    // Must stay declared ahead of dir_, which is a reference to this object's path and is
    // initialised after it.
    testsupport::ScratchDir scratch_{"corlund"};
    const std::filesystem::path& dir_ = scratch_.path();
    testing::ScopedCapture log_;
};

TEST_F(CorlundTest, EmptyTreeGivesEmptyLayout) {
    // Every section appears, in this order, even with nothing to put in it, and the list of power
    // units is present but empty.
    EXPECT_JSON(migrate("{}"),
                R"({"_version": "2.0.0", "Device": {}, "System": {}, "Dispenser": {},
                    "PowerStage": {"ConfiguredPowerUnits": []}, "ControlHub": {}, "OCPP": {}})");
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(CorlundTest, InputIsNotChanged) {
    // Role is moved elsewhere and the configured plug is looked at for power units, so a migration
    // working in place would show in the dump.
    const Json input = j(R"({"Device": {"Type": "x", "Role": "r"}, "Plugs": {"ConfiguredPlugs": ["Plug0"]}})");
    const Json copy = input;
    Corlund::migrateChargeboxConfigToTarn(input);
    EXPECT_EQ(input.dump(), copy.dump());
}

struct MoveCase {
    const char* name;
    const char* tree;
    // An empty text points at the whole result, which lets the AC power unit case check all
    // sections at once.
    const char* path;  // JSON pointer into the result
    const char* expected;
};

// Takes WithParamInterface rather than TestWithParam because CorlundTest already derives from
// Test, and a second Test base would be ambiguous.
class CorlundMoveTest : public CorlundTest, public ::testing::WithParamInterface<MoveCase> {};

TEST_P(CorlundMoveTest, SettingLandsAtItsNewPath) {
    const auto& c = GetParam();
    const Json result = migrate(c.tree);
    const Json::json_pointer pointer(c.path);
    // Stops here with the whole result printed; at() below would throw on a missing path and tell
    // less.
    ASSERT_TRUE(result.contains(pointer)) << result.dump();
    EXPECT_EQ(result.at(pointer).dump(), j(c.expected).dump());
}

// Several cases hang on row order or on the range of rows. Tariff1's Basic and Discount parts fold
// into one section, so Price is first 1 and then 3, while Fee stays 2. PowerUnitAC1 becomes
// settings of Plug5. PowerUnits is dropped for Plug3 but stays for Plug10, since the dropping rows
// end at Plug9. A TimeProfile/Profile entry replaces the section its sibling Other was moved into.
INSTANTIATE_TEST_SUITE_P(
    KeyMap, CorlundMoveTest,
    ::testing::Values(
        MoveCase{"DeviceKeepsTypeVariantSerial", R"({"Device": {"Type": "t", "Variant": "v", "Serial": "s", "Role": "r"}})",
                 "/Device", R"({"Serial": "s", "Type": "t", "Variant": "v"})"},
        MoveCase{"RoleMovesToSystem", R"({"Device": {"Role": "r"}})", "/System/Role", R"("r")"},
        MoveCase{"ServicePasswordToSystem",
                 R"({"Authentication": {"ServicePassword": "pw", "ProtectServiceMenu": true, "Other": 1}})", "/System",
                 R"({"ServicePassword": "pw", "ProtectServiceMenu": true})"},
        MoveCase{"OtherAuthenticationToDispenser", R"({"Authentication": {"ServicePassword": "pw", "Other": 1}})",
                 "/Dispenser/Auth", R"({"Other": 1})"},
        MoveCase{"AmbientLightRenamedEntries",
                 R"({"Device": {"AmbientLight": {"Mode": 1, "AmbientLightSensor": {"Threshold": 5, "Gain": 2},
                     "TimeProfile": {"Other": 3}, "SunCycle": {"OnOffset": 4}}}})",
                 "/Dispenser/AmbientLight",
                 R"({"Mode": 1, "AmbientLightSensor": {"Gain": 2}, "TimeProfile": {"Other": 3},
                     "LightSensorThreshold": 5, "SunCycleOnOffset": 4})"},
        MoveCase{"TimeProfileLeafReplacesSection",
                 R"({"Device": {"AmbientLight": {"TimeProfile": {"Profile": [1], "Other": 3}}}})",
                 "/Dispenser/AmbientLight/TimeProfile", R"([1])"},
        MoveCase{"PlugPowerUnitsDroppedOtherEntriesMove",
                 R"({"Plugs": {"ConfiguredPlugs": ["Plug3"], "Plug3": {"PowerUnits": "PU1", "Name": "n"},
                     "Plug10": {"PowerUnits": "PU9"}}})",
                 "/Dispenser/Plugs",
                 R"({"ConfiguredPlugs": ["Plug3"], "Plug3": {"Name": "n"}, "Plug10": {"PowerUnits": "PU9"}})"},
        MoveCase{"GatheredUnitsInPowerStage",
                 R"({"Plugs": {"ConfiguredPlugs": ["Plug3", "Plug2"], "Plug3": {"PowerUnits": "PU1,PU0"},
                     "Plug2": {"PowerUnits": "PU7"}}})",
                 "/PowerStage/ConfiguredPowerUnits", R"(["PU0", "PU1"])"},
        MoveCase{"AcPowerUnitBecomesPlugSettings",
                 R"({"PowerUnits": {"PowerUnitAC1": {"MaxOutputACCurrent": 32, "PhaseMapping": "L1", "CanId": 4},
                     "PowerUnit0": {"CanId": 1}, "MaxFanSpeed": 80}})",
                 "", R"({"_version": "2.0.0", "Device": {}, "System": {"CabinetClimate": {"MaxDutyCycle": 80}},
                     "Dispenser": {"Plugs": {"Plug5": {"MaxOutputCurrent": 32, "PhaseMapping": "L1"}}},
                     "PowerStage": {"ConfiguredPowerUnits": [], "PowerUnit0": {"CanId": 1}}, "ControlHub": {}, "OCPP": {}})"},
        MoveCase{"TariffPartsFoldedLaterRowWins",
                 R"({"Pricing": {"Currency": "EUR", "Tariff1": {"Basic": {"Price": 1, "Fee": 2},
                     "Discount": {"Price": 3}, "Name": "t"}}})",
                 "/Dispenser/Pricing", R"({"Currency": "EUR", "Tariff1": {"Name": "t", "Price": 3, "Fee": 2}})"},
        MoveCase{"NetworkToLan", R"({"Interfaces": {"Network": {"DHCP": {"Enable": true}}}})", "/System/LAN",
                 R"({"DHCP": {"Enable": true}})"},
        MoveCase{"DcmsThresholdRenamed",
                 R"({"Interfaces": {"DCMS": {"CsAddress": "a", "ConsumptionDiffIntegralThreshold": 9}}})",
                 "/ControlHub/DCMS", R"({"CsAddress": "a", "ConsumptDiffIntegralThreshold": 9})"},
        MoveCase{"PacketCaptureToDispenser", R"({"LogManager": {"Level": 1, "NetworkPacketCapture": {"On": true}}})",
                 "/Dispenser/NetworkPacketCapture", R"({"On": true})"},
        MoveCase{"OcppKeepsContent", R"({"OCPP": {"Enable": true, "ConfigurationParameters": {"A": [1]}}})", "/OCPP",
                 R"({"Enable": true, "ConfigurationParameters": {"A": [1]}})"},
        MoveCase{"UserInterfaceAndPaymentTerminal",
                 R"({"UserInterface": {"Mode": "x"}, "PaymentTerminal": {"Terminal0": {"Type": "None"}}})", "/Dispenser",
                 R"({"PaymentTerminal": {"Terminal0": {"Type": "None"}}, "UI": {"Mode": "x"}})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CorlundTest, UncoveredSettingsAreDroppedAndLoggedWithoutValue) {
    const Json result = migrate(R"({"_version": "1.1.13", "RFID": {"Type": "secret-ish"}, "Device": {"DiodeControl": {"A": 1}}})");
    EXPECT_EQ(result["_version"], "2.0.0");
    EXPECT_FALSE(result.contains("RFID"));
    // The exact list shows three things: the lines follow input order, they name the path without
    // its value, and the old _version is replaced without being reported as dropped.
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{
                                "WARNING Setting RFID/Type has no place in the distributed layout and is dropped",
                                "WARNING Setting Device/DiodeControl/A has no place in the distributed layout and is dropped"}));
}

// This device type makes the migration look for the cabinet file. Its absence costs one warning,
// and the tree's own settings still move.
TEST_F(CorlundTest, PowerStackDeviceWithoutPowerSinkFileWarns) {
    const Json result = migrate(R"({"Device": {"Type": "dellmar&charge"}})");
    EXPECT_EQ(log_.lines(), (std::vector<std::string>{"WARNING " + (dir_ / "POWERSINK_config.json").string() +
                                                      " does not exist or is not a file. Skip."}));
    EXPECT_JSON(result["Device"], R"({"Type": "dellmar&charge"})");
}

TEST_F(CorlundTest, PowerSinkDirectoryIsNoFile) {
    // The name exists but is a directory, which must end in the same warning as a missing file and
    // not in a read error.
    std::filesystem::create_directory(dir_ / "POWERSINK_config.json");
    migrate(R"({"Device": {"Type": "dellmar&charge 6"}})");
    ASSERT_EQ(log_.lines().size(), 1u);
    EXPECT_NE(log_.lines()[0].find("does not exist or is not a file. Skip."), std::string::npos);
}

TEST_F(CorlundTest, OtherCaseOfPowerStackTypeReadsNoFile) {
    // The content cannot be parsed, so a read of it would throw. No error and no log line together
    // show that the device type is compared with regard to case.
    writePowerSink("not json");
    EXPECT_NO_THROW(migrate(R"({"Device": {"Type": "Dellmar&Charge 6"}})"));
    EXPECT_TRUE(log_.lines().empty());
}

TEST_F(CorlundTest, PowerSinkValuesWinAndMerge) {
    // MergedPowerUnits and EnableDynamicSwitching show up neither in the result nor among the
    // warnings: the cabinet's key map covers them with rows that drop them. Other has no row and
    // is reported.
    writePowerSink(R"({"PowerUnits": {"ConfiguredPowerUnit": ["PowerUnit4"], "MergedPowerUnits": [1],
                       "EnableDynamicSwitching": true, "PowerUnit4": {"CanId": 7}, "MaxFanSpeed": 60},
                       "Interfaces": {"Syslog": {"Host": "cabinet"}, "DCMS": {"ConsumptionDiffIntegralThreshold": 3}},
                       "Other": 1})");
    const Json result = migrate(R"({"Device": {"Type": "dellmar&charge 6"},
                                   "Plugs": {"ConfiguredPlugs": ["Plug0"], "Plug0": {"PowerUnits": "PowerUnit0"}},
                                   "Interfaces": {"Syslog": {"Host": "box", "Port": 514}},
                                   "PowerUnits": {"MaxFanSpeed": 90}})");
    // The list gathered from the plugs would hold PowerUnit0; the cabinet's list replaces it as a
    // whole, since lists are leaves and are not joined.
    EXPECT_JSON(result["PowerStage"], R"({"ConfiguredPowerUnits": ["PowerUnit4"], "PowerUnit4": {"CanId": 7}})");
    // Sections merge entry by entry: Host comes from the cabinet, Port survives from the box, and
    // the cabinet's fan speed 60 beats 90.
    EXPECT_JSON(result["System"], R"({"Syslog": {"Host": "cabinet", "Port": 514}, "CabinetClimate": {"MaxDutyCycle": 60}})");
    // The cabinet map has no row of its own for the threshold.
    EXPECT_JSON(result["ControlHub"], R"({"DCMS": {"ConsumptionDiffIntegralThreshold": 3}})");
    EXPECT_EQ(log_.lines(),
              (std::vector<std::string>{
                  "WARNING Setting Other of POWERSINK_config.json has no place in the distributed layout and is dropped"}));
}

// Unlike a missing file, a file that is there but unusable stops the migration. Text that does not
// parse raises the JSON library's error; a list parses but is no settings object, so it raises
// ConfigTreeError.
TEST_F(CorlundTest, InvalidPowerSinkFileFails) {
    writePowerSink("{ broken");
    EXPECT_THROW(migrate(R"({"Device": {"Type": "dellmar&charge"}})"), Json::exception);
    writePowerSink("[1, 2]");
    EXPECT_THROW(migrate(R"({"Device": {"Type": "dellmar&charge"}})"), ConfigTreeError);
}

// Rows are applied by position, and a later, narrower row takes paths from a broader one above it,
// so moving a row can change where settings land. The checks at fixed positions catch a row put
// in, lost or shifted.
TEST_F(CorlundTest, KeyMapsHaveTheirRowsInOrder) {
    const auto& map = Corlund::CHARGEBOX_KEY_MAP();
    // Stops the test on a wrong size, so that the fixed indexes below cannot run past the end.
    ASSERT_EQ(map.size(), 72u);
    EXPECT_EQ(map[0].oldKey, "Authentication");
    // Starts the ten rows that drop the plugs' PowerUnits: Plug0 at 39 up to Plug9 at 48.
    EXPECT_EQ(map[39].oldKey, "Plugs/Plug0/PowerUnits");
    EXPECT_FALSE(map[48].newKey.has_value());
    EXPECT_EQ(map[48].oldKey, "Plugs/Plug9/PowerUnits");
    EXPECT_EQ(map[52].oldKey, "PowerUnits/PowerUnitAC0/MaxOutputACCurrent");
    // PowerUnitAC0 maps to Plug2, as PowerUnitAC1 maps to Plug5 in the cases above.
    EXPECT_EQ(*map[52].newKey, "Dispenser/Plugs/Plug2/MaxOutputCurrent");
    EXPECT_EQ(*map[69].newKey, "Dispenser/Pricing/Tariff2");
    EXPECT_EQ(map[71].oldKey, "UserInterface");
    EXPECT_EQ(Corlund::POWERSINK_KEY_MAP().size(), 10u);
}

}  // namespace
}  // namespace config
