// Authorize, BootNotification and Heartbeat records.

#include "ocpp/ocpp16/model/MessageError.hpp"
#include "ocpp/ocpp16/model/Messages.hpp"

#include "ocpp16_model/OcppPrinters.hpp"

#include <gtest/gtest.h>

namespace ocpp {
namespace {

// Each case fills a fresh response and compares the printed record, which tells an absent field
// from a null one: a key missing from the payload keeps its default and prints as '', while an
// explicit null is stored and prints as None. A null idTagInfo as a whole counts as a missing one.
TEST(OcppAuthorizeResponse, SetBodyFillsTheOwnIdTagInfo) {
    struct Case {
        std::string name;
        Json payload;
        std::string idTagInfo;
    };
    const std::vector<Case> cases{
        {"status only", Json::parse(R"({"idTagInfo": {"status": "Accepted"}})"),
         "{IdTagInfo: {expiryDate:'', parentIdTag:'', status:'Accepted'}}"},
        {"no idTagInfo", Json::parse(R"({"other": 1})"),
         "{IdTagInfo: {expiryDate:'', parentIdTag:'', status:''}}"},
        {"idTagInfo null", Json::parse(R"({"idTagInfo": null})"),
         "{IdTagInfo: {expiryDate:'', parentIdTag:'', status:''}}"},
        {"unknown key and status",
         Json::parse(R"({"idTagInfo": {"status": "Weird", "colour": "red"}})"),
         "{IdTagInfo: {expiryDate:'', parentIdTag:'', status:'Weird'}}"},
        {"expiry null", Json::parse(R"({"idTagInfo": {"expiryDate": null, "status": "Blocked"}})"),
         "{IdTagInfo: {expiryDate:None, parentIdTag:'', status:'Blocked'}}"},
        {"every field",
         Json::parse(
             R"({"idTagInfo": {"parentIdTag": "P", "expiryDate": "2030-01-01T00:00:00Z", "status": "Expired"}})"),
         "{IdTagInfo: {expiryDate:'2030-01-01T00:00:00Z', parentIdTag:'P', status:'Expired'}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuthorizeResponse response;
        // The printed text alone would not show a swapped object, so the address is compared too:
        // a reference taken before setBody must still point at the filled record.
        const Node* before = &response.idTagInfo();
        response.setBody(c.payload);
        EXPECT_EQ(response.idTagInfo().toString(), c.idTagInfo);
        EXPECT_EQ(&response.idTagInfo(), before);  // filled in place, never replaced
    }
}

// Fills merge: parentIdTag "P" outlives the second payload because that payload does not name it,
// so a reused response carries earlier values along.
TEST(OcppAuthorizeResponse, ASecondFillReplacesOnlyItsKeys) {
    AuthorizeResponse response;
    response.setBody(Json::parse(R"({"idTagInfo": {"status": "Accepted", "parentIdTag": "P"}})"));
    response.setBody(Json::parse(R"({"idTagInfo": {"status": "Blocked"}})"));
    EXPECT_EQ(response.idTagInfo().status(), "Blocked");
    EXPECT_EQ(response.idTagInfo().parentIdTag(), "P");
}

TEST(OcppAuthorizeResponse, WrongShapesAreErrorsAndChangeNothing) {
    // The first three payloads are not maps themselves; the last two are maps whose idTagInfo is a
    // non-empty text or list.
    for (const char* payload :
         {"null", "[]", R"("text")", R"({"idTagInfo": "Accepted"})", R"({"idTagInfo": [1]})"}) {
        SCOPED_TRACE(payload);
        AuthorizeResponse response;
        EXPECT_THROW(response.setBody(Json::parse(payload)), MessageError);
        EXPECT_EQ(response, AuthorizeResponse());
    }
    // Empty values count as an empty map.
    for (const char* idTagInfo : {"false", "0", R"("")", "{}"}) {
        // These go straight to the inner record, where false, 0 and "" pass although a non-empty
        // text is refused above.
        SCOPED_TRACE(idTagInfo);
        AuthorizeResponse::IdTagInfo info;
        EXPECT_NO_THROW(info.setBody(Json::parse(idTagInfo)));
        EXPECT_EQ(info, AuthorizeResponse::IdTagInfo());
    }
}

TEST(OcppAuthorization, ConstantsAndRequests) {
    using Info = AuthorizeResponse::IdTagInfo;
    EXPECT_EQ(Info::STATUS_CONCURRENT_TX, "ConcurrentTx");
    EXPECT_EQ(BootNotificationResponse::STATUS_PENDING, "Pending");

    AuthorizeRequest request;
    request.idTag() = "04A2B3C4D5";
    EXPECT_EQ(request.toPayload().dump(), R"({"idTag":"04A2B3C4D5"})");

    BootNotificationResponse boot;
    boot.setBody(Json::parse(
        R"({"status": "Accepted", "interval": 60, "currentTime": "2024-05-01T10:00:00Z", "x": 1})"));
    EXPECT_EQ(boot.interval(), 60);
    // The two intervals are separate fields, so the 60 read into interval does not show up here.
    EXPECT_EQ(boot.heartbeatInterval(), 0);
    boot.setBody(Json::parse(R"({"heartbeatInterval": 90})"));  // the OCPP 1.5 name
    EXPECT_EQ(boot.heartbeatInterval(), 90);
    // The first fill's values are still present after the second, while heartbeatInterval, though
    // now 90, and the unknown key x are left out of the payload.
    EXPECT_EQ(boot.toPayload().dump(),
              R"({"status":"Accepted","interval":60,"currentTime":"2024-05-01T10:00:00Z"})");
}

}  // namespace
}  // namespace ocpp
