// StartTransaction and StopTransaction records: export / import and the responses.

#include "ocpp/ocpp16/model/MessageError.hpp"
#include "ocpp/ocpp16/model/MessageTables.hpp"
#include "ocpp/ocpp16/model/StartTransactionRequest.hpp"
#include "ocpp/ocpp16/model/StartTransactionResponse.hpp"
#include "ocpp/ocpp16/model/StopTransactionRequest.hpp"
#include "ocpp/ocpp16/model/StopTransactionResponse.hpp"

#include "ocpp16_model/OcppPrinters.hpp"

#include <gtest/gtest.h>

namespace ocpp {
namespace {

using MeterValueList = MeterValuesRequest::MeterValueList;

// Adds no field or behaviour to StartTransactionRequest, just a record class of its own. The table
// test at the end needs such a type to tell "is an instance of" apart from "has exactly this
// class".
class CustomStart : public StartTransactionRequest {
    // clang-format off
    OCPP_RECORD(CustomStart, StartTransactionRequest)
    // clang-format on
};
}  // namespace
// The unnamed namespace is closed before this macro and opened again after it, so that it expands
// directly in namespace ocpp. CustomStart can still be named from there.
OCPP_RECORD_CLASS(CustomStart)
namespace {

// Runs f and hands back the text of the MessageError it throws, so a caller can compare the key
// named in it. An exception of another type is not caught here and fails the running test.
std::string missingKeyOf(const std::function<void()>& f) {
    try {
        f();
    } catch (const MessageError& error) {
        // EXPECT and not ASSERT: the fatal form returns without a value, which a function
        // returning std::string cannot do.
        EXPECT_EQ(error.kind(), MessageError::Kind::MissingKey);
        return error.what();
    }
    // Non-fatal, so a loop over keys goes on to the next one. The empty text returned then fails
    // the caller's comparison as well.
    ADD_FAILURE() << "no error";
    return {};
}

TEST(OcppStartTransaction, ExportKeysInOrderAndRoundTrip) {
    StartTransactionRequest fresh;
    // An untouched field is exported as empty text, not left out, and that includes reservationId.
    // The comparison is on the dumped text, so the order of the keys counts too.
    EXPECT_EQ(
        fresh.exportMessage().dump(),
        R"({"Action":"StartTransaction","connectorId":"","idTag":"","meterStart":"","reservationId":"","timestamp":""})");
    EXPECT_EQ(StartTransactionRequest::fromExport(fresh.exportMessage()), fresh);

    StartTransactionRequest request;
    request.connectorId() = 1;
    request.idTag() = 4711;  // an id tag held as a number is exported as text
    request.meterStart() = 15000;
    request.reservationId() = 9;
    request.timestamp() = "2024-05-01T10:00:00Z";
    // Goes through text, so the record is rebuilt from parsed JSON and not from the tree the
    // export built in memory.
    const Json exported = Json::parse(request.exportMessage().dump());
    EXPECT_EQ(exported["idTag"], "4711");
    const StartTransactionRequest rebuilt = StartTransactionRequest::fromExport(exported);
    EXPECT_EQ(rebuilt.idTag(), "4711");
    EXPECT_EQ(rebuilt.connectorId(), 1);
    EXPECT_EQ(rebuilt.meterStart(), 15000);
    EXPECT_EQ(rebuilt.reservationId(), 9);
    // chargeBoxIdentity is not among the exported keys, so the rebuilt record has its default.
    EXPECT_EQ(rebuilt.chargeBoxIdentity(), "");
}

TEST(OcppStartTransaction, ImportTakesIdTagAsTextAndReservationUnchanged) {
    // Starts from a complete export, so the required keys are there and only the changed entries
    // decide the outcome.
    Json exported = StartTransactionRequest().exportMessage();
    exported["idTag"] = 12;
    exported["reservationId"] = nullptr;
    exported["extra"] = "ignored";
    const StartTransactionRequest rebuilt = StartTransactionRequest::fromExport(exported);
    EXPECT_EQ(rebuilt.idTag(), "12");
    // A null is kept as "no value". It does not become text, as the number in idTag does.
    EXPECT_TRUE(rebuilt.reservationId().isNone());
    EXPECT_FALSE(rebuilt.has("extra"));
}

TEST(OcppStartTransaction, ImportFailsAtTheFirstMissingKey) {
    const Json full = StartTransactionRequest().exportMessage();
    // reservationId is not in this list because the import accepts an export without it.
    for (const char* key : {"connectorId", "idTag", "meterStart", "timestamp"}) {
        SCOPED_TRACE(key);
        // A fresh copy for each key, so exactly one key is missing at a time.
        Json exported = full;
        exported.erase(key);
        EXPECT_EQ(missingKeyOf([&] { StartTransactionRequest::fromExport(exported); }),
                  std::string("missing key '") + key + "'");
    }
    // With every key missing, the error names connectorId, the first one the import asks for.
    EXPECT_EQ(missingKeyOf([&] { StartTransactionRequest::fromExport(Json::object()); }),
              "missing key 'connectorId'");
}

// The payload of a start without reservation leaves "reservationId" out: it rebuilds, and its
// text comes out the same (it used to fail for the missing key).
TEST(OcppStartTransaction, AStartWithoutReservationRebuildsFromItsWireText) {
    StartTransactionRequest request;
    request.connectorId() = 1;
    request.idTag() = "04A2B3C4D5";
    request.meterStart() = 15000;
    request.timestamp() = "2024-05-01T10:00:00Z";
    const std::string text = request.toPayload().dump();
    // Fatal, because the rebuild below only proves something if the key really is absent from the
    // text.
    ASSERT_EQ(text.find("reservationId"), std::string::npos);
    const StartTransactionRequest rebuilt = StartTransactionRequest::fromExport(Json::parse(text));
    EXPECT_EQ(rebuilt, request);
    EXPECT_EQ(rebuilt.toPayload().dump(), text);
}

// A stop with two readings, "t1" and "t2", each holding one sampled value of "15000". The idTag is
// a number on purpose: a stop keeps it as it is, where a start exports it as text.
StopTransactionRequest stopWithData() {
    StopTransactionRequest request;
    request.transactionId() = 1234;
    request.idTag() = 4711;
    request.timestamp() = "2024-05-01T11:00:00Z";
    request.meterStop() = 45000;
    request.reason() = StopTransactionRequest::REASON_REMOTE;
    // The field starts out as empty text, so it has to be made a list before readings can be
    // appended.
    request.transactionData() = Value::List{};
    for (const char* time : {"t1", "t2"}) {
        MeterValueList reading;
        reading.timestamp() = time;
        reading.sampledValue() = Value::List{};
        MeterValueList::SampledValue sampled;
        sampled.value() = "15000";
        reading.sampledValue().append(sampled);
        request.transactionData().append(std::move(reading));
    }
    return request;
}

TEST(OcppStopTransaction, TransactionDataIsExportedAsMapsAndStaysSo) {
    const StopTransactionRequest request = stopWithData();
    const Json exported = request.exportMessage();
    // Nested records become plain maps without an "Action" key, and fields never set, such as
    // unit, appear as empty text.
    EXPECT_EQ(
        exported.dump(),
        R"({"Action":"StopTransaction","transactionId":1234,"idTag":4711,"timestamp":"2024-05-01T11:00:00Z",)"
        R"("meterStop":45000,"reason":"Remote","transactionData":[)"
        R"({"value":"","sampledValue":[{"value":"15000","context":"","measurand":"","unit":""}],"timestamp":"t1"},)"
        R"({"value":"","sampledValue":[{"value":"15000","context":"","measurand":"","unit":""}],"timestamp":"t2"}]})");

    const StopTransactionRequest rebuilt =
        StopTransactionRequest::fromExport(Json::parse(exported.dump()));
    EXPECT_EQ(rebuilt.idTag(), 4711);                 // unchanged, no text conversion
    EXPECT_TRUE(rebuilt.transactionData().isJson());  // a list of maps, no records
    // The second export starts from maps instead of records and must still give the same tree, or
    // a stop stored twice would change.
    EXPECT_EQ(rebuilt.exportMessage(), exported);
    // The payload is the same either way.
    EXPECT_EQ(rebuilt.toPayload(), request.toPayload());
}

TEST(OcppStopTransaction, TransactionDataThatIsNoRecordListIsExportedAsItIs) {
    StopTransactionRequest request;
    EXPECT_EQ(request.exportMessage()["transactionData"], "");
    request.transactionData() = Value::List{};
    // An empty list has no first element to tell records from other content, and comes out as an
    // empty array.
    EXPECT_EQ(request.exportMessage()["transactionData"], Json::array());

    // A list led by a meter value record must be records throughout.
    request = stopWithData();
    // The two readings sit at 0 and 1, so this text lands at index 2, where a look at the first
    // element alone would miss it.
    request.transactionData().append("no record");
    EXPECT_THROW(request.exportMessage(), MessageError);
}

TEST(OcppStopTransaction, SampledValuesKeepTheirOptionalFieldsOnTheWire) {
    StopTransactionRequest request = stopWithData();
    // Assigning parsed JSON puts the field in the state it has after a rebuild: maps, no records.
    request.transactionData() = Json::parse(
        R"([{"timestamp":"t1","sampledValue":[)"
        R"({"value":"OCMF|{}|{}","context":"Transaction.End","format":"SignedData",)"
        R"("measurand":"Energy.Active.Import.Register","unit":"Wh"},)"
        R"({"value":"230","measurand":"Voltage","unit":"V","phase":"L1-N","location":"Outlet",)"
        R"("format":""}]}])");
    const Json sampled = request.toPayload()["transactionData"][0]["sampledValue"];
    // Fatal, since the checks below index both entries.
    ASSERT_EQ(sampled.size(), 2u);
    EXPECT_EQ(sampled[0].value("format", ""), "SignedData");
    EXPECT_EQ(sampled[1].value("phase", ""), "L1-N");
    EXPECT_EQ(sampled[1].value("location", ""), "Outlet");
    EXPECT_FALSE(sampled[1].contains("format"));  // empty: left out
    EXPECT_FALSE(sampled[0].contains("phase"));
}

TEST(OcppStopTransaction, ReasonAndMissingKeys) {
    Json exported = StopTransactionRequest().exportMessage();
    // The key must be present, but its value may be empty.
    EXPECT_EQ(StopTransactionRequest::fromExport(exported).reason(), "");
    exported["reason"] = "Local";
    EXPECT_EQ(StopTransactionRequest::fromExport(exported).reason(), "Local");

    // Every key is required here, reason included, unlike reservationId of a start.
    for (const char* key :
         {"reason", "transactionId", "idTag", "timestamp", "meterStop", "transactionData"}) {
        SCOPED_TRACE(key);
        Json partial = exported;
        partial.erase(key);
        EXPECT_EQ(missingKeyOf([&] { StopTransactionRequest::fromExport(partial); }),
                  std::string("missing key '") + key + "'");
    }
}

TEST(OcppStartTransactionResponse, SetBodyTakesTransactionIdAndFillsIdTagInfo) {
    StartTransactionResponse response;
    response.setBody(Json::parse(
        R"({"idTagInfo": {"status": "Accepted", "parentIdTag": "P"}, "transactionId": 77})"));
    EXPECT_EQ(response.transactionId(), 77);
    EXPECT_EQ(response.idTagInfo().status(), "Accepted");
    EXPECT_EQ(response.idTagInfo().parentIdTag(), "P");

    StartTransactionResponse withoutInfo;
    withoutInfo.setBody(Json::parse(R"({"transactionId": 78})"));
    // A body without idTagInfo is accepted and leaves that record at its defaults.
    EXPECT_EQ(withoutInfo.idTagInfo(), AuthorizeResponse::IdTagInfo());
    // Json() is null. A start's response refuses it, while a stop's response takes it as "nothing
    // to change".
    EXPECT_THROW(StartTransactionResponse().setBody(Json()), MessageError);
}

TEST(OcppStopTransactionResponse, NoValueLeavesIdTagInfoUnchanged) {
    StopTransactionResponse response;
    // Set beforehand, so that a body without idTagInfo resetting the record would show.
    response.idTagInfo().status() = "Accepted";
    response.setBody(Json());
    EXPECT_EQ(response.idTagInfo().status(), "Accepted");
    response.setBody(Json::object());
    EXPECT_EQ(response.idTagInfo().status(), "Accepted");
    response.setBody(Json::parse(R"({"idTagInfo": {"status": "Invalid"}})"));
    EXPECT_EQ(response.idTagInfo().status(), "Invalid");
}

TEST(OcppTransactionTables, MembershipGoesByTheRecordsOwnClass) {
    EXPECT_TRUE(isOwnClassIn(TRANSACTION_START_STOP_REQUESTS, StartTransactionRequest()));
    EXPECT_TRUE(isOwnClassIn(TRANSACTION_START_STOP_REQUESTS, StopTransactionRequest()));
    // Meter values belong to the wider table of related messages but not to the start/stop one.
    EXPECT_FALSE(isOwnClassIn(TRANSACTION_START_STOP_REQUESTS, MeterValuesRequest()));
    EXPECT_TRUE(isOwnClassIn(TRANSACTION_RELATED_MESSAGES, MeterValuesRequest()));
    EXPECT_TRUE(isOwnClassIn(TRANSACTION_RELATED_MESSAGES, StopTransactionResponse()));

    // A class derived from a member is not a member.
    EXPECT_TRUE(isInstance<StartTransactionRequest>(CustomStart()));
    // Fails the lookup although isInstance holds: a new subclass is not covered by its base's
    // entry in a table.
    EXPECT_FALSE(isOwnClassIn(TRANSACTION_RELATED_MESSAGES, CustomStart()));
}

TEST(OcppTransactionTables, TheOutgoingTableRebuildsTransactions) {
    const StopTransactionRequest request = stopWithData();
    const RecordClass* cls =
        MATCHES_OUTGOING_ACTION.find(request.exportMessage()["Action"].get<std::string>());
    // Compares addresses, as the table refers to the class's own kClass object. Fatal, because cls
    // is dereferenced next.
    ASSERT_EQ(cls, &StopTransactionRequest::kClass);
    const auto rebuilt = cls->fromExport(request.exportMessage());
    // Exports are compared, not records: the rebuilt stop holds its transaction data as maps, the
    // original as records.
    EXPECT_EQ(rebuilt->exportMessage(), request.exportMessage());
    EXPECT_EQ(MATCHES_OUTGOING_ACTION.size(), 6U);
    // Pins the order of the rows too: index 3 is the fourth, so a row put in before it fails here.
    EXPECT_EQ(MATCHES_OUTGOING_ACTION.rows()[3].key, "LocalEMVPreAuthorization");
}

}  // namespace
}  // namespace ocpp
