// Frames read in one pass: every payload of the central system becomes the record the map road
// builds, and whatever that road refuses (or any other text) is left to the caller.

#include "ocpp/ocpp16/model/IncomingFrame.hpp"

#include "framework/util/JsonParse.hpp"
#include "ocpp/ocpp16/model/JsonMessageBuilder.hpp"
#include "ocpp/ocpp16/model/MessageTables.hpp"
#include "ocpp/ocpp16/model/Messages.hpp"
#include "ocpp16_model/OcppFixtures.hpp"
#include "support/NestedJson.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ocpp {
namespace {

bool isResponse(std::string_view cls) { return cls.ends_with("Response"); }

// The frame that carries `payload` for a record of class `cls` ("ResetRequest").
std::string framed(std::string_view cls, std::string_view payload) {
    if (isResponse(cls)) return R"([3,"id-1",)" + std::string(payload) + "]";
    const std::string action(cls.substr(0, cls.size() - std::string_view("Request").size()));
    return R"([2,"id-1",")" + action + R"(",)" + std::string(payload) + "]";
}

std::optional<IncomingFrame> read(std::string_view cls, std::string_view text) {
    return readIncomingFrame(text, [&](int, std::string_view, std::string_view) {
        return MATCHES_INCOMING.find(cls);
    });
}

// The text form of the record the map road builds, or none when it refuses the payload.
std::optional<std::string> fromTree(std::string_view cls, std::string_view payload) {
    try {
        return buildJsonMessage(Json::parse(payload), cls)->toString();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Both roads agree: the same record, or a refusal the caller hears of as before.
void expectSameAsTheTree(std::string_view cls, std::string_view payload) {
    SCOPED_TRACE(std::string(cls) + " " + std::string(payload));
    const std::optional<std::string> tree = fromTree(cls, payload);
    const std::optional<IncomingFrame> frame = read(cls, framed(cls, payload));
    ASSERT_EQ(frame.has_value(), tree.has_value());
    if (!frame) return;
    EXPECT_EQ(frame->uniqueId, "id-1");
    EXPECT_EQ(frame->type, isResponse(cls) ? IncomingFrame::kCallResult : IncomingFrame::kCall);
    EXPECT_EQ(frame->record->toString(), *tree);
}

TEST(IncomingFrame, EveryCentralSystemPayloadReadsIntoTheRecordTheMapBuilds) {
    for (const auto& fixture : test::centralSystemFixtures()) {
        const std::string payload = fixture.payload.dump();
        expectSameAsTheTree(fixture.action, payload);
        const auto frame = read(fixture.action, framed(fixture.action, payload));
        ASSERT_TRUE(frame) << fixture.action;
        EXPECT_EQ(frame->record->toString(), fixture.expectedText) << fixture.action;
    }
}

TEST(IncomingFrame, TheHotRecordsAgreeWithTheMapRoadInEveryShape) {
    const char* const startConf[] = {
        R"({"idTagInfo":{"status":"Accepted"},"transactionId":3000000000})",
        R"({"transactionId":17})",
        R"({"idTagInfo":{},"transactionId":17})",
        R"({"idTagInfo":null,"transactionId":17})",
        R"({"idTagInfo":"","transactionId":"17"})",
        R"({"idTagInfo":[1],"transactionId":17})",
        R"({"idTagInfo":{"status":"Blocked","status":"Invalid"},"transactionId":1.5})",
        R"({"MessageID":"x","transactionId":-1,"extra":{"a":[1,2]}})",
        R"([])",
        R"(null)",
        R"("text")",
    };
    for (const char* payload : startConf) expectSameAsTheTree("StartTransactionResponse", payload);

    const std::string profile =
        R"({"chargingProfileId":12,"stackLevel":1,"chargingProfilePurpose":"TxProfile",)"
        R"("chargingProfileKind":"Absolute","chargingSchedule":)";
    const char* const schedules[] = {
        R"({"chargingRateUnit":"W","chargingSchedulePeriod":[{"startPeriod":0,"limit":50000.0},)"
        R"({"startPeriod":1800,"limit":25000.0,"numberPhases":3}],"minChargingRate":1000.0})",
        R"({"chargingRateUnit":"A","chargingSchedulePeriod":{"startPeriod":0,"limit":16}})",
        R"({"chargingRateUnit":"A","chargingSchedulePeriod":{}})",
        R"({"chargingRateUnit":"A","chargingSchedulePeriod":""})",
        R"({"chargingRateUnit":"A","chargingSchedulePeriod":"x"})",
        R"({"chargingRateUnit":"A","chargingSchedulePeriod":7})",
        R"({"chargingRateUnit":"A","chargingSchedulePeriod":[null,{"limit":1}]})",
        R"({"chargingRateUnit":"A","chargingSchedulePeriod":[5]})",
        R"({"chargingRateUnit":"A"})",
        R"([{"chargingRateUnit":"W","chargingSchedulePeriod":[]},{"chargingRateUnit":"A"}])",
        R"({})",
        R"([])",
        R"("")",
        R"(null)",
        R"(3)",
    };
    for (const char* schedule : schedules) {
        expectSameAsTheTree("SetChargingProfileRequest",
                            R"({"connectorId":1,"csChargingProfiles":)" + profile + schedule + "}}");
    }
    for (const char* whole : {R"({"connectorId":1})", R"({"connectorId":1,"csChargingProfiles":5})",
                              R"({"connectorId":1,"csChargingProfiles":null})",
                              R"({"csChargingProfiles":{}})", R"([])", R"(null)"}) {
        expectSameAsTheTree("SetChargingProfileRequest", whole);
    }
}

TEST(IncomingFrame, AnyOtherTextIsLeftToTheCaller) {
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"no JSON", R"([2,"1","Reset",{"type":"Hard"})"},
        {"a fault after the payload", R"([2,"1","Reset",{"type":"Hard"}]x)"},
        {"a fault after a refused payload", R"([2,"1","Reset",[1]] ])"},
        {"a fifth element", R"([2,"1","Reset",{"type":"Hard"},{}])"},
        {"no payload", R"([2,"1","Reset"])"},
        {"an action that is no text", R"([2,"1",5,{}])"},
        {"an action with escapes", R"([2,"1","Re\u0073et",{"type":"Hard"}])"},
        {"a unique id that is no text", R"([2,1,"Reset",{}])"},
        {"a type that is no integer text", R"([2.0,"1","Reset",{}])"},
        {"a call error", R"([4,"1","NotImplemented","",{}])"},
        {"a type of none", R"([7,"1","Reset",{}])"},
        {"no frame", R"({"type":"Hard"})"},
        {"an empty frame", R"([])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(read("ResetRequest", c.text));
    }
    // No record class for the frame.
    EXPECT_FALSE(readIncomingFrame(R"([2,"1","Reset",{}])",
                                   [](int, std::string_view, std::string_view) {
                                       return static_cast<const RecordClass*>(nullptr);
                                   }));
    // Whitespace anywhere a frame allows it.
    const auto spaced = read("ResetRequest", " [ 2 , \"1\" ,\n\"Reset\" , { \"type\" : \"Soft\" } ] ");
    ASSERT_TRUE(spaced);
    EXPECT_EQ(spaced->action, "Reset");
    EXPECT_EQ(spaced->record->toString(), fromTree("ResetRequest", R"({"type":"Soft"})"));
}

// A payload nested deeper than any message needs is left to the caller before a tree of it exists
// (copying a tree recurses once per level: 200,000 levels end the process), whether the record
// takes its payload as a map or reads it field by field; the bound itself reads. The frame and
// the payload are two of the text's levels.
TEST(IncomingFrame, APayloadNestedTooDeepIsLeftToTheCallerAndOneAtTheBoundIsRead) {
    using testsupport::nestedJson;
    const std::size_t bound = framework::kJsonMaxDepth;
    const auto dataTransfer = [](std::size_t depth) {
        return R"([2,"d1","DataTransfer",{"vendorId":"v","data":)" + nestedJson(depth) + "}]";
    };
    const auto reset = [](std::size_t depth) {
        return R"([2,"r1","Reset",{"type":"Hard","extra":)" + nestedJson(depth) + "}]";
    };
    EXPECT_FALSE(read("DataTransferRequest", dataTransfer(200000)));
    EXPECT_FALSE(read("DataTransferRequest", dataTransfer(bound - 1)));
    EXPECT_FALSE(read("ResetRequest", reset(200000)));
    EXPECT_FALSE(read("ResetRequest", reset(bound - 1)));

    const auto data = read("DataTransferRequest", dataTransfer(bound - 2));
    ASSERT_TRUE(data);
    EXPECT_EQ(data->record->field("data").json(), Json::parse(nestedJson(bound - 2)));
    const auto hard = read("ResetRequest", reset(bound - 2));
    ASSERT_TRUE(hard);
    EXPECT_EQ(hard->record->toString(), fromTree("ResetRequest", R"({"type":"Hard"})"));
}

// The head of a frame names its call whatever follows it, so a frame refused as a whole can still
// be answered.
TEST(IncomingFrame, TheHeadOfAFrameReadsWhateverFollowsIt) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<FrameHead> head;
    };
    const std::string deep = testsupport::nestedJson(200000);
    const Case cases[] = {
        {"a call nested too deep", R"([2,"d1","DataTransfer",)" + deep + "]",
         FrameHead{IncomingFrame::kCall, "d1"}},
        {"an answer nested too deep", R"([3,"a\"1",)" + deep + "]",
         FrameHead{IncomingFrame::kCallResult, "a\"1"}},
        {"a call error cut short", R"([4,"e1","Gen)", FrameHead{IncomingFrame::kCallError, "e1"}},
        {"a type that is no integer text", R"([2.0,"1","Reset",{}])", std::nullopt},
        {"a type of none", R"([7,"1","Reset",{}])", std::nullopt},
        {"a unique id that is no text", R"([2,1,"Reset",{}])", std::nullopt},
        {"a unique id cut short", R"([2,"1)", std::nullopt},
        {"no frame", R"({"type":"Hard"})", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<FrameHead> head = readFrameHead(c.text);
        ASSERT_EQ(head.has_value(), c.head.has_value());
        if (!head) continue;
        EXPECT_EQ(head->type, c.head->type);
        EXPECT_EQ(head->uniqueId, c.head->uniqueId);
    }
}

}  // namespace
}  // namespace ocpp
