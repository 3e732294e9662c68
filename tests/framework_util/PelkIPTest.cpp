#include "framework/util/PelkIP.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace framework {
namespace {

enum class TestRole { A = 0, B = 7 };
enum class TestVariant { Primary = 0, Secondary = 1 };

TEST(UtilPelkIP, AddressPlan) {
    const struct {
        std::int64_t serial;
        int role;
        std::optional<int> variant;
        const char* expected;
    } cases[] = {
        {0, 0, std::nullopt, "10.0.0.1"},
        {1234, 2, std::nullopt, "10.4.210.3"},
        {1234, 2, 1, "10.4.210.67"},
        {1234, 2, 0, "10.4.210.35"},
        {65535, 31, std::nullopt, "10.255.255.32"},
        {65535, 31, 5, "10.255.255.224"},
        {256, 0, std::nullopt, "10.1.0.1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(generateIP(c.serial, c.role, c.variant), c.expected) << c.serial << " " << c.role;
    EXPECT_EQ(generateIP(1234, "HD6783xEth"), "10.4.210.250");
    EXPECT_EQ(PelkIP::generateIP(1234, TestRole::B), "10.4.210.8");
    EXPECT_EQ(generateIP(1234, TestRole::B, TestVariant::Secondary), "10.4.210.72");
}

TEST(UtilPelkIP, EveryRoleAndVariantGetsItsOwnHost) {
    std::set<std::string> seen;
    for (int role = 0; role <= 31; ++role) {
        EXPECT_TRUE(seen.insert(generateIP(42, role)).second);
        for (int variant = 0; variant <= 5; ++variant)
            EXPECT_TRUE(seen.insert(generateIP(42, role, variant)).second)
                << role << "/" << variant;
    }
    EXPECT_TRUE(seen.insert(generateIP(42, "HD6783xEth")).second);
}

TEST(UtilPelkIP, RefusesOutOfRangeInput) {
    EXPECT_THROW(generateIP(-1, 0), std::invalid_argument);
    EXPECT_THROW(generateIP(65536, 0), std::invalid_argument);
    EXPECT_THROW(generateIP(65536, "HD6783xEth"), std::invalid_argument);
    EXPECT_THROW(generateIP(1, -1), std::invalid_argument);
    EXPECT_THROW(generateIP(1, 32), std::invalid_argument);
    EXPECT_THROW(generateIP(1, 0, -1), std::invalid_argument);
    EXPECT_THROW(generateIP(1, 0, 6), std::invalid_argument);
    EXPECT_THROW(generateIP(1, "hd6783xeth"), std::invalid_argument);
}

TEST(UtilPelkIP, FirstOctetForDevMode) {
    PelkIP::setFirstOctet(127);
    EXPECT_EQ(generateIP(1234, 2), "127.4.210.3");
    PelkIP::setFirstOctet(10);
    EXPECT_EQ(generateIP(1234, 2), "10.4.210.3");
}

}  // namespace
}  // namespace framework
