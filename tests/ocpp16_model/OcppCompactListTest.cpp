// Compact lists: a list kept in one block reads, writes, compares and copies as the list itself,
// and becomes that list again when it is read as a list.

#include "framework/util/JsonDump.hpp"
#include "ocpp/ocpp16/model/CompactList.hpp"
#include "ocpp/ocpp16/model/Messages.hpp"
#include "ocpp/ocpp16/model/OcppRecord.hpp"
#include "ocpp/ocpp16/model/PayloadWriter.hpp"

#include "ocpp16_model/OcppPrinters.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace ocpp {
namespace {

using SampledValue = MeterValuesRequest::MeterValueList::SampledValue;

// A record class with a member beside its fields: it cannot be rebuilt from its fields alone.
class WithOwnMember : public Node {
  public:
    // clang-format off
    OCPP_RECORD(WithOwnMember, Node,
        (note, Optional, Text("")))
    // clang-format on
    int own = 0;
};

// A C++ class of its own without a table of its own.
class DerivedSample : public SampledValue {};

}  // namespace
}  // namespace ocpp

OCPP_RECORD_CLASS(ocpp::WithOwnMember)

namespace ocpp {
namespace {

std::string written(const Value& value, bool dict, PayloadWriter::Style style) {
    std::string out;
    PayloadWriter writer(out, style);
    if (dict) {
        value.writeDict(writer);
    } else {
        value.writePayload(writer);
    }
    return out;
}

// Every kind a list entry can have, records with every way of keeping their fields among them.
Value::List everyKind() {
    SampledValue sample;
    sample.value() = "12.5";
    sample.context() = "Sample.Periodic";                  // a vocabulary text kept inline
    sample.measurand() = "Energy.Active.Import.Register";  // kept by reference
    sample.unit() = "Wh";
    sample.set("extra", Value::List{7, "seven"});  // a field added by name

    using Profile = SetChargingProfileRequest::ChargingProfile;
    Profile::ChargingSchedule schedule;  // slots in a block of their own
    schedule.chargingRateUnit() = "W";
    schedule.duration() = 3600;
    Value::List periods;
    appendRecord<Profile::ChargingSchedule::ChargingSchedulePeriod>(periods).limit() = 11000.0;
    appendRecord<Profile::ChargingSchedule::ChargingSchedulePeriod>(periods).set("extra", 1);
    schedule.chargingSchedulePeriod() = std::move(periods);
    Profile profile;
    profile.chargingProfileId() = 1;
    profile.chargingSchedule() = Value::List{Value(schedule)};

    AuthorizeResponse::IdTagInfo info;
    info.status() = "Accepted";

    // Slots of every kind between the usual ones: the block takes them one way and the other.
    SampledValue mixed;
    mixed.value() = "q\"uote";                                        // short, needs an escape
    mixed.context() = Value::staticText("not a text of the vocabulary");  // program-long
    mixed.measurand() = std::string(20, 'm');                          // a longer text of its own
    mixed.unit() = 7;

    return Value::List{
        Value(),
        true,
        false,
        std::int64_t{-5},
        std::numeric_limits<std::uint64_t>::max(),
        2.5,
        "",
        "short",
        std::string(40, 'x'),
        "a \"quoted\" text that needs escapes\n",
        Value::staticText("a program-long text of a table"),
        Value::staticText("a program-long \"text\" with escapes"),
        Value(Value::List{1, "a", Value::List{}}),
        Value(sample),
        Value(profile),
        Value(info),
        Value(mixed),
        // Empty texts: the required field written as "", the optional ones left out.
        Value(SampledValue()),
    };
}

TEST(OcppCompactList, EveryKindReadsWritesAndComparesAsTheList) {
    const Value original(everyKind());
    for (const Value& entry : original.list()) {
        Value alone(Value::List{entry});
        EXPECT_TRUE(alone.compact()) << testing::PrintToString(entry);
    }
    Value compact(original);
    ASSERT_TRUE(compact.compact());
    EXPECT_TRUE(compact.isCompact());
    EXPECT_TRUE(compact.isList());
    EXPECT_FALSE(compact.isJson());
    EXPECT_FALSE(compact.isEmptyPayload());

    EXPECT_TRUE(compact == original);
    EXPECT_TRUE(original == compact);
    EXPECT_EQ(compact.toJson().dump(), original.toJson().dump());
    EXPECT_EQ(compact.toPayload().dump(), original.toPayload().dump());
    for (const bool dict : {false, true}) {
        for (const auto style : {PayloadWriter::Style::Wire, PayloadWriter::Style::Stored}) {
            EXPECT_EQ(written(compact, dict, style), written(original, dict, style));
        }
    }
    EXPECT_TRUE(compact.isCompact());  // none of that made it a list again

    const Value copy(compact);
    EXPECT_TRUE(copy.isCompact());
    EXPECT_TRUE(copy == original);

    // Read as a list: the same entries, of the same kinds and classes.
    const Value::List& entries = compact.list();
    EXPECT_FALSE(compact.isCompact());
    const Value::List& expected = original.list();
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(entries[i] == expected[i]);
        EXPECT_EQ(entries[i].isText(), expected[i].isText());
        if (entries[i].isJson()) {
            EXPECT_EQ(entries[i].json().type(), expected[i].json().type());
        }
        if (entries[i].isRecord()) {
            EXPECT_EQ(&entries[i].record().recordClass(), &expected[i].record().recordClass());
            EXPECT_EQ(entries[i].record().toString(), expected[i].record().toString());
        }
    }
    EXPECT_EQ(entries[13].as<SampledValue>().field("extra").list()[1], "seven");
    const auto& schedule = entries[14]
                               .as<SetChargingProfileRequest::ChargingProfile>()
                               .chargingSchedule()
                               .list()[0]
                               .record();
    EXPECT_EQ(schedule.field("chargingSchedulePeriod").list()[1].record().field("extra"), 1);
}

TEST(OcppCompactList, AListThatCannotBeRebuiltStaysAsItIs) {
    const auto refused = [](const char* what, Value::List list) {
        SCOPED_TRACE(what);
        Value value(std::move(list));
        const Value before(value);
        EXPECT_FALSE(value.compact());
        EXPECT_FALSE(value.isCompact());
        EXPECT_TRUE(value == before);
    };
    refused("empty", {});
    refused("a map as received", {1, Value(Json::object({{"taken", "as received"}}))});
    refused("a member of its own", {Value(WithOwnMember())});
    Value::List derived;  // moved in: a copy would be one of the class with the table
    derived.emplace_back(DerivedSample());
    refused("no table of its own", std::move(derived));
    refused("a message", {Value(HeartbeatRequest())});
    Value::List deep;
    deep.emplace_back(Value::List{Value(WithOwnMember())});
    refused("deep inside", std::move(deep));

    Value text("not a list");
    EXPECT_FALSE(text.compact());
    EXPECT_EQ(text, "not a list");
}

// A record class writing its payload its own way is written through the records.
TEST(OcppCompactList, ARecordWithAPayloadOfItsOwnIsWrittenAsTheList) {
    using UnknownKey = GetConfigurationResponse::UnknownKey;
    Value::List keys;
    appendRecord<UnknownKey>(keys).unknownKey() = "HeartbeatInterval";
    appendRecord<UnknownKey>(keys).unknownKey() = "a \"quoted\" key";
    const Value original(keys);
    Value compact(original);
    ASSERT_TRUE(compact.compact());
    for (const bool dict : {false, true})
        EXPECT_EQ(written(compact, dict, PayloadWriter::Style::Wire),
                  written(original, dict, PayloadWriter::Style::Wire));
    EXPECT_EQ(written(compact, false, PayloadWriter::Style::Wire),
              R"(["HeartbeatInterval","a \"quoted\" key"])");
}

// Records appended one by one make the block a list of them makes; a record the block cannot
// keep makes the whole list a plain one, every entry kept.
TEST(OcppCompactList, ABuilderMakesTheListItsRecordsMake) {
    const Value::List all = everyKind();
    Value::List records;
    for (const Value& entry : all)
        if (entry.isRecord()) records.push_back(entry);
    ASSERT_GE(records.size(), 3u);

    CompactList::Builder builder;
    for (const Value& record : records) builder.append(record.record());
    const Value built = builder.finish();
    EXPECT_TRUE(built.isCompact());
    EXPECT_TRUE(built == Value(records));
    for (const bool dict : {false, true})
        for (const auto style : {PayloadWriter::Style::Wire, PayloadWriter::Style::Stored})
            EXPECT_EQ(written(built, dict, style), written(Value(records), dict, style));

    CompactList::Builder refused;
    refused.append(records[0].record());
    refused.append(WithOwnMember());
    refused.append(records[1].record());
    Value::List expected{records[0], Value(WithOwnMember()), records[1]};
    const Value plain = refused.finish();
    EXPECT_FALSE(plain.isCompact());
    EXPECT_TRUE(plain == Value(expected));

    const Value empty = CompactList::Builder().finish();
    EXPECT_TRUE(empty.isList());
    EXPECT_TRUE(empty.isEmptyPayload());

    // Two at once: the second makes a plain list, both the same entries.
    CompactList::Builder first;
    CompactList::Builder second;
    first.append(records[0].record());
    second.append(records[0].record());
    const Value a = first.finish();
    const Value b = second.finish();
    EXPECT_TRUE(a.isCompact());
    EXPECT_FALSE(b.isCompact());
    EXPECT_TRUE(a == b);
}

// A record given by its class and slot values is kept as the record itself would be; one the
// block cannot keep, or one given while another builder makes its block, as a plain record.
TEST(OcppCompactList, ARecordGivenByItsSlotsIsKeptAsTheRecord) {
    // A sampled value's slots are its fields in table order.
    const auto slotsOf = [](const SampledValue& record) {
        return std::vector<Value>{record.value(), record.context(), record.measurand(),
                                  record.unit()};
    };
    SampledValue mixed;  // slots of every kind the block takes
    mixed.value() = "q\"uote";
    mixed.context() = "Sample.Periodic";
    mixed.measurand() = std::string(20, 'm');
    mixed.unit() = 7;
    SampledValue usual;  // none, a short text, texts of the vocabulary
    usual.value() = "12345.5";
    usual.measurand() = "Energy.Active.Import.Register";
    usual.unit() = "Wh";
    SampledValue withJson;  // a value taken unconverted from a payload: no block keeps it
    withJson.value() = Value(Json::object({{"taken", "as received"}}));
    const Value::List records{Value(mixed), Value(withJson)};
    // Records of one class after each other, the usual ones around one that is not.
    const Value::List series{Value(usual), Value(usual), Value(mixed), Value(usual)};

    for (const bool busy : {false, true}) {
        SCOPED_TRACE(busy ? "another builder at work" : "the thread's block");
        std::optional<CompactList::Builder> other;
        if (busy) other.emplace();
        CompactList::Builder kept;
        for (const Value& record : series)
            kept.append(SampledValue::kClass, slotsOf(record.as<SampledValue>()));
        const Value compact = kept.finish();
        EXPECT_EQ(compact.isCompact(), !busy);
        EXPECT_TRUE(compact == Value(series));
        for (const bool dict : {false, true})
            for (const auto style : {PayloadWriter::Style::Wire, PayloadWriter::Style::Stored})
                EXPECT_EQ(written(compact, dict, style), written(Value(series), dict, style));

        CompactList::Builder refused;
        for (const SampledValue* record : {&usual, &mixed, &withJson, &usual})
            refused.append(SampledValue::kClass, slotsOf(*record));
        const Value plain = refused.finish();
        EXPECT_FALSE(plain.isCompact());
        EXPECT_TRUE(plain ==
                    Value(Value::List{Value(usual), records[0], records[1], Value(usual)}));
    }

    CompactList::Builder wrong;
    EXPECT_THROW(wrong.append(SampledValue::kClass, std::vector<Value>(3)), std::invalid_argument);
    // Also after a record of the class was taken.
    wrong.append(SampledValue::kClass, slotsOf(usual));
    EXPECT_THROW(wrong.append(SampledValue::kClass, std::vector<Value>(5)), std::invalid_argument);
    // A message's header fields are lazy slots: its slot count is more than a record holds.
    EXPECT_THROW(wrong.append(HeartbeatRequest::kClass,
                              std::vector<Value>(HeartbeatRequest::kClass.slotCount)),
                 std::invalid_argument);
    EXPECT_TRUE(wrong.finish() == Value(Value::List{Value(usual)}));
}

// Slots given as texts keep the record as slots holding those texts do: in the block where it
// takes them as they are (short texts, texts of the vocabulary), by the general way where not.
TEST(OcppCompactList, ARecordGivenByTextsIsKeptAsByItsValues) {
    using Slot = CompactList::Builder::Slot;
    const std::string longText(20, 'm');
    const std::vector<std::string> texts{"",
                                         "W",
                                         "Wh",
                                         "12345.5",
                                         "q\"uote",
                                         "Sample.Periodic",
                                         "Energy.Active.Import.Register",
                                         std::string(15, 'x'),
                                         std::string(16, 'x'),
                                         longText};
    const Value seven(7);
    const Value taken(Json::object({{"taken", "as received"}}));
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        // The text in each slot in turn, beside a number, a vocabulary text and a short one;
        // twice each, so that the second record of the class takes the one-write way.
        CompactList::Builder byTexts;
        CompactList::Builder byValues;
        for (std::size_t slot = 0; slot < 4; ++slot) {
            std::vector<Value> values{Value("1.5"), seven, Value("Sample.Clock"), Value("kWh")};
            values[slot] = Value(text);
            std::vector<Slot> slots{
                {.text = "1.5"}, {.value = &seven}, {.text = "Sample.Clock"}, {.text = "kWh"}};
            slots[slot] = {.text = text};
            for (int twice = 0; twice < 2; ++twice) {
                byTexts.append(SampledValue::kClass, slots);
                byValues.append(SampledValue::kClass, values);
            }
        }
        const Value fromTexts = byTexts.finish();
        const Value fromValues = byValues.finish();
        EXPECT_TRUE(fromTexts.isCompact());
        EXPECT_TRUE(fromTexts == fromValues);
        for (const bool dict : {false, true})
            for (const auto style : {PayloadWriter::Style::Wire, PayloadWriter::Style::Stored})
                EXPECT_EQ(written(fromTexts, dict, style), written(fromValues, dict, style));
    }

    // A value no block keeps among text slots: the list is a plain one, in order.
    CompactList::Builder refused;
    const std::vector<Slot> usual{{.text = "12345.5"},
                                  {.text = "Sample.Periodic"},
                                  {.text = "Energy.Active.Import.Register"},
                                  {.text = "Wh"}};
    refused.append(SampledValue::kClass, usual);
    refused.append(
        SampledValue::kClass,
        std::vector<Slot>{{.value = &taken}, {.text = longText}, {.text = ""}, {.text = "W"}});
    refused.append(SampledValue::kClass, usual);
    // A wrong count is refused as it is for values, also after a record of the class was taken.
    EXPECT_THROW(refused.append(SampledValue::kClass, std::vector<Slot>(5)), std::invalid_argument);
    const Value plain = refused.finish();
    EXPECT_FALSE(plain.isCompact());
    ASSERT_EQ(plain.list().size(), 3u);
    EXPECT_TRUE(plain.list()[1].as<SampledValue>().value() == taken);
    EXPECT_EQ(plain.list()[1].as<SampledValue>().context().text(), longText);
    EXPECT_EQ(plain.list()[2].as<SampledValue>().measurand().text(),
              "Energy.Active.Import.Register");
}

// A list whose records hold compact lists is kept in one block with them.
TEST(OcppCompactList, CompactListsInsideAreKeptInTheOuterBlock) {
    const Value inner(everyKind());
    Value innerCompact(inner);
    ASSERT_TRUE(innerCompact.compact());
    MeterValuesRequest::MeterValueList reading;
    reading.timestamp() = "2024-05-01T10:00:00Z";
    reading.sampledValue() = innerCompact;
    MeterValuesRequest::MeterValueList plainReading;
    plainReading.timestamp() = "2024-05-01T10:00:00Z";
    plainReading.sampledValue() = inner;
    const Value original(Value::List{Value(plainReading), 7});
    Value outer(Value::List{Value(reading), 7});
    ASSERT_TRUE(outer.compact());
    EXPECT_TRUE(outer == original);
    for (const bool dict : {false, true})
        for (const auto style : {PayloadWriter::Style::Wire, PayloadWriter::Style::Stored})
            EXPECT_EQ(written(outer, dict, style), written(original, dict, style));
    const Value::List& entries = outer.list();
    const Value& sampled = entries[0].as<MeterValuesRequest::MeterValueList>().sampledValue();
    EXPECT_TRUE(sampled.isCompact());  // read back as the block it was
    EXPECT_TRUE(sampled == inner);
}

// Blocks inside blocks, in slots and in fields added by name, and a record inside that writes
// its payload its own way: every form as the plain lists write it.
TEST(OcppCompactList, BlocksInsideBlocksReadAndWriteAsTheirLists) {
    using UnknownKey = GetConfigurationResponse::UnknownKey;
    Value::List keys;
    appendRecord<UnknownKey>(keys).unknownKey() = "a \"quoted\" key";
    appendRecord<UnknownKey>(keys).unknownKey() = "HeartbeatInterval";
    const auto reading = [](const Value& sampled) {
        MeterValuesRequest::MeterValueList r;
        r.timestamp() = "2024-05-01T10:00:00Z";
        r.sampledValue() = sampled;
        return Value(r);
    };
    const auto compacted = [](Value value) {
        EXPECT_TRUE(value.compact());
        return value;
    };
    const Value inner(everyKind());
    const Value ownPayloads(keys);
    const Value onePlain(Value::List{reading(inner), reading(ownPayloads), 7});
    const Value oneDeep = compacted(
        Value(Value::List{reading(compacted(inner)), reading(compacted(ownPayloads)), 7}));
    SampledValue holderPlain;
    holderPlain.set("extra", onePlain);
    SampledValue holder;
    holder.set("extra", oneDeep);
    const Value twoPlain(Value::List{reading(onePlain), Value(holderPlain)});
    const Value twoDeep = compacted(Value(Value::List{reading(oneDeep), Value(holder)}));

    for (const auto& [deep, plain] : {std::pair{&oneDeep, &onePlain}, {&twoDeep, &twoPlain}}) {
        EXPECT_TRUE(*deep == *plain);
        EXPECT_EQ(deep->toJson().dump(), plain->toJson().dump());
        for (const bool dict : {false, true})
            for (const auto style : {PayloadWriter::Style::Wire, PayloadWriter::Style::Stored})
                EXPECT_EQ(written(*deep, dict, style), written(*plain, dict, style));
        const Value copy(*deep);
        EXPECT_TRUE(copy.isCompact());
        EXPECT_TRUE(copy == *plain);
    }
    EXPECT_NE(written(oneDeep, false, PayloadWriter::Style::Wire)
                  .find(R"(["a \"quoted\" key","HeartbeatInterval"])"),
              std::string::npos);
}

// A message's list fields of records are kept compact; whoever reads or changes them later gets
// the list back in place, and a reference to the field stays valid.
TEST(OcppCompactList, AMessageKeepsItsReadingsCompactUntilTheyAreRead) {
    MeterValuesRequest request;
    request.connectorId() = 1;
    request.transactionId() = 7;
    MeterValuesRequest::MeterValueList reading;
    reading.timestamp() = "2024-05-01T10:00:00Z";
    Value::List samples;
    appendRecord<SampledValue>(samples).value() = "1";
    reading.sampledValue() = std::move(samples);
    request.meterValue() = Value::List{Value(reading)};
    request.values() = Value::List{1, 2};  // no record in it: left as it is
    const MeterValuesRequest original(request);

    Value& field = request.meterValue();
    request.compact();
    EXPECT_TRUE(field.isCompact());
    EXPECT_FALSE(request.values().isCompact());
    EXPECT_EQ(request, original);
    EXPECT_EQ(request.payloadText(), original.payloadText());
    std::string exported;
    std::string expected;
    {
        PayloadWriter writer(exported, PayloadWriter::Style::Stored);
        request.writeExport(writer);
    }
    {
        PayloadWriter writer(expected, PayloadWriter::Style::Stored);
        original.writeExport(writer);
    }
    EXPECT_EQ(exported, expected);
    EXPECT_EQ(framework::jsonDump(request.exportMessage()), expected);

    // Changed through the field taken before: the list is back and takes the change.
    field.append(Value(reading));
    EXPECT_FALSE(field.isCompact());
    EXPECT_EQ(request.meterValue().list().size(), 2u);
    EXPECT_NE(request, original);
}

}  // namespace
}  // namespace ocpp
