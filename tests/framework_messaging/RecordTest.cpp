/*
 * Checks how record structs become ordered JSON field maps and are rebuilt from them, which errors
 * a strict rebuild raises, how records read as text, and how a registry rebuilds them by type
 * name. Many tests start from makeSample(), turn it into a map with toFieldMap, change that map
 * and pass it to fromFieldMap. Failures arrive as a RecordError, whose kind, type name, field path
 * and reason are compared one by one. Everything runs as plain calls, without an event loop.
 */
#include "TestRecords.hpp"

#include "framework/messaging/Record.hpp"
#include "framework/messaging/RecordRegistry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

using framework::RecordError;
using Json = nlohmann::ordered_json;
using namespace msgtest;

static_assert(framework::recordTypeName<SampleMsg>() == "SampleMsg");
static_assert(framework::IsRecord<PingMsg>);
// Stamp has its own to_json and from_json but no FW_RECORD, so it counts as a field value and not
// as a record.
static_assert(!framework::IsRecord<Stamp>);

TEST(MessagingRecord, FieldMapKeepsDeclarationOrderAndConvertsEveryKind) {
    // Comparing the dumped text makes the key order count: the inherited origin comes first, then
    // SampleMsg's own fields in declaration order. The unset errorCode, the null anchor and the
    // empty second half of range are all written as null.
    EXPECT_EQ(framework::toFieldMap(makeSample()).dump(),
              R"({"origin":"CONTROL","bActive":true,"count":-3,"level":200,"voltage":400.0,)"
              R"("name":"it's","colour":"GREEN","errorCode":null,"note":"n",)"
              R"("plugs":["Plug1","Plug2"],"points":{"p1":{"x":1.0,"y":-2.5}},)"
              R"("order":{"z":1,"a":2},"byColour":{"BLUE":5},"range":[1.5,null],)"
              R"("anchor":null,"stamp":"#7","extra":{"k":[1,"x"]}})");
    EXPECT_EQ(framework::toFieldMap(EmptyMsg{}).dump(), "{}");
}

TEST(MessagingRecord, RebuildGivesBackTheSameFields) {
    SampleMsg sample = makeSample();
    // makeSample() leaves anchor null, so a Point is set here to take the shared_ptr through the
    // rebuild as well.
    sample.anchor = std::make_shared<Point>(Point{3.0, 4.0});
    Json map = framework::toFieldMap(sample);
    SampleMsg rebuilt = framework::fromFieldMap<SampleMsg>(map);
    EXPECT_EQ(framework::toFieldMap(rebuilt), map);
    EXPECT_EQ(rebuilt.colour, Colour::GREEN);
    ASSERT_TRUE(rebuilt.anchor);
    // This compares pointers, not contents: the rebuilt record must own a new Point instead of
    // sharing the sender's.
    EXPECT_NE(rebuilt.anchor, sample.anchor);
    // "z" was inserted before "a", so a sorted map would fail here.
    EXPECT_EQ(rebuilt.order.front().first, "z");
    EXPECT_EQ(rebuilt.stamp.id, 7);
}

TEST(MessagingRecord, MissingOptionalFieldIsEmpty) {
    Json map = framework::toFieldMap(makeSample());
    // Here the key is absent, not null. An optional field accepts both, while erasing a plain
    // field such as count is a MissingField error.
    map.erase("errorCode");
    map.erase("note");
    SampleMsg rebuilt = framework::fromFieldMap<SampleMsg>(map);
    EXPECT_FALSE(rebuilt.errorCode);
    EXPECT_FALSE(rebuilt.note);
}

TEST(MessagingRecord, NanTravelsAsNull) {
    Point p;
    p.x = std::nan("");
    // The JSON library writes NaN as null when it dumps, so the trip through text shows what a
    // reader of that text gets.
    Json map = Json::parse(framework::toFieldMap(p).dump());
    EXPECT_TRUE(map["x"].is_null());
    // For a double, null is read back as NaN; for a text field the same null is a BadValue.
    EXPECT_TRUE(std::isnan(framework::fromFieldMap<Point>(map).x));
}

TEST(MessagingRecord, StrictRebuildNamesTypeAndField) {
    // Each case breaks one thing in an otherwise valid map. The field is the full path expected in
    // the error, and reasonPart need only occur somewhere in the reason.
    struct Case {
        const char* label;
        std::function<void(Json&)> change;
        RecordError::Kind kind;
        std::string field;
        std::string reasonPart;
    };
    using K = RecordError::Kind;
    // Paths put map keys and list indexes in brackets and members after a dot, as in points[p1].y
    // or plugs[1]. For the 8-bit level, 300 is above the maximum of 255 and fails on range, while
    // -1 gets the separate non-negative message.
    const std::vector<Case> cases = {
        {"unknown key", [](Json& m) { m["bogus"] = 1; }, K::UnknownField, "bogus", ""},
        {"missing field", [](Json& m) { m.erase("count"); }, K::MissingField, "count", ""},
        {"missing base field", [](Json& m) { m.erase("origin"); }, K::MissingField, "origin", ""},
        {"text for integer", [](Json& m) { m["count"] = "3"; }, K::BadValue, "count",
         "expected an integer, got \"3\""},
        {"float for integer", [](Json& m) { m["count"] = 1.5; }, K::BadValue, "count",
         "expected an integer"},
        {"integer out of range", [](Json& m) { m["level"] = 300; }, K::BadValue, "level", "range"},
        {"negative for unsigned", [](Json& m) { m["level"] = -1; }, K::BadValue, "level",
         "non-negative"},
        {"number for bool", [](Json& m) { m["bActive"] = 1; }, K::BadValue, "bActive",
         "expected a boolean"},
        {"null for text", [](Json& m) { m["name"] = nullptr; }, K::BadValue, "name",
         "expected a text"},
        {"unknown enumerator", [](Json& m) { m["colour"] = "PURPLE"; }, K::BadValue, "colour",
         "expected one of RED, GREEN, BLUE, got \"PURPLE\""},
        {"nested missing", [](Json& m) { m["points"]["p1"].erase("y"); }, K::MissingField,
         "points[p1].y", ""},
        {"nested unknown", [](Json& m) { m["points"]["p1"]["z"] = 0; }, K::UnknownField,
         "points[p1].z", ""},
        {"nested bad", [](Json& m) { m["points"]["p1"]["x"] = "a"; }, K::BadValue, "points[p1].x",
         "expected a number"},
        {"list item", [](Json& m) { m["plugs"][1] = 3; }, K::BadValue, "plugs[1]",
         "expected a text"},
        {"enum map key",
         [](Json& m) {
             // The nested braces build the object {"PURPLE": 1}, so the bad enumerator is a key
             // here and not a value.
             m["byColour"] = {{"PURPLE", 1}};
         },
         K::BadValue, "byColour[PURPLE]", "expected one of"},
        {"pair length", [](Json& m) { m["range"] = {1.0}; }, K::BadValue, "range",
         "an array of 2 items"},
        {"own from_json fails", [](Json& m) { m["stamp"] = "bad"; }, K::BadValue, "stamp",
         "not a stamp"},
        {"object for list", [](Json& m) { m["plugs"] = Json::object(); }, K::BadValue, "plugs",
         "expected an array"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case gets a fresh map, so the changes do not add up.
        Json map = framework::toFieldMap(makeSample());
        c.change(map);
        try {
            framework::fromFieldMap<SampleMsg>(map);
            // ADD_FAILURE notes the failure and goes on with the next case, where FAIL would leave
            // the whole test.
            ADD_FAILURE() << "no error";
        } catch (const RecordError& e) {
            EXPECT_EQ(e.kind(), c.kind);
            // Even when the fault lies in a nested Point, the error names the outer record; only
            // the field path leads inwards.
            EXPECT_EQ(e.typeName(), "SampleMsg");
            EXPECT_EQ(e.field(), c.field);
            EXPECT_NE(e.reason().find(c.reasonPart), std::string::npos) << e.what();
        }
    }
}

TEST(MessagingRecord, ErrorTexts) {
    Json map = framework::toFieldMap(PingMsg{});
    map.erase("seq");
    try {
        framework::fromFieldMap<PingMsg>(map);
        FAIL();
    } catch (const RecordError& e) {
        EXPECT_STREQ(e.what(), "PingMsg: missing field 'seq'");
    }
    try {
        framework::fromFieldMap<PingMsg>(Json::array());
        FAIL();
    } catch (const RecordError& e) {
        EXPECT_EQ(e.kind(), RecordError::Kind::NotAnObject);
        EXPECT_STREQ(e.what(), "PingMsg: expected a field map (object), got []");
    }
}

// Strings are quoted and escaped, and one that holds a single quote gets double quotes.
// Enumerators stand bare, empty optionals and null pointers read None, and a pair is written in
// round brackets. NaN shows as nan here, not as the null of the JSON form.
TEST(MessagingRecord, TextFormUsesValueTexts) {
    Point nanPoint;
    nanPoint.y = std::nan("");
    PingMsg quoted;
    quoted.seq = 2;
    quoted.text = "a\nb";
    struct Case {
        std::string text;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {framework::recordText(makeSample()),
         "SampleMsg(origin='CONTROL', bActive=True, count=-3, level=200, voltage=400.0, "
         "name=\"it's\", colour=GREEN, errorCode=None, note='n', plugs=['Plug1', 'Plug2'], "
         "points={'p1': Point(x=1.0, y=-2.5)}, order={'z': 1, 'a': 2}, byColour={BLUE: 5}, "
         "range=(1.5, None), anchor=None, stamp='#7', extra={'k': [1, 'x']})"},
        {framework::recordText(EmptyMsg{}), "EmptyMsg()"},
        {framework::recordText(nanPoint), "Point(x=0.0, y=nan)"},
        {framework::recordText(quoted), "PingMsg(seq=2, text='a\\nb')"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, c.expected);
}

namespace one {
// Two unrelated types share a name in different namespaces. Record names leave out the namespace,
// so the two collide in a registry.
struct Twin {};
FW_RECORD(Twin, (), ());
}  // namespace one
namespace two {
struct Twin {};
FW_RECORD(Twin, (), ());
}  // namespace two

TEST(MessagingRecord, RegistryRebuildsOnlyRegisteredTypes) {
    framework::RecordRegistry registry;
    registry.add<PingMsg, PongMsg>();
    registry.add<PingMsg>();  // again: harmless
    EXPECT_EQ(registry.names(), (std::vector<std::string>{"PingMsg", "PongMsg"}));

    auto rebuilt = registry.rebuild("PingMsg", Json{{"seq", 4}, {"text", "t"}});
    // The registry returns the record without its static type, so the type must be confirmed
    // before the cast below; ASSERT stops the test if it differs.
    ASSERT_TRUE(framework::isRecordType<PingMsg>(*rebuilt.type));
    EXPECT_EQ(static_cast<PingMsg*>(rebuilt.record.get())->seq, 4);

    try {
        // The empty object lacks SampleMsg's fields too, yet the error must be about the
        // unregistered name.
        registry.rebuild("SampleMsg", Json::object());
        FAIL();
    } catch (const RecordError& e) {
        EXPECT_EQ(e.kind(), RecordError::Kind::UnregisteredType);
        EXPECT_STREQ(e.what(), "unregistered record type 'SampleMsg'");
    }

    registry.add<one::Twin>();
    // Adding the same type twice is accepted, but a different type under a taken name is refused.
    EXPECT_THROW(registry.add<two::Twin>(), std::logic_error);
}
