/*
 * Checks the schema that gives config keys their types, defaults, ranges and attributes. The tests
 * load the two built-in schemas or parse small documents, then ask for defaults by split key and
 * for conversions and attributes by key text. A faulty document is refused as a whole at load,
 * while a value that does not fit is refused by convert; both end in a ConfigError.
 */
#include "framework/config/ConfigAttributes.hpp"
#include "framework/config/ConfigBranch.hpp"
#include "framework/config/ConfigError.hpp"
#include "framework/config/ConfigSchema.hpp"

#include "framework_config/ConfigTestSupport.hpp"

#include <gtest/gtest.h>

namespace framework {
namespace {

using Json = nlohmann::ordered_json;

// Looks at the built-in schemas through the same lookups that callers use, so an edit to a shipped
// schema that breaks one of these expectations fails here.
TEST(ConfigSchema, ShippedSchemasLoadAndKeepTheContractsCallersRelyOn) {
    const auto chargebox = ConfigSchema::builtIn(Role::CHARGEBOX);
    const auto meter = ConfigSchema::builtIn(Role::METER);
    // Both results are dereferenced below, so the test stops here if either is null.
    ASSERT_TRUE(chargebox && meter);

    // Every plug has a number as its button position.
    detail::KeySegments segments;
    // Fills segments, which the later calls reuse for other keys. The result is asserted because
    // the lookups below depend on a successful split.
    ASSERT_TRUE(detail::splitKey("Dispenser/UI/Plugs/Plug7/ButtonPos", segments));
    const Json* pos = chargebox->defaultValue(segments);
    // A null pointer means that the key has no default, so each lookup is checked before it is
    // dereferenced.
    ASSERT_NE(pos, nullptr);
    EXPECT_TRUE(pos->is_number());

    // The service password is write-only at both levels.
    const ConfigBranch password(chargebox->attributes("System/ServicePassword"));
    EXPECT_TRUE(password.is(ConfigAttributes::PERMISSION, ConfigAttributes::WRITE_PERMISSION));
    EXPECT_TRUE(
        password.is(ConfigAttributes::SERVICE_PERMISSION, ConfigAttributes::WRITE_PERMISSION));

    // An ISO vehicle is offered external identification out of the box; the other feature
    // flags stay off.
    ASSERT_TRUE(detail::splitKey("System/FeatureFlags/ENABLE_CCS_EXTERNAL_PAYMENT", segments));
    ASSERT_NE(chargebox->defaultValue(segments), nullptr);
    EXPECT_EQ(*chargebox->defaultValue(segments), Json(true));
    ASSERT_TRUE(detail::splitKey("System/FeatureFlags/ENABLE_CHADEMO_TEST", segments));
    ASSERT_NE(chargebox->defaultValue(segments), nullptr);
    EXPECT_EQ(*chargebox->defaultValue(segments), Json(false));

    // Meter lists are lists.
    ASSERT_TRUE(detail::splitKey("Ostmire/Consumers/Meters", segments));
    ASSERT_NE(meter->defaultValue(segments), nullptr);
    EXPECT_TRUE(meter->defaultValue(segments)->is_array());
}

TEST(ConfigSchema, RefusesFaultyDocuments) {
    // Every text is valid JSON with one fault in its meaning. The pair A/B and A/B/C appears in
    // both orders, because a key cannot be a value and a section at once, whichever is read first.
    // In A/B* the star is only part of a segment, whereas patterns elsewhere use it as a whole
    // one.
    const char* cases[] = {
        R"({})",
        R"({"entries": []})",
        R"({"entries": {"A/B": {"default": 1}}})",                              // no type
        R"({"entries": {"A/B": {"type": "number"}}})",                          // unknown type
        R"({"entries": {"A/B": {"type": "bool", "permision": "readWrite"}}})",  // misspelt
                                                                                // attribute
        R"({"entries": {"A/B": {"type": "bool", "permission": "rw"}}})",  // unknown permission
        R"({"entries": {"A/B": {"type": "bool", "default": "True"}}})",   // text default
        R"({"entries": {"A/B": {"type": "int", "default": 1.5}}})",
        R"({"entries": {"A/B": {"type": "float", "default": 2}}})",  // must be 2.0
        R"({"entries": {"A/B": {"type": "string", "select": "x"}}})",
        R"({"entries": {"A/B": {"type": "int", "select": [1, "2"]}}})",
        R"({"entries": {"A/B": {"type": "int", "default": 1}, "A/B/C": {"type": "int", "default": 2}}})",
        R"({"entries": {"A/B/C": {"type": "int", "default": 2}, "A/B": {"type": "int", "default": 1}}})",
        R"({"entries": {"A/B*": {"type": "int"}}})",
        R"({"entries": {"/A/B": {"type": "int"}}})",
        R"({"entries": {"A//B": {"type": "int"}}})",
        R"({"entries": {"A/B": {"type": "string", "minimum": 0}}})",           // range of a text
        R"({"entries": {"A/B": {"type": "int", "maximum": "9"}}})",           // bound no number
        R"({"entries": {"A/B": {"type": "int", "default": -1, "minimum": 0}}})",  // default out
    };
    // A syntax error in a case would raise the JSON library's own exception instead of ConfigError
    // and so fail the test rather than pass by accident.
    for (const char* text : cases)
        EXPECT_THROW(ConfigSchema::fromJson(Json::parse(text)), ConfigError) << text;
}

// Covers text as a form sends it and values that already have a JSON type. Conversion is strict:
// "yes" and 1 are no booleans, 7.0 becomes the integer 7 but 1.5 is refused, and blanks around "
// -4 " are ignored. Lists are given as JSON text, so "x, y" is refused.
TEST(ConfigSchema, ConvertsFormTextsToTheEntryType) {
    const auto schema = testing::testSchema();
    const struct {
        const char* key;
        Json input;
        // Null marks a refusal, so this table cannot describe a conversion whose result is null.
        // For free keys and keys outside the schema the text "12" stays text.
        Json expected;  // null: refused
    } cases[] = {
        {"OCPP/Enable", "True", true},
        {"OCPP/Enable", "False", false},
        {"OCPP/Enable", true, true},
        {"OCPP/Enable", "yes", nullptr},
        {"OCPP/Enable", 1, nullptr},
        {"OCPP/Retries", "12", 12},
        {"OCPP/Retries", " -4 ", -4},
        {"OCPP/Retries", 7.0, 7},
        {"OCPP/Retries", "1.5", nullptr},
        {"OCPP/Retries", 1.5, nullptr},
        {"OCPP/Retries", "", nullptr},
        {"OCPP/Timeout", "0.25", 0.25},
        {"OCPP/Timeout", 3, 3.0},
        {"OCPP/Timeout", "nan", nullptr},
        {"OCPP/Timeout", "inf", nullptr},
        {"OCPP/Url", "wss://x", "wss://x"},
        {"OCPP/Url", 5, nullptr},
        {"Device/Type", "Beta", "Beta"},
        {"Device/Type", "Gamma", nullptr},  // not in the select list
        {"Meters/List", R"(["x", "y"])", Json::array({"x", "y"})},
        {"Meters/List", "x, y", nullptr},
        {"Meters/List", R"({"a": 1})", nullptr},
        {"Plugs/Plug9/Enable", "False", false},  // pattern entry
        {"Free/Anything", "12", "12"},
        {"Not/In/Schema", "12", "12"},
    };
    for (const auto& c : cases) {
        if (c.expected.is_null()) {
            EXPECT_THROW(schema->convert(c.key, c.input), ConfigError) << c.key << " " << c.input;
        } else {
            const Json converted = schema->convert(c.key, c.input);
            EXPECT_EQ(converted, c.expected) << c.key << " " << c.input;
            // The JSON library treats 3 and 3.0 as equal, so the comparison above cannot tell them
            // apart. This one makes sure that 3 given to the float entry becomes 3.0 and that 7.0
            // given to the int entry becomes an integer.
            EXPECT_EQ(converted.is_number_float(), c.expected.is_number_float())
                << c.key << " " << c.input;
        }
    }
}

// Both bounds are inclusive: 0 and 65535 pass, -1 and 65536 do not. Net/Timeout has no maximum, so
// "1e9" is admitted. The limits hold for numbers and for form texts alike.
TEST(ConfigSchema, NumbersOutsideTheirRangeAreRefusedWithTheRange) {
    const auto schema = ConfigSchema::fromJson(Json::parse(R"({"entries": {
        "Net/Port": {"type": "int", "default": 80, "minimum": 0, "maximum": 65535},
        "Net/Timeout": {"type": "float", "default": 30.0, "minimum": 0.0}}})"));
    const struct {
        const char* key;
        Json input;
        bool admitted;
    } cases[] = {
        {"Net/Port", "0", true},      {"Net/Port", "65535", true},   {"Net/Port", "65536", false},
        {"Net/Port", "-1", false},    {"Net/Port", 70000, false},    {"Net/Timeout", "0", true},
        {"Net/Timeout", "-5", false}, {"Net/Timeout", -0.5, false},  {"Net/Timeout", "1e9", true},
    };
    for (const auto& c : cases) {
        // Adds key and input to every failure in this round, including the one reported from
        // inside the try block.
        SCOPED_TRACE(std::string(c.key) + " " + c.input.dump());
        if (c.admitted) {
            EXPECT_NO_THROW(schema->convert(c.key, c.input));
            continue;
        }
        // Catches by hand instead of using EXPECT_THROW, because the message has to be examined
        // too.
        try {
            schema->convert(c.key, c.input);
            // Reached only when convert returned normally for a value that should have been
            // refused.
            ADD_FAILURE() << "admitted";
        } catch (const ConfigError& e) {
            // The message names just the bounds the entry has, written in the entry's own number
            // type: 0 for the int, 0.0 for the float.
            const std::string expected = std::string(c.key) == "Net/Port" ? "must be at least 0 and at most 65535"
                                                                          : "must be at least 0.0";
            EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
        }
    }
}

TEST(ConfigSchema, ExactEntriesWinOverPatterns) {
    // The pattern comes first and also matches Plugs/VDV/Enable, so a lookup that took the first
    // match would wrongly give true for it.
    const auto schema = ConfigSchema::fromJson(Json::parse(R"({"entries": {
        "Plugs/*/Enable": {"type": "bool", "default": true},
        "Plugs/VDV/Enable": {"type": "bool", "default": false, "permission": "readWrite"}
    }})"));
    detail::KeySegments segments;
    ASSERT_TRUE(detail::splitKey("Plugs/VDV/Enable", segments));
    // False comes from the exact entry; Plug3 below has no entry of its own and gets the pattern's
    // true.
    EXPECT_EQ(*schema->defaultValue(segments), false);
    ASSERT_TRUE(detail::splitKey("Plugs/Plug3/Enable", segments));
    EXPECT_EQ(*schema->defaultValue(segments), true);
    EXPECT_TRUE(ConfigBranch(schema->attributes("Plugs/VDV/Enable"))
                    .is(ConfigAttributes::PERMISSION, "readWrite"));
    // The pattern sets no permission, so the lookup gives null: the neighbouring exact entry lends
    // it nothing.
    EXPECT_EQ(
        ConfigBranch(schema->attributes("Plugs/Plug3/Enable")).get(ConfigAttributes::PERMISSION),
        nullptr);
    // Pattern defaults are no part of the defaults tree.
    EXPECT_EQ(schema->defaults(), Json::parse(R"({"Plugs": {"VDV": {"Enable": false}}})"));
}

}  // namespace
}  // namespace framework
