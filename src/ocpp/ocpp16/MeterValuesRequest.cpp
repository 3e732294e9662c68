/*
 * Turns a meter values request into a JSON export and back. The import recognises two layouts of
 * the same data, picks one by the list field that holds something, and rebuilds the request
 * through one shared routine driven by a small table of field names. Absent markers such as null,
 * "None" or an empty container are accepted in place of lists and entries. Import errors are
 * printed to standard output and end as an empty result, so they do not reach the caller.
 */
#include "ocpp/ocpp16/MeterValuesRequest.hpp"

#include "ocpp/ocpp16/MessageError.hpp"

#include "framework/util/Truthiness.hpp"

#include <iostream>

namespace ocpp {

namespace {

using SampledValue = MeterValuesRequest::MeterValueList::SampledValue;

// Type checks first: comparing with a Json built on the spot allocates it, once per entry.
bool isText(const Json& value, std::string_view text) {
    // get_ref reads the stored string without copying it but throws on another type, so the
    // is_string test has to come first.
    return value.is_string() && value.get_ref<const std::string&>() == text;
}

// A reading list that stands for "no readings".
bool isAbsentList(const Json& value) {
    return value.is_null() || (value.is_array() && value.empty()) || isText(value, "None") ||
           isText(value, "[]");
}

// A reading or sampled value that stands for "nothing".
bool isAbsentEntry(const Json& value) {
    return value.is_null() || (value.is_object() && value.empty()) || isText(value, "None") ||
           isText(value, "{}");
}

// Returns the argument itself, so the caller can loop over it without a copy; value must outlive
// that loop.
const Json& requireList(const Json& value, std::string_view what) {
    if (!value.is_array())
        throw MessageError::wrongType(std::string(what) + " is a list, not " + value.type_name());
    return value;
}

// What differs between the two export layouts. Both nest samples in readings in a request; only
// the field names and the reading of a context change.
struct Layout {
    std::string_view requestList;  // list field of the request
    std::string_view readingList;  // list field of each reading
    bool withContext;
};
constexpr Layout kOcpp16{"meterValue", "sampledValue", true};
constexpr Layout kOcpp15{"values", "value", false};

// Fills a new request from the export. connectorId is required, while a missing transactionId
// becomes an empty text.
MeterValuesRequest rebuild(const Json& exported, const Layout& layout) {
    MeterValuesRequest request;
    request.connectorId() = detail::requireKey(exported, "connectorId");
    request.transactionId() = detail::valueOr(exported, "transactionId", "");
    Value& readings = request.field(layout.requestList);
    // Set before the absent check, so that a request without readings holds an empty list.
    readings = Value::List{};

    const Json& source = exported.at(std::string(layout.requestList));
    if (isAbsentList(source)) return request;
    for (const Json& entry : requireList(source, layout.requestList)) {
        MeterValuesRequest::MeterValueList reading;
        Value& sampled = reading.field(layout.readingList);
        sampled = Value::List{};
        // An absent reading is still appended, with no samples and no timestamp set, whereas an
        // absent sample is skipped. So a list holding one null gives one empty reading.
        if (!isAbsentEntry(entry)) {
            reading.timestamp() = detail::requireKey(entry, "timestamp");
            for (const Json& element :
                 requireList(detail::requireKey(entry, layout.readingList), layout.readingList)) {
                if (isAbsentEntry(element)) continue;
                SampledValue value;
                value.measurand() = detail::requireKey(element, "measurand");
                value.unit() = detail::requireKey(element, "unit");
                value.value() = detail::requireKey(element, "value");
                // Without a context the record keeps its empty one.
                if (layout.withContext)
                    if (const auto context = element.find("context"); context != element.end())
                        value.context() = *context;
                sampled.append(std::move(value));
            }
        }
        // sampled refers into reading, so it must not be used after this move.
        readings.append(std::move(reading));
    }
    return request;
}

}  // namespace

// Adds the action name to the record's field map. fromExport does not read it back.
Json MeterValuesRequest::exportMessage() const {
    Json exported = toDict();
    exported["Action"] = Action().toJson();
    return exported;
}

std::optional<MeterValuesRequest> MeterValuesRequest::fromExport(const Json& exported) {
    // An empty map is an accepted "nothing" and prints no error, unlike an export that is not a
    // map.
    if (exported.is_object() && exported.empty()) return std::nullopt;
    try {
        if (!exported.is_object()) {
            throw MessageError::wrongType(std::string("an export is a map, not ") +
                                          exported.type_name());
        }
        const auto meterValue = exported.find("meterValue");
        // meterValue is tried first and wins when both lists hold something. An empty one falls
        // through to values, and if neither holds anything the result is empty without a message.
        if (meterValue != exported.end() && framework::isTruthy(*meterValue))
            return rebuild(exported, kOcpp16);
        const auto values = exported.find("values");
        if (values != exported.end() && framework::isTruthy(*values))
            return rebuild(exported, kOcpp15);
        return std::nullopt;
    } catch (const MessageError& error) {
        std::cout << "Error during import of message: " << error.kindName() << "," << error.what()
                  << std::endl;
    } catch (const std::exception& error) {
        std::cout << "Error during import of message: Error," << error.what() << std::endl;
    }
    return std::nullopt;
}

}  // namespace ocpp
