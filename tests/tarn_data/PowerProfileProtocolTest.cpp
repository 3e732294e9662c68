/*
 * Checks the six power profile records in both directions between JSON field maps and typed
 * values, along with their printed form. A shared table gives each record a complete map, a
 * minimal map and the expected results, and most tests loop over it through
 * buildPowerProfileMessage, which picks the record type by name. The remaining tests build one
 * record directly to look at refusals, enumeration text, ranges and defaults. Refusals are
 * RecordErrors whose kind and field say what was wrong.
 */
#include "tarn/data/PowerProfileProtocol.hpp"

#include "framework/messaging/RecordError.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using framework::RecordError;
using Json = nlohmann::ordered_json;
using namespace tarn;

namespace {

// The message is a variant; visiting it calls the overload for the record it holds, so the
// table-driven tests need no code for each type.
Json fieldMapOf(const PowerProfileMessage& message) {
    return std::visit([](const auto& record) { return framework::toFieldMap(record); }, message);
}

// Same dispatch for the printed form; printedForm is found for whichever record the variant holds.
std::string printedOf(const PowerProfileMessage& message) {
    return std::visit([](const auto& record) { return printedForm(record); }, message);
}

// One row of test data for one record type. The JSON is kept as text and parsed in each test, so a
// test may erase or add keys without touching the row for the others.
struct RecordCase {
    std::string typeName;
    // Every field given (field order as declared).
    const char* complete;
    // Expected text for the complete map. Strings stand in single quotes, enumeration values are
    // bare, ranges are in round brackets, and null and true appear as None and True.
    std::string printed;
    // Only the required fields, and the field map the record then has.
    const char* requiredOnly;
    // Every field must be listed here, also those that are null or empty, since the comparison is
    // on the whole dumped text.
    const char* withDefaults;
};

// Built once and shared by all tests. Some of them use fixed positions, [4] for the source request
// and [5] for the source response, so a new row belongs at the end. Key order inside the JSON
// matters as well, because dumps are compared.
const std::vector<RecordCase>& recordCases() {
    static const std::vector<RecordCase> cases{
        {"PowerProfileRequest",
         R"({"consumerId":"0042-Plug1","action":"CREATE","requestCurrentRange":[0.0,200.0],)"
         R"("requestPowerRange":[-5000.0,50000.0],"profileId":"P-1","requestVoltageRange":[150.0,920.5]})",
         "PowerProfileRequest(consumerId='0042-Plug1', action=CREATE, requestCurrentRange=(0.0, "
         "200.0), requestPowerRange=(-5000.0, 50000.0), profileId='P-1', "
         "requestVoltageRange=(150.0, 920.5))",
         R"({"consumerId":"c","action":"TERMINATE","requestCurrentRange":[1.0,2.0],"requestPowerRange":[3.0,4.0]})",
         R"({"consumerId":"c","action":"TERMINATE","requestCurrentRange":[1.0,2.0],)"
         R"("requestPowerRange":[3.0,4.0],"profileId":null,"requestVoltageRange":null})"},
        {"PowerProfileResponse",
         R"({"serviceId":"0042-Plug1","profileId":"P-1","state":"OK","powerFlowServerAddress":"192.168.1.7",)"
         R"("assignedCurrentRange":[0.0,150.0],"assignedMinCurrentSetpoint":2.5,"assignedPowerRange":[0.0,60000.0],)"
         R"("assignedVoltageRange":[150.0,920.0],"presentCurrentRange":[-50.0,100.0],)"
         R"("presentPowerRange":[-30000.0,30000.0],"presentVoltageRange":[200.0,1000.0]})",
         "PowerProfileResponse(serviceId='0042-Plug1', profileId='P-1', state=OK, "
         "powerFlowServerAddress='192.168.1.7', assignedCurrentRange=(0.0, 150.0), "
         "assignedMinCurrentSetpoint=2.5, assignedPowerRange=(0.0, 60000.0), "
         "assignedVoltageRange=(150.0, 920.0), presentCurrentRange=(-50.0, 100.0), "
         "presentPowerRange=(-30000.0, 30000.0), presentVoltageRange=(200.0, 1000.0))",
         R"({"serviceId":"s","profileId":"","state":"REQUEST_INVALID"})",
         R"({"serviceId":"s","profileId":"","state":"REQUEST_INVALID","powerFlowServerAddress":null,)"
         R"("assignedCurrentRange":[0.0,0.0],"assignedMinCurrentSetpoint":0.0,"assignedPowerRange":[0.0,0.0],)"
         R"("assignedVoltageRange":[0.0,0.0],"presentCurrentRange":[0.0,0.0],"presentPowerRange":[0.0,0.0],)"
         R"("presentVoltageRange":[0.0,0.0]})"},
        {"PowerProfileSwitchRequest",
         R"({"profileId":"P-1","profileAction":"UPDATE","assignedDCOuts":{"SC0-DCOut2":"SC0-DCOut1","SC0-DCOut1":null},)"
         R"("allowLowVoltageSwitchOnCreate":true})",
         "PowerProfileSwitchRequest(profileId='P-1', profileAction=UPDATE, "
         "assignedDCOuts={'SC0-DCOut2': 'SC0-DCOut1', 'SC0-DCOut1': None}, "
         "allowLowVoltageSwitchOnCreate=True)",
         R"({"profileId":"P","profileAction":"CREATE","assignedDCOuts":{}})",
         R"({"profileId":"P","profileAction":"CREATE","assignedDCOuts":{},"allowLowVoltageSwitchOnCreate":false})"},
        {"PowerProfileSwitchResponse",
         R"({"profileId":"P-1","profileState":"ERROR","presentDCOuts":{"SC0-DCOut1":null}})",
         "PowerProfileSwitchResponse(profileId='P-1', profileState=ERROR, "
         "presentDCOuts={'SC0-DCOut1': None})",
         R"({"profileId":"P","profileState":"OK"})",
         R"({"profileId":"P","profileState":"OK","presentDCOuts":{}})"},
        {"PowerProfileSourceRequest",
         R"({"profileId":"P-1","profileAction":"TEST","assignedUnits":["0042-PS0-PowerUnit2","0042-PS1-PowerUnit1"],)"
         R"("assignedSetPoint":{"0042-PS0":0.5,"0042-PS1":0.5},"assignedGridPowerRange":[-20000.0,80000.0],)"
         R"("assignedVoltageRange":[150.0,920.0],"presentUnits":["0042-PS0-PowerUnit2"],"consumerAddress":"10.0.0.7"})",
         "PowerProfileSourceRequest(profileId='P-1', profileAction=TEST, "
         "assignedUnits=['0042-PS0-PowerUnit2', '0042-PS1-PowerUnit1'], "
         "assignedSetPoint={'0042-PS0': 0.5, '0042-PS1': 0.5}, "
         "assignedGridPowerRange=(-20000.0, 80000.0), assignedVoltageRange=(150.0, 920.0), "
         "presentUnits=['0042-PS0-PowerUnit2'], consumerAddress='10.0.0.7')",
         R"({"profileId":"P","profileAction":"TERMINATE","assignedUnits":[],"assignedSetPoint":{},)"
         R"("assignedGridPowerRange":[0.0,0.0],"assignedVoltageRange":[0.0,0.0],"presentUnits":[]})",
         R"({"profileId":"P","profileAction":"TERMINATE","assignedUnits":[],"assignedSetPoint":{},)"
         R"("assignedGridPowerRange":[0.0,0.0],"assignedVoltageRange":[0.0,0.0],"presentUnits":[],"consumerAddress":null})"},
        {"PowerProfileSourceResponse",
         R"({"profileId":"P-1","profileState":"ALREADY_CLEARED","freeUnits":["0042-PS0-PowerUnit1"],)"
         R"("synchronizedUnits":["0042-PS0-PowerUnit2"],"presentCurrentRanges":{"0042-PS0-PowerUnit2":[-20.5,60.0]},)"
         R"("presentPowerRanges":{"0042-PS0-PowerUnit2":[-10000.0,30000.0]},"presentVoltageRange":[150.0,1000.0]})",
         "PowerProfileSourceResponse(profileId='P-1', profileState=ALREADY_CLEARED, "
         "freeUnits=['0042-PS0-PowerUnit1'], synchronizedUnits=['0042-PS0-PowerUnit2'], "
         "presentCurrentRanges={'0042-PS0-PowerUnit2': (-20.5, 60.0)}, "
         "presentPowerRanges={'0042-PS0-PowerUnit2': (-10000.0, 30000.0)}, "
         "presentVoltageRange=(150.0, 1000.0))",
         R"({"profileId":"P","profileState":"OK"})",
         R"({"profileId":"P","profileState":"OK","freeUnits":[],"synchronizedUnits":[],)"
         R"("presentCurrentRanges":{},"presentPowerRanges":{},"presentVoltageRange":[0.0,0.0]})"},
    };
    return cases;
}

// Turns a type name into that record's own list of required fields, so the tests follow the
// declaration. A name without a line here gives an empty list, and the missing-field test would
// then try nothing for it.
std::vector<std::string> requiredFieldsOf(std::string_view typeName) {
    std::vector<std::string> names;
    // Generic, so that lists of different types or lengths can be passed in.
    auto collect = [&](const auto& requiredFields) {
        for (auto name : requiredFields) names.emplace_back(name);
    };
    if (typeName == "PowerProfileRequest") collect(PowerProfileRequest::REQUIRED_FIELDS);
    if (typeName == "PowerProfileResponse") collect(PowerProfileResponse::REQUIRED_FIELDS);
    if (typeName == "PowerProfileSwitchRequest") collect(PowerProfileSwitchRequest::REQUIRED_FIELDS);
    if (typeName == "PowerProfileSwitchResponse") collect(PowerProfileSwitchResponse::REQUIRED_FIELDS);
    if (typeName == "PowerProfileSourceRequest") collect(PowerProfileSourceRequest::REQUIRED_FIELDS);
    if (typeName == "PowerProfileSourceResponse") collect(PowerProfileSourceResponse::REQUIRED_FIELDS);
    return names;
}

}  // namespace

// The full table must be the three responses followed by the three requests, with each part also
// available on its own.
TEST(TarnPowerProfileProtocol, TypeNameTablesHoldTheSixNamesResponsesFirst) {
    const std::vector<std::string_view> expected{
        "PowerProfileResponse", "PowerProfileSwitchResponse", "PowerProfileSourceResponse",
        "PowerProfileRequest",  "PowerProfileSwitchRequest",  "PowerProfileSourceRequest"};
    EXPECT_EQ(std::vector<std::string_view>(POWER_PROFILE_PROTOCOL.begin(),
                                            POWER_PROFILE_PROTOCOL.end()),
              expected);
    // The first three entries of the expected list are the responses, and the rest, from position
    // 3, are the requests.
    EXPECT_EQ(std::vector<std::string_view>(POWER_PROFILE_PROTOCOL_RESPONSE.begin(),
                                            POWER_PROFILE_PROTOCOL_RESPONSE.end()),
              std::vector<std::string_view>(expected.begin(), expected.begin() + 3));
    EXPECT_EQ(std::vector<std::string_view>(POWER_PROFILE_PROTOCOL_REQUEST.begin(),
                                            POWER_PROFILE_PROTOCOL_REQUEST.end()),
              std::vector<std::string_view>(expected.begin() + 3, expected.end()));
}

// A complete map must survive the way into a record and back without loss, and the record must
// print as expected.
TEST(TarnPowerProfileProtocol, CompleteFieldMapRoundTripsAndPrints) {
    for (const auto& c : recordCases()) {
        SCOPED_TRACE(c.typeName);
        const Json map = Json::parse(c.complete);
        const PowerProfileMessage message = buildPowerProfileMessage(c.typeName, map);
        // Json is the ordered variant, so comparing dumps checks field order and number form as
        // well as the values. Parsing first removes any difference in the layout of the literals.
        EXPECT_EQ(fieldMapOf(message).dump(), map.dump());
        EXPECT_EQ(printedOf(message), c.printed);
        // Field map -> record -> field map -> record keeps every value.
        EXPECT_EQ(fieldMapOf(buildPowerProfileMessage(c.typeName, fieldMapOf(message))).dump(),
                  map.dump());
    }
}

// A map with only the required fields is enough. The others take their defaults: null for optional
// values, (0.0, 0.0) for ranges, 0.0 for the current setpoint, empty lists and maps, and false for
// the switch flag.
TEST(TarnPowerProfileProtocol, OmittedFieldsTakeTheirDefaults) {
    for (const auto& c : recordCases()) {
        SCOPED_TRACE(c.typeName);
        const PowerProfileMessage message =
            buildPowerProfileMessage(c.typeName, Json::parse(c.requiredOnly));
        // The expected map is parsed and dumped too, so both sides are written by the same code.
        EXPECT_EQ(fieldMapOf(message).dump(), Json::parse(c.withDefaults).dump());
    }
}

// Defaults must not shorten the field map: a record built from the minimal map lists the same keys
// in the same order as a complete one.
TEST(TarnPowerProfileProtocol, FieldMapOfRecordBuiltWithDefaultsHoldsEveryField) {
    for (const auto& c : recordCases()) {
        SCOPED_TRACE(c.typeName);
        const Json built = fieldMapOf(buildPowerProfileMessage(c.typeName, Json::parse(c.requiredOnly)));
        const Json complete = Json::parse(c.complete);
        // Has to be an ASSERT: the loop below moves a second iterator in step, which would run
        // past the end if the built map had fewer keys.
        ASSERT_EQ(built.size(), complete.size());
        auto b = built.begin();
        for (auto it = complete.begin(); it != complete.end(); ++it, ++b) EXPECT_EQ(b.key(), it.key());
    }
}

// Removes one required field at a time from a complete map, so the error can have only that cause,
// and expects the error to name both the field and the record type.
TEST(TarnPowerProfileProtocol, MissingRequiredFieldIsRefused) {
    for (const auto& c : recordCases()) {
        for (const auto& name : requiredFieldsOf(c.typeName)) {
            SCOPED_TRACE(c.typeName + "." + name);
            Json map = Json::parse(c.complete);
            map.erase(name);
            try {
                (void)buildPowerProfileMessage(c.typeName, map);
                // Reached only if the build succeeded. Without it a missing exception would pass
                // unnoticed, since the checks stand in the catch block.
                ADD_FAILURE() << "built without " << name;
            } catch (const RecordError& e) {
                EXPECT_EQ(e.kind(), RecordError::Kind::MissingField);
                EXPECT_EQ(e.field(), name);
                EXPECT_EQ(e.typeName(), c.typeName);
            }
        }
    }
}

// Extra keys are an error and are not dropped silently.
TEST(TarnPowerProfileProtocol, KeyThatNamesNoFieldIsRefused) {
    for (const auto& c : recordCases()) {
        SCOPED_TRACE(c.typeName);
        // The key is added to the complete and to the minimal map, so the refusal depends neither
        // on the number of keys nor on all fields being present.
        for (const char* source : {c.complete, c.requiredOnly}) {
            Json map = Json::parse(source);
            map["surplus"] = 1;
            try {
                (void)buildPowerProfileMessage(c.typeName, map);
                ADD_FAILURE() << "built with an unknown key";
            } catch (const RecordError& e) {
                EXPECT_EQ(e.kind(), RecordError::Kind::UnknownField);
                // The error carries the offending key itself, although no record declares it.
                EXPECT_EQ(e.field(), "surplus");
            }
        }
    }
}

// The present units must be given even when there are none: an empty list is accepted, as the
// minimal map in the table shows, but leaving the key out is not. The lists of the source
// response, in contrast, default to empty.
TEST(TarnPowerProfileProtocol, SourceRequestWithoutPresentUnitsIsRefused) {
    Json map = Json::parse(recordCases()[4].complete);
    map.erase("presentUnits");
    EXPECT_THROW((void)buildRecord<PowerProfileSourceRequest>(map), RecordError);
}

// The name must match in full: one letter more than a known name makes it an unregistered type,
// and the record is not chosen by prefix.
TEST(TarnPowerProfileProtocol, UnknownTypeNameAndNonMapAreRefused) {
    try {
        (void)buildPowerProfileMessage("PowerProfileSourceRequestX", Json::object());
        ADD_FAILURE();
    } catch (const RecordError& e) {
        EXPECT_EQ(e.kind(), RecordError::Kind::UnregisteredType);
    }
    // An array and a plain text are no field maps. They must be refused even though each field of
    // this record but two has a default.
    EXPECT_THROW((void)buildRecord<PowerProfileSourceResponse>(Json::array()), RecordError);
    EXPECT_THROW((void)buildRecord<PowerProfileSourceResponse>(Json("x")), RecordError);
}

// An unknown action does not make the record fail. It is kept as text, equals no member and goes
// out again as it came, so the receiver of the record has to decide what to do with it.
TEST(TarnPowerProfileProtocol, EnumerationTextThatNamesNoMemberIsHeldUnchanged) {
    Json map = Json::parse(recordCases()[4].complete);
    // Differs from the member CREATE only in case, which is enough to make it a different text.
    map["profileAction"] = "Create";
    const auto request = buildRecord<PowerProfileSourceRequest>(map);
    EXPECT_EQ(request.profileAction.text(), "Create");
    for (auto member : {PowerProfileAction::CREATE, PowerProfileAction::UPDATE,
                        PowerProfileAction::TERMINATE, PowerProfileAction::TEST})
        EXPECT_FALSE(request.profileAction == member);
    EXPECT_EQ(framework::toFieldMap(request)["profileAction"], "Create");
    // The comma in the searched text makes sure that the value ends there and has no quotes around
    // it.
    EXPECT_NE(printedForm(request).find("profileAction=Create,"), std::string::npos);
}

// Text from a message can be compared directly with the enumeration members once the record is
// built.
TEST(TarnPowerProfileProtocol, ArrivingEnumerationTextEqualsTheMember) {
    const auto request = buildRecord<PowerProfileSourceRequest>(Json::parse(recordCases()[4].complete));
    EXPECT_TRUE(request.profileAction == PowerProfileAction::TEST);
    const auto response = buildRecord<PowerProfileSourceResponse>(Json::parse(recordCases()[5].complete));
    EXPECT_TRUE(response.profileState == PowerProfileResponseCode::ALREADY_CLEARED);
    // The two-element array under the unit's name becomes a range with its lower bound first, here
    // -20.5 and 60.0.
    EXPECT_EQ(response.presentCurrentRanges.at("0042-PS0-PowerUnit2"), domain::Range(-20.5, 60.0));
}

TEST(TarnPowerProfileProtocol, RangesAndMapsKeepWhatArrives) {
    // Bounds are not reordered, map entries keep their order, whole numbers become reals.
    Json map = Json::parse(recordCases()[4].complete);
    // An upper bound below the lower one must stay as it is, and the whole numbers 900 and 100
    // become 900.0 and 100.0.
    map["assignedVoltageRange"] = Json::array({900, 100});
    // "b" stands before "a", so a container that sorts its keys would show up in the next checks.
    map["assignedSetPoint"] = Json::parse(R"({"b":1,"a":0.25})");
    const auto request = buildRecord<PowerProfileSourceRequest>(map);
    EXPECT_EQ(request.assignedVoltageRange, domain::Range(900.0, 100.0));
    EXPECT_EQ(request.assignedSetPoint.front().first, "b");
    // The dump shows both rules at once: b still comes first, and its whole number 1 is now
    // written as 1.0.
    EXPECT_EQ(framework::toFieldMap(request)["assignedSetPoint"].dump(), R"({"b":1.0,"a":0.25})");
}

// Each entry replaces a single field of an otherwise valid source request, so the reported field
// must belong to that entry.
TEST(TarnPowerProfileProtocol, ValueOfTheWrongKindIsRefused) {
    struct Bad {
        const char* field;
        Json value;
    };
    // In order: a number for text, a number for an enumeration, a text for a list, a range with
    // one bound, a range with a text bound, and a map entry whose value is no number.
    const std::vector<Bad> bad{{"profileId", 7},
                               {"profileAction", 1},
                               {"assignedUnits", "0042-PS0-PowerUnit1"},
                               {"assignedGridPowerRange", Json::array({1.0})},
                               {"assignedVoltageRange", Json::array({1.0, "x"})},
                               {"assignedSetPoint", Json::parse(R"({"0042-PS0":"half"})")}};
    for (const auto& b : bad) {
        SCOPED_TRACE(b.field);
        Json map = Json::parse(recordCases()[4].complete);
        map[b.field] = b.value;
        try {
            (void)buildRecord<PowerProfileSourceRequest>(map);
            ADD_FAILURE();
        } catch (const RecordError& e) {
            EXPECT_EQ(e.kind(), RecordError::Kind::BadValue);
            // rfind with position 0 tests for a prefix. The error may name a place inside the
            // field, such as one element, so only the start has to match.
            EXPECT_EQ(e.field().rfind(b.field, 0), 0u) << e.field();
        }
    }
}

// Code can also build records directly with designated initializers. Fields left out must then
// have the same defaults as fields missing from a map.
TEST(TarnPowerProfileProtocol, DesignatedConstructionLeavesDefaults) {
    const PowerProfileSourceResponse response{.profileId = "P",
                                              .profileState = PowerProfileResponseCode::OK};
    EXPECT_TRUE(response.freeUnits.empty());
    EXPECT_TRUE(response.synchronizedUnits.empty());
    EXPECT_TRUE(response.presentCurrentRanges.empty());
    EXPECT_TRUE(response.presentPowerRanges.empty());
    EXPECT_EQ(response.presentVoltageRange, domain::Range(0.0, 0.0));

    const PowerProfileRequest request{.consumerId = "c",
                                      .action = PowerProfileAction::CREATE,
                                      .requestCurrentRange = {0.0, 10.0},
                                      .requestPowerRange = {0.0, 1000.0}};
    const Json map = framework::toFieldMap(request);
    // contains() comes first because operator[] on a const Json must not be used with an absent
    // key; && stops before it. An unset optional field is thus present with null and not left out.
    EXPECT_TRUE(map.contains("profileId") && map["profileId"].is_null());
    EXPECT_TRUE(map.contains("requestVoltageRange") && map["requestVoltageRange"].is_null());
    // Unset optional fields are printed as None, so the printed form lists every field too.
    EXPECT_EQ(printedForm(request),
              "PowerProfileRequest(consumerId='c', action=CREATE, requestCurrentRange=(0.0, 10.0), "
              "requestPowerRange=(0.0, 1000.0), profileId=None, requestVoltageRange=None)");

    // A null output in the map is written as nullopt on the C++ side, and an enumeration member
    // can be given without wrapping it.
    const PowerProfileSwitchRequest switchRequest{.profileId = "P",
                                                  .profileAction = PowerProfileAction::TEST,
                                                  .assignedDCOuts = {{"SC0-DCOut1", std::nullopt}}};
    // The flag was not set above, so this is its default, and it is still part of the field map.
    EXPECT_EQ(framework::toFieldMap(switchRequest)["allowLowVoltageSwitchOnCreate"], false);
    EXPECT_NE(printedForm(switchRequest).find("profileAction=TEST"), std::string::npos);
}
