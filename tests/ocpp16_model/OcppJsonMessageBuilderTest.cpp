// Building records from received payloads, the Plug & Charge path and the dispatch tables.

#include "ocpp/ocpp16/model/JsonMessageBuilder.hpp"
#include "ocpp/ocpp16/model/MessageError.hpp"
#include "ocpp/ocpp16/model/MessageTables.hpp"
#include "ocpp/ocpp16/model/Messages.hpp"
#include "ocpp16_model/OcppFixtures.hpp"
#include "ocpp16_model/OcppPrinters.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace ocpp {
namespace {

// A Plug & Charge record; "fail" in the payload makes fromPayload fail with that kind.
class PncAuthorizeRequest : public CentralSystemMessage {
  public:
    // clang-format off
    OCPP_RECORD(PncAuthorizeRequest, CentralSystemMessage,
        (idToken, Required, Text("")))
    // clang-format on

    static PncAuthorizeRequest fromPayload(const Json& payload) {
        // The number under "fail" is cast straight to a Kind, so each payload chooses its own
        // error. It is checked before a record exists.
        if (const auto fail = payload.find("fail"); fail != payload.end()) {
            throw MessageError(static_cast<MessageError::Kind>(fail->get<int>()), "cannot build");
        }
        PncAuthorizeRequest record;
        // A payload without idToken gives an empty text, not an error.
        record.idToken() = payload.value("idToken", "");
        return record;
    }
};

// A Plug & Charge record whose text form fails.
class PncBrokenRequest : public CentralSystemMessage {
  public:
    // clang-format off
    OCPP_RECORD(PncBrokenRequest, CentralSystemMessage)
    // clang-format on
    static PncBrokenRequest fromPayload(const Json&) { return {}; }
    // fromPayload of this class succeeds, so only a call of toString while building can raise this
    // error. MissingAttribute is one of the two kinds after which the builder falls back to the
    // plain record.
    std::string toString() const override { throw MessageError::missingAttribute("no text form"); }
};

// A Plug & Charge class without fromPayload.
class PncBareRequest : public CentralSystemMessage {
  public:
    // clang-format off
    OCPP_RECORD(PncBareRequest, CentralSystemMessage)
    // clang-format on
};

}  // namespace
// The unnamed namespace is closed before these lines and reopened after them, so the macros expand
// directly in ocpp. The classes are still found there by their plain names.
OCPP_RECORD_CLASS(PncAuthorizeRequest)
OCPP_RECORD_CLASS(PncBrokenRequest)
OCPP_RECORD_CLASS(PncBareRequest)
namespace {

// Answers the builder's two questions, which id a payload carries and which class a name stands
// for, and notes each name asked for. Tests can then check the lookup text as well as the record.
class FakePnc : public PncExtension {
  public:
    // The id is returned as the Json it was received as, so a number reaches the builder as a
    // number. Only an absent key gives nullopt; an empty text still counts as an id.
    std::optional<Json> getPnCMessageIdFormPayload(const Json& payload) const override {
        if (const auto id = payload.find("pncMessageId"); id != payload.end()) return *id;
        return std::nullopt;
    }
    const RecordClass* findIncomingPnc(std::string_view action) const override {
        // Noted before the search, so names that are not found show up in lookups too.
        lookups.emplace_back(action);
        const auto found = classes.find(std::string(action));
        return found == classes.end() ? nullptr : found->second;
    }

    // The pointers refer to the static class descriptions and own nothing. "5Request" is there for
    // the payload whose id is the number 5.
    std::map<std::string, const RecordClass*> classes{
        {"AuthorizeRequest", &PncAuthorizeRequest::kClass},
        {"5Request", &PncAuthorizeRequest::kClass},
        {"BrokenRequest", &PncBrokenRequest::kClass},
        {"BareRequest", &PncBareRequest::kClass}};
    // Mutable because findIncomingPnc is const but has to note its calls.
    mutable std::vector<std::string> lookups;
};

using Kind = MessageError::Kind;

// Runs f and returns the kind of the MessageError it throws, copying the message out while the
// exception still lives. Any other exception passes through.
Kind failureOf(const std::function<void()>& f, std::string* what = nullptr) {
    try {
        f();
    } catch (const MessageError& error) {
        if (what != nullptr) *what = error.what();
        return error.kind();
    }
    // The InvalidValue returned below only satisfies the signature. This recorded failure keeps a
    // test that expects InvalidValue from passing when nothing was thrown.
    ADD_FAILURE() << "no error";
    return Kind::InvalidValue;
}

TEST(OcppJsonMessageBuilder, BuildsTheClassNamedByTheAction) {
    const auto record = buildJsonMessage(Json{{"type", "Soft"}}, "ResetRequest");
    // ASSERT, because the reference cast on the next line throws std::bad_cast for another class.
    ASSERT_TRUE(isOwnClass<ResetRequest>(*record));
    EXPECT_EQ(dynamic_cast<const ResetRequest&>(*record).type(), "Soft");
}

TEST(OcppJsonMessageBuilder, AnUnknownActionIsAnInvalidValueWithoutText) {
    // The names cover a missing suffix, a record class that is not in the incoming table, an empty
    // name and wrong letter case. Matching is therefore exact.
    for (const char* action : {"Reset", "StartTransactionRequest", "", "resetrequest"}) {
        SCOPED_TRACE(action);
        // Starts as "?" so that an empty text afterwards proves the error's own message was empty.
        std::string what = "?";
        EXPECT_EQ(failureOf([&] { buildJsonMessage(Json::object(), action); }, &what),
                  Kind::InvalidValue);
        EXPECT_EQ(what, "");
    }
}

TEST(OcppJsonMessageBuilder, EveryCentralSystemPayloadRebuildsIntoItsRecord) {
    std::set<std::string> covered;
    for (const auto& fixture : test::centralSystemFixtures()) {
        SCOPED_TRACE(fixture.action);
        const auto record = buildJsonMessage(fixture.payload, fixture.action);
        EXPECT_EQ(record->className(), fixture.action);
        EXPECT_TRUE(isInstance<CentralSystemMessage>(*record));
        EXPECT_EQ(record->toString(), fixture.expectedText);
        covered.insert(fixture.action);
    }
    // The loop above checks each fixture; this one checks the other direction. A row added to the
    // incoming table without a fixture fails here under its key.
    for (const auto& row : MATCHES_INCOMING.rows())
        EXPECT_TRUE(covered.count(std::string(row.key))) << row.key;
}

TEST(OcppJsonMessageBuilder, ErrorsOfSetBodyReachTheCaller) {
    // A null body is an error for this record, whereas a ResetRequest takes null as "nothing to
    // fill" and stays unchanged.
    EXPECT_THROW(buildJsonMessage(Json(), "SendLocalListRequest"), MessageError);
    EXPECT_THROW(buildJsonMessage(Json::array(), "AuthorizeResponse"), MessageError);
}

TEST(OcppJsonMessageBuilder, APncIdIsLookedUpWithRequestAppended) {
    FakePnc pnc;
    const auto record = buildJsonMessage(Json{{"pncMessageId", "Authorize"}, {"idToken", "EMAID1"}},
                                         "DataTransferRequest", std::nullopt, pnc);
    ASSERT_TRUE(isOwnClass<PncAuthorizeRequest>(*record));
    EXPECT_EQ(dynamic_cast<const PncAuthorizeRequest&>(*record).idToken(), "EMAID1");
    // Exactly one lookup: the id "Authorize" became "AuthorizeRequest", and the outer action was
    // not asked for.
    EXPECT_EQ(pnc.lookups, std::vector<std::string>{"AuthorizeRequest"});
}

TEST(OcppJsonMessageBuilder, TheIdDecidesOverTheContainedAction) {
    FakePnc pnc;
    // Both names are known to the fake, so the result shows which one wins. The number 5 is turned
    // into text and gives "5Request"; "BrokenRequest" is never looked up.
    const auto record =
        buildJsonMessage(Json{{"pncMessageId", 5}}, "DataTransferRequest", "BrokenRequest", pnc);
    EXPECT_TRUE(isOwnClass<PncAuthorizeRequest>(*record));  // "5Request"
    EXPECT_EQ(pnc.lookups, std::vector<std::string>{"5Request"});
}

TEST(OcppJsonMessageBuilder, AContainedActionIsUsedUnchanged) {
    FakePnc pnc;
    // Without an id in the payload the contained action is looked up as it is, with no suffix
    // added. "AuthorizeRequest" is found, while "Authorize" below is not and yields the plain
    // record.
    const auto record =
        buildJsonMessage(Json{{"idToken", "E"}}, "DataTransferRequest", "AuthorizeRequest", pnc);
    EXPECT_TRUE(isOwnClass<PncAuthorizeRequest>(*record));
    // Not a Plug & Charge action: the plain record.
    const auto plain =
        buildJsonMessage(Json{{"vendorId", "V"}}, "DataTransferRequest", "Authorize", pnc);
    EXPECT_TRUE(isOwnClass<DataTransferRequest>(*plain));
}

TEST(OcppJsonMessageBuilder, AnUnknownPncIdFailsEvenForAKnownAction) {
    FakePnc pnc;
    std::string what = "?";
    EXPECT_EQ(failureOf(
                  [&] {
                      // The id is present though empty, so the lookup text is "" + "Request". An
                      // id that finds no class is an error, unlike an unknown contained action,
                      // which falls back to DataTransferRequest.
                      buildJsonMessage(Json{{"pncMessageId", ""}}, "DataTransferRequest",
                                       std::nullopt, pnc);
                  },
                  &what),
              Kind::InvalidValue);
    EXPECT_EQ(what, "");
    EXPECT_EQ(pnc.lookups, std::vector<std::string>{"Request"});
}

TEST(OcppJsonMessageBuilder, APncRecordThatCannotBeBuiltFallsBackOnlyForTwoKinds) {
    struct Case {
        Kind kind;
        bool fallsBack;
    };
    // MissingAttribute and InvalidValue are absorbed by the builder and lead to the plain record;
    // MissingKey and WrongType reach the caller with their kind unchanged.
    for (const Case c : {Case{Kind::MissingAttribute, true}, Case{Kind::InvalidValue, true},
                         Case{Kind::MissingKey, false}, Case{Kind::WrongType, false}}) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        FakePnc pnc;
        // One payload serves both outcomes: the id selects the Plug & Charge class, "fail" makes
        // it throw, and vendorId shows that the fallback record was filled from the same payload.
        const Json payload{
            {"pncMessageId", "Authorize"}, {"fail", static_cast<int>(c.kind)}, {"vendorId", "V"}};
        if (c.fallsBack) {
            const auto record = buildJsonMessage(payload, "DataTransferRequest", std::nullopt, pnc);
            ASSERT_TRUE(isOwnClass<DataTransferRequest>(*record));
            EXPECT_EQ(dynamic_cast<const DataTransferRequest&>(*record).vendorId(), "V");
        } else {
            EXPECT_EQ(failureOf([&] {
                          buildJsonMessage(payload, "DataTransferRequest", std::nullopt, pnc);
                      }),
                      c.kind);
        }
    }
}

TEST(OcppJsonMessageBuilder, APncRecordWithoutTextFormOrFromPayloadIsNotBuilt) {
    FakePnc pnc;
    // "Broken" is built first and then dropped because its text form throws. "Bare" is found as a
    // class but offers no way to build from a payload. Neither case is reported to the caller.
    EXPECT_TRUE(isOwnClass<DataTransferRequest>(*buildJsonMessage(
        Json{{"pncMessageId", "Broken"}}, "DataTransferRequest", std::nullopt, pnc)));
    EXPECT_TRUE(isOwnClass<DataTransferRequest>(*buildJsonMessage(
        Json{{"pncMessageId", "Bare"}}, "DataTransferRequest", std::nullopt, pnc)));
}

TEST(OcppDispatchTables, IncomingRowsAreTheirClassNamesAndCentralSystemMessages) {
    // The count and the two end rows are pinned, so adding a row or changing either end means
    // updating this test.
    ASSERT_EQ(MATCHES_INCOMING.size(), 32U);
    EXPECT_EQ(MATCHES_INCOMING.rows().front().key, "AuthorizeResponse");
    EXPECT_EQ(MATCHES_INCOMING.rows().back().key, "UpdateFirmwareRequest");
    for (const auto& row : MATCHES_INCOMING.rows()) {
        SCOPED_TRACE(row.key);
        // The key must equal the class name, because records are looked up by it and the fixtures
        // compare className() with the same text.
        EXPECT_EQ(row.key, row.recordClass->name);
        EXPECT_TRUE(isInstance<CentralSystemMessage>(*row.recordClass->create()));
    }
    // Incoming means sent by the central system. A ResetResponse and an AuthorizeRequest are sent
    // by the charge point, so neither may be listed.
    EXPECT_FALSE(MATCHES_INCOMING.contains("ResetResponse"));
    EXPECT_FALSE(MATCHES_INCOMING.contains("AuthorizeRequest"));
}

TEST(OcppDispatchTables, TransactionLists) {
    EXPECT_EQ(TRANSACTION_START_STOP_REQUESTS[0], &StartTransactionRequest::kClass);
    // ASSERT, since the indexes 6 and 8 below are valid only with nine entries.
    ASSERT_EQ(TRANSACTION_RELATED_MESSAGES.size(), 9U);
    EXPECT_EQ(TRANSACTION_RELATED_MESSAGES[6]->name, "LocalEMVSettlementRequest");
    EXPECT_EQ(TRANSACTION_RELATED_MESSAGES[8]->name, "TotalCostsRequest");
    EXPECT_TRUE(isOwnClassIn(TRANSACTION_RELATED_MESSAGES, TotalCostsRequest()));
    EXPECT_FALSE(isOwnClassIn(TRANSACTION_RELATED_MESSAGES, DataTransferRequest()));
}

}  // namespace
}  // namespace ocpp
