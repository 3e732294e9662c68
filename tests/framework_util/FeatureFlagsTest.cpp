/*
 * Checks how flags are parsed from FEATURE_ environment variables, cached and overridden. The flag
 * values are shared by the whole process and a changed variable shows only after reload(), so the
 * tests that read flags set their variables first and then reload. A ScopedOverride takes effect
 * without a reload.
 */
#include "framework/util/FeatureFlags.hpp"

#include "framework_util/ScopedEnv.hpp"

#include <gtest/gtest.h>

#include <string>

namespace framework {
namespace {

using testing::ScopedEnv;

// Case is ignored but surrounding blanks are not trimmed, and texts outside the accepted words,
// such as 2 or enabled, are false.
TEST(UtilFeatureFlags, TruthRule) {
    const struct {
        const char* text;
        bool expected;
    } cases[] = {{"1", true},  {"true", true}, {"TRUE", true},  {"Yes", true},     {"on", true},
                 {"ON", true}, {"0", false},   {"", false},     {"false", false},  {"no", false},
                 {"2", false}, {" 1", false},  {"yes ", false}, {"enabled", false}};
    for (const auto& c : cases) EXPECT_EQ(FeatureFlags::parseTruth(c.text), c.expected) << c.text;
}

TEST(UtilFeatureFlags, ReadsEachFlagFromItsVariable) {
    // Unset the known flags first, so a variable set on the machine running the test can't change
    // the expected values.
    std::vector<std::unique_ptr<ScopedEnv>> env;
    for (auto name : FeatureFlags::kNames)
        env.push_back(std::make_unique<ScopedEnv>("FEATURE_" + std::string(name), std::nullopt));
    ScopedEnv virtualPlc("FEATURE_VIRTUAL_PLC", "yes");
    ScopedEnv payment("FEATURE_ENABLE_CCS_EXTERNAL_PAYMENT", "On");
    ScopedEnv chademo("FEATURE_ENABLE_CHADEMO_TEST", "0");
    ScopedEnv unrelated("DOCKER", "1");  // only the FEATURE_ name counts
    FeatureFlags::reload();

    EXPECT_FALSE(FeatureFlags::DOCKER());
    EXPECT_TRUE(FeatureFlags::VIRTUAL_PLC());
    EXPECT_FALSE(FeatureFlags::ENABLE_CHADEMO_TEST());
    EXPECT_FALSE(FeatureFlags::ENABLE_LEM_AUTO_NTP_SYNC());
    EXPECT_FALSE(FeatureFlags::ENABLE_DM6_MANUAL_FAN_TEST());
    EXPECT_TRUE(FeatureFlags::ENABLE_CCS_EXTERNAL_PAYMENT());
    // Comparing vectors compares their order too, so items() must list the flags in this sequence.
    const std::vector<std::pair<std::string_view, bool>> expected = {
        {"DOCKER", false},
        {"VIRTUAL_PLC", true},
        {"ENABLE_CHADEMO_TEST", false},
        {"ENABLE_LEM_AUTO_NTP_SYNC", false},
        {"ENABLE_DM6_MANUAL_FAN_TEST", false},
        {"ENABLE_CCS_EXTERNAL_PAYMENT", true},
    };
    EXPECT_EQ(FeatureFlags::items(), expected);
    EXPECT_THROW(FeatureFlags::get("NO_SUCH_FLAG"), std::invalid_argument);

    // read once: a later change of the variable needs reload()
    ScopedEnv docker("FEATURE_DOCKER", "1");
    EXPECT_FALSE(FeatureFlags::DOCKER());
    FeatureFlags::reload();
    EXPECT_TRUE(FeatureFlags::DOCKER());
}

TEST(UtilFeatureFlags, ScopedOverrideRestoresPreviousValue) {
    ScopedEnv docker("FEATURE_DOCKER", std::nullopt);
    // Needed because the flags outlive a test: the one above ends with DOCKER cached as true.
    FeatureFlags::reload();
    {
        FeatureFlags::ScopedOverride on("DOCKER", true);
        EXPECT_TRUE(FeatureFlags::DOCKER());
        {
            // Overrides nest: when the inner one ends it must bring back true, the outer one's
            // value, not the false read from the environment.
            FeatureFlags::ScopedOverride off("DOCKER", false);
            EXPECT_FALSE(FeatureFlags::get("DOCKER"));
        }
        EXPECT_TRUE(FeatureFlags::DOCKER());
    }
    EXPECT_FALSE(FeatureFlags::DOCKER());
    EXPECT_THROW(FeatureFlags::ScopedOverride("NO_SUCH_FLAG", true), std::invalid_argument);
}

}  // namespace
}  // namespace framework
