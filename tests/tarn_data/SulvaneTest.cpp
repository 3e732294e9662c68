/*
 * These tests pin down how a record type behaves as a value: its defaults, its field order, its
 * equality, and its text and JSON forms. One helper builds a record with every field set to
 * something other than its default, and most tests start from a fresh copy of it. Defaults and
 * parsing are checked against each other, as are the field map and the builder that reads it back.
 * Field order matters throughout, because the column names and the printed text both follow the
 * declaration.
 */
#include "tarn/data/Sulvane.hpp"

#include "tarn/data/ProtocolRecord.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

using namespace tarn;
using Json = nlohmann::ordered_json;

namespace {

// Each value here differs from the field's default, e.g. assignedSetPoint is 0.5 and not 1.0. A
// field left at its default could drop out of the equality or the printed form unnoticed. The
// tests below spell these values out again, so a change here has to be carried over to them.
Sulvane filled() {
    // Designated initializers must stand in declaration order, so moving a member of the type
    // breaks this at compile time.
    Sulvane s{.profileId = "P-1",
              .profileAction = PowerProfileAction::UPDATE,
              .responseCode = PowerProfileResponseCode::OK,
              .unassignedUnits = {"0042-PS0-PowerUnit3"},
              .assignedUnits = {"0042-PS0-PowerUnit1", "0042-PS0-PowerUnit2"},
              .assignedGridPowerRange = {-10000.0, 50000.0},
              .assignedSetPoint = 0.5,
              .assignedVoltageRange = {150.0, 920.0},
              .synchronizedUnits = {"0042-PS0-PowerUnit1"},
              .presentCurrentRanges = {{"0042-PS0-PowerUnit1", {-20.0, 60.0}}},
              .presentPowerRanges = {{"0042-PS0-PowerUnit1", {-10000.0, 30000.0}}},
              .presentVoltageRange = domain::Range{150.0, 1000.0},
              .presentUnits = {"0042-PS0-PowerUnit1"}};
    return s;
}

}  // namespace

TEST(TarnSulvane, BuiltFromItsRequiredFieldsHasTheDefaults) {
    const Sulvane s{.profileId = "P",
                    .profileAction = PowerProfileAction::CREATE,
                    .responseCode = PowerProfileResponseCode::OK};
    EXPECT_TRUE(s.unassignedUnits.empty() && s.assignedUnits.empty() &&
                s.synchronizedUnits.empty() && s.presentUnits.empty());
    EXPECT_EQ(s.assignedGridPowerRange, domain::Range(0.0, 0.0));
    EXPECT_EQ(s.assignedVoltageRange, domain::Range(0.0, 0.0));
    EXPECT_EQ(s.assignedSetPoint, 1.0);
    EXPECT_TRUE(s.presentCurrentRanges.empty() && s.presentPowerRanges.empty());
    EXPECT_FALSE(s.presentVoltageRange.has_value());
    // JSON with just the three required keys must give the same record as the C++ initializer. The
    // builder therefore has to fill absent keys from the member defaults and not reject them.
    EXPECT_EQ(buildRecord<Sulvane>(Json::parse(
                  R"({"profileId":"P","profileAction":"CREATE","responseCode":"OK"})")),
              s);
}

TEST(TarnSulvane, FieldNamesInOrderAreTheDataLogColumns) {
    // The order counts as much as the names: swapping two members fails here even though all
    // columns are still present.
    const auto names = framework::record_detail::memberNames<Sulvane>();
    const std::vector<std::string_view> expected{
        "profileId",          "profileAction",        "responseCode",        "unassignedUnits",
        "assignedUnits",      "assignedGridPowerRange", "assignedSetPoint",  "assignedVoltageRange",
        "synchronizedUnits",  "presentCurrentRanges", "presentPowerRanges",  "presentVoltageRange",
        "presentUnits"};
    EXPECT_EQ(std::vector<std::string_view>(names.begin(), names.end()), expected);
}

TEST(TarnSulvane, EqualWhenEveryFieldIsEqual) {
    EXPECT_EQ(filled(), filled());
    // One change per field, in declaration order. Each must move its field away from the value in
    // filled(), or the comparison would still hold. A new field needs an entry here, since nothing
    // else would show that equality ignores it.
    const std::vector<std::function<void(Sulvane&)>> changes{
        [](Sulvane& s) { s.profileId = "P-2"; },
        [](Sulvane& s) { s.profileAction = PowerProfileAction::TERMINATE; },
        [](Sulvane& s) { s.responseCode = PowerProfileResponseCode::ERROR; },
        [](Sulvane& s) { s.unassignedUnits.clear(); },
        [](Sulvane& s) { s.assignedUnits.push_back("0042-PS0-PowerUnit4"); },
        [](Sulvane& s) { s.assignedGridPowerRange.second = 50000.5; },
        [](Sulvane& s) { s.assignedSetPoint = 1.0; },
        [](Sulvane& s) { s.assignedVoltageRange.first = 0.0; },
        [](Sulvane& s) { s.synchronizedUnits.clear(); },
        [](Sulvane& s) { s.presentCurrentRanges["0042-PS0-PowerUnit1"] = {-20.0, 61.0}; },
        [](Sulvane& s) { s.presentPowerRanges["0042-PS0-PowerUnit2"] = {0.0, 0.0}; },
        [](Sulvane& s) { s.presentVoltageRange.reset(); },
        [](Sulvane& s) { s.presentUnits = {"0042-PS0-PowerUnit2"}; },
    };
    // Every round starts from a fresh record, so exactly one field differs. The index in the
    // failure text leads to the field: "change 6" is assignedSetPoint.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        Sulvane changed = filled();
        changes[i](changed);
        EXPECT_FALSE(changed == filled()) << "change " << i;
    }
}

TEST(TarnSulvane, RangeMapsCompareAsMaps) {
    Sulvane a = filled();
    Sulvane b = filled();
    // Both maps end up with the same two entries, but a gains PowerUnit2 after PowerUnit1 while b
    // is refilled the other way round. Insertion order must not affect equality.
    a.presentPowerRanges["0042-PS0-PowerUnit2"] = {1.0, 2.0};
    b.presentPowerRanges.clear();
    b.presentPowerRanges["0042-PS0-PowerUnit2"] = {1.0, 2.0};
    b.presentPowerRanges["0042-PS0-PowerUnit1"] = {-10000.0, 30000.0};
    EXPECT_EQ(a, b);
}

TEST(TarnSulvane, EmptyPresentVoltageRangeEqualsNoRange) {
    const Sulvane s = buildRecord<Sulvane>(
        Json::parse(R"({"profileId":"P","profileAction":"CREATE","responseCode":"OK"})"));
    const std::optional<domain::Range> zero = domain::Range(0.0, 0.0);
    const std::optional<domain::Range> span = domain::Range(0.0, 1000.0);
    // An optional without a value is unequal to one that holds a value, even when that value is
    // the range (0, 0).
    EXPECT_FALSE(s.presentVoltageRange == zero);
    EXPECT_FALSE(s.presentVoltageRange == span);
}

TEST(TarnSulvane, PrintedFormAndFieldMapFollowDeclarationOrder) {
    const Sulvane s = filled();
    EXPECT_EQ(printedForm(s),
              "Sulvane(profileId='P-1', profileAction=UPDATE, responseCode=OK, "
              "unassignedUnits=['0042-PS0-PowerUnit3'], "
              "assignedUnits=['0042-PS0-PowerUnit1', '0042-PS0-PowerUnit2'], "
              "assignedGridPowerRange=(-10000.0, 50000.0), assignedSetPoint=0.5, "
              "assignedVoltageRange=(150.0, 920.0), synchronizedUnits=['0042-PS0-PowerUnit1'], "
              "presentCurrentRanges={'0042-PS0-PowerUnit1': (-20.0, 60.0)}, "
              "presentPowerRanges={'0042-PS0-PowerUnit1': (-10000.0, 30000.0)}, "
              "presentVoltageRange=(150.0, 1000.0), presentUnits=['0042-PS0-PowerUnit1'])");
    // Round trip: the field map must be complete and in a form the builder accepts, or some field
    // would come back changed.
    EXPECT_EQ(buildRecord<Sulvane>(framework::toFieldMap(s)), s);
    // filled() has a voltage range, so the absent case needs a record of its own. It prints as
    // None and is not left out.
    EXPECT_NE(printedForm(Sulvane{.profileId = "P"}).find("presentVoltageRange=None"),
              std::string::npos);
}
