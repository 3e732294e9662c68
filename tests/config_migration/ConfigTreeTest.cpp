/*
 * Checks how ConfigTree flattens a settings tree into slash-joined paths, nests such paths back,
 * and merges, renames, filters and remaps them. Small literal trees go in and the dumped text of
 * the result is compared, so the order of keys counts as much as the values. Remapping takes a
 * flat object, applies the rows of a key map in turn and writes a nested tree into an object of
 * the caller. The failure tests for merging and remapping therefore also check what that object
 * holds after the ConfigTreeError.
 */
#include "config/migration/ConfigTree.hpp"

#include <gtest/gtest.h>

namespace config {
namespace {

Json j(const char* text) { return Json::parse(text); }

// Key order matters everywhere: compare the dumped text, not the (order-blind) tree.
#define EXPECT_JSON(actual, expected) EXPECT_EQ((actual).dump(), j(expected).dump())

// An empty section and a list are both kept whole as leaves; if flattening left out the empty C,
// nesting could not bring it back.
TEST(ConfigTreeTest, FlattensAndNestsBack) {
    const Json tree = j(R"({"A": {"B": 1, "C": {}}, "D": [1, 2]})");
    const Json flat = ConfigTree::createFlatConfiguration(tree);
    EXPECT_JSON(flat, R"({"A/B": 1, "A/C": {}, "D": [1, 2]})");
    EXPECT_JSON(ConfigTree::createNestedKeysFromFlat(flat), R"({"A": {"B": 1, "C": {}}, "D": [1, 2]})");
}

// A slash inside a key looks like a path separator afterwards, so the round trip does not restore
// the one-level input.
TEST(ConfigTreeTest, KeyWithSlashGivesDeeperPath) {
    const Json flat = ConfigTree::createFlatConfiguration(j(R"({"A/B": 1})"));
    EXPECT_JSON(flat, R"({"A/B": 1})");
    EXPECT_JSON(ConfigTree::createNestedKeysFromFlat(flat), R"({"A": {"B": 1}})");
}

// Entries are nested in order. Once A holds 1, no section can be opened there for A/B; the other
// way round, the section built for A/B is replaced by the leaf and B is lost without an error.
TEST(ConfigTreeTest, NestingLeafThenPathBelowFailsButOppositeOrderReplaces) {
    EXPECT_THROW(ConfigTree::createNestedKeysFromFlat(j(R"({"A": 1, "A/B": 2})")), ConfigTreeError);
    EXPECT_THROW(ConfigTree::createNestedKeysFromFlat(j(R"({"A/B": 1, "A/B/C": 2})")), ConfigTreeError);
    EXPECT_JSON(ConfigTree::createNestedKeysFromFlat(j(R"({"A/B": 2, "A": 1})")), R"({"A": 1})");
}

TEST(ConfigTreeTest, EmptyPathPartsAreKeys) {
    // "A//B" splits into A, an empty key and B. "A/" later names that same empty key, so its 3
    // replaces the section holding B.
    EXPECT_JSON(ConfigTree::createNestedKeysFromFlat(j(R"({"A//B": 1, "/A": 2, "A/": 3})")),
                R"({"A": {"": 3}, "": {"A": 2}})");
}

TEST(ConfigTreeTest, NestingKeepsFirstAppearanceOrder) {
    // The parsed object has one B/X entry, with the later value 4. B stays ahead of A although B/Y
    // comes after A.
    EXPECT_JSON(ConfigTree::createNestedKeysFromFlat(j(R"({"B/X": 1, "A": 2, "B/Y": 3, "B/X": 4})")),
                R"({"B": {"X": 4, "Y": 3}, "A": 2})");
}

TEST(ConfigTreeTest, UpdateDeepMergesSectionsAndLeafWins) {
    Json destination = j(R"({"A": {"X": 1, "Y": 2}})");
    ConfigTree::updateDeep(destination, j(R"({"A": {"Y": 3, "Z": 4}})"));
    EXPECT_JSON(destination, R"({"A": {"X": 1, "Y": 3, "Z": 4}})");

    Json leaf = j(R"({"A": 5})");
    // An empty section brings no entry to write, so the leaf 5 stays and nothing fails.
    ConfigTree::updateDeep(leaf, j(R"({"A": {}})"));
    EXPECT_JSON(leaf, R"({"A": 5})");

    Json section = j(R"({"A": {"B": 1}})");
    ConfigTree::updateDeep(section, j(R"({"A": 7})"));
    EXPECT_JSON(section, R"({"A": 7})");
}

TEST(ConfigTreeTest, UpdateDeepIntoLeafFailsKeepingEarlierEntries) {
    Json destination = j(R"({"A": 5})");
    // Entries are merged in source order with nothing rolled back: N is written, A fails on the
    // leaf 5, and M is never reached.
    EXPECT_THROW(ConfigTree::updateDeep(destination, j(R"({"N": 1, "A": {"B": 1}, "M": 2})")), ConfigTreeError);
    EXPECT_JSON(destination, R"({"A": 5, "N": 1})");
}

TEST(ConfigTreeTest, UpdateDeepCreatesFreshSections) {
    Json destination = Json::object();
    const Json source = j(R"({"A": {"B": {"C": 1}}})");
    ConfigTree::updateDeep(destination, source);
    // Writes through the merged tree; the source must still hold 1, so the two may share no
    // section.
    destination["A"]["B"]["C"] = 2;
    EXPECT_EQ(source["A"]["B"]["C"], 1);
}

TEST(ConfigTreeTest, RenameKeysReplacesTextPrefix) {
    // The prefix is matched as text, not by path parts, which is why the sibling A/BC turns into
    // X/YC.
    EXPECT_JSON(ConfigTree::renameKeys(j(R"({"A/B": 1, "A/B/C": 2, "A/BC": 3, "A/C": 4})"), "A/B", "X/Y"),
                R"({"X/Y": 1, "X/Y/C": 2, "X/YC": 3, "A/C": 4})");
    EXPECT_JSON(ConfigTree::renameKeys(j(R"({"A": 1})"), "", "P/"), R"({"P/A": 1})");
    // Two keys renamed to one text: the later entry's data stays.
    EXPECT_JSON(ConfigTree::renameKeys(j(R"({"X/Y": 1, "A/B": 2})"), "A/B", "X/Y"), R"({"X/Y": 2})");
}

TEST(ConfigTreeTest, RootPathFilterIsPlainPrefix) {
    EXPECT_JSON(ConfigTree::getDataForRootPath("A/B", j(R"({"A/B": 1, "A/BC": 2, "A/C": 3, "A/B/D": 4})")),
                R"({"A/B": 1, "A/BC": 2, "A/B/D": 4})");
}

TEST(ConfigTreeTest, GathersPowerUnitsOfNonAcPlugs) {
    // Plug2 is configured, yet its U9 is not gathered. Plug3 has no PowerUnits entry and counts as
    // an empty text, which gives the empty name at the front of the sorted result.
    const Json flat = j(R"({"Plugs/ConfiguredPlugs": ["Plug0", "Plug2", "Plug3"],
                            "Plugs/Plug0/PowerUnits": "U1,U0", "Plugs/Plug2/PowerUnits": "U9"})");
    EXPECT_EQ(ConfigTree::gatherConfiguredPowerUnits(flat), (std::vector<std::string>{"", "U0", "U1"}));
    EXPECT_TRUE(ConfigTree::gatherConfiguredPowerUnits(j("{}")).empty());

    // Names are not trimmed, so the one with a leading blank stays a unit of its own. The order is
    // that of text: PowerUnit10 comes before PowerUnit2.
    const Json shared = j(R"({"Plugs/ConfiguredPlugs": ["Plug0", "Plug1"],
                              "Plugs/Plug0/PowerUnits": "PowerUnit2,PowerUnit10", "Plugs/Plug1/PowerUnits": " PowerUnit2"})");
    EXPECT_EQ(ConfigTree::gatherConfiguredPowerUnits(shared),
              (std::vector<std::string>{" PowerUnit2", "PowerUnit10", "PowerUnit2"}));
}

TEST(ConfigTreeTest, GatheringRejectsNonTextPowerUnits) {
    EXPECT_THROW(ConfigTree::gatherConfiguredPowerUnits(
                     j(R"({"Plugs/ConfiguredPlugs": ["Plug0"], "Plugs/Plug0/PowerUnits": 3})")),
                 ConfigTreeError);
    // An AC plug's entry is never read.
    EXPECT_TRUE(ConfigTree::gatherConfiguredPowerUnits(
                    j(R"({"Plugs/ConfiguredPlugs": ["Plug2"], "Plugs/Plug2/PowerUnits": 3})"))
                    .empty());
    EXPECT_THROW(ConfigTree::gatherConfiguredPowerUnits(j(R"({"Plugs/ConfiguredPlugs": "Plug0"})")), ConfigTreeError);
}

// The order of keyMap rows is part of each case, and a row whose new key is nullopt drops what it
// covers. The name becomes part of the test's name, so it must be unique and free of blanks.
struct RemapCase {
    const char* name;
    KeyMap keyMap;
    const char* previous;
    const char* expected;
};

class RemapTest : public ::testing::TestWithParam<RemapCase> {};

TEST_P(RemapTest, MovesRowByRow) {
    const auto& c = GetParam();
    Json result = Json::object();
    ConfigTree::remapConfigKeys(j(c.previous), result, c.keyMap);
    EXPECT_JSON(result, c.expected);
}

// A row skips paths that a later, narrower row claims: with A to X before A/B to Y/Z, A/B lands in
// Y/Z alone. In the opposite order the broader row moves it a second time. Below a dropping row an
// exact key can still be moved, but A/B/C/D under it is dropped.
INSTANTIATE_TEST_SUITE_P(
    Rows, RemapTest,
    ::testing::Values(
        RemapCase{"NarrowerRowClaimsItsPaths", {{"A", "X"}, {"A/B", "Y/Z"}}, R"({"A/B": 1, "A/C": 2})",
                  R"({"X": {"C": 2}, "Y": {"Z": 1}})"},
        RemapCase{"RowWithoutNewKeyDrops", {{"A", "X"}, {"A/B", std::nullopt}}, R"({"A/B": 1, "A/B/C": 3, "A/C": 2})",
                  R"({"X": {"C": 2}})"},
        RemapCase{"ExactKeyBelowDroppingRowStillMoves",
                  {{"A", "X"}, {"A/B", std::nullopt}, {"A/B/C", "Y"}},
                  R"({"A/B/C": 3, "A/B/C/D": 4})", R"({"Y": 3})"},
        RemapCase{"BroaderRowAfterNarrowerMovesAgain", {{"A/B", "Y"}, {"A", "X"}}, R"({"A/B": 1})",
                  R"({"Y": 1, "X": {"B": 1}})"},
        RemapCase{"RestOfKeyTextIsKept", {{"A/B", "X/Y"}}, R"({"A/BC/D": 1})", R"({"X": {"YC": {"D": 1}}})"},
        RemapCase{"UncoveredPathIsDropped", {{"A", "X"}}, R"({"B": 1, "A": 2})", R"({"X": 2})"},
        RemapCase{"EmptyKeyMap", {}, R"({"A": 1})", R"({})"},
        RemapCase{"EmptyPrevious", {{"A", "X"}}, R"({})", R"({})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigTreeTest, RemapReportsUncoveredPathsOnly) {
    Json result = Json::object();
    // A/B is covered by a row that drops it on purpose, so it is not reported; Q and R/S match no
    // row and are returned in input order.
    const auto dropped = ConfigTree::remapConfigKeys(j(R"({"A/B": 1, "A/C": 2, "Q": 3, "R/S": 4})"), result,
                                                     {{"A", "X"}, {"A/B", std::nullopt}});
    EXPECT_EQ(dropped, (std::vector<std::string>{"Q", "R/S"}));
}

TEST(ConfigTreeTest, RemapConflictKeepsEarlierRows) {
    Json result = j(R"({"X": 5})");
    // The row for C runs first and writes Z. The row for A then needs a section at X, finds the
    // leaf 5 and throws, leaving Z in place.
    EXPECT_THROW(ConfigTree::remapConfigKeys(j(R"({"A/B": 1, "C": 2})"), result, {{"C", "Z"}, {"A", "X"}}),
                 ConfigTreeError);
    EXPECT_JSON(result, R"({"X": 5, "Z": 2})");
}

}  // namespace
}  // namespace config
