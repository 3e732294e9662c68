// The frames the charger sends, written straight from the records: byte for byte the text of
// the frame's tree as the link used to write it (Json::dump(-1, ' ', false, replace)), for every
// message the charger sends, also with its lists kept compact as the request queue keeps them.

#include "ocpp/ocpp16/model/Error.hpp"
#include "ocpp/ocpp16/model/MessageError.hpp"
#include "ocpp/ocpp16/model/Messages.hpp"
#include "ocpp/ocpp16/model/OutgoingFrame.hpp"
#include "ocpp16_model/OcppFixtures.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace ocpp {
namespace {

std::string dumped(const Json& frame) {
    return frame.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Ids as a central system may choose them: escapes and non-ASCII text included.
const std::vector<std::string> kIds{"19223201", "a \"quoted\"\\id\n", "Grüße-\x01", "bad \xff byte",
                                    ""};

TEST(OutgoingFrame, EveryMessageTheChargerSendsIsWrittenAsItsTree) {
    for (const auto& fixture : test::chargerSentFixtures()) {
        SCOPED_TRACE(fixture.name);
        const auto record = fixture.make();
        auto compact = record->clone();
        compact->compact();
        const Value* action = record->find("Action");
        ASSERT_NE(action, nullptr);
        // By the slot its class names, the same field (read as it is: a lookup to write would
        // hold the slot anew).
        const Node& compactRecord = *compact;
        EXPECT_EQ(std::as_const(*record).findAction(), std::as_const(*record).find("Action"));
        EXPECT_EQ(compactRecord.findAction(), compactRecord.find("Action"));
        const bool request = fixture.name.find("Response") == std::string::npos;
        for (const std::string& id : kIds) {
            if (request) {
                const std::string expected =
                    dumped(Json::array({2, id, action->text(), record->toPayload()}));
                EXPECT_EQ(callFrame(id, *record), expected);
                EXPECT_EQ(callFrame(id, *compact), expected);
            } else {
                const std::string expected = dumped(Json::array({3, id, record->toPayload()}));
                EXPECT_EQ(callResultFrame(id, *record), expected);
                EXPECT_EQ(callResultFrame(id, *compact), expected);
            }
        }
        EXPECT_EQ(*compact, *record);
    }
}

TEST(OutgoingFrame, ACallNeedsAnActionText) {
    AuthorizeRequest request;
    request.Action() = Value::List{};
    EXPECT_THROW(callFrame("1", request), MessageError);
    request.Action() = "Authorize";
    EXPECT_EQ(callFrame("1", request), R"([2,"1","Authorize",{"idTag":""}])");
    // The text the record holds now, not its class's first one.
    request.Action() = "Authorize2";
    EXPECT_EQ(callFrame("1", request), R"([2,"1","Authorize2",{"idTag":""}])");
    // A record without the field is refused as one without its text.
    MeterValuesRequest::MeterValueList noAction;
    EXPECT_EQ(noAction.findAction(), nullptr);
    EXPECT_THROW(callFrame("1", noAction), MessageError);
}

TEST(OutgoingFrame, ErrorsAreWrittenAsTheirCallErrorTree) {
    struct Case {
        const char* name;
        Value code;
        Value description;
        Value details;
    };
    const std::vector<Case> cases{
        {"a known code, a traceback kept on the charger", Value(Error::ERRORCODE_INTERNAL_ERROR),
         Value("cannot handle \"it\"\n"), Value("Traceback (most recent call last):\n")},
        {"an unknown code", Value("Whatever"), Value(""), Value(Json{{"field", "idTag"}})},
        {"no code, no description", Value(), Value(), Value()},
        {"a number as description", Value(Error::ERRORCODE_FORMATION_VIOLATION), Value(12.5),
         Value(Json{{"n", "ü"}, {"list", {1, 2}}})},
        {"details that are no map", Value(Error::ERRORCODE_NOT_SUPPORTED), Value("x"),
         Value(Json::array({1}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Error error;
        error.ErrorCode() = c.code;
        error.ErrorDescription() = c.description;
        error.ErrorDetails() = c.details;
        for (const std::string& id : kIds)
            EXPECT_EQ(callErrorFrame(id, error), dumped(error.toCallError(id)));
    }
    for (const std::string& id : kIds) {
        EXPECT_EQ(
            callErrorFrame(id, Error::ERRORCODE_NOT_IMPLEMENTED, "not \"known\"\n"),
            dumped(Json::array({4, id, "NotImplemented", "not \"known\"\n", Json::object()})));
    }
}

}  // namespace
}  // namespace ocpp
