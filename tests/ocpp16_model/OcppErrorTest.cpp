// The error answer record and the CALLERROR frames.

#include "ocpp/ocpp16/model/Error.hpp"
#include "ocpp/ocpp16/model/MessageError.hpp"

#include "ocpp16_model/OcppPrinters.hpp"

#include <gtest/gtest.h>

namespace ocpp {
namespace {

// Each row gives a constructor argument and the value that both ErrorDetails and traceback must
// then hold. Null, false, 0 and the empty string, array and object all become the empty string,
// while 5 stays a number and a filled object is kept whole.
TEST(OcppError, TracebackIsStoredOnlyWhenSet) {
    struct Case {
        Json traceback;
        Json stored;
    };
    const std::vector<Case> cases{
        {Json(), ""},
        {false, ""},
        {0, ""},
        {"", ""},
        {Json::array(), ""},
        {Json::object(), ""},
        {"Traceback: line 1", "Traceback: line 1"},
        {5, 5},
        {Json{{"a", 1}}, Json{{"a", 1}}},
    };
    for (const auto& c : cases) {
        // The same expectations run for every row, so the dumped argument is what tells a failing
        // row apart.
        SCOPED_TRACE(c.traceback.dump());
        const Error error(c.traceback);
        EXPECT_EQ(error.ErrorDetails(), c.stored);
        EXPECT_EQ(error.traceback(), c.stored);
        EXPECT_EQ(error.Action(), "Error");
        EXPECT_EQ(error.ErrorCode(), "");
    }
}

TEST(OcppError, IsBothKindsOfMessageWithTheChargePointHeader) {
    const Error error;
    EXPECT_TRUE(isInstance<ChargeboxMessage>(error));
    EXPECT_TRUE(isInstance<CentralSystemMessage>(error));
    // rfind with start position 0 can match only at index 0, which makes this a prefix check. The
    // header fields after chargeBoxIdentity are left open.
    EXPECT_EQ(error.toString().rfind(
                  "{Error: {Action:'Error', ErrorCode:'', ErrorDescription:'', ErrorDetails:'', "
                  "traceback:'', chargeBoxIdentity:''",
                  0),
              0U);
    EXPECT_EQ(error.MessageID(), "");
}

TEST(OcppError, BuildErrorMessageReadsNothingOfItsArgument) {
    const Error error = buildErrorMessage(Json{{"ErrorCode", "ProtocolError"}, {"traceback", "x"}});
    EXPECT_EQ(error, Error());
}

TEST(OcppError, ErrorCodes) {
    ASSERT_EQ(Error::ERRORCODES_JSON.size(), 10U);
    EXPECT_EQ(Error::ERRORCODES_JSON.front(), "NotImplemented");
    EXPECT_EQ(Error::ERRORCODES_JSON.back(), "GenericError");
    EXPECT_EQ(Error::ERRORCODE_OCCURENCE_CONSTRAINT_VIOLATION, "OccurenceConstraintViolation");
}

TEST(OcppCallError, AStackTraceNeverGoesToTheCentralSystem) {
    // The constructor stores this text as ErrorDetails too, yet the frame below must carry {} in
    // its details slot.
    Error error("Traceback (most recent call last):\n  File \"x\", line 1\nKeyError: 'idTag'");
    error.ErrorCode() = Error::ERRORCODE_INTERNAL_ERROR;
    error.ErrorDescription() = "cannot handle the request";
    EXPECT_EQ(error.toCallError("19223201").dump(),
              R"([4,"19223201","InternalError","cannot handle the request",{}])");
}

TEST(OcppCallError, CodesOutsideTheOcppJListAreSentAsGenericError) {
    Error error = buildErrorMessage();
    // Index 2 is the code slot of [4, id, code, description, details]; the record's code is still
    // empty here.
    EXPECT_EQ(error.toCallError("1")[2], "GenericError");
    error.ErrorCode() = "Whatever";
    EXPECT_EQ(error.toCallError("1")[2], "GenericError");
    error.ErrorCode() = Error::ERRORCODE_FORMATION_VIOLATION;
    // Details that are an object do reach the frame, unlike the trace text in the test above.
    error.ErrorDetails() = Json{{"field", "idTag"}};
    EXPECT_EQ(error.toCallError("1").dump(),
              R"([4,"1","FormationViolation","",{"field":"idTag"}])");
}

TEST(OcppCallError, AReceivedFrameBecomesAnErrorRecord) {
    const Error error = Error::fromCallError(Json::parse(
        R"([4, "162376037", "NotSupported", "SetChargingProfile is not supported", {"hint": 1}])"));
    EXPECT_EQ(error.ErrorCode(), "NotSupported");
    EXPECT_EQ(error.ErrorDescription(), "SetChargingProfile is not supported");
    EXPECT_EQ(error.ErrorDetails(), (Json{{"hint", 1}}));
    EXPECT_EQ(error.traceback(), "");
    EXPECT_TRUE(isInstance<CentralSystemMessage>(error));

    // In turn: type 3, type 4 with only four elements, an object instead of an array, and five
    // elements with type 2.
    for (const char* bad : {R"([3, "1", {}])", R"([4, "1", "GenericError", ""])", R"({"a": 1})",
                            R"([2, "1", "a", "b", {}])"}) {
        SCOPED_TRACE(bad);
        try {
            Error::fromCallError(Json::parse(bad));
            // ADD_FAILURE records the failure without leaving the loop, so the remaining frames
            // are still tried.
            ADD_FAILURE() << "accepted";
        } catch (const MessageError& e) {
            EXPECT_EQ(e.kind(), MessageError::Kind::InvalidValue);
        }
    }
}

}  // namespace
}  // namespace ocpp
