// Table tests of the migration rules: input tree, expected tree (key order compared) and the
// rule's own log lines (after the wrapper's "Call config mutator" line).

#include "config/migration/Pravolt.hpp"

#include "CapturingLogger.hpp"

#include <gtest/gtest.h>

namespace config {
namespace {

using Lines = std::vector<std::string>;
using WrappedFn = Json& (*)(Json&);

// One row of the tables below: a rule, the tree it gets and what must come out. A row stands
// alone, as the test parses its input anew and calls just one rule, so rows can be added or
// reordered freely. Tree and log are checked separately, and a row has to describe both.
// NoDiodeControlLogged, for example, expects an untouched tree but still one line, "INFO There is
// no DiodeControl, skip rule!", while PowerSinkNoLogWithoutDiodeControl expects neither a change
// nor a line.
struct RuleCase {
    // Becomes the last part of the test's name through caseName, as in
    // Services/RuleTest.ChangesTreeAndLogs/HexKey. GoogleTest therefore demands letters, digits
    // and underscores only, and no name twice within one INSTANTIATE_TEST_SUITE_P block; a bad or
    // repeated name stops the whole program at registration instead of failing a single row.
    const char* name;
    // A plain function pointer, which works because the rules are static members of Pravolt. What
    // it points to is the wrapped form, which logs its "Call config mutator" line before the
    // rule's own lines; the test counts on that line, so a bare rule function that does not log it
    // would fail here even if it changed the tree correctly.
    WrappedFn rule;
    // JSON text holding just the sections the rule looks at, which doubles as a check that rules
    // cope with missing ones. In NoDeviceDisablesMobileBroadband there is no Device section: the
    // role then counts as one without mobile broadband and is logged as None. In
    // NoOcppSectionNotCreated the OCPP section is absent and must not be added, while Ostmire is
    // still switched off. Near misses belong here as well, such as the role remotehmi1 in lower
    // case, which leaves the services on.
    const char* input;
    // With nullptr the input itself is the expected text, so even an added empty section fails the
    // row: ModbusEmptyInterfaces must not gain a Modbus key. Otherwise the text has to list the
    // whole tree with its keys in order. New keys go to the end of their object and overwritten
    // ones keep their place: Sensor1 in SensorsGetBlocksByDiodeGroup starts with a Cooling block
    // of StartTemp 30 and ends with StartTemp 45 first, then Enable and MaxTemp.
    const char* expected;  // nullptr: unchanged
    // The rule's own lines in the order logged, each with its level in front. Values appear in
    // Python notation: null as None, true as True, texts inside maps and lists in single quotes. A
    // line names the key but not its path, so order and number are what tell equal lines apart. A
    // password is left out of the logged map: LocalHmiKeepsGprs has AuthPassword in its expected
    // tree but not in its line. An empty value leaves a trailing space, as in "INFO MeterAddress
    // set to ".
    Lines lines;
};

// GoogleTest builds a new object of this class for each row, so no captured line carries over from
// one row to the next. All tables share this one fixture and its single test body; a further group
// of rules needs just another INSTANTIATE_TEST_SUITE_P block with its own prefix.
class RuleTest : public ::testing::TestWithParam<RuleCase> {
  protected:
    // As a member it is constructed before the test body runs and destroyed after it, so it is in
    // place when the rule logs its first line. Moving it into the body below the rule call would
    // leave nothing to compare.
    testing::ScopedCapture log_;
};


// The body shared by all rows. It runs the rule once on a fresh tree, then checks the tree, the
// wrapper's line and the rule's own lines, in that order. The tree check comes first and does not
// stop the test, so a failing row usually shows the wrong tree and the wrong log together. As a
// worked row, DiscountWindowBecomesPeriod turns hour 8, minute 0 and hour 18, minute 30 into a
// period from "08:00" to "18:30", copies the discount 0 into four new keys, and expects five
// lines.
TEST_P(RuleTest, ChangesTreeAndLogs) {
    // A reference is enough, since GoogleTest keeps the parameter alive for the whole test. The
    // row stays constant, and the rule gets to change only the tree parsed from it.
    const auto& c = GetParam();
    Json tree = Json::parse(c.input);
    // The rule works on the tree in place, so the returned reference can be ignored. It runs once,
    // and a row therefore says nothing about a second run; what happens to a tree already in its
    // final form needs a row of its own, such as OstmireAlreadyTyped, where a meter that already
    // ends in its type must not get it twice.
    c.rule(tree);
    // Both sides go through dump, so the line breaks and spaces in the raw literals do not matter
    // while key order does. Comparing text is also stricter than comparing JSON values, where 10
    // equals 10.0: StackLevelTenStays shows that a stored 10.0 is not rewritten as 10, and
    // StackLevelTextBecomesNumber that the text "10" loses its quotes.
    EXPECT_EQ(tree.dump(), Json::parse(c.expected ? c.expected : c.input).dump());
    // Fatal on purpose: the lines below call front() and step one past begin(), which is undefined
    // on an empty list. A rule that logged nothing at all therefore ends the test here instead of
    // crashing the program.
    ASSERT_FALSE(log_.lines().empty());
    // Matches only at position 0, so this is a test for the prefix. The rest of the line is
    // deliberately not compared, but it is printed on a failure. A mismatch does not stop the
    // test, so the rule's own lines are still checked.
    EXPECT_EQ(log_.lines().front().rfind("INFO Call config mutator ", 0), 0u) << log_.lines().front();
    // Drops exactly one line, the wrapper's, so that the tables need not repeat it in each row. If
    // the wrapper came to log a second line before calling the rule, that line would show up here
    // as an unexpected first one in each row, those with an empty list included.
    const Lines ruleLines(log_.lines().begin() + 1, log_.lines().end());
    // Compares the whole list, so an extra, missing or swapped line fails. The order is the
    // rule's, not the input's: in MeterAddressesCorrected Plug3 comes first in the tree, but the
    // line for Plug6, "spidev2.3", is expected before the empty one for Plug3. In MarrickMovesUnit
    // the list of units is logged before the rebuilt PowerUnit1, which keeps its own
    // ControllerCanId 9, takes A and B from PowerUnit0 and loses C.
    EXPECT_EQ(ruleLines, c.lines);
}

// Passed as the last argument of each INSTANTIATE_TEST_SUITE_P. Without it GoogleTest would number
// the rows, and inserting one would rename all those after it; with it a single row can be picked
// by name in a test filter.
std::string caseName(const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; }

// ---- service, Modbus and OCPP settings
INSTANTIATE_TEST_SUITE_P(
    Services, RuleTest,
    ::testing::Values(
        RuleCase{"ModbusEnabledGetsLegacy", &Pravolt::migrateModusTo4_0_0,
                 R"({"Interfaces": {"Modbus": {"Enable": true, "Version": "2.0"}}})",
                 R"({"Interfaces": {"Modbus": {"Enable": true, "Version": "1.0-legacy"}}})",
                 {"INFO Version set to 1.0-legacy", "INFO Enabled modbus legacy interface"}},
        RuleCase{"ModbusWithoutEnable", &Pravolt::migrateModusTo4_0_0, R"({"Interfaces": {"Modbus": {"Port": 502}}})",
                 nullptr, {}},
        RuleCase{"ModbusEnableZero", &Pravolt::migrateModusTo4_0_0, R"({"Interfaces": {"Modbus": {"Enable": 0}}})",
                 nullptr, {}},
        RuleCase{"ModbusEmptyInterfaces", &Pravolt::migrateModusTo4_0_0, R"({"Interfaces": {}})", nullptr, {}},
        RuleCase{"RemoteHmiLosesServices", &Pravolt::migrateServicesTo4_0,
                 R"({"Device": {"Role": "RemoteHMI2", "Ostmire": true, "QuenbyMaster": "Master10"}, "OCPP": {"Enable": true}})",
                 R"({"Device": {"Role": "RemoteHMI2", "Ostmire": false, "QuenbyMaster": "MasterDisabled"}, "OCPP": {"Enable": false}})",
                 {"INFO Disable OCPP for RemoteHMI2", "INFO Enable set to False", "INFO Disable Ostmire for RemoteHMI2",
                  "INFO Ostmire set to False", "INFO Disable DCMSControl for RemoteHMI2",
                  "INFO QuenbyMaster set to MasterDisabled"}},
        RuleCase{"CabinetWithDisabledMaster", &Pravolt::migrateServicesTo4_0,
                 R"({"Device": {"Role": "Wexmor", "Ostmire": 1, "QuenbyMaster": "MasterDisabled"}, "OCPP": {"Enable": true}})",
                 R"({"Device": {"Role": "Wexmor", "Ostmire": false, "QuenbyMaster": "MasterDisabled"}, "OCPP": {"Enable": false}})",
                 {"INFO Disable OCPP for Wexmor", "INFO Enable set to False", "INFO Disable Ostmire for Wexmor",
                  "INFO Ostmire set to False"}},
        RuleCase{"OtherRoleKeepsServices", &Pravolt::migrateServicesTo4_0,
                 R"({"Device": {"Role": "ControllerRemoteDisplay", "Ostmire": true}, "OCPP": {"Enable": true}})", nullptr, {}},
        RuleCase{"RoleInOtherCase", &Pravolt::migrateServicesTo4_0,
                 R"({"Device": {"Role": "remotehmi1", "Ostmire": true}, "OCPP": {"Enable": true}})", nullptr, {}},
        RuleCase{"NoOcppSectionNotCreated", &Pravolt::migrateServicesTo4_0,
                 R"({"Device": {"Role": "RemoteDisplay1", "Ostmire": true}})",
                 R"({"Device": {"Role": "RemoteDisplay1", "Ostmire": false}})",
                 {"INFO Disable Ostmire for RemoteDisplay1", "INFO Ostmire set to False"}},
        RuleCase{"StackLevelTenStays", &Pravolt::migrateMaxStackLevel,
                 R"({"OCPP": {"ConfigurationParameters": {"ChargeProfileMaxStackLevel": 10.0}}})", nullptr, {}},
        RuleCase{"StackLevelTextBecomesNumber", &Pravolt::migrateMaxStackLevel,
                 R"({"OCPP": {"ConfigurationParameters": {"ChargeProfileMaxStackLevel": "10"}}})",
                 R"({"OCPP": {"ConfigurationParameters": {"ChargeProfileMaxStackLevel": 10}}})",
                 {"INFO ChargeProfileMaxStackLevel set to 10"}},
        RuleCase{"StackLevelNullStays", &Pravolt::migrateMaxStackLevel,
                 R"({"OCPP": {"ConfigurationParameters": {"ChargeProfileMaxStackLevel": null}}})", nullptr, {}},
        RuleCase{"StackLevelEmptyParameters", &Pravolt::migrateMaxStackLevel, R"({"OCPP": {"ConfigurationParameters": {}}})",
                 nullptr, {}},
        RuleCase{"HexKey", &Pravolt::migrateOcppKeyInterpretation_4_5_x,
                 R"({"OCPP": {"Enable": true, "ConfigurationParameters": {"SecurityParameters": {"AuthorizationKey": "00112233445566778899AABBCCDDeeff", "KeyInterpretation": "utf-8"}}}})",
                 R"({"OCPP": {"Enable": true, "ConfigurationParameters": {"SecurityParameters": {"AuthorizationKey": "00112233445566778899AABBCCDDeeff", "KeyInterpretation": "hexadecimal"}}}})",
                 {"INFO KeyInterpretation set to hexadecimal", "INFO Interpreting as hexadecimal"}},
        RuleCase{"OddLengthDigitsAreText", &Pravolt::migrateOcppKeyInterpretation_4_5_x,
                 R"({"OCPP": {"Enable": true, "ConfigurationParameters": {"SecurityParameters": {"AuthorizationKey": "12345"}}}})",
                 R"({"OCPP": {"Enable": true, "ConfigurationParameters": {"SecurityParameters": {"AuthorizationKey": "12345", "KeyInterpretation": "utf-8"}}}})",
                 {"INFO KeyInterpretation set to utf-8", "INFO Failed with Odd-length string. Interpreting as utf-8"}},
        RuleCase{"KeyWithColonIsText", &Pravolt::migrateOcppKeyInterpretation_4_5_x,
                 R"({"OCPP": {"Enable": true, "ConfigurationParameters": {"SecurityParameters": {"AuthorizationKey": "ab:cd!"}}}})",
                 R"({"OCPP": {"Enable": true, "ConfigurationParameters": {"SecurityParameters": {"AuthorizationKey": "ab:cd!", "KeyInterpretation": "utf-8"}}}})",
                 {"INFO KeyInterpretation set to utf-8", "INFO Failed with Non-hexadecimal digit found. Interpreting as utf-8"}},
        RuleCase{"NonAsciiKeyIsText", &Pravolt::migrateOcppKeyInterpretation_4_5_x,
                 R"({"OCPP": {"Enable": true, "ConfigurationParameters": {"SecurityParameters": {"AuthorizationKey": "Schl\u00fcssel"}}}})",
                 R"({"OCPP": {"Enable": true, "ConfigurationParameters": {"SecurityParameters": {"AuthorizationKey": "Schl\u00fcssel", "KeyInterpretation": "utf-8"}}}})",
                 {"INFO KeyInterpretation set to utf-8",
                  "INFO Failed with string argument should contain only ASCII characters. Interpreting as utf-8"}},
        RuleCase{"KeyRuleOcppDisabled", &Pravolt::migrateOcppKeyInterpretation_4_5_x,
                 R"({"OCPP": {"Enable": false, "ConfigurationParameters": {"SecurityParameters": {"AuthorizationKey": "0011"}}}})",
                 nullptr, {}},
        RuleCase{"KeyRuleEmptyKey", &Pravolt::migrateOcppKeyInterpretation_4_5_x,
                 R"({"OCPP": {"Enable": true, "ConfigurationParameters": {"SecurityParameters": {"AuthorizationKey": ""}}}})",
                 nullptr, {}}),
    caseName);

// ---- pricing
INSTANTIATE_TEST_SUITE_P(
    Pricing, RuleTest,
    ::testing::Values(
        RuleCase{"BasicValuesOnly", &Pravolt::migratePricingFrom3_6To3_7,
                 R"({"Pricing": {"BasicValues": {"Currency": "EUR", "ElectricityPrice": 0.3}}})",
                 R"({"Pricing": {"BasicValues": {"Currency": "EUR", "ElectricityPrice": 0.3}, "Currency": "EUR",
                     "cvmFreeLimit": null, "MinimumPaymentFee": null, "roundPriceToMultipleSubunit": null,
                     "Tariff1": {"Basic": {"ElectricityPrice": 0.3, "ChargingTimeFee": null, "ParkingTimeFee": null,
                     "MaxUsageTime": null, "minimumThresholdEnergy": null, "minimumThresholdTime": null, "informationText": null}}}})",
                 {"INFO Currency set to EUR", "INFO cvmFreeLimit set to None", "INFO MinimumPaymentFee set to None",
                  "INFO roundPriceToMultipleSubunit set to None",
                  "INFO Basic set to {'ElectricityPrice': 0.3, 'ChargingTimeFee': None, 'ParkingTimeFee': None, "
                  "'MaxUsageTime': None, 'minimumThresholdEnergy': None, 'minimumThresholdTime': None, 'informationText': None}",
                  "INFO Tariff1 set to {'Basic': {'ElectricityPrice': 0.3, 'ChargingTimeFee': None, 'ParkingTimeFee': None, "
                  "'MaxUsageTime': None, 'minimumThresholdEnergy': None, 'minimumThresholdTime': None, 'informationText': None}}"}},
        RuleCase{"AllSectionsAndPlugs", &Pravolt::migratePricingFrom3_6To3_7,
                 R"({"Plugs": {"ConfiguredPlugs": ["Plug0"]}, "Pricing": {"BasicValues": {"Currency": "EUR"},
                     "DiscountValues": {"Discount": 1}, "OverstayValues": {"Fee": [2]}}})",
                 R"({"Plugs": {"ConfiguredPlugs": ["Plug0"]}, "Pricing": {"BasicValues": {"Currency": "EUR"},
                     "DiscountValues": {"Discount": 1}, "OverstayValues": {"Fee": [2]}, "PlugsTariff1": ["Plug0"],
                     "Currency": "EUR", "cvmFreeLimit": null, "MinimumPaymentFee": null, "roundPriceToMultipleSubunit": null,
                     "Tariff1": {"Basic": {"ElectricityPrice": null, "ChargingTimeFee": null, "ParkingTimeFee": null,
                     "MaxUsageTime": null, "minimumThresholdEnergy": null, "minimumThresholdTime": null, "informationText": null},
                     "Discount": {"Discount": 1}, "Overstay": {"Fee": [2]}}}})",
                 {"INFO PlugsTariff1 set to ['Plug0']", "INFO Currency set to EUR", "INFO cvmFreeLimit set to None",
                  "INFO MinimumPaymentFee set to None", "INFO roundPriceToMultipleSubunit set to None",
                  "INFO Basic set to {'ElectricityPrice': None, 'ChargingTimeFee': None, 'ParkingTimeFee': None, "
                  "'MaxUsageTime': None, 'minimumThresholdEnergy': None, 'minimumThresholdTime': None, 'informationText': None}",
                  "INFO Discount set to {'Discount': 1}", "INFO Overstay set to {'Fee': [2]}",
                  "INFO Tariff1 set to {'Basic': {'ElectricityPrice': None, 'ChargingTimeFee': None, 'ParkingTimeFee': None, "
                  "'MaxUsageTime': None, 'minimumThresholdEnergy': None, 'minimumThresholdTime': None, 'informationText': None}, "
                  "'Discount': {'Discount': 1}, 'Overstay': {'Fee': [2]}}"}},
        RuleCase{"OtherKeysOnlyGiveEmptyTariff", &Pravolt::migratePricingFrom3_6To3_7,
                 R"({"Plugs": {"ConfiguredPlugs": []}, "Pricing": {"Mode": 1}})",
                 R"({"Plugs": {"ConfiguredPlugs": []}, "Pricing": {"Mode": 1, "Tariff1": {}}})", {"INFO Tariff1 set to {}"}},
        RuleCase{"ExistingTariffLeftAlone", &Pravolt::migratePricingFrom3_6To3_7,
                 R"({"Pricing": {"BasicValues": {"Currency": "EUR"}, "Tariff1": {"Basic": {}}}})", nullptr, {}},
        RuleCase{"NoPricing", &Pravolt::migratePricingFrom3_6To3_7, R"({"Pricing": {}})", nullptr, {}},
        RuleCase{"DiscountWindowBecomesPeriod", &Pravolt::migratePricingFrom3_7To3_8,
                 R"({"Pricing": {"Tariff1": {"Discount": {"Discount": 0, "DiscountStartTimeHour": 8, "DiscountStartTimeMin": 0,
                     "DiscountEndTimeHour": 18, "DiscountEndTimeMin": 30}}}})",
                 R"({"Pricing": {"Tariff1": {"Discount": {"Discount": 0, "DiscountStartTimeHour": 8, "DiscountStartTimeMin": 0,
                     "DiscountEndTimeHour": 18, "DiscountEndTimeMin": 30, "EnergyDiscount": 0, "ChargingTimeDiscount": 0,
                     "ParkingTimeDiscount": 0, "OverUsageDiscount": 0,
                     "DiscountPeriods": [{"StartTime": "08:00", "EndTime": "18:30"}]}}}})",
                 {"INFO EnergyDiscount set to 0", "INFO ChargingTimeDiscount set to 0", "INFO ParkingTimeDiscount set to 0",
                  "INFO OverUsageDiscount set to 0",
                  "INFO DiscountPeriods set to [{'StartTime': '08:00', 'EndTime': '18:30'}]"}},
        RuleCase{"ZeroWindowGivesNoPeriod", &Pravolt::migratePricingFrom3_7To3_8,
                 R"({"Pricing": {"Tariff1": {"Discount": {"Discount": 2, "DiscountStartTimeHour": 0}}}})",
                 R"({"Pricing": {"Tariff1": {"Discount": {"Discount": 2, "DiscountStartTimeHour": 0, "EnergyDiscount": 2,
                     "ChargingTimeDiscount": 2, "ParkingTimeDiscount": 2, "OverUsageDiscount": 2, "DiscountPeriods": []}}}})",
                 {"INFO EnergyDiscount set to 2", "INFO ChargingTimeDiscount set to 2", "INFO ParkingTimeDiscount set to 2",
                  "INFO OverUsageDiscount set to 2", "INFO DiscountPeriods set to []"}},
        RuleCase{"PeriodsPresentNothingDone", &Pravolt::migratePricingFrom3_7To3_8,
                 R"({"Pricing": {"Tariff1": {"Discount": {"Discount": 2, "DiscountPeriods": [{"StartTime": "01:00"}]}}}})",
                 nullptr, {}}),
    caseName);

// ---- network and mobile broadband
INSTANTIATE_TEST_SUITE_P(
    Network, RuleTest,
    ::testing::Values(
        RuleCase{"LocalHmiKeepsGprs", &Pravolt::migrateGPRSFrom3_8To4_0,
                 R"({"Device": {"Role": "ControllerLocalHMI"}, "Interfaces": {"GPRS": {"Enable": true, "APN": "web", "AuthPassword": "pw", "Technology": "LTE"}}})",
                 R"({"Device": {"Role": "ControllerLocalHMI"}, "Interfaces": {"GPRS": {"Enable": true, "APN": "web", "AuthPassword": "pw", "Technology": "LTE"},
                     "MobileBroadband": {"Enable": true, "APN": "web", "AuthPassword": "pw", "Technology": "LTE"}}})",
                 {"INFO MobileBroadband set to {'Enable': True, 'APN': 'web', 'Technology': 'LTE'}"}},
        RuleCase{"NoDeviceDisablesMobileBroadband", &Pravolt::migrateGPRSFrom3_8To4_0,
                 R"({"Interfaces": {"GPRS": {"Enable": true, "APN": "web"}}})",
                 R"({"Interfaces": {"GPRS": {"Enable": true, "APN": "web"}, "MobileBroadband": {"Enable": false, "APN": "",
                     "AuthName": "", "AuthPassword": "", "OperatorSelection": "", "Operator": "", "Technology": ""}}})",
                 {"INFO Disable MobileBroadband for None",
                  "INFO MobileBroadband set to {'Enable': False, 'APN': '', 'AuthName': '', 'OperatorSelection': '', 'Operator': '', 'Technology': ''}"}},
        RuleCase{"OtherRoleGprsOffNothingWritten", &Pravolt::migrateGPRSFrom3_8To4_0,
                 R"({"Device": {"Role": "X"}, "Interfaces": {"GPRS": {"Enable": false}}})", nullptr, {}},
        RuleCase{"MobileBroadbandPresentEvenEmptyText", &Pravolt::migrateGPRSFrom3_8To4_0,
                 R"({"Interfaces": {"GPRS": {"Enable": true}, "MobileBroadband": ""}})", nullptr, {}},
        RuleCase{"DhcpForRemoteDisplay", &Pravolt::migrateNetworkFrom3_8To4_0alpha,
                 R"({"Device": {"Role": "ControllerRemoteDisplay"}, "Interfaces": {"WAN": {"Mode": "dhcp"}}})",
                 R"({"Device": {"Role": "ControllerRemoteDisplay"}, "Interfaces": {"WAN": {"Mode": "dhcp"}, "Network": {"DHCP": "dhcp",
                     "LAN-Management": {"Mode": "deactivate", "IP": "", "Netmask": "", "Gateway": ""}, "DNS-Servers": []}}})",
                 {"INFO Enabled DHCP for ControllerRemoteDisplay",
                  "INFO Network set to {'DHCP': 'dhcp', 'LAN-Management': {'Mode': 'deactivate', 'IP': '', 'Netmask': '', 'Gateway': ''}, 'DNS-Servers': []}"}},
        RuleCase{"DhcpOtherRoleStaysOff", &Pravolt::migrateNetworkFrom3_8To4_0alpha,
                 R"({"Interfaces": {"WAN": {"Mode": "dhcp"}}})",
                 R"({"Interfaces": {"WAN": {"Mode": "dhcp"}, "Network": {"DHCP": "deactivate",
                     "LAN-Management": {"Mode": "deactivate", "IP": "", "Netmask": "", "Gateway": ""}, "DNS-Servers": []}}})",
                 {"INFO Network set to {'DHCP': 'deactivate', 'LAN-Management': {'Mode': 'deactivate', 'IP': '', 'Netmask': '', 'Gateway': ''}, 'DNS-Servers': []}"}},
        RuleCase{"FactoryBlockInOtherOrderIsDefault", &Pravolt::migrateNetworkFrom3_8To4_0alpha,
                 R"({"Interfaces": {"WAN": {"IP": "192.168.0.200", "Mode": "static", "Mask": "255.255.255.0", "Gateway": "192.168.0.1", "DNS": "192.168.0.1"}}})",
                 R"({"Interfaces": {"WAN": {"IP": "192.168.0.200", "Mode": "static", "Mask": "255.255.255.0", "Gateway": "192.168.0.1", "DNS": "192.168.0.1"},
                     "Network": {"DHCP": "deactivate", "LAN-Management": {"Mode": "deactivate", "IP": "", "Netmask": "", "Gateway": ""}, "DNS-Servers": []}}})",
                 {"INFO Bad or default interface block detected {'IP': '192.168.0.200', 'Mode': 'static', 'Mask': '255.255.255.0', 'Gateway': '192.168.0.1', 'DNS': '192.168.0.1'}, set static block to empty",
                  "INFO Network set to {'DHCP': 'deactivate', 'LAN-Management': {'Mode': 'deactivate', 'IP': '', 'Netmask': '', 'Gateway': ''}, 'DNS-Servers': []}"}},
        RuleCase{"GoodStaticBlockWithoutDns", &Pravolt::migrateNetworkFrom3_8To4_0alpha,
                 R"({"Interfaces": {"WAN": {"Mode": "static", "IP": "10.0.0.2", "Mask": "255.0.0.0", "Gateway": "10.0.0.1"}}})",
                 R"({"Interfaces": {"WAN": {"Mode": "static", "IP": "10.0.0.2", "Mask": "255.0.0.0", "Gateway": "10.0.0.1"},
                     "Network": {"DHCP": "deactivate", "LAN-Management": {"Mode": "static", "IP": "10.0.0.2", "Netmask": "255.0.0.0", "Gateway": "10.0.0.1"}, "DNS-Servers": [null]}}})",
                 {"INFO Good WAN block detected {'Mode': 'static', 'IP': '10.0.0.2', 'Mask': '255.0.0.0', 'Gateway': '10.0.0.1'} take all values",
                  "INFO Network set to {'DHCP': 'deactivate', 'LAN-Management': {'Mode': 'static', 'IP': '10.0.0.2', 'Netmask': '255.0.0.0', 'Gateway': '10.0.0.1'}, 'DNS-Servers': [None]}"}},
        RuleCase{"AlphaToFinalStatic", &Pravolt::migrateNetworkTo4_0_0,
                 R"({"Interfaces": {"Network": {"DHCP": "dhcp", "LAN-Management": {"Mode": "static", "IP": "1.2.3.4", "Netmask": "255.0.0.0", "Gateway": "1.0.0.1"}, "DNS-Servers": ["8.8.8.8"]}}})",
                 R"({"Interfaces": {"Network": {"DHCP": {"Enable": true}, "LAN-Management": {"Mode": "static", "IP": "1.2.3.4", "Netmask": "255.0.0.0", "Gateway": "1.0.0.1"}, "DNS-Servers": ["8.8.8.8"],
                     "LAN-STATIC": {"Enable": true, "IP": "1.2.3.4", "Netmask": "255.0.0.0", "Gateway": "1.0.0.1", "DNS-Servers": ["8.8.8.8"]}}}})",
                 {"INFO DHCP set to {'Enable': True}",
                  "INFO LAN-STATIC set to {'Enable': True, 'IP': '1.2.3.4', 'Netmask': '255.0.0.0', 'Gateway': '1.0.0.1', 'DNS-Servers': ['8.8.8.8']}"}},
        RuleCase{"AlphaDhcpMapLeftLanWithoutMode", &Pravolt::migrateNetworkTo4_0_0,
                 R"({"Interfaces": {"Network": {"DHCP": {"Enable": true}, "LAN-Management": {"IP": "x"}}}})",
                 R"({"Interfaces": {"Network": {"DHCP": {"Enable": true}, "LAN-Management": {"IP": "x"}, "LAN-STATIC": {}}}})",
                 {"INFO LAN-STATIC set to {}"}},
        RuleCase{"TechnologyWords", &Pravolt::migrateModemTechnologyTo4_X,
                 R"({"Interfaces": {"MobileBroadband": {"Technology": "UMTS"}}})",
                 R"({"Interfaces": {"MobileBroadband": {"Technology": "3g"}}})", {"INFO Technology set to 3g"}},
        RuleCase{"TechnologyLowerCaseUnchanged", &Pravolt::migrateModemTechnologyTo4_X,
                 R"({"Interfaces": {"MobileBroadband": {"Technology": "lte"}}})", nullptr, {}}),
    caseName);

// ---- temperature control
INSTANTIATE_TEST_SUITE_P(
    Temperature, RuleTest,
    ::testing::Values(
        RuleCase{"NoDiodeControlLogged", &Pravolt::migrateDiodeControlTo4_0_0, R"({"A": 1})", nullptr,
                 {"INFO There is no DiodeControl, skip rule!"}},
        RuleCase{"CommonTemperaturesToPlugKeys", &Pravolt::migrateDiodeControlTo4_0_0,
                 R"({"Device": {"DiodeControl": {"DiodeDeratingTemp": 0, "DiodeShutdownTemp": 90, "PlugDiodeShutdownTemp": 85}}})",
                 R"({"Device": {"DiodeControl": {"DiodeDeratingTemp": 0, "DiodeShutdownTemp": 90, "PlugDiodeShutdownTemp": 85, "PlugDiodeDeratingTemp": 0}}})",
                 {"INFO PlugDiodeDeratingTemp set to 0"}},
        RuleCase{"PowerSinkNoLogWithoutDiodeControl", &Pravolt::migrateDiodeControlTo4_0_0InPowerSink,
                 R"({"Device": {"DiodeControl": {}}})", nullptr, {}},
        RuleCase{"PowerSinkEmptyTargetOverwritten", &Pravolt::migrateDiodeControlTo4_0_0InPowerSink,
                 R"({"Device": {"DiodeControl": {"DiodeDeratingTemp": 70, "PUGCombinedDiodeDeratingTemp": {}}}})",
                 R"({"Device": {"DiodeControl": {"DiodeDeratingTemp": 70, "PUGCombinedDiodeDeratingTemp": 70}}})",
                 {"INFO PUGCombinedDiodeDeratingTemp set to 70"}},
        RuleCase{"SensorsGetBlocksByDiodeGroup", &Pravolt::migrateDiodeControlTo4_1_0,
                 R"({"Device": {"DiodeControl": {"Enable": true, "DiodeStartCoolingTemp": 45, "PlugDiodeDeratingTemp": 80,
                     "PlugDiodeShutdownTemp": 95, "PUGCombinedDiodeDeratingTemp": 70},
                     "ExtensionTemp": {"Enable": true, "Sensor0": {"Signal": "Plug0Plug4"}, "Sensor1": {"Signal": "PowerUnit", "Cooling": {"StartTemp": 30}},
                     "Sensor2": {"Signal": "None"}}}})",
                 R"({"Device": {"DiodeControl": {"Enable": true, "DiodeStartCoolingTemp": 45, "PlugDiodeDeratingTemp": 80,
                     "PlugDiodeShutdownTemp": 95, "PUGCombinedDiodeDeratingTemp": 70},
                     "ExtensionTemp": {"Enable": true,
                     "Sensor0": {"Signal": "Plug0Plug4", "Cooling": {"Enable": true, "StartTemp": 45, "MaxTemp": 80}, "Derating": {"Enable": true, "StartTemp": 80, "ShutdownTemp": 95}},
                     "Sensor1": {"Signal": "PowerUnit", "Cooling": {"StartTemp": 45, "Enable": true, "MaxTemp": 70}, "Derating": {"Enable": true, "StartTemp": 70}},
                     "Sensor2": {"Signal": "None", "Cooling": {"Enable": true, "StartTemp": 45}, "Derating": {"Enable": true}}}}})",
                 {"INFO Cooling set to {}", "INFO Derating set to {}", "INFO Enable set to True", "INFO Enable set to True",
                  "INFO StartTemp set to 45", "INFO StartTemp set to 80", "INFO MaxTemp set to 80", "INFO ShutdownTemp set to 95",
                  "INFO Derating set to {}", "INFO Enable set to True", "INFO Enable set to True", "INFO StartTemp set to 45",
                  "INFO StartTemp set to 70", "INFO MaxTemp set to 70",
                  "INFO Cooling set to {}", "INFO Derating set to {}", "INFO Enable set to True", "INFO Enable set to True",
                  "INFO StartTemp set to 45"}},
        RuleCase{"WenlowSensorsOff", &Pravolt::migrateDiodeControlTo4_1_0_Wenlow,
                 R"({"Device": {"Type": "wenlow&charge", "ExtensionTemp": {"Sensor2": {"Cooling": {"Enable": true}, "Derating": {}},
                     "Sensor3": {"Cooling": {}, "Derating": {"Enable": true}}}}})",
                 R"({"Device": {"Type": "wenlow&charge", "ExtensionTemp": {"Sensor2": {"Cooling": {"Enable": false}, "Derating": {"Enable": false}},
                     "Sensor3": {"Cooling": {"Enable": false}, "Derating": {"Enable": false}}}}})",
                 {"INFO Enable set to False", "INFO Enable set to False", "INFO Enable set to False", "INFO Enable set to False",
                  "INFO Disable {'Cooling': {'Enable': False}, 'Derating': {'Enable': False}} and {'Cooling': {'Enable': False}, 'Derating': {'Enable': False}} for wenlow&charge"}},
        RuleCase{"WenlowOtherCase", &Pravolt::migrateDiodeControlTo4_1_0_Wenlow,
                 R"({"Device": {"Type": "Wenlow&charge", "ExtensionTemp": {"Sensor2": {}}}})", nullptr, {}}),
    caseName);

// ---- controller board and plugs
INSTANTIATE_TEST_SUITE_P(
    Board, RuleTest,
    ::testing::Values(
        RuleCase{"ControllerCanIdFromBase", &Pravolt::migrateControllerBoardTo4_1_0,
                 R"({"PowerUnits": {"PU0": {"BaseCanIdAT": 5}, "PU1": {"BaseCanIdAT": 5, "ControllerCanId": 7}, "PU2": {"BaseCanIdAT": {}}, "Note": "x"}})",
                 R"({"PowerUnits": {"PU0": {"BaseCanIdAT": 5, "ControllerCanId": 5}, "PU1": {"BaseCanIdAT": 5, "ControllerCanId": 7}, "PU2": {"BaseCanIdAT": {}}, "Note": "x"}})",
                 {"INFO ControllerCanId set to 5"}},
        RuleCase{"PatchOverwrites", &Pravolt::migrateControllerBoardPatchTo4_1_0,
                 R"({"PowerUnits": {"PU1": {"BaseCanIdAT": 5, "ControllerCanId": 7}, "PU2": {"BaseCanIdAT": {}}}})",
                 R"({"PowerUnits": {"PU1": {"BaseCanIdAT": 5, "ControllerCanId": 5}, "PU2": {"BaseCanIdAT": {}}}})",
                 {"INFO ControllerCanId set to 5", "INFO Set ControllerCanId of PU1 to 5"}},
        RuleCase{"GfdModes", &Pravolt::migrateGfdModeTo4_1_0,
                 R"({"Plugs": {"Plug0": {"GFDMeasurement": "Off"}, "Plug1": {"GFDMeasurement": "off", "DisableInsulationMonitor": true},
                     "Plug2": {"GFDMeasurement": false}, "Plug3": {"DisableInsulationMonitor": true}, "Plug10": {"GFDMeasurement": "Off"}}})",
                 R"({"Plugs": {"Plug0": {"GFDMeasurement": "Off", "DisableInsulationMonitor": true}, "Plug1": {"GFDMeasurement": "off", "DisableInsulationMonitor": false},
                     "Plug2": {"GFDMeasurement": false, "DisableInsulationMonitor": false}, "Plug3": {"DisableInsulationMonitor": true}, "Plug10": {"GFDMeasurement": "Off"}}})",
                 {"INFO DisableInsulationMonitor set to True", "INFO DisableInsulationMonitor set to False",
                  "INFO DisableInsulationMonitor set to False"}},
        RuleCase{"Plug0ImdBackOn", &Pravolt::migratePlug0ImdDisableTo4_x,
                 R"({"Plugs": {"Plug0": {"DisableInsulationMonitor": 1}, "Plug1": {"DisableInsulationMonitor": true}}})",
                 R"({"Plugs": {"Plug0": {"DisableInsulationMonitor": false}, "Plug1": {"DisableInsulationMonitor": true}}})",
                 {"INFO DisableInsulationMonitor set to False"}},
        RuleCase{"Plug0ImdTextStays", &Pravolt::migratePlug0ImdDisableTo4_x,
                 R"({"Plugs": {"Plug0": {"DisableInsulationMonitor": "true"}}})", nullptr, {}},
        RuleCase{"MeterAddressesCorrected", &Pravolt::migratePlugMeterAddressTo4_X,
                 R"({"Plugs": {"Plug3": {"MeterAddress": "spidev2.3"}, "Plug6": {"MeterAddress": "x-spidev2.2-y"}, "Plug7": {"MeterAddress": "spidev2.2"}}})",
                 R"({"Plugs": {"Plug3": {"MeterAddress": ""}, "Plug6": {"MeterAddress": "spidev2.3"}, "Plug7": {"MeterAddress": "spidev2.2"}}})",
                 {"INFO MeterAddress set to spidev2.3", "INFO MeterAddress set to "}}),
    caseName);

// ---- base hat
INSTANTIATE_TEST_SUITE_P(
    BaseHat, RuleTest,
    ::testing::Values(
        RuleCase{"OnlyInputsGivesEmptyPwm", &Pravolt::migrateBaseHatOutputTo4_1_0,
                 R"({"Interfaces": {"BaseHat": {"Inputs": {"Input0": {}}}}})",
                 R"({"Interfaces": {"BaseHat": {"Inputs": {"Input0": {}}}, "PWM": {}}})", {"INFO PWM set to {}"}},
        RuleCase{"OutputsMergedAndSourcesDerived", &Pravolt::migrateBaseHatOutputTo4_1_0,
                 R"({"Interfaces": {"BaseHat": {"Enable": true, "Outputs": {"Output0": {"Sources": ["DiodeOutput1", "DiodeOutput0"]},
                     "Output1": {"Sources": []}}}}})",
                 R"({"Interfaces": {"BaseHat": {"Enable": true, "Outputs": {"Output0": {"Sources": ["DiodeOutput1", "DiodeOutput0"]},
                     "Output1": {"Sources": []}}},
                     "PWM": {"Enable": true, "Outputs": {"Output0": {"Sources": ["DiodeOutput1", "DiodeOutput0"]}, "Output1": {"Sources": []}},
                     "Output0": {"Sources": ["DiodeOutput0", "DiodeOutput1"], "Source": "Plug0Plug4"}, "Output1": {"Sources": [], "Source": "None"}}}})",
                 {"INFO Source set to Plug0Plug4", "INFO Source set to None",
                  "INFO PWM set to {'Enable': True, 'Outputs': {'Output0': {'Sources': ['DiodeOutput1', 'DiodeOutput0']}, 'Output1': {'Sources': []}}, "
                  "'Output0': {'Sources': ['DiodeOutput0', 'DiodeOutput1'], 'Source': 'Plug0Plug4'}, 'Output1': {'Sources': [], 'Source': 'None'}}"}},
        RuleCase{"SmallestOtherSourceAndExistingSourceKept", &Pravolt::migrateBaseHatOutputTo4_1_0,
                 R"({"Interfaces": {"BaseHat": {"Output0": {"Sources": ["Z", "B"]}, "Output1": {"Sources": ["Y", "A"], "Source": "Y"},
                     "Output2": {"Sources": ["DiodeOutputComb"]}, "Output3": {"Sources": "Q"}}}})",
                 R"({"Interfaces": {"BaseHat": {"Output0": {"Sources": ["Z", "B"]}, "Output1": {"Sources": ["Y", "A"], "Source": "Y"},
                     "Output2": {"Sources": ["DiodeOutputComb"]}, "Output3": {"Sources": "Q"}},
                     "PWM": {"Output0": {"Sources": ["B", "Z"], "Source": "B"}, "Output1": {"Sources": ["Y", "A"], "Source": "Y"},
                     "Output2": {"Sources": ["DiodeOutputComb"], "Source": "PowerUnit"}, "Output3": {"Sources": "Q"}}}})",
                 {"INFO Source set to B", "INFO Source set to PowerUnit",
                  "INFO PWM set to {'Output0': {'Sources': ['B', 'Z'], 'Source': 'B'}, 'Output1': {'Sources': ['Y', 'A'], 'Source': 'Y'}, "
                  "'Output2': {'Sources': ['DiodeOutputComb'], 'Source': 'PowerUnit'}, 'Output3': {'Sources': 'Q'}}"}},
        RuleCase{"ExistingPwmKept", &Pravolt::migrateBaseHatOutputTo4_1_0,
                 R"({"Interfaces": {"BaseHat": {"Output0": {}}, "PWM": false}})", nullptr, {}},
        RuleCase{"InputsBecomeSensors", &Pravolt::migrateBaseHatInputTo4_1_0,
                 R"({"Interfaces": {"BaseHat": {"Enable": false, "Inputs": {"Input0": {"Type": "NTC", "Parameter": "B3988-R10000",
                     "Signal": ["Plug4 TSecDiode", "Plug0 TPriDiode"]}, "Input2": {"Type": "NTC", "Signal": ["x"]}}}}})",
                 R"({"Interfaces": {"BaseHat": {"Enable": false, "Inputs": {"Input0": {"Type": "NTC", "Parameter": "B3988-R10000",
                     "Signal": ["Plug4 TSecDiode", "Plug0 TPriDiode"]}, "Input2": {"Type": "NTC", "Signal": ["x"]}}}},
                     "Device": {"ExtensionTemp": {"Enable": false, "Sensor0": {"Type": "NTC B3988-R10000", "Name": "TPriDiode", "Signal": "Plug0Plug4"}}}})",
                 {"INFO Device set to {}", "INFO ExtensionTemp set to {}", "INFO Enable set to False", "INFO Sensor0 set to {}",
                  "INFO Type set to NTC B3988-R10000", "INFO Name set to TPriDiode", "INFO Signal set to Plug0Plug4"}},
        RuleCase{"InputNameFallbackAndNoneSignal", &Pravolt::migrateBaseHatInputTo4_1_0,
                 R"({"Device": {"Type": "t"}, "Interfaces": {"BaseHat": {"Inputs": {"Input0": {}, "Input1": {"Type": "ntc", "Signal": ["Ambient", "PUG"]}}}}})",
                 R"({"Device": {"Type": "t", "ExtensionTemp": {"Sensor1": {"Type": "None", "Name": "Ambient", "Signal": "None"}}},
                     "Interfaces": {"BaseHat": {"Inputs": {"Input0": {}, "Input1": {"Type": "ntc", "Signal": ["Ambient", "PUG"]}}}}})",
                 {"INFO ExtensionTemp set to {}", "INFO Sensor1 set to {}", "INFO Type set to None", "INFO Name set to Ambient",
                  "INFO Signal set to None"}},
        RuleCase{"ExistingTemperatureControlKept", &Pravolt::migrateBaseHatInputTo4_1_0,
                 R"({"Device": {"ExtensionTemp": {"Enable": true}}, "Interfaces": {"BaseHat": {"Inputs": {"Input0": {"Type": "NTC"}}}}})",
                 nullptr, {}}),
    caseName);

// ---- 4.5 release and meter lists
INSTANTIATE_TEST_SUITE_P(
    Release, RuleTest,
    ::testing::Values(
        RuleCase{"Dm6Variant", &Pravolt::migrateDM6DeviceType,
                 R"({"Device": {"Type": "dellmar&charge", "Variant": "DM6-secondary"}})",
                 R"({"Device": {"Type": "dellmar&charge 6", "Variant": "DM6-secondary"}})", {"INFO Type set to dellmar&charge 6"}},
        RuleCase{"Dm6NoVariant", &Pravolt::migrateDM6DeviceType, R"({"Device": {"Type": "dellmar&charge"}})", nullptr, {}},
        RuleCase{"ChademoProtocols", &Pravolt::migrateChademoProtocolNo_4_5_x,
                 R"({"Plugs": {"Plug1": {"ProtocolNo": "0.8"}, "Plug4": {"ProtocolNo": "0.9.1"}, "Plug0": {"ProtocolNo": "0.8"}}})",
                 R"({"Plugs": {"Plug1": {"ProtocolNo": "1.x"}, "Plug4": {"ProtocolNo": "1.x"}, "Plug0": {"ProtocolNo": "0.8"}}})",
                 {"INFO ProtocolNo set to 1.x", "INFO ProtocolNo set to 1.x"}},
        RuleCase{"ChademoPlug1Missing", &Pravolt::migrateChademoProtocolNo_4_5_x,
                 R"({"Plugs": {"Plug1": {}, "Plug4": {"ProtocolNo": "0.8"}}})",
                 R"({"Plugs": {"Plug1": {}, "Plug4": {"ProtocolNo": "1.x"}}})", {"INFO ProtocolNo set to 1.x"}},
        RuleCase{"MarrickMovesUnit", &Pravolt::migrateMarrickPU_4_5_x,
                 R"({"Device": {"Type": "marrick&charge"}, "PowerStage": {"ConfiguredPowerUnits": ["PowerUnit0"],
                     "PowerUnit0": {"ControllerCanId": 1, "InputRelais": true, "A": 2, "B": 3}, "PowerUnit1": {"ControllerCanId": 9, "C": 4}}})",
                 R"({"Device": {"Type": "marrick&charge"}, "PowerStage": {"ConfiguredPowerUnits": ["PowerUnit1"],
                     "PowerUnit0": {"ControllerCanId": 1, "InputRelais": true, "A": 2, "B": 3}, "PowerUnit1": {"ControllerCanId": 9, "InputRelais": false, "A": 2, "B": 3}}})",
                 {"INFO ConfiguredPowerUnits set to ['PowerUnit1']",
                  "INFO PowerUnit1 set to {'ControllerCanId': 9, 'InputRelais': False, 'A': 2, 'B': 3}"}},
        RuleCase{"MarrickNotListed", &Pravolt::migrateMarrickPU_4_5_x,
                 R"({"Device": {"Type": "marrick&charge"}, "PowerStage": {"ConfiguredPowerUnits": ["PowerUnit1"], "PowerUnit0": {"A": 1}}})",
                 nullptr, {}},
        RuleCase{"OstmireGroupsTakeTheirTypes", &Pravolt::migrateOstmireMetersType,
                 R"({"Ostmire": {"Consumers": {"Names": ["a"], "Meters": ["1.2.3.4:502:>1"], "Type": "Herholdt"},
                     "ConsumersDecremental": {"Meters": ["1.2.3.5:502:>2"], "Type": "HerholdtMid"}}})",
                 R"({"Ostmire": {"Consumers": {"Names": ["a"], "Meters": ["1.2.3.4:502:>1:Herholdt"], "Type": "Herholdt"},
                     "ConsumersDecremental": {"Meters": ["1.2.3.5:502:>2:HerholdtMid"], "Type": "HerholdtMid"}}})",
                 {"INFO Meters set to ['1.2.3.4:502:>1:Herholdt']", "INFO Meters set to ['1.2.3.5:502:>2:HerholdtMid']"}},
        RuleCase{"OstmireMixedListKeepsEveryMeter", &Pravolt::migrateOstmireMetersType,
                 R"({"Ostmire": {"Consumers": {"Names": ["a", "b", "c"], "Meters": ["1.2.3.4:502:>1", "1.2.3.5:502:>2:HerholdtMid", "bad"], "Type": "Herholdt"}}})",
                 R"({"Ostmire": {"Consumers": {"Names": ["a", "b", "c"], "Meters": ["1.2.3.4:502:>1:Herholdt", "1.2.3.5:502:>2:HerholdtMid", "bad"], "Type": "Herholdt"}}})",
                 {"INFO Meters set to ['1.2.3.4:502:>1:Herholdt', '1.2.3.5:502:>2:HerholdtMid', 'bad']"}},
        RuleCase{"OstmireAlreadyTyped", &Pravolt::migrateOstmireMetersType,
                 R"({"Ostmire": {"Consumers": {"Meters": ["1.2.3.4:502:>1:Herholdt"], "Type": "Herholdt"}}})", nullptr, {}},
        RuleCase{"OstmireNoType", &Pravolt::migrateOstmireMetersType,
                 R"({"Ostmire": {"Consumers": {"Meters": ["1.2.3.4:502:>1"], "Type": ""}}})", nullptr, {}}),
    caseName);

}  // namespace
}  // namespace config
