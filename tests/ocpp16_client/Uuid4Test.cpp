#include "ocpp/ocpp16/client/Uuid4.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The canonical form: lower-case hexadecimal in groups of 8-4-4-4-12, version 4, the RFC 4122
// variant; every digit position takes more than one value and no id repeats.
TEST(Uuid4, CanonicalVersion4TextsThatDoNotRepeat) {
    std::set<std::string> seen;
    std::set<char> digits[36];
    for (int i = 0; i < 2000; ++i) {
        const std::string id = ocpp::uuid4();
        ASSERT_EQ(id.size(), 36u) << id;
        for (std::size_t at = 0; at < id.size(); ++at) {
            if (at == 8 || at == 13 || at == 18 || at == 23) {
                ASSERT_EQ(id[at], '-') << id;
                continue;
            }
            ASSERT_NE(std::string("0123456789abcdef").find(id[at]), std::string::npos) << id;
            digits[at].insert(id[at]);
        }
        EXPECT_EQ(id[14], '4') << id;
        EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
        EXPECT_TRUE(seen.insert(id).second) << id;
    }
    for (std::size_t at = 0; at < 36; ++at) {
        if (at == 8 || at == 13 || at == 18 || at == 23 || at == 14) continue;
        EXPECT_EQ(digits[at].size(), at == 19 ? 4u : 16u) << "position " << at;
    }
}

}  // namespace
