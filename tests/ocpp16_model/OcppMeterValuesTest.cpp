// MeterValues records, the measurand table, and export / import in both layouts.

#include "ocpp/ocpp16/model/JsonReader.hpp"
#include "ocpp/ocpp16/model/MessageTables.hpp"
#include "ocpp/ocpp16/model/MeterValuesRequest.hpp"
#include "ocpp/ocpp16/model/Vocabulary.hpp"

#include "ocpp16_model/OcppPrinters.hpp"

#include <gtest/gtest.h>

namespace ocpp {
namespace {

using MeterValueList = MeterValuesRequest::MeterValueList;
using SampledValue = MeterValueList::SampledValue;

// Builds one sampled value. The value keeps the kind it is given, so "15230" stays a text and
// 15230 a number. The context may be left out, which leaves that field an empty text.
SampledValue sample(Value value, std::string_view measurand, std::string_view unit,
                    std::string_view context = "") {
    SampledValue sampled;
    sampled.value() = std::move(value);
    sampled.measurand() = measurand;
    sampled.unit() = unit;
    sampled.context() = context;
    return sampled;
}

// A request in the 1.6 layout: readings under meterValue, samples under sampledValue. The field
// values is not touched, and the tests rely on it reading as an empty text.
MeterValuesRequest ocpp16Request() {
    MeterValuesRequest request;
    request.connectorId() = 1;
    request.transactionId() = 42;
    // The list is set before anything is appended, because append on a field holding an empty text
    // is a MissingAttribute error. The same holds for sampledValue in each reading.
    request.meterValue() = Value::List{};
    // Two different times, so that a test can tell the readings apart and check their order.
    for (const char* time : {"2024-05-01T10:00:00Z", "2024-05-01T10:01:00Z"}) {
        MeterValueList reading;
        reading.timestamp() = time;
        reading.sampledValue() = Value::List{};
        reading.sampledValue().append(
            sample("15230", SampledValue::MEASURAND_ENERGY_ACTIVE_IMPORT_REGISTER,
                   SampledValue::UNIT_WH, SampledValue::CONTEXT_SAMPLE_PERIODIC));
        reading.sampledValue().append(sample("57", SampledValue::MEASURAND_SOC,
                                             SampledValue::UNIT_PERCENT,
                                             SampledValue::CONTEXT_TRIGGER));
        request.meterValue().append(std::move(reading));
    }
    return request;
}

// Export, write as JSON text, read back, import: what the request queue does across a restart.
std::optional<MeterValuesRequest> throughFile(const MeterValuesRequest& request) {
    // Going through text means that number and text kinds must survive in the JSON itself, not
    // just in memory.
    return MeterValuesRequest::fromExport(Json::parse(request.exportMessage().dump()));
}

// Runs an import while catching what it prints, since an import error is reported as a line on
// stdout and an empty result. Google Test allows one stdout capture at a time, so each must be
// ended before the next begins.
std::optional<MeterValuesRequest> importQuietly(const Json& exported,
                                                std::string* output = nullptr) {
    testing::internal::CaptureStdout();
    auto result = MeterValuesRequest::fromExport(exported);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (output != nullptr) *output = printed;
    return result;
}

// The same straight from the text, as the open-request file is read.
std::optional<MeterValuesRequest> importTextQuietly(std::string_view text,
                                                    std::string* output = nullptr) {
    // The raw text goes in here, so repeated keys and the order of keys reach the reader, whereas
    // Json::parse has already settled them for the other helper.
    testing::internal::CaptureStdout();
    auto result = MeterValuesRequest::fromExportText(text);
    const std::string printed = testing::internal::GetCapturedStdout();
    if (output != nullptr) *output = printed;
    return result;
}

TEST(OcppMeterValues, Ocpp16LayoutSurvivesExportAndImport) {
    const MeterValuesRequest request = ocpp16Request();
    const Json exported = request.exportMessage();
    EXPECT_EQ(exported.begin().key(), "Action");
    EXPECT_EQ(exported["Action"], "MeterValues");

    const auto rebuilt = throughFile(request);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(*rebuilt, request);
    // Compared with a number: an id that came back as the text "42" would not be equal.
    EXPECT_EQ(rebuilt->transactionId(), 42);
    // An empty text marks the layout that is not in use.
    EXPECT_EQ(rebuilt->values(), "");
    EXPECT_EQ(rebuilt->meterValue().list()[1].as<MeterValueList>().timestamp(),
              "2024-05-01T10:01:00Z");
}

// In the 1.5 layout the readings are under values and their samples under value. The sample is
// given a context that the import drops, so the rebuilt record differs from the request and the
// fields are checked one by one.
TEST(OcppMeterValues, Ocpp15LayoutSurvivesExportAndImportWithoutContexts) {
    MeterValuesRequest request;
    request.connectorId() = 2;
    request.values() = Value::List{};
    MeterValueList reading;
    reading.timestamp() = "2024-05-01T10:00:00Z";
    reading.value() = Value::List{};
    reading.value().append(sample(15230, SampledValue::MEASURAND_ENERGY_ACTIVE_IMPORT_REGISTER,
                                  SampledValue::UNIT_WH, SampledValue::CONTEXT_SAMPLE_PERIODIC));
    request.values().append(std::move(reading));

    const auto rebuilt = throughFile(request);
    ASSERT_TRUE(rebuilt);
    EXPECT_EQ(rebuilt->meterValue(), "");
    EXPECT_EQ(rebuilt->transactionId(), "");
    // at() throws for a missing entry, so a lost reading ends the test instead of reading past the
    // list.
    const auto& rebuiltReading = rebuilt->values().list().at(0).as<MeterValueList>();
    EXPECT_EQ(rebuiltReading.sampledValue(), "");
    const auto& rebuiltSample = rebuiltReading.value().list().at(0).as<SampledValue>();
    EXPECT_EQ(rebuiltSample.value(), 15230);  // kind kept
    EXPECT_EQ(rebuiltSample.context(), "");   // the 1.5 layout has no context
    EXPECT_EQ(rebuiltSample.measurand(), "Energy.Active.Import.Register");
}

TEST(OcppMeterValues, ImportEdgeCases) {
    // Having no record has two meanings, kept apart by errorLine: there was nothing to import,
    // which is silent, or the export was wrong, which prints one line.
    struct Case {
        std::string name;
        const char* exported;
        std::optional<std::string> text;  // none: no record
        bool errorLine;
    };
    // The common end of the expected texts: the seven header fields, all empty, and the braces
    // that close the record.
    const std::string header =
        ", chargeBoxIdentity:'', Address:'', To:'', MessageID:'', ReplyTo:'', RelatesTo:'', "
        "urn:''}}";
    // An absent key, "" and an empty JSON list all count as no readings, so {"connectorId": 1,
    // "meterValue": []} gives no record. The texts "[]" and "None" count as a list that is present
    // but empty, and do give a record with meterValue:[]. Inside a reading, samples that are null,
    // {}, "{}" or "None" are left out without an error.
    const std::vector<Case> cases{
        {"empty map", "{}", std::nullopt, false},
        {"no readings", R"({"connectorId": 1})", std::nullopt, false},
        {"readings not present", R"({"connectorId": 1, "meterValue": [], "values": ""})",
         std::nullopt, false},
        {"readings as the text []", R"({"connectorId": 1, "meterValue": "[]"})",
         "{MeterValuesRequest: {Action:'MeterValues', connectorId:1, transactionId:'', values:'', "
         "meterValue:[]" +
             header,
         false},
        {"readings as the text None",
         R"({"connectorId": 1, "meterValue": "None", "transactionId": 42})",
         "{MeterValuesRequest: {Action:'MeterValues', connectorId:1, transactionId:42, values:'', "
         "meterValue:[]" +
             header,
         false},
        {"an empty reading",
         R"({"connectorId": 1, "meterValue": [{"timestamp": "t1", "sampledValue": []}, {}]})",
         "{MeterValuesRequest: {Action:'MeterValues', connectorId:1, transactionId:'', values:'', "
         "meterValue:["
         "{MeterValueList: {value:'', sampledValue:[], timestamp:'t1'}}, "
         "{MeterValueList: {value:'', sampledValue:[], timestamp:''}}]" +
             header,
         false},
        {"absent sampled values left out",
         R"({"connectorId": 1, "meterValue": [{"timestamp": "t1", "sampledValue": [
              {"measurand": "SoC", "unit": "Percent", "value": "1"}, "None", null, {}, "{}",
              {"measurand": "Voltage", "unit": "V", "value": "2", "context": "Trigger"}]}]})",
         "{MeterValuesRequest: {Action:'MeterValues', connectorId:1, transactionId:'', values:'', "
         "meterValue:["
         "{MeterValueList: {value:'', sampledValue:[{SampledValue: {value:'1', context:'', "
         "measurand:'SoC', "
         "unit:'Percent'}}, {SampledValue: {value:'2', context:'Trigger', measurand:'Voltage', "
         "unit:'V'}}], "
         "timestamp:'t1'}}]" +
             header,
         false},
        {"1.5 layout when the 1.6 list is empty",
         R"({"connectorId": 1, "meterValue": [], "values": [{"timestamp": "t1", "value": [
              {"measurand": "SoC", "unit": "Percent", "value": "1", "context": "Trigger"}]}]})",
         "{MeterValuesRequest: {Action:'MeterValues', connectorId:1, transactionId:'', "
         "values:[{MeterValueList: "
         "{value:[{SampledValue: {value:'1', context:'', measurand:'SoC', unit:'Percent'}}], "
         "sampledValue:'', "
         "timestamp:'t1'}}], meterValue:''" +
             header,
         false},
        {"sampled value without unit",
         R"({"connectorId": 1, "meterValue": [{"timestamp": "t1", "sampledValue": [{"measurand": "SoC", "value": "1"}]}]})",
         std::nullopt, true},
        {"no connector", R"({"meterValue": [{"timestamp": "t1", "sampledValue": []}]})",
         std::nullopt, true},
        {"reading without timestamp", R"({"connectorId": 1, "meterValue": [{"sampledValue": []}]})",
         std::nullopt, true},
        {"reading that is no map", R"({"connectorId": 1, "meterValue": ["reading"]})", std::nullopt,
         true},
        {"readings that are no list", R"({"connectorId": 1, "meterValue": 5})", std::nullopt, true},
        {"export that is no map", R"(["meterValue"])", std::nullopt, true},
        {"a faulty 1.5 list beside a filled 1.6 list",
         R"({"values": [{"timestamp": 5}], "connectorId": 1, "meterValue": "None"})",
         "{MeterValuesRequest: {Action:'MeterValues', connectorId:1, transactionId:'', values:'', "
         "meterValue:[]" +
             header,
         false},
        {"a repeated key: the last one counts",
         R"({"connectorId": 1, "meterValue": 5, "connectorId": 2, "meterValue": "[]"})",
         "{MeterValuesRequest: {Action:'MeterValues', connectorId:2, transactionId:'', values:'', "
         "meterValue:[]" +
             header,
         false},
        {"a fault after a good reading",
         R"({"connectorId": 1, "meterValue": [{"timestamp": "t1", "sampledValue": []},
              {"timestamp": "t2", "sampledValue": [{"measurand": "SoC", "unit": "Percent"}]}]})",
         std::nullopt, true},
    };
    // The cases also fix precedence. A usable meterValue means values is not examined, so its
    // wrong timestamp goes unreported. With a repeated key the earlier meterValue of 5 has no
    // effect. An import is all or nothing: one bad sample in the second reading discards the good
    // first one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string printed;
        const auto rebuilt = importQuietly(Json::parse(c.exported), &printed);
        std::string printedFromText;
        const auto fromText = importTextQuietly(c.exported, &printedFromText);
        // Both import paths must print the same and return the same record, so a rule changed in
        // one has to be changed in the other.
        EXPECT_EQ(printedFromText, printed);
        EXPECT_EQ(fromText, rebuilt);
        // ASSERT, because *rebuilt may be read only when a record exists.
        ASSERT_EQ(rebuilt.has_value(), c.text.has_value());
        if (c.text) {
            EXPECT_EQ(rebuilt->toString(), *c.text);
        }
        if (c.errorLine) {
            // rfind with start position 0 can match only at the beginning, so this is a prefix
            // check.
            EXPECT_EQ(printed.rfind("Error during import of message: ", 0), 0U) << printed;
            // Exactly one line break: an error is reported once, as a single line.
            EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
        } else {
            EXPECT_EQ(printed, "");
        }
    }
}

TEST(OcppMeterValues, TheErrorLineNamesKindAndText) {
    // Each entry pairs an export with the kind and message expected after the fixed prefix. The
    // first error met decides the line, so these cases also pin the order of checks: connectorId,
    // then timestamp, then sampledValue, then the sample's measurand. For example, [5] fails at
    // 'timestamp' because a number has no keys, and the sample [1] fails at 'measurand'. An empty
    // sample would have been passed over instead.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"meterValue": [{}], "values": []})", "MissingKey,missing key 'connectorId'"},
        // The connector is checked before the readings.
        {R"({"meterValue": [5]})", "MissingKey,missing key 'connectorId'"},
        {R"({"connectorId": 1, "meterValue": [5]})",
         "WrongType,cannot look up 'timestamp' in number"},
        {R"({"connectorId": 1, "meterValue": [{"timestamp": "t"}]})",
         "MissingKey,missing key 'sampledValue'"},
        {R"({"connectorId": 1, "meterValue": [{"timestamp": "t", "sampledValue": {"a": 1}}]})",
         "WrongType,sampledValue is a list, not object"},
        {R"({"connectorId": 1, "meterValue": [{"timestamp": "t", "sampledValue": [[1]]}]})",
         "WrongType,cannot look up 'measurand' in array"},
        {R"({"connectorId": 1, "meterValue": {"a": 1}})",
         "WrongType,meterValue is a list, not object"},
        {R"({"connectorId": 1, "values": true})", "WrongType,values is a list, not boolean"},
        {R"("text")", "WrongType,an export is a map, not string"},
    };
    for (const auto& [exported, line] : cases) {
        SCOPED_TRACE(exported);
        std::string printed;
        // printed is overwritten by each helper call, so the second comparison sees only the line
        // from the text import.
        importQuietly(Json::parse(exported), &printed);
        EXPECT_EQ(printed, "Error during import of message: " + line + "\n");
        importTextQuietly(exported, &printed);
        EXPECT_EQ(printed, "Error during import of message: " + line + "\n");
    }
}

TEST(OcppMeterValues, ATextThatIsNotJsonIsASyntaxError) {
    // Text that is not JSON is thrown to the caller, not printed and turned into an empty result.
    // The import is called directly here, since an exception inside importTextQuietly would leave
    // its stdout capture open.
    EXPECT_THROW(MeterValuesRequest::fromExportText(R"({"connectorId": 1, "meterValue": [})"),
                 JsonReader::SyntaxError);
    // Even after a fault of the record: the text is read to its end first.
    EXPECT_THROW(MeterValuesRequest::fromExportText(R"({"meterValue": [5]} x)"),
                 JsonReader::SyntaxError);
}

TEST(OcppMeterValues, AllowedMeasurands) {
    constexpr auto& table = SampledValue::ALLOWED_MEASURANDS;
    // The size and both end entries are pinned, so a change to the table has to be repeated here.
    EXPECT_EQ(table.size(), 57U);
    EXPECT_EQ(table.front().first, "Energy.Active.Export.Register");
    EXPECT_EQ(table.back().first, "allowedMaxPowerAC");
    // Units are compared exactly as the table spells them, and the spelling differs between
    // measurands: "Volt" beside "V", "Amp" beside "A". Making them uniform would break these
    // lookups.
    const std::vector<std::pair<std::string_view, std::string_view>> units{
        {"Voltage", "Volt"},
        {"RequestDCVoltage", "V"},
        {"ChargingTime", "s"},
        {"EvType", "Unknown"},
        {"DC-Insulation", "kOhm"},
        {"MinimumBatteryVoltage", "Volt"},
        {"Current.Offered", "A"},
        {"Current.Import", "Amp"},
        {"lLimitPotentialAC", "W"},
        {"Frequency", "Hz"},
        {"Energy.Reactive.Import.Interval", "varh"}};
    for (const auto& [measurand, unit] : units) {
        SCOPED_TRACE(measurand);
        EXPECT_EQ(SampledValue::allowedMeasurandUnit(measurand), unit);
    }
    // A measurand that is not in the table has no unit at all, which differs from "Unknown", the
    // unit listed for EvType.
    EXPECT_EQ(SampledValue::allowedMeasurandUnit("Power.Factor"), std::nullopt);
    EXPECT_EQ(SampledValue::MEASURAND_MAXIMUM_BATTERY_VOLTAGE, "MinimumBatteryVoltage");
    EXPECT_EQ(SampledValue::MEASURAND_IMD_NEG_RAIL_INSULATION, "DC-Insulation");
    EXPECT_EQ(SampledValue::UNIT_NONE, "Unknown");
    // Every measurand appears once.
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Starting at i + 1 compares each pair once and no entry with itself. A repeated measurand
        // would make the unit lookup depend on which entry is met first.
        for (std::size_t j = i + 1; j < table.size(); ++j)
            EXPECT_NE(table[i].first, table[j].first);
    }
}

TEST(OcppMeterValues, ThePayloadCarriesOnlyTheFilledLayout) {
    const Json payload = ocpp16Request().toPayload();
    // The unused layout is missing altogether, not sent as an empty text.
    EXPECT_FALSE(payload.contains("values"));
    // Keys follow the field order of the record, not the order of assignment: timestamp was set
    // first but is written last. The reading's empty value field is left out as well.
    EXPECT_EQ(
        payload["meterValue"][0].dump(),
        R"({"sampledValue":[{"value":"15230","context":"Sample.Periodic","measurand":"Energy.Active.Import.Register",)"
        R"("unit":"Wh"},{"value":"57","context":"Trigger","measurand":"SoC","unit":"Percent"}],)"
        R"("timestamp":"2024-05-01T10:00:00Z"})");
}

TEST(OcppMeterValues, RebuildingGoesThroughTheOutgoingTable) {
    // The outgoing table is keyed by the action "MeterValues", without the "Request" that the
    // incoming table's keys carry.
    const RecordClass* cls = MATCHES_OUTGOING_ACTION.find("MeterValues");
    ASSERT_NE(cls, nullptr);
    // fromExport is a pointer that is called below, so it must be set.
    ASSERT_NE(cls->fromExport, nullptr);
    const auto rebuilt = cls->fromExport(ocpp16Request().exportMessage());
    ASSERT_NE(rebuilt, nullptr);
    EXPECT_TRUE(isOwnClass<MeterValuesRequest>(*rebuilt));
    // An export with nothing to import gives a null pointer here, matching the empty optional of
    // MeterValuesRequest::fromExport.
    EXPECT_EQ(cls->fromExport(Json::object()), nullptr);
}

}  // namespace
}  // namespace ocpp

namespace ocpp {
namespace {

TEST(OcppMeterValues, VocabularyTextsAreTheTablesOwnTextsNotCopies) {
    // Values given a vocabulary text from anywhere all hold the one text of the tables.
    const std::string measurand(SampledValue::MEASURAND_ENERGY_ACTIVE_IMPORT_REGISTER);
    const Value a(measurand);
    // The braces matter: with parentheses, std::string(measurand) would make this line declare a
    // function instead of a variable.
    const Value b(std::string{measurand});
    // Equal addresses, not just equal texts: a and b were built from separate strings, yet both
    // refer to the single text of the tables. The next check shows that this is not the caller's
    // buffer, so the value does not depend on that string staying alive.
    EXPECT_EQ(a.text().data(), b.text().data());
    EXPECT_NE(a.text().data(), measurand.data());
    const Value copy(a);
    EXPECT_EQ(copy.text().data(), a.text().data());
    EXPECT_EQ(copy, Value(measurand));
    // Read from a text too, whatever the field.
    const auto rebuilt = MeterValuesRequest::fromExportText(
        R"({"connectorId": 1, "meterValue": [{"timestamp": "2024-05-01T10:00:00Z",
            "sampledValue": [{"measurand": "Transaction.Begin", "unit": "Wh", "value": "1"}]}]})");
    ASSERT_TRUE(rebuilt);
    const auto& sample = rebuilt->meterValue()
                             .list()[0]
                             .as<MeterValueList>()
                             .sampledValue()
                             .list()[0]
                             .as<SampledValue>();
    // "Transaction.Begin" is a context text placed in the measurand field, which shows that
    // sharing depends on the text alone.
    EXPECT_EQ(sample.measurand().text().data(),
              Value(std::string(SampledValue::CONTEXT_TRANSACTION_BEGIN)).text().data());
    // Any other long text is each value's own copy.
    const std::string timestamp = "2024-05-01T10:00:00Z";
    // The timestamp has 20 bytes and is not in the vocabulary, so two values made from it must
    // have different addresses.
    const Value own(timestamp);
    EXPECT_NE(own.text().data(), Value(timestamp).text().data());
    EXPECT_EQ(own.text(), timestamp);
    // One letter short of a vocabulary text: it must stay as given and not be completed to the
    // longer one.
    EXPECT_EQ(Value(std::string("Energy.Active.Import.Registe")).text(),
              "Energy.Active.Import.Registe");
}

TEST(OcppMeterValues, EveryLongVocabularyTextIsFoundAndNothingElse) {
    std::vector<std::string_view> texts;
    for (const auto& [measurand, unit] : SampledValue::ALLOWED_MEASURANDS)
        texts.push_back(measurand);
    texts.push_back(SampledValue::CONTEXT_INTERRUPTION_BEGIN);
    texts.push_back(SampledValue::CONTEXT_TRANSACTION_BEGIN);
    texts.push_back(SampledValue::CONTEXT_TRANSACTION_END);
    for (const std::string_view text : texts) {
        // A separate copy, so that the address check below can tell the table's text from the
        // argument.
        const std::string copy(text);
        const std::string_view found = vocabularyText(copy);
        // Texts of up to 15 bytes are reported as not found even though they are listed.
        // "Current.Offered" has exactly 15 bytes and gives an empty result, while
        // "RequestDCVoltage" with 16 is found.
        if (text.size() <= 15) {
            EXPECT_TRUE(found.empty()) << text;  // kept inline anyway
            continue;
        }
        EXPECT_EQ(found, text);
        EXPECT_NE(found.data(), copy.data());
        // Same length, other text; one byte longer or shorter.
        std::string other = copy;
        // A text already ending in 'x' gets 'y' instead, so the last byte really changes.
        other.back() = other.back() == 'x' ? 'y' : 'x';
        EXPECT_TRUE(vocabularyText(other).empty()) << other;
        EXPECT_TRUE(vocabularyText(copy + "s").empty()) << text;
        EXPECT_TRUE(vocabularyText(std::string_view(copy).substr(0, copy.size() - 1)).empty())
            << text;
    }
    // Lengths far outside the vocabulary, 200 and 0 bytes, must simply find nothing.
    EXPECT_TRUE(vocabularyText(std::string(200, 'E')).empty());
    EXPECT_TRUE(vocabularyText("").empty());
}

// Every text of the vocabulary, short ones too, is found at its place from a copy of its own;
// a copy with any one byte changed is not found there (texts are compared a word at a time).
TEST(OcppMeterValues, EveryVocabularyTextIsFoundAtItsPlaceAndNoNeighbourIs) {
    const auto texts = vocabularyTexts();
    // Without this check an empty vocabulary would skip the loop and pass.
    ASSERT_FALSE(texts.empty());
    for (std::size_t place = 0; place < texts.size(); ++place) {
        const std::string copy(texts[place]);
        // The result is the index into vocabularyTexts(), or -1 when there is none. Unlike
        // vocabularyText, this lookup finds short texts too.
        EXPECT_EQ(vocabularyPlace(copy), static_cast<std::ptrdiff_t>(place)) << copy;
        for (std::size_t at = 0; at < copy.size(); ++at) {
            // A zero byte does not shorten the std::string, so the changed text keeps its length
            // and must differ by content alone. '\x80' changes the top bit of a byte.
            for (const char other : {'x', '.', '\0', '\x80'}) {
                std::string changed = copy;
                // If the byte already has this value, the text would be unchanged and rightly
                // found at its place.
                if (changed[at] == other) continue;
                changed[at] = other;
                const std::ptrdiff_t found = vocabularyPlace(changed);
                EXPECT_NE(found, static_cast<std::ptrdiff_t>(place)) << changed;
                // A changed text may happen to be another entry of the vocabulary. A hit elsewhere
                // is allowed, but only if that entry equals the changed text exactly.
                if (found >= 0) {
                    EXPECT_EQ(texts[static_cast<std::size_t>(found)], changed);
                }
            }
        }
    }
    // An ordinary reading and a long run of one letter are in no table, so both give -1.
    EXPECT_EQ(vocabularyPlace("12345.5"), -1);
    EXPECT_EQ(vocabularyPlace(std::string(64, 'E')), -1);
}

}  // namespace
}  // namespace ocpp
