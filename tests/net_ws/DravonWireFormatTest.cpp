#include "net/DravonWireFormat.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using net::DravonMessage;
using net::DravonWireFormat;
using Json = nlohmann::ordered_json;

TEST(NetDravonWireFormat, RoundTripKeepsFieldOrder) {
    const DravonMessage message{"SetServiceState",
                                Json{{"serviceId", "0042-Plug1"}, {"status", "READY"}}, true};
    const std::string text = DravonWireFormat::encode(message);
    EXPECT_EQ(
        text,
        R"({"messageType":"SetServiceState","payload":{"serviceId":"0042-Plug1","status":"READY"},"isResponse":true})");
    const auto back = DravonWireFormat::decode(text);
    EXPECT_EQ(back.messageType, "SetServiceState");
    EXPECT_EQ(back.payload.dump(), message.payload.dump());
    EXPECT_TRUE(back.isResponse);
    // The payload and the flag may be left out.
    const auto bare = DravonWireFormat::decode(R"({"messageType":"X"})");
    EXPECT_TRUE(bare.payload.is_object());
    EXPECT_FALSE(bare.isResponse);
}

TEST(NetDravonWireFormat, RefusesEverythingElse) {
    for (const char* text :
         {"", "not json", "[]", "{}", R"({"messageType":""})", R"({"messageType":3})",
          R"({"messageType":"X","payload":[1]})", R"({"messageType":"X","isResponse":1})",
          R"({"messageType":"X","other":1})"}) {
        EXPECT_THROW(DravonWireFormat::decode(text), std::invalid_argument) << text;
    }
}

TEST(NetDravonWireFormat, ClientIdFromTheRequestTarget) {
    EXPECT_EQ(DravonWireFormat::targetOf("0042-PS0"), "/0042-PS0");
    EXPECT_EQ(DravonWireFormat::clientIdOf("/0042-PS0"), "0042-PS0");
    EXPECT_EQ(DravonWireFormat::clientIdOf("/a.b_c-9"), "a.b_c-9");
    for (const char* target : {"", "/", "0042", "/0042/x", "/0042?x=1", "/00 42", "/%30"})
        EXPECT_EQ(DravonWireFormat::clientIdOf(target), "") << target;
    EXPECT_EQ(DravonWireFormat::clientIdOf("/" + std::string(64, 'a')), std::string(64, 'a'));
    EXPECT_EQ(DravonWireFormat::clientIdOf("/" + std::string(65, 'a')), "");
}

}  // namespace
