#include "ocpp/ocpp16/client/BasicAuthenticationHeader.hpp"

#include "framework/logging/Logger.hpp"

#include <gtest/gtest.h>

using namespace ocpp;

namespace {

auto& log() {
    return *framework::getLogger("BasicAuthTest");
}

std::string header(const net::HeaderSet& headers) {
    EXPECT_EQ(headers.size(), 1u);
    EXPECT_EQ(headers.at(0).first, "Authorization");
    return headers.at(0).second;
}

}  // namespace

TEST(BasicAuthentication, EncodesBothKeyInterpretations) {
    struct Case {
        const char* user;
        const char* key;
        std::string_view interpretation;
        const char* expected;
    };
    const Case cases[] = {
        // base64("CP-1:secret")
        {"CP-1", "secret", KEY_INTERPRETATION_UTF8, "Basic Q1AtMTpzZWNyZXQ="},
        // base64("CP-1:" + bytes 0x00 0xff 0x10 0xab)
        {"CP-1", "00ff10AB", KEY_INTERPRETATION_HEX, "Basic Q1AtMToA/xCr"},
        // blanks are a key like any other
        {"CP 1", "   ", KEY_INTERPRETATION_UTF8, "Basic Q1AgMTogICA="},
        {"CP", "", KEY_INTERPRETATION_UTF8, "Basic Q1A6"},
        // UTF-8 text stays as its bytes
        {"CP", "\xc3\xa4", KEY_INTERPRETATION_UTF8, "Basic Q1A6w6Q="},
    };
    for (const auto& c : cases) {
        auto [headers, used] =
            base64EncodeBasicAuthenticationHeader(log(), c.user, c.key, c.interpretation);
        EXPECT_EQ(header(headers), c.expected) << c.key;
        EXPECT_EQ(used, c.interpretation);
    }
}

TEST(BasicAuthentication, DecodingIsTheInverse) {
    for (const auto interpretation : {KEY_INTERPRETATION_UTF8, KEY_INTERPRETATION_HEX}) {
        for (const char* key : {"0123456789abcdef0123456789ABCDEF01234567", "00", ""}) {
            auto encoded =
                base64EncodeBasicAuthenticationHeader(log(), "ZV-0042", key, interpretation);
            auto [user, decodedKey, used] =
                base64DecodeBasicAuthenticationHeader(log(), encoded.first, interpretation);
            EXPECT_EQ(user, "ZV-0042");
            // Hexadecimal keys come back in upper case: the same bytes, so the same header.
            EXPECT_EQ(base64EncodeBasicAuthenticationHeader(log(), user, decodedKey, interpretation)
                          .first,
                      encoded.first);
            if (interpretation == KEY_INTERPRETATION_UTF8) {
                EXPECT_EQ(decodedKey, key);
            }
        }
    }
    auto [user, key, used] = base64DecodeBasicAuthenticationHeader(
        log(), {{"authorization", "basic Q1AtMTpzZWM6cmV0"}}, KEY_INTERPRETATION_UTF8);
    EXPECT_EQ(user, "CP-1");
    EXPECT_EQ(key, "sec:ret");  // the password may hold ':'
}

TEST(BasicAuthentication, RefusesWhatCannotBeEncodedWithoutNamingTheKey) {
    const std::vector<std::pair<std::string, std::string>> bad{
        {"CP-1", "abc"}, {"CP-1", "zz"}, {"CP:1", "00"}};
    for (const auto& [user, key] : bad) {
        try {
            base64EncodeBasicAuthenticationHeader(log(), user, key, KEY_INTERPRETATION_HEX);
            ADD_FAILURE() << key;
        } catch (const std::invalid_argument& e) {
            if (key.size() > 1) {
                EXPECT_EQ(std::string(e.what()).find(key), std::string::npos);
            }
        }
    }
    EXPECT_THROW(base64EncodeBasicAuthenticationHeader(log(), "CP", "k", "latin-1"),
                 std::invalid_argument);
    EXPECT_THROW(base64DecodeBasicAuthenticationHeader(log(), {{"X-Other", "1"}}, "utf-8"),
                 std::invalid_argument);
}
