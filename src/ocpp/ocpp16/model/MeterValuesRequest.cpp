/*
 * Rebuilds meter-value requests from JSON text, and holds the compile-time vocabulary of
 * measurands, units and contexts. Reading goes down one level per function, from readReadingList
 * through readReading and readSampledList to readSampledValue, with one JsonReader moving forward
 * through all of them and faults passed back up as return values. readBody throws such a fault,
 * while fromExportText prints it and returns nothing. The vocabulary is made in steps, tableTexts,
 * kTexts, then kPlaceTable, and a text's index in kTexts is its place in all lookups.
 */
#include "ocpp/ocpp16/model/MeterValuesRequest.hpp"

#include "ocpp/ocpp16/model/MessageError.hpp"

#include "framework/util/Truthiness.hpp"
#include "ocpp/ocpp16/model/JsonReader.hpp"
#include "ocpp/ocpp16/model/PlainText.hpp"
#include "ocpp/ocpp16/model/Vocabulary.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

namespace ocpp {

namespace {

using SampledValue = MeterValuesRequest::MeterValueList::SampledValue;

// The field names that differ between the two forms of the request. One reads
// {"meterValue":[{"timestamp":..,"sampledValue":[..]}]}, the other
// {"values":[{"timestamp":..,"value":[..]}]}, where a sample's context is passed over.
struct Layout {
    std::string_view requestList;  // list field of the request
    std::string_view readingList;  // list field of each reading
    bool withContext;
};
constexpr Layout kOcpp16{"meterValue", "sampledValue", true};
constexpr Layout kOcpp15{"values", "value", false};

using Kind = JsonReader::Kind;

// Faults are kept, not thrown, while the text is read: the whole text is read first (a syntax
// fault anywhere wins), and a fault counts only for the layout that is rebuilt.
using Fault = std::optional<MessageError>;

// A text where a sampled value should be gives "cannot look up 'measurand' in string".
MessageError cannotLookUp(std::string_view key, Kind kind) {
    std::string text = "cannot look up '";
    text.append(key).append("' in ").append(JsonReader::kindName(kind));
    return MessageError::wrongType(text);
}

// A sampled value; none, {}, "None" and "{}" stand for nothing and are left out.
Fault readSampledValue(JsonReader& reader, const Layout& layout, Value::List& out) {
    // Every return without an exception, with or without a fault, must leave the reader just past
    // this one value; otherwise the caller's nextElement would go on from the wrong byte.
    const Kind kind = reader.peek();
    if (kind == Kind::Null) {
        reader.skip();
        return {};
    }
    if (kind == Kind::String) {
        const std::string_view text = reader.text();
        if (text == "None" || text == "{}") return {};
        return cannotLookUp("measurand", kind);
    }
    if (kind != Kind::Object) {
        reader.skip();
        return cannotLookUp("measurand", kind);
    }
    // Built where the list keeps it.
    auto sample = std::make_unique<SampledValue>();
    // The flags record that a key was present, whatever its value: a unit of null passes, a
    // missing unit is a fault.
    bool any = false;
    bool measurand = false;
    bool unit = false;
    bool value = false;
    reader.beginObject();
    for (std::string_view key; reader.nextKey(key);) {
        any = true;
        if (JsonReader::isKey(key, "measurand")) {
            sample->measurand() = reader.value();
            measurand = true;
        } else if (JsonReader::isKey(key, "unit")) {
            sample->unit() = reader.value();
            unit = true;
        } else if (JsonReader::isKey(key, "value")) {
            sample->value() = reader.value();
            value = true;
        } else if (JsonReader::isKey(key, "context") && layout.withContext) {
            // Without a context the record keeps its empty one.
            sample->context() = reader.value();
        } else {
            reader.skip();
        }
    }
    if (!any) return {};
    // Tested after the object has been read to its end, in a fixed order, so a sample that lacks
    // both measurand and value reports measurand whatever the order of its keys.
    if (!measurand) return MessageError::missingKey("measurand");
    if (!unit) return MessageError::missingKey("unit");
    if (!value) return MessageError::missingKey("value");
    out.emplace_back(std::unique_ptr<Node>(std::move(sample)));
    return {};
}

// After the first fault the remaining elements are skipped, which still checks their syntax. `out`
// may then hold the samples before the fault; readReading drops them.
Fault readSampledList(JsonReader& reader, const Layout& layout, Value::List& out) {
    const Kind kind = reader.peek();
    if (kind != Kind::Array) {
        reader.skip();
        return MessageError::wrongType(std::string(layout.readingList) + " is a list, not " +
                                       std::string(JsonReader::kindName(kind)));
    }
    Fault fault;
    reader.beginArray();
    while (reader.nextElement()) {
        if (fault) {
            reader.skip();
        } else {
            fault = readSampledValue(reader, layout, out);
        }
    }
    return fault;
}

// A reading; none, {}, "None" and "{}" stand for a reading without sampled values.
Fault readReading(JsonReader& reader, const Layout& layout, Value::List& readings) {
    const auto appendEmpty = [&] {
        MeterValuesRequest::MeterValueList reading;
        // Sets the list field explicitly, so the record holds an empty list there and not whatever
        // a new record starts with. The timestamp is left as it is.
        reading.field(layout.readingList) = Value::List{};
        readings.emplace_back(std::move(reading));
    };
    const Kind kind = reader.peek();
    if (kind == Kind::Null) {
        reader.skip();
        appendEmpty();
        return {};
    }
    if (kind == Kind::String) {
        const std::string_view text = reader.text();
        if (text != "None" && text != "{}") return cannotLookUp("timestamp", kind);
        appendEmpty();
        return {};
    }
    if (kind != Kind::Object) {
        reader.skip();
        return cannotLookUp("timestamp", kind);
    }
    auto reading = std::make_unique<MeterValuesRequest::MeterValueList>();
    Value::List sampled;
    // Held back until the whole reading is known, because a missing key is reported first:
    // {"sampledValue":5} gives "missing key 'timestamp'", not the fault of the list. A repeated
    // list key replaces both the samples and this fault.
    Fault sampledFault;
    bool any = false;
    bool timestamp = false;
    bool list = false;
    reader.beginObject();
    for (std::string_view key; reader.nextKey(key);) {
        any = true;
        if (JsonReader::isKey(key, "timestamp")) {
            reading->timestamp() = reader.value();
            timestamp = true;
        } else if (key == layout.readingList) {
            sampled.clear();
            sampledFault = readSampledList(reader, layout, sampled);
            list = true;
        } else {
            reader.skip();
        }
    }
    if (!any) {
        appendEmpty();
        return {};
    }
    if (!timestamp) return MessageError::missingKey("timestamp");
    if (!list) return MessageError::missingKey(layout.readingList);
    if (sampledFault) return sampledFault;
    reading->field(layout.readingList) = std::move(sampled);
    readings.emplace_back(std::unique_ptr<Node>(std::move(reading)));
    return {};
}

// One of the request's reading lists as the text gives it.
struct ReadingList {
    bool truthy = false;  // the layout to rebuild is the one whose list is not empty
    Value::List readings;
    Fault fault;
};

// Separates two questions: `truthy` says whether the list counts as given, `fault` why it cannot
// be used. An empty value of any kind, such as null, "" or [], is neither truthy nor a fault,
// which lets fromExportText try the other layout.
ReadingList readReadingList(JsonReader& reader, const Layout& layout) {
    ReadingList out;
    const auto notAList = [&](Kind kind) {
        return MessageError::wrongType(std::string(layout.requestList) + " is a list, not " +
                                       std::string(JsonReader::kindName(kind)));
    };
    const Kind kind = reader.peek();
    switch (kind) {
        case Kind::Null:
            reader.skip();
            break;
        case Kind::Boolean:
        case Kind::Number:
            out.truthy = framework::isTruthy(reader.value().json());
            if (out.truthy) out.fault = notAList(kind);
            break;
        case Kind::String: {
            const std::string_view text = reader.text();
            // "None" and "[]" are truthy without a fault, so they select this layout and give a
            // request with no readings.
            out.truthy = !text.empty();
            // "None" and "[]" stand for no readings.
            if (out.truthy && text != "None" && text != "[]") out.fault = notAList(kind);
            break;
        }
        case Kind::Object:
            reader.beginObject();
            for (std::string_view key; reader.nextKey(key);) {
                out.truthy = true;
                reader.skip();
            }
            if (out.truthy) out.fault = notAList(kind);
            break;
        case Kind::Array:
            reader.beginArray();
            while (reader.nextElement()) {
                // One element is enough, even null: [null] selects the layout and gives one
                // reading without samples.
                out.truthy = true;
                if (out.fault) {
                    reader.skip();
                } else {
                    out.fault = readReading(reader, layout, out.readings);
                }
            }
            break;
    }
    return out;
}

void reportFailure(std::string_view kind, std::string_view what) {
    std::cout << "Error during import of message: " << kind << "," << what << std::endl;
}

}  // namespace

namespace {

// Two texts compare as equal only when they are identical, which puts duplicates side by side
// after sorting. "Wh" comes before "kWh" because it is shorter.
constexpr bool byLengthThenText(std::string_view a, std::string_view b) noexcept {
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

constexpr bool isPlainTableText(std::string_view text) noexcept {
    for (const char c : text)
        if (!detail::kPlainTextByte[static_cast<unsigned char>(c)]) return false;
    return true;
}

// Every text of the tables (measurands, units, contexts) that needs no escape, once, by length,
// then text; made when the program is compiled.
constexpr std::array kContexts{SampledValue::CONTEXT_INTERRUPTION_BEGIN,
                               SampledValue::CONTEXT_INTERRUPTION_END,
                               SampledValue::CONTEXT_OTHER,
                               SampledValue::CONTEXT_SAMPLE_CLOCK,
                               SampledValue::CONTEXT_SAMPLE_PERIODIC,
                               SampledValue::CONTEXT_TRANSACTION_BEGIN,
                               SampledValue::CONTEXT_TRANSACTION_END,
                               SampledValue::CONTEXT_TRIGGER};

// The array has room for the worst case, a measurand and a unit per pair plus the contexts; `size`
// tells how many entries are in use once escapes and duplicates are left out.
struct TableTexts {
    std::array<std::string_view, SampledValue::ALLOWED_MEASURANDS.size() * 2 + kContexts.size()>
        texts{};
    std::size_t size = 0;
};

constexpr TableTexts tableTexts() {
    TableTexts out;
    const auto add = [&out](std::string_view text) {
        if (isPlainTableText(text)) out.texts[out.size++] = text;
    };
    for (const auto& [measurand, unit] : SampledValue::ALLOWED_MEASURANDS) {
        add(measurand);
        add(unit);
    }
    for (const std::string_view context : kContexts) add(context);
    const auto first = out.texts.begin();
    // std::unique removes neighbours only, so the sort has to come first.
    std::sort(first, first + static_cast<std::ptrdiff_t>(out.size), byLengthThenText);
    out.size = static_cast<std::size_t>(
        std::unique(first, first + static_cast<std::ptrdiff_t>(out.size)) - first);
    return out;
}

constexpr TableTexts kTableTexts = tableTexts();
// Places are kept in a byte.
static_assert(kTableTexts.size < 255);

// Copies the used part into an array of exactly that length, which is possible now that the count
// is a constant. An index into this array is a text's place.
constexpr auto kTexts = [] {
    std::array<std::string_view, kTableTexts.size> texts{};
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = kTableTexts.texts[i];
    return texts;
}();

// The hash of a text for the place table: its length and three of its bytes (read one by one:
// no copy of a short text into a word, which the processor would wait for).
constexpr std::uint64_t placeHash(std::string_view text) noexcept {
    const std::size_t size = text.size();
    // The empty text has no bytes to sample, and size - 1 would wrap around.
    if (size == 0) return 0;
    const auto byte = [&text](std::size_t at) {
        return static_cast<std::uint64_t>(static_cast<unsigned char>(text[at]));
    };
    // For "Wh" the size is 2 and the bytes are 0x57, 0x68 and 0x68, as the middle and last are the
    // same one, so the key is 0x02576868.
    const std::uint64_t key = (static_cast<std::uint64_t>(size) << 24) ^ (byte(0) << 16) ^
                              (byte(size / 2) << 8) ^ byte(size - 1);
    return key * 0x9E3779B97F4A7C15ULL;
}

// Open addressing over every text of the tables: slot -> place + 1 (0: free), at most a quarter
// of the slots taken.
struct PlaceTable {
    static constexpr std::size_t kSlots = 1024;
    std::array<std::uint8_t, kSlots> slots{};
    // The first bytes of the texts: most other texts (readings, ids, times) are refused here.
    std::array<bool, 256> firstBytes{};
    std::ptrdiff_t emptyPlace = -1;  // of the empty text, when the tables hold it

    static bool same(std::string_view known, std::string_view text) noexcept {
        return known.size() == text.size() &&
               detail::sameBytes(known.data(), text.data(), text.size());
    }
    static constexpr std::size_t first(std::string_view text) noexcept {
        return static_cast<std::size_t>(placeHash(text) >> 54);  // the top ten bits
    }
    // A text the first-byte filter let through (vocabularyPlace).
    std::ptrdiff_t find(std::string_view text) const noexcept {
        if (text.empty()) return emptyPlace;
        // Probes slot after slot, from 1023 back to 0, until the text or a free slot turns up. A
        // free slot proves the text absent, since the table was filled by the same steps and
        // nothing is removed from it.
        for (std::size_t at = first(text);; at = (at + 1) % kSlots) {
            const std::uint8_t slot = slots[at];
            if (slot == 0) return -1;
            if (same(kTexts[slot - 1u], text)) return slot - 1;
        }
    }
};
static_assert(PlaceTable::kSlots == std::size_t{1} << 10);
// Keeps free slots in the table, without which find would never end for an unknown text.
static_assert(kTexts.size() * 4 <= PlaceTable::kSlots);

constexpr PlaceTable kPlaceTable = [] {
    PlaceTable t;
    for (std::size_t place = 0; place < kTexts.size(); ++place) {
        // Must start and step as find does, or a text that collided would not be found again.
        std::size_t at = PlaceTable::first(kTexts[place]);
        while (t.slots[at] != 0) at = (at + 1) % PlaceTable::kSlots;
        t.slots[at] = static_cast<std::uint8_t>(place + 1);
        // The empty text has no front(), so its place is kept apart and find returns it before any
        // probing.
        if (kTexts[place].empty())
            t.emptyPlace = static_cast<std::ptrdiff_t>(place);
        else
            t.firstBytes[static_cast<unsigned char>(kTexts[place].front())] = true;
    }
    return t;
}();

}  // namespace

constexpr std::array<bool, 256> detail::kVocabularyFirstBytes = kPlaceTable.firstBytes;

std::ptrdiff_t detail::vocabularyLookup(std::string_view text) noexcept {
    return kPlaceTable.find(text);
}

// Lets a place be turned back into its text elsewhere; the order is that of kTexts.
constexpr const std::string_view* detail::kVocabularyTexts = kTexts.data();
constexpr std::size_t detail::kVocabularyTextCount = kTexts.size();

std::ptrdiff_t vocabularyLongPlace(std::string_view text) noexcept {
    // Only texts too long to be kept inline are worth a place.
    return text.size() > 15 ? vocabularyPlace(text) : -1;
}

// The result views the constant table, not the argument, so it may outlive `text`. An empty view
// means that the text has no place or is 15 bytes or shorter.
std::string_view vocabularyText(std::string_view text) noexcept {
    const std::ptrdiff_t place = vocabularyLongPlace(text);
    return place >= 0 ? kTexts[static_cast<std::size_t>(place)] : std::string_view();
}

// Reads an object straight into the fields; any other value goes through setBody as Json.
void MeterValuesRequest::readBody(JsonReader& reader) {
    if (reader.peek() != Kind::Object) {
        setBody(reader.json());
        return;
    }
    reader.beginObject();
    for (std::string_view key; reader.nextKey(key);) {
        if (key != kOcpp16.requestList) {
            readField(key, reader);
            continue;
        }
        ReadingList readings = readReadingList(reader, kOcpp16);
        // Fields that came before the list are already stored in the record when this throws.
        if (readings.fault) throw std::move(*readings.fault);
        meterValue() = std::move(readings.readings);
    }
}

// fromExportText passes over the added "Action" key, so an exported message can be read back.
Json MeterValuesRequest::exportMessage() const {
    Json exported = toDict();
    exported["Action"] = Action().toJson();
    return exported;
}

std::optional<MeterValuesRequest> MeterValuesRequest::fromExport(const Json& exported) {
    // Bytes that are not valid UTF-8 are replaced in the dump: by default dump would throw on
    // them, and JsonReader refuses them.
    return fromExportText(exported.dump(-1, ' ', false, Json::error_handler_t::replace));
}

// Returns nothing for an empty map or when neither list has content, and also prints a report when
// the value is no map, connectorId is missing or the chosen list has a fault. Syntax errors are
// not caught here and reach the caller.
std::optional<MeterValuesRequest> MeterValuesRequest::fromExportText(std::string_view text) {
    JsonReader reader(text);
    const Kind kind = reader.peek();
    if (kind != Kind::Object) {
        reader.skip();
        reader.finish();
        reportFailure("WrongType",
                      "an export is a map, not " + std::string(JsonReader::kindName(kind)));
        return std::nullopt;
    }
    bool any = false;
    // Optional so that a missing connectorId differs from one given as null, which is accepted. A
    // missing transactionId becomes the empty text instead.
    std::optional<Value> connectorId;
    Value transactionId("");
    ReadingList meterValue;
    ReadingList values;
    reader.beginObject();
    for (std::string_view key; reader.nextKey(key);) {
        any = true;
        if (JsonReader::isKey(key, "connectorId")) {
            connectorId = reader.value();
        } else if (JsonReader::isKey(key, "transactionId")) {
            transactionId = reader.value();
        } else if (key == kOcpp16.requestList) {
            meterValue = readReadingList(reader, kOcpp16);
        } else if (key == kOcpp15.requestList) {
            values = readReadingList(reader, kOcpp15);
        } else {
            reader.skip();
        }
    }
    // Comes before any decision, so a syntax fault after the lists wins over their faults.
    reader.finish();
    if (!any) return std::nullopt;

    // With content in both lists, meterValue is taken and a fault in values is ignored. With
    // {"meterValue":[],"values":[null]} the first is not truthy, so values is rebuilt.
    ReadingList* chosen = meterValue.truthy ? &meterValue : values.truthy ? &values : nullptr;
    if (chosen == nullptr) return std::nullopt;
    const Layout& layout = chosen == &meterValue ? kOcpp16 : kOcpp15;
    if (!connectorId) {
        reportFailure("MissingKey", MessageError::missingKey("connectorId").what());
        return std::nullopt;
    }
    if (chosen->fault) {
        reportFailure(chosen->fault->kindName(), chosen->fault->what());
        return std::nullopt;
    }
    MeterValuesRequest request;
    request.connectorId() = std::move(*connectorId);
    request.transactionId() = std::move(transactionId);
    // The readings go into the field of the layout they came from, so a request read from "values"
    // keeps them under that name.
    request.field(layout.requestList) = std::move(chosen->readings);
    return request;
}

}  // namespace ocpp
