/*
 * Takes PlugValues through JSON and back, and checks the state groups used to classify a plug.
 */
#include "domain/PlugValues.hpp"

#include <gtest/gtest.h>

namespace {

using domain::PlugValues;

TEST(PlugValuesTest, JsonRoundTripKeepsEveryField) {
    PlugValues pv;
    pv.genericControllerState = PlugValues::S_CURRENT_DEMAND;
    pv.ChrgControllerState = PlugValues::S_CURRENT_DEMAND;
    // 2^40 does not fit in 32 bits, so a narrower type on the way would lose it.
    pv.LastErrorCode = 1LL << 40;
    pv.Energy = 12.5;
    pv.statistics["EnergyTotal"] = 1000.25;
    pv.connectorId = 2;
    pv.bIsLocked = true;
    pv.evccId = "00112233";
    nlohmann::ordered_json j = pv;
    // The first key shows that fields are written in a fixed order, not sorted by name.
    EXPECT_EQ(j.begin().key(), "genericControllerState");
    EXPECT_EQ(j.get<PlugValues>(), pv);
}

TEST(PlugValuesTest, RebuildRejectsWrongTypesAndUnknownFields) {
    // Defaults give a complete valid object, so each copy below differs by one fault.
    nlohmann::ordered_json j = PlugValues{};
    auto wrongType = j;
    wrongType["connectorId"] = "one";
    EXPECT_THROW(wrongType.get<PlugValues>(), std::invalid_argument);
    auto unknown = j;
    unknown["bogus"] = true;
    EXPECT_THROW(unknown.get<PlugValues>(), std::invalid_argument);
}

TEST(PlugValuesTest, GroupsJoinWithoutChangingTheOriginal) {
    // ERROR_STATES is shared, so joined must return a new group.
    auto outOfService = domain::joined(PlugValues::ERROR_STATES, {PlugValues::S_UNAVAILABLE});
    EXPECT_TRUE(domain::isIn(PlugValues::S_UNAVAILABLE, outOfService));
    EXPECT_FALSE(domain::isIn(PlugValues::S_UNAVAILABLE, PlugValues::ERROR_STATES));
    EXPECT_TRUE(domain::isIn(PlugValues::S_ERROR, outOfService));
    EXPECT_FALSE(domain::isIn(PlugValues::S_READY, outOfService));
}

}  // namespace
