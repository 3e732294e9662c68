/*
 * Checks the text side of the protocol without sockets or a loop: frames are encoded and decoded,
 * client ids are taken from request targets, and credentials are made and verified. Decoding
 * signals bad input by throwing `std::invalid_argument`, while the id and credential functions
 * report a refusal through their return value. The tests share no state, and expected frames are
 * compared as exact text, so a change in spacing, key order or number form fails here.
 */
#include "net/DravonWireFormat.hpp"

#include "framework/util/JsonParse.hpp"
#include "support/NestedJson.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace {

using net::DravonMessage;
using net::DravonWireFormat;
using Json = nlohmann::ordered_json;

TEST(NetDravonWireFormat, RoundTripKeepsFieldOrder) {
    const DravonMessage message{"SetServiceState",
                                Json{{"serviceId", "0042-Plug1"}, {"status", "READY"}}, true};
    const std::string text = DravonWireFormat::encode(message);
    // `isResponse` comes last although a sorted object would put it first, so this comparison
    // catches a switch to a JSON type that sorts its keys.
    EXPECT_EQ(
        text,
        R"({"messageType":"SetServiceState","payload":{"serviceId":"0042-Plug1","status":"READY"},"isResponse":true})");
    const auto back = DravonWireFormat::decode(text);
    EXPECT_EQ(back.messageType, "SetServiceState");
    // Comparing dumps checks key order along with the values.
    EXPECT_EQ(back.payload.dump(), message.payload.dump());
    EXPECT_TRUE(back.isResponse);
    // The payload and the flag may be left out.
    const auto bare = DravonWireFormat::decode(R"({"messageType":"X"})");
    EXPECT_TRUE(bare.payload.is_object());
    EXPECT_FALSE(bare.isResponse);
}

TEST(NetDravonWireFormat, RefusesEverythingElse) {
    // After the texts that are not JSON objects come a missing, an empty and a non-string type, a
    // payload that is not an object, a flag of 1 where a boolean is required, and an unknown key.
    // Unknown keys are refused rather than skipped.
    for (const char* text :
         {"", "not json", "[]", "{}", R"({"messageType":""})", R"({"messageType":3})",
          R"({"messageType":"X","payload":[1]})", R"({"messageType":"X","isResponse":1})",
          R"({"messageType":"X","other":1})"}) {
        EXPECT_THROW(DravonWireFormat::decode(text), std::invalid_argument) << text;
    }
}

// A frame nests at most as deep as the bound, the frame itself one of its levels.
TEST(NetDravonWireFormat, NestingDeeperThanTheBoundIsRefused) {
    using testsupport::nestedJson;
    using testsupport::Nesting;
    // The frame's own braces add one level to the payload's depth. If the bound were 64, a payload
    // of 64 would make 65 levels and be refused, while 63 would land exactly on the bound.
    const auto frame = [](std::size_t payloadDepth) {
        return R"({"messageType":"X","payload":)" +
               nestedJson(payloadDepth, "0", Nesting::Objects) + "}";
    };
    EXPECT_THROW(DravonWireFormat::decode(frame(framework::kJsonMaxDepth)), std::invalid_argument);
    // At this depth a reader recursing once per level could exhaust the stack, so the refusal must
    // come as an exception and not as a crash.
    EXPECT_THROW(DravonWireFormat::decode(frame(200000)), std::invalid_argument);
    // A text the plain reading refuses is read again with its non-finite numbers replaced.
    EXPECT_THROW(DravonWireFormat::decode(frame(200000) + "NaN"), std::invalid_argument);
    // The deepest payload still accepted, which pins the bound from the other side.
    const auto atTheBound = DravonWireFormat::decode(frame(framework::kJsonMaxDepth - 1));
    EXPECT_EQ(atTheBound.payload,
              Json::parse(nestedJson(framework::kJsonMaxDepth - 1, "0", Nesting::Objects)));
}

TEST(NetDravonWireFormat, NonFiniteNumbersCrossTheLink) {
    const double inf = std::numeric_limits<double>::infinity();
    // In these braces a pair starting with a string becomes a key and its value, whereas `{0.0,
    // inf}` starts with a number and becomes an array.
    const DravonMessage message{
        "PowerProfileResponse",
        Json{{"presentVoltageRange", {0.0, inf}}, {"powerRange", {-inf, 5.5}}, {"note", "Infinity"}},
        false};
    const std::string text = DravonWireFormat::encode(message);
    // JSON has no token for infinity, and the library would dump it as `null`. `1e999` is valid
    // JSON number syntax beyond a double's range of about 1.8e308, so a reader that overflows to
    // infinity recovers the value.
    EXPECT_EQ(text,
              R"({"messageType":"PowerProfileResponse","payload":{"presentVoltageRange":[0.0,1e999],)"
              R"("powerRange":[-1e999,5.5],"note":"Infinity"},"isResponse":false})");
    const auto back = DravonWireFormat::decode(text);
    EXPECT_EQ(back.payload["presentVoltageRange"][1].get<double>(), inf);
    EXPECT_EQ(back.payload["powerRange"][0].get<double>(), -inf);
    EXPECT_EQ(back.payload["note"], "Infinity") << "text is left alone";

    struct Case {
        const char* text;
        double expected;  // of payload.v; NaN checked by isnan
    };
    // Besides the bare tokens, finite-looking numbers such as `1e400` must overflow to infinity
    // instead of being refused. The escaped quote in that row checks string tracking: a scan that
    // took `\"` for the end of the string would treat the following `Infinity` as a number.
    const Case cases[] = {
        {R"({"messageType":"X","payload":{"v":Infinity}})", inf},  // the bare token
        {R"({"messageType":"X","payload":{"v":-Infinity}})", -inf},
        {R"({"messageType":"X","payload":{"v":NaN}})", std::numeric_limits<double>::quiet_NaN()},
        {R"({"messageType":"X","payload":{"v":1e400,"s":"a\"Infinity"}})", inf},
        {R"({"messageType":"X","payload":{"v":-2E+999}})", -inf},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto decoded = DravonWireFormat::decode(c.text);
        const double v = decoded.payload["v"].get<double>();
        // NaN compares unequal to itself, so `EXPECT_EQ` could never pass for that row.
        if (std::isnan(c.expected)) {
            EXPECT_TRUE(std::isnan(v));
        } else {
            EXPECT_EQ(v, c.expected);
        }
    }
    // Here every number is finite and the text is plain JSON, so the string must come back
    // untouched.
    EXPECT_EQ(DravonWireFormat::decode(R"({"messageType":"X","payload":{"v":1,"s":"a\"Infinity"}})")
                  .payload["s"],
              "a\"Infinity");
    // Still no JSON: refused.
    EXPECT_THROW(DravonWireFormat::decode(R"({"messageType":"X","payload":{"v":Infinit}})"),
                 std::invalid_argument);
    // The token is fine but both closing braces are missing; replacing non-finite numbers must not
    // make a truncated frame acceptable.
    EXPECT_THROW(DravonWireFormat::decode(R"({"messageType":"X","payload":{"v":Infinity)"),
                 std::invalid_argument);
}

TEST(NetDravonWireFormat, ClientIdFromTheRequestTarget) {
    EXPECT_EQ(DravonWireFormat::targetOf("0042-PS0"), "/0042-PS0");
    EXPECT_EQ(DravonWireFormat::clientIdOf("/0042-PS0"), "0042-PS0");
    EXPECT_EQ(DravonWireFormat::clientIdOf("/a.b_c-9"), "a.b_c-9");
    // The target must be one slash followed by the id alone: no second segment, query or space.
    // Percent escapes are not decoded, so `/%30` is refused rather than read as `0`.
    for (const char* target : {"", "/", "0042", "/0042/x", "/0042?x=1", "/00 42", "/%30"})
        EXPECT_EQ(DravonWireFormat::clientIdOf(target), "") << target;
    // An id may have up to 64 characters; the 65th makes the whole target invalid instead of being
    // cut off.
    EXPECT_EQ(DravonWireFormat::clientIdOf("/" + std::string(64, 'a')), std::string(64, 'a'));
    EXPECT_EQ(DravonWireFormat::clientIdOf("/" + std::string(65, 'a')), "");
}

}  // namespace

namespace {

// The credential names its time and proves the secret and the client id; anything else is none.
TEST(NetDravonWireFormat, CredentialCarriesItsTimeAndRefusesEverythingElse) {
    using net::DravonWireFormat;
    const std::string made = DravonWireFormat::authorizationOf("s3cret", "0042-PS0", 1767000000123);
    // The prefix is 21 characters: 7 for `Bearer` and its space, 13 digits of time and the dot.
    // The 64 after it are the proof, cut out below for reuse.
    EXPECT_EQ(made.substr(0, 21), "Bearer 1767000000123.");
    EXPECT_EQ(made.size(), 21u + 64u);
    // The time is fixed, yet it is accepted whenever the test runs, so this function returns the
    // time without judging its age; that is left to its caller.
    EXPECT_EQ(DravonWireFormat::authorizationTime(made, "s3cret", "0042-PS0"), 1767000000123);
    const std::string mac = made.substr(21);
    // The rows start from the valid credential and alter its text, the secret or the client id.
    // Changing the time while keeping the old proof must fail, since the proof covers the time as
    // well.
    struct Case {
        const char* name;
        std::string authorization;
        std::string secret;
        std::string clientId;
    } refused[] = {
        {"other secret", made, "secret", "0042-PS0"},
        {"other client id", made, "s3cret", "0042-PS1"},
        {"other time", "Bearer 1767000000124." + mac, "s3cret", "0042-PS0"},
        {"no time", "Bearer ." + mac, "s3cret", "0042-PS0"},
        {"no dot", "Bearer " + mac, "s3cret", "0042-PS0"},
        {"sign in the time", "Bearer -1767000000123." + mac, "s3cret", "0042-PS0"},
        {"time too long", "Bearer 1234567890123456789." + mac, "s3cret", "0042-PS0"},
        {"short mac", made.substr(0, made.size() - 1), "s3cret", "0042-PS0"},
        {"other scheme", "Basic " + made.substr(7), "s3cret", "0042-PS0"},
        {"empty", "", "s3cret", "0042-PS0"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(DravonWireFormat::authorizationTime(c.authorization, c.secret, c.clientId));
    }
}

}  // namespace
