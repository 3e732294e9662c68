/*
 * Checks that parseJson refuses text nested deeper than kJsonMaxDepth and otherwise reads what the
 * library reads. cases() pairs texts with one of three outcomes, and expectOutcome checks them for
 * both json and ordered_json. Further tests look at the error itself and at nestsTooDeep, which
 * applies the same bound to a tree that is already built.
 */
#include "framework/util/JsonParse.hpp"

#include "support/NestedJson.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>

namespace framework {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;
using testsupport::nestedJson;
using testsupport::Nesting;

enum class Outcome { Read, TooDeep, NoJson };

struct Case {
    const char* name;
    std::string text;
    Outcome outcome;
};

std::vector<Case> cases() {
    const std::size_t bound = kJsonMaxDepth;
    // Whichever problem comes first in the text decides: too many levels before a stray x is
    // TooDeep, while [1} before too many levels is NoJson. An empty container counts as a level,
    // so bound - 1 arrays around [] are exactly at the bound.
    return {
        {"arrays as deep as the bound", nestedJson(bound), Outcome::Read},
        {"objects as deep as the bound", nestedJson(bound, "0", Nesting::Objects), Outcome::Read},
        {"an empty array as the deepest level", nestedJson(bound - 1, "[]"), Outcome::Read},
        {"arrays one level deeper", nestedJson(bound + 1), Outcome::TooDeep},
        {"objects one level deeper", nestedJson(bound + 1, "0", Nesting::Objects),
         Outcome::TooDeep},
        {"an empty object one level deeper", nestedJson(bound, "{}"), Outcome::TooDeep},
        {"many levels in a short text", nestedJson(200000), Outcome::TooDeep},
        {"too deep before a fault further on", nestedJson(bound + 1) + "x", Outcome::TooDeep},
        {"a fault before it gets too deep", "[1}" + nestedJson(bound + 1), Outcome::NoJson},
        {"no JSON", "[1,", Outcome::NoJson},
        {"a text after the value", nestedJson(3) + " 1", Outcome::NoJson},
    };
}

// Reads `text` in every form the parse takes, both with and without exceptions.
template <class BasicJson>
void expectOutcome(const Case& c) {
    SCOPED_TRACE(c.name);
    const std::string_view view = c.text;
    std::istringstream stream(c.text);
    // A stream is used up by one parse, so each form is read once here and the results are kept
    // for the checks below.
    const BasicJson quiet[] = {
        parseJson<BasicJson>(c.text, false), parseJson<BasicJson>(view, false),
        parseJson<BasicJson>(stream, false), parseJson<BasicJson>(view.begin(), view.end(), false)};
    for (const BasicJson& value : quiet) {
        // Without exceptions both kinds of failure look alike, a discarded value; the throwing
        // calls below tell them apart.
        EXPECT_EQ(value.is_discarded(), c.outcome != Outcome::Read);
        if (c.outcome == Outcome::Read) {
            EXPECT_EQ(value.dump(), BasicJson::parse(c.text).dump());
        }
    }
    switch (c.outcome) {
        case Outcome::Read:
            EXPECT_NO_THROW(parseJson<BasicJson>(view.begin(), view.end()));
            break;
        case Outcome::TooDeep:
            EXPECT_THROW(parseJson<BasicJson>(c.text), JsonTooDeep);
            EXPECT_THROW(parseJson<BasicJson>(view.begin(), view.end()), JsonTooDeep);
            break;
        case Outcome::NoJson:
            // JsonTooDeep can also be caught as parse_error, so its handler has to come first; in
            // the other order a too deep error would pass as NoJson.
            try {
                parseJson<BasicJson>(c.text);
                ADD_FAILURE() << "read";
            } catch (const JsonTooDeep&) {
                ADD_FAILURE() << "too deep";
            } catch (const json::parse_error&) {
            }
            break;
    }
}

TEST(UtilJsonParse, NestingUpToTheBoundReadsAndDeeperIsRefused) {
    for (const Case& c : cases()) {
        expectOutcome<json>(c);
        expectOutcome<ordered_json>(c);
    }
}

TEST(UtilJsonParse, TooDeepIsTheLibrarysParseErrorNamingTheBound) {
    try {
        parseJson<ordered_json>(nestedJson(kJsonMaxDepth + 1));
        FAIL() << "read";
    } catch (const json::parse_error& e) {
        EXPECT_EQ(e.id, 101);
        EXPECT_NE(std::string(e.what()).find("nesting deeper than 256 levels"), std::string::npos)
            << e.what();
    }
}

TEST(UtilJsonParse, ATreeNestedTooDeepForItsPlaceIsFound) {
    const auto tree = [](std::size_t depth) { return ordered_json::parse(nestedJson(depth)); };
    EXPECT_FALSE(nestsTooDeep(tree(kJsonMaxDepth)));
    EXPECT_TRUE(nestsTooDeep(tree(kJsonMaxDepth + 1)));
    // The second argument counts levels already above the tree: 3 + (bound - 3) just fits, 3 +
    // (bound - 2) is one too many.
    EXPECT_FALSE(nestsTooDeep(tree(kJsonMaxDepth - 3), 3));
    EXPECT_TRUE(nestsTooDeep(tree(kJsonMaxDepth - 2), 3));
    EXPECT_FALSE(nestsTooDeep(ordered_json(1), kJsonMaxDepth));
    // A deep branch after a flat one.
    ordered_json wide = {{"flat", {1, 2, 3}}, {"deep", tree(kJsonMaxDepth)}};
    // The outer object adds one level to a branch already at the bound.
    EXPECT_TRUE(nestsTooDeep(wide));
}

}  // namespace
}  // namespace framework
