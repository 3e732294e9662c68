// Text form, map form, payload form and field filling of the node base.

#include "ocpp/ocpp16/model/MessageError.hpp"
#include "ocpp/ocpp16/model/Messages.hpp"
#include "ocpp/ocpp16/model/PayloadWriter.hpp"

#include "framework/util/JsonDump.hpp"

#include "ocpp16_model/OcppPrinters.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ocpp {
namespace {

using Kind = MessageError::Kind;

template <class F>
Kind errorKind(F&& f) {
    try {
        f();
    } catch (const MessageError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no MessageError";
    return Kind::InvalidValue;
}

// The entry that the text form makes for one value in the field `status` of a fresh record.
std::string entryFor(Value value) {
    SetChargingProfileResponse record;
    record.status() = std::move(value);
    const std::string text = record.toString();
    const auto begin = text.find("status:");
    const auto end = text.find(", chargeBoxIdentity:");
    return text.substr(begin, end - begin);
}

TEST(OcppTextForm, TheKindOfTheValueDecidesTheEntry) {
    struct Case {
        Value value;
        std::string entry;
    };
    const std::vector<Case> cases{
        {"Accepted", "status:'Accepted'"},
        {1, "status:1"},
        {"1", "status:'1'"},
        {Json(), "status:None"},
        {"", "status:''"},
        {true, "status:True"},
        {false, "status:False"},
        {32.0, "status:32.0"},
        {0.5, "status:0.5"},
        {-7, "status:-7"},
        {Json::array({"a", "b"}), "status:[a, b]"},
        {Json::array(), "status:[]"},
        {Value::List{}, "status:[]"},
        {Value::List{"a", 2, Json()}, "status:[a, 2, None]"},
        {Json::array({1, "x", true, Json::array({"y"})}), "status:[1, x, True, ['y']]"},
        {Json{{"a", 1}, {"b", "c"}}, "status:{'a': 1, 'b': 'c'}"},
        {"it's {odd}", "status:'it's {odd}'"},
        {AuthorizeResponse::IdTagInfo(),
         "status:{IdTagInfo: {expiryDate:'', parentIdTag:'', status:''}}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        EXPECT_EQ(entryFor(c.value), c.entry);
    }
}

TEST(OcppTextForm, ListsOfRecordsShowEachRecord) {
    GetConfigurationResponse response;
    GetConfigurationResponse::ConfigurationKey key;
    key.key() = "HeartbeatInterval";
    key.readonly() = false;
    key.value() = "300";
    response.configurationKey().append(key);
    response.unknownKey().append("Nope");
    EXPECT_EQ(response.toString(),
              "{GetConfigurationResponse: {Action:'GetConfigurationResponse', "
              "configurationKey:[{ConfigurationKey: "
              "{key:'HeartbeatInterval', readonly:False, value:'300'}}], unknownKey:[Nope], "
              "chargeBoxIdentity:'', "
              "Address:'', To:'', MessageID:'', ReplyTo:'', RelatesTo:'', urn:''}}");
}

TEST(OcppTextForm, FieldOrderFollowsTheFirstAssignment) {
    HeartbeatResponse response;
    response.set("extra", 5);
    response.currentTime() = "2024-01-01T00:00:00Z";  // assigned again: keeps its place
    response.set("template", "hidden");
    EXPECT_EQ(response.toString(),
              "{HeartbeatResponse: {currentTime:'2024-01-01T00:00:00Z', MessageID:'', extra:5}}");
    EXPECT_EQ(HeartbeatRequest().toString(),
              "{HeartbeatRequest: {Action:'Heartbeat', chargeBoxIdentity:'', Address:'', To:'', "
              "MessageID:'', "
              "ReplyTo:'', RelatesTo:'', urn:''}}");
}

TEST(OcppTextForm, LineBreaksAreEscapedSoALogLineStaysOneLine) {
    DataTransferRequest request;
    request.data() = "first\nsecond\r\nthird";
    request.messageId() = Json::array({"a\nb"});
    request.set("extra", Json{{"k", "x\ny"}});
    const std::string text = request.toString();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    EXPECT_NE(text.find("data:'first\\nsecond\\r\\nthird'"), std::string::npos) << text;
    EXPECT_NE(text.find("messageId:[a\\nb]"), std::string::npos) << text;
    EXPECT_NE(text.find("extra:{'k': 'x\\ny'}"), std::string::npos) << text;
}

TEST(OcppTextForm, TheValueOfASecretConfigurationKeyIsMasked) {
    ChangeConfigurationRequest change;
    change.setBody(Json{{"key", "AuthorizationKey"}, {"value", "0123456789abcdef"}});
    EXPECT_EQ(change.toString(),
              "{ChangeConfigurationRequest: {key:'AuthorizationKey', value:'***', MessageID:''}}");
    EXPECT_EQ(change.value(), "0123456789abcdef");  // the record itself keeps it

    GetConfigurationResponse response;
    GetConfigurationResponse::ConfigurationKey secret;
    secret.key() = "authorizationkey";
    secret.readonly() = false;
    secret.value() = "s3cr3t";
    response.configurationKey().append(secret);
    EXPECT_EQ(response.toString().find("s3cr3t"), std::string::npos) << response.toString();

    change.setBody(Json{{"key", "HeartbeatInterval"}, {"value", "300"}});
    EXPECT_EQ(change.toString(),
              "{ChangeConfigurationRequest: {key:'HeartbeatInterval', value:'300', MessageID:''}}");
}

TEST(OcppNodeFill, SetBodyTakesValuesAsReceivedAndIgnoresUnknownKeys) {
    RemoteStartTransactionRequest request;
    request.setBody(Json{{"connectorId", 2},
                         {"idTag", "TAG"},
                         {"chargingProfile", {{"chargingProfileId", 3}}},
                         {"other", 1}});
    EXPECT_EQ(request.connectorId(), 2);
    EXPECT_TRUE(request.connectorId().json().is_number_integer());
    EXPECT_EQ(request.idTag(), "TAG");
    // A profile is a record of its own; a key no field names is dropped.
    ASSERT_NE(request.profile(), nullptr);
    EXPECT_EQ(request.profile()->chargingProfileId(), 3);
    EXPECT_FALSE(request.has("other"));

    TriggerMessageRequest trigger;
    trigger.setBody(Json{{"requestedMessage", "Heartbeat"}});
    EXPECT_EQ(trigger.connectorId(), "");  // untouched: still empty text, not 0

    ReserveNowRequest reserve;
    reserve.setBody(Json{{"connectorId", 1}, {"parentIdTag", nullptr}});
    EXPECT_TRUE(reserve.parentIdTag().isNone());
    EXPECT_EQ(reserve.idTag(), "");
}

TEST(OcppNodeFill, NoValueChangesNothingAndANonMapIsAnError) {
    ResetRequest request;
    request.setBody(Json());
    EXPECT_EQ(request, ResetRequest());
    EXPECT_EQ(errorKind([&] { request.setBody(Json::array({1})); }), Kind::WrongType);
    EXPECT_EQ(errorKind([&] { request.setBody("type"); }), Kind::WrongType);
    EXPECT_EQ(request, ResetRequest());
}

TEST(OcppNodeFill, TheFieldCopyLeavesNestedRecordsInPlace) {
    StartTransactionResponse response;
    response._setBody(Json{{"idTagInfo", "not a record"}, {"transactionId", 5}});
    EXPECT_NO_THROW(response.idTagInfo());
    EXPECT_EQ(response.transactionId(), 5);
}

TEST(OcppNodeFields, MissingFieldsAreMissingAttributeErrors) {
    DataTransferRequest request;  // has MessageID only of the header fields
    EXPECT_EQ(errorKind([&] { request.Address(); }), Kind::MissingAttribute);
    EXPECT_EQ(errorKind([&] { request.field("nothing"); }), Kind::MissingAttribute);
    EXPECT_EQ(errorKind([&] { request.vendorId().list(); }), Kind::WrongType);
    EXPECT_EQ(errorKind([&] { request.vendorId().append(1); }), Kind::MissingAttribute);
    EXPECT_EQ(errorKind([&] { request.vendorId().as<AuthorizeResponse::IdTagInfo>(); }),
              Kind::WrongType);
}

TEST(OcppNodeFields, AppendTurnsAReceivedArrayIntoAListOfEntries) {
    GetConfigurationRequest request;
    request.setBody(Json{{"key", Json::array({"A"})}});
    request.key().append("B");
    EXPECT_EQ(request.key(), (Value::List{"A", "B"}));
    EXPECT_EQ(request.key(), Json::array({"A", "B"}));
}

TEST(OcppMapForm, NestedRecordsBecomeMapsInFieldOrder) {
    MeterValuesRequest::MeterValueList reading;
    reading.timestamp() = "2024-05-01T10:00:00Z";
    reading.sampledValue() = Value::List{};
    MeterValuesRequest::MeterValueList::SampledValue sampled;
    sampled.value() = "12";
    reading.sampledValue().append(sampled);
    EXPECT_EQ(
        reading.toDict().dump(),
        R"({"value":"","sampledValue":[{"value":"12","context":"","measurand":"","unit":""}],)"
        R"("timestamp":"2024-05-01T10:00:00Z"})");
}

TEST(OcppPayloadForm, OnlyOwnFieldsWithEmptyOptionalsLeftOut) {
    StatusNotificationRequest request;
    request.connectorId() = 1;
    request.status() = "Available";
    request.errorCode() = "NoError";
    EXPECT_EQ(
        request.toPayload().dump(),
        R"({"connectorId":1,"status":"Available","errorCode":"NoError","vendorErrorCode":"0000000000"})");

    // A required field goes out even when empty; so do optional 0 and false.
    AuthorizeRequest authorize;
    EXPECT_EQ(authorize.toPayload().dump(), R"({"idTag":""})");
    StartTransactionRequest start;
    start.reservationId() = 0;
    EXPECT_TRUE(start.toPayload().contains("reservationId"));

    // Fields added after construction, the action and the header fields never go out.
    HeartbeatRequest heartbeat;
    heartbeat.set("template", "x");
    heartbeat.set("extra", 1);
    EXPECT_EQ(heartbeat.toPayload(), Json::object());
}

TEST(OcppPayloadForm, NestedRecordsAreObjectsAndUnknownKeysNames) {
    GetConfigurationResponse response;
    GetConfigurationResponse::ConfigurationKey key;
    key.key() = "HeartbeatInterval";
    key.readonly() = true;
    response.configurationKey().append(key);
    GetConfigurationResponse::UnknownKey unknown;
    unknown.unknownKey() = "A";
    response.unknownKey().append(unknown);
    response.unknownKey().append("B");
    EXPECT_EQ(
        response.toPayload().dump(),
        R"({"configurationKey":[{"key":"HeartbeatInterval","readonly":true}],"unknownKey":["A","B"]})");

    AuthorizeResponse answer;
    answer.idTagInfo().status() = "Accepted";
    EXPECT_EQ(answer.toPayload().dump(), R"({"idTagInfo":{"status":"Accepted"}})");
}

TEST(OcppValue, ARecordStoredThroughABaseKeepsItsClass) {
    AuthorizeRequest request;
    request.idTag() = "T";
    const ChargeboxMessage& base = request;
    const Value copied(base);
    EXPECT_TRUE(isOwnClass<AuthorizeRequest>(copied.record()));
    EXPECT_EQ(copied.record(), request);

    Value moved(std::move(static_cast<ChargeboxMessage&>(request)));
    EXPECT_TRUE(isOwnClass<AuthorizeRequest>(moved.record()));
    EXPECT_EQ(moved.as<AuthorizeRequest>().idTag(), "T");
}

// Copies and moves of a record of class R keep every field (those added by name too) and leave a
// moved-from record without any.
template <class R>
void expectCopiesAndMovesKeepEveryField(const R& original) {
    const Json dict = original.toDict();
    ASSERT_EQ(dict["extra"], 7);

    R copied(original);
    EXPECT_EQ(copied.toDict(), dict);
    EXPECT_EQ(copied, original);
    EXPECT_EQ(copied.payloadText(), original.payloadText());

    R source(original);
    R moved(std::move(source));
    EXPECT_EQ(moved.toDict(), dict);
    EXPECT_TRUE(source.fields().empty());
    EXPECT_EQ(errorKind([&] { source.field("extra"); }), Kind::MissingAttribute);

    R assigned;
    assigned = copied;
    EXPECT_EQ(assigned.toDict(), dict);
    R moveAssigned;
    moveAssigned = std::move(moved);
    EXPECT_EQ(moveAssigned.toDict(), dict);
    EXPECT_TRUE(moved.fields().empty());
    const R& self = moveAssigned;
    moveAssigned = self;  // self-assignment keeps it
    EXPECT_EQ(moveAssigned.toDict(), dict);

    // A nested copy is a record of its own class.
    const Value nested(original);
    EXPECT_EQ(nested.as<R>(), original);
}

// A small record keeps its fields inside itself, a larger one in a block of its own.
TEST(OcppNodeStorage, CopiesAndMovesKeepEveryFieldWhereverTheFieldsLive) {
    MeterValuesRequest::MeterValueList::SampledValue small;
    small.value() = "12.5";
    small.measurand() = "Energy.Active.Import.Register";
    small.set("extra", 7);
    expectCopiesAndMovesKeepEveryField(small);

    StartTransactionRequest large;
    large.idTag() = "a tag longer than fifteen bytes";
    large.meterStart() = 12345;
    large.set("extra", 7);
    expectCopiesAndMovesKeepEveryField(large);  // header fields not held
    large.MessageID() = "m-1";
    expectCopiesAndMovesKeepEveryField(large);

    // One own field and the header: the own field inside the record, the header apart.
    HeartbeatRequest beat;
    beat.set("extra", 7);
    expectCopiesAndMovesKeepEveryField(beat);
    beat.urn() = "a header text longer than fifteen bytes";
    expectCopiesAndMovesKeepEveryField(beat);
}

// The header fields are held only once one is written; until then they read as their initial
// value. Either way the record's fields, forms and equality are the same.
TEST(OcppNodeStorage, HeaderFieldsWrittenOrNotAreFieldsOfTheirPlace) {
    // The action name and the seven header fields.
    EXPECT_EQ(StatusNotificationRequest::kClass.lazySlots, 8u);
    EXPECT_EQ(MeterValuesRequest::kClass.lazySlots, 8u);
    EXPECT_TRUE(MeterValuesRequest::kClass.heldInline);
    EXPECT_EQ(MeterValuesRequest::MeterValueList::SampledValue::kClass.lazySlots, 0u);

    StatusNotificationRequest written;
    Value& connector = written.connectorId();
    written.status() = "Charging";
    written.MessageID() = "m-1";
    connector = 2;  // a reference taken before the header was held still reaches its field
    EXPECT_EQ(written.connectorId(), 2);
    EXPECT_EQ(written.MessageID(), "m-1");

    StatusNotificationRequest fresh;
    fresh.connectorId() = 2;
    fresh.status() = "Charging";
    const StatusNotificationRequest& readOnly = fresh;
    EXPECT_EQ(readOnly.MessageID(), "");
    EXPECT_EQ(readOnly.field("To"), "");
    EXPECT_TRUE(readOnly.has("urn"));
    EXPECT_NE(written, fresh);

    // Same names in the same order, the header fields after the own ones.
    std::vector<std::string> writtenNames;
    std::vector<std::string> freshNames;
    for (const auto& [name, value] : written.fields()) writtenNames.emplace_back(name);
    for (const auto& [name, value] : fresh.fields()) freshNames.emplace_back(name);
    EXPECT_EQ(writtenNames, freshNames);
    EXPECT_EQ(freshNames.back(), "urn");
    EXPECT_EQ(written.payloadText(), fresh.payloadText());

    written.MessageID() = "";
    EXPECT_EQ(written, fresh);
    EXPECT_EQ(written.toDict().dump(), fresh.toDict().dump());

    // Filled by name: the header field takes what it is given.
    EXPECT_TRUE(fresh.assign("MessageID", ""));
    EXPECT_EQ(fresh, written);
    EXPECT_TRUE(fresh.assign("ReplyTo", 5));
    EXPECT_EQ(fresh.ReplyTo(), 5);
    EXPECT_FALSE(fresh.assign("noSuchField", 1));
    fresh.setBody(Json{{"To", "there"}, {"status", "Available"}});
    EXPECT_EQ(fresh.To(), "there");
    EXPECT_EQ(fresh.status(), "Available");
}

// A field of the base's table, reached through its accessor on a record of a derived class.
TEST(OcppNodeStorage, AccessorsOfABaseTableReachTheFieldOfTheDerivedRecord) {
    AuthorizeRequest request;
    request.MessageID() = "m-7";
    request.idTag() = "T";
    const ChargeboxMessage& base = request;
    EXPECT_EQ(base.MessageID(), "m-7");
    EXPECT_EQ(request.toDict()["MessageID"], "m-7");
    EXPECT_EQ(request.payloadText(), R"({"idTag":"T"})");
}

// A list field keeps its entries in one block: growing past its room, copying, adding one of its
// own entries and taking it apart keep every entry (ASan checks what is freed).
TEST(OcppValue, ListEntriesSurviveGrowthCopiesAndSelfAppends) {
    const std::string longText(40, 'x');  // a heap text, so a lost or doubled entry shows
    Value field(Value::List{});
    ASSERT_TRUE(field.isList());
    EXPECT_TRUE(field.isEmptyPayload());
    for (int i = 0; i < 8; ++i) field.append(Value(longText + std::to_string(i)));
    Value::List& list = field.list();
    ASSERT_EQ(list.size(), 8u);
    ASSERT_EQ(list.capacity(), 8u);
    list.push_back(list[0]);  // the room is full: the entry is copied before the entries move
    EXPECT_EQ(list.back().text(), longText + "0");
    EXPECT_EQ(list.at(7).text(), longText + "7");
    EXPECT_THROW(list.at(9), std::out_of_range);

    Value copy = field;
    copy.list()[1] = Value(5);
    EXPECT_EQ(field.list()[1].text(), longText + "1");
    EXPECT_FALSE(copy == field);
    copy.list()[1] = field.list()[1];
    EXPECT_TRUE(copy == field);

    Value moved = std::move(copy);
    EXPECT_EQ(moved.list().size(), 9u);
    Value::List counted(3);
    EXPECT_EQ(counted.size(), 3u);
    EXPECT_TRUE(counted[2].isNone());
    counted.reserve(1);  // never less than there are
    EXPECT_EQ(counted.size(), 3u);
    counted.clear();
    EXPECT_TRUE(counted.empty());
    EXPECT_GE(counted.capacity(), 3u);
}

TEST(OcppValue, EqualityKeepsKinds) {
    EXPECT_FALSE(Value(1) == Value("1"));
    EXPECT_FALSE(Value() == Value(""));
    EXPECT_TRUE(Value(Value::List{1, "a"}) == Value(Json::array({1, "a"})));
    EXPECT_FALSE(Value(Value::List{1}) == Value(Json::array({1, 2})));
    EXPECT_FALSE(Value(AuthorizeResponse::IdTagInfo()) == Value(Json::object()));
    AuthorizeResponse::IdTagInfo a;
    AuthorizeResponse::IdTagInfo b;
    EXPECT_TRUE(Value(a) == Value(b));
    b.status() = "Accepted";
    EXPECT_FALSE(Value(a) == Value(b));
}

TEST(OcppValue, TextsKeptByReferenceAreEscapedWhenTheyNeedIt) {
    AuthorizeRequest request;
    request.idTag() = Value::staticText("a tag with \"quotes\" and a \\ in it");
    EXPECT_EQ(request.payloadText(), R"({"idTag":"a tag with \"quotes\" and a \\ in it"})");
    request.idTag() = Value::staticText("a plain tag longer than fifteen bytes");
    EXPECT_EQ(request.payloadText(), R"({"idTag":"a plain tag longer than fifteen bytes"})");
    // Copies of texts on the heap, with and without escapes.
    const Value quoted(std::string("a \"copied\" text longer than fifteen"));
    request.idTag() = Value(quoted);
    EXPECT_EQ(request.payloadText(), R"({"idTag":"a \"copied\" text longer than fifteen"})");
    request.idTag() = Value(Value(std::string("Energy.Active.Import.Register")));
    EXPECT_EQ(request.payloadText(), R"({"idTag":"Energy.Active.Import.Register"})");
}

// The writer hands its text to the string in pieces: whatever lands on the edge of a piece (a
// key, a text, an optional record that is taken back, a text too long for one piece), the text
// is the one the JSON library writes from the payload and map forms.
TEST(OcppPayloadWriter, TextsAcrossTheWritersPiecesAreWrittenWhole) {
    AuthorizeResponse::IdTagInfo empty;
    AuthorizeResponse::IdTagInfo accepted;
    accepted.status() = "Accepted";
    for (std::size_t size = 940; size <= 1110; ++size) {
        SCOPED_TRACE(size);
        StatusNotificationRequest request;
        request.connectorId() = 1;
        request.status() = "s\"s";  // escaped through the library
        request.errorCode() = std::string(size, 'e');
        request.info() = std::string(1000, 'i');
        request.timestamp() = empty;  // optional, its payload is {}: left out again
        request.vendorId() = accepted;
        request.vendorErrorCode() = std::string(size * 3, 'v');  // more than one piece
        EXPECT_EQ(request.payloadText(), request.toPayload().dump(-1, ' ', false,
                                                                  Json::error_handler_t::replace));
        std::string dict = "[";
        PayloadWriter writer(dict, PayloadWriter::Style::Stored);
        request.writeDict(writer);
        EXPECT_EQ(dict, "[" + framework::jsonDump(request.toDict()));
    }
}

// The writer keeps spare room in the string only while one of its calls runs.
TEST(OcppPayloadWriter, TheStringHoldsExactlyTheTextBetweenCallsAndAfterAFailure) {
    std::string out = "[";
    PayloadWriter writer(out, PayloadWriter::Style::Stored);
    AuthorizeRequest request;
    request.idTag() = std::string(3000, 'x');  // more than the first room: grown while writing
    request.writeDict(writer);
    EXPECT_EQ(out, "[" + framework::jsonDump(request.toDict()));

    out += ", ";  // the caller writes between calls
    writer.integer(-7);
    writer.separator();
    writer.text("line\nbreak");
    EXPECT_EQ(out, "[" + framework::jsonDump(request.toDict()) + ", -7, \"line\\nbreak\"");

    // A write that fails part-way leaves the text written before the failure, nothing more.
    const std::string before = out;
    MeterValuesRequest::MeterValueList::SampledValue sample;
    sample.value() = "1";
    sample.unit() = Json::binary({1, 2});
    EXPECT_THROW(sample.writeDict(writer), std::invalid_argument);
    EXPECT_EQ(out, before + R"({"value": "1", "context": "", "measurand": "", "unit": )");
}

}  // namespace
}  // namespace ocpp
