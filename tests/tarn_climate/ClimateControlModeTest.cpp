/*
 * Checks that the two stored mode names convert to their enum values and that other JSON values
 * are refused with std::invalid_argument.
 */
#include "tarn/climate/ClimateControlMode.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using tarn::ClimateControlMode;

TEST(ClimateControlMode, StoredNamesConvertAndNothingElseDoes) {
    using J = nlohmann::ordered_json;
    EXPECT_EQ(tarn::climateControlModeFrom(J("HEATING")), ClimateControlMode::HEATING);
    EXPECT_EQ(tarn::climateControlModeFrom(J("VENTILATION")), ClimateControlMode::VENTILATION);
    // Matching is exact: letter case, a leading space and the JSON type count.
    for (const J& bad : {J("heating"), J(""), J(1), J(nullptr), J(" HEATING")}) {
        SCOPED_TRACE(bad.dump());
        EXPECT_THROW(tarn::climateControlModeFrom(bad), std::invalid_argument);
    }
}

}  // namespace
