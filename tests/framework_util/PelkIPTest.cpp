/*
 * Checks how a serial, a role and an optional variant become one IPv4 address. The low 16 bits of
 * the serial fill the second and third octets; role and variant together fill the fourth. Roles
 * may come as numbers, enums or words, and all three forms lead to the same plan. The first octet
 * is static state shared by the tests, so the one that changes it also puts it back.
 */
#include "framework/util/PelkIP.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace framework {
namespace {

// B holds 7 rather than its position 1, so host 8 shows that the enum's value counts.
enum class TestRole { A = 0, B = 7 };
enum class TestVariant { Primary = 0, Secondary = 1 };

// The host is role + 1, plus 32 * (variant + 1) when a variant is given. Serial 1234 is 0x04D2,
// hence octets 4 and 210; role 2 with variant 1 gives 3 + 64 = 67. No variant and variant 0
// differ: 3 against 35.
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

// 32 roles in 7 forms each (no variant, or 0 to 5) fill hosts 1 to 224, and the fixed host 250
// lies above them. insert().second is false for an address already seen.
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

// The words the configuration holds under "System/Role" and "Device/Variant".
TEST(UtilPelkIP, RoleAndVariantWords) {
    EXPECT_EQ(generateIP(1234, "Controller"), "10.4.210.1");
    EXPECT_EQ(generateIP(1234, "ControllerRemoteDisplay"), "10.4.210.1");
    EXPECT_EQ(generateIP(1234, "ControllerLocalHMI"), "10.4.210.1");
    EXPECT_EQ(generateIP(1234, "RemoteDisplay1"), "10.4.210.3");
    EXPECT_EQ(generateIP(1234, "RemoteHMI1"), "10.4.210.4");
    EXPECT_EQ(generateIP(1234, "RemoteHMI2"), "10.4.210.5");
    EXPECT_EQ(generateIP(1234, "Wexmor"), "10.4.210.6");
    EXPECT_EQ(generateIP(1234, "Controller", "DM6-primary"), "10.4.210.33");
    EXPECT_EQ(generateIP(1234, "Wexmor", "DM6-secondary"), "10.4.210.70");
    EXPECT_EQ(generateIP(1234, "ControllerRemoteDisplay", "DM6-secondary"),
              generateIP(1234, 0, 1));
    // Words match by exact case, and an unknown one throws instead of falling back to a default
    // role.
    EXPECT_THROW(generateIP(1234, "controller"), std::invalid_argument);
    EXPECT_THROW(generateIP(1234, "Controller", "DM6-Primary"), std::invalid_argument);
    EXPECT_THROW(generateIP(1234, "Kiosk", "DM6-primary"), std::invalid_argument);
}

// Serials of any width: the low 16 bits pick the network.
TEST(UtilPelkIP, WideSerials) {
    EXPECT_EQ(generateIP(65536, 0), "10.0.0.1");
    // 123456 is 0x1E240; its low 16 bits, 0xE240, give 226 and 64.
    EXPECT_EQ(generateIP(123456, "Wexmor", "DM6-secondary"), "10.226.64.70");
    EXPECT_EQ(generateIP(999999, "HD6783xEth"), "10.66.63.250");
    EXPECT_EQ(generateIP(std::int64_t{1} << 40 | 1234, 2), "10.4.210.3");
}

TEST(UtilPelkIP, RefusesOutOfRangeInput) {
    EXPECT_THROW(generateIP(-1, 0), std::invalid_argument);
    EXPECT_THROW(generateIP(-1, "HD6783xEth"), std::invalid_argument);
    EXPECT_THROW(generateIP(1, -1), std::invalid_argument);
    // Role 32 would land on host 33, which belongs to role 0 with variant 0.
    EXPECT_THROW(generateIP(1, 32), std::invalid_argument);
    EXPECT_THROW(generateIP(1, 0, -1), std::invalid_argument);
    EXPECT_THROW(generateIP(1, 0, 6), std::invalid_argument);
    EXPECT_THROW(generateIP(1, "hd6783xeth"), std::invalid_argument);
}

TEST(UtilPelkIP, FirstOctetForDevMode) {
    PelkIP::setFirstOctet(127);
    EXPECT_EQ(generateIP(1234, 2), "127.4.210.3");
    // Without this reset, tests run later in the same process would see 127 instead of 10.
    PelkIP::setFirstOctet(10);
    EXPECT_EQ(generateIP(1234, 2), "10.4.210.3");
}

}  // namespace
}  // namespace framework
