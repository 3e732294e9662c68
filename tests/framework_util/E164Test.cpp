/*
 * Checks the lookup from a two-letter country code to its calling prefix: lower case works too,
 * countries may share a prefix (US and CA give 1), and unknown codes or codes of another length
 * give no value.
 */
#include "framework/util/E164.hpp"

#include <gtest/gtest.h>

namespace framework {
namespace {

TEST(E164, CountryCallingCodes) {
    struct Case {
        const char* code;
        std::optional<std::string> prefix;
    };
    const Case cases[] = {{"CH", "41"}, {"DE", "49"},  {"de", "49"},         {"AT", "43"}, {"US", "1"},
                          {"CA", "1"},  {"RU", "7"},   {"KZ", "7"},          {"AD", "376"}, {"ZW", "263"},
                          {"XK", "383"}, {"XX", std::nullopt}, {"C", std::nullopt}, {"CHE", std::nullopt},
                          {"", std::nullopt}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(countryPrefix(c.code), c.prefix);
    }
}

}  // namespace
}  // namespace framework
