#include "ocpp/ocpp16/model/SetChargingProfileRequest.hpp"

#include "ocpp/ocpp16/model/JsonReader.hpp"
#include "ocpp/ocpp16/model/MessageError.hpp"

#include <memory>

namespace ocpp {

namespace {

void requireMap(const Json& params, std::string_view what) {
    if (!params.is_object()) {
        throw MessageError::missingAttribute(std::string(what) + " is filled from a map, not " +
                                             params.type_name());
    }
}

// `listField` rebuilt from `source` (the map's `key`): one record per element of a list, or one
// record for a single non-empty object. A record is appended once its setBody has returned.
template <class Element>
void fillRecordListFrom(Node& record, Json source, std::string_view key,
                        std::string_view listField) {
    Value& list = record.field(listField);
    list = Value::List{};
    if (source.is_object() && !source.empty()) source = Json::array({std::move(source)});
    if (source.is_object() || source.is_array()) {
        for (const Json& element : source) {
            Element item;
            item.setBody(element);
            list.append(std::move(item));
        }
        return;
    }
    if (source.is_string()) {
        if (source.get_ref<const std::string&>().empty()) return;
        // A text would be walked character by character; a one-character text is no map either.
        throw MessageError::wrongType("'" + std::string(key) + "' holds text, not records");
    }
    throw MessageError::wrongType("'" + std::string(key) + "' holds " + source.type_name() +
                                  ", which has no length");
}

template <class Element>
void fillRecordList(Node& record, const Json& params, std::string_view key,
                    std::string_view listField) {
    fillRecordListFrom<Element>(record, detail::valueOr(params, key, Json::array()), key,
                                listField);
}

// fillRecordListFrom from the text: a list or a non-empty object read record by record,
// anything else judged whole.
template <class Element>
void readRecordList(Node& record, JsonReader& reader, std::string_view key,
                    std::string_view listField) {
    const JsonReader::Kind kind = reader.peek();
    const bool single = kind == JsonReader::Kind::Object && !reader.emptyObjectNext();
    if (kind != JsonReader::Kind::Array && !single) {
        fillRecordListFrom<Element>(record, reader.json(), key, listField);
        return;
    }
    Value& field = record.field(listField);
    field = Value::List{};
    // Each record read where the list keeps it: a fault refuses the whole frame.
    Value::List& list = field.list();
    if (single) {
        appendRecord<Element>(list).readBody(reader);
        return;
    }
    reader.beginArray();
    // Room for a few at once (schedules have a few periods): no growth step for each.
    if (reader.nextElement()) {
        list.reserve(4);
        do {
            appendRecord<Element>(list).readBody(reader);
        } while (reader.nextElement());
    }
}

// Reads a map's entries, `listKey` as a list of Element records; the list is rebuilt empty
// when the map lacks it. Anything but a map goes to setBody.
template <class Element>
void readWithList(Node& record, JsonReader& reader, std::string_view listKey) {
    if (reader.peek() != JsonReader::Kind::Object) {
        record.setBody(reader.json());
        return;
    }
    bool listed = false;
    reader.beginObject();
    std::size_t next = 0;
    for (std::string_view key; reader.nextKey(key);) {
        if (key == listKey) {
            readRecordList<Element>(record, reader, listKey, listKey);
            listed = true;
        } else {
            record.readField(key, reader, next);
        }
    }
    if (!listed) record.field(listKey) = Value::List{};
}

}  // namespace

void SetChargingProfileRequest::ChargingProfile::ChargingSchedule::setBody(const Json& params) {
    requireMap(params, "a charging schedule");
    _setBody(params);
    fillRecordList<ChargingSchedulePeriod>(*this, params, "chargingSchedulePeriod",
                                           "chargingSchedulePeriod");
}

void SetChargingProfileRequest::ChargingProfile::setBody(const Json& params) {
    requireMap(params, "a charging profile");
    _setBody(params);
    fillRecordList<ChargingSchedule>(*this, params, "chargingSchedule", "chargingSchedule");
}

void SetChargingProfileRequest::ChargingProfile::ChargingSchedule::readBody(JsonReader& reader) {
    readWithList<ChargingSchedulePeriod>(*this, reader, "chargingSchedulePeriod");
}

void SetChargingProfileRequest::ChargingProfile::readBody(JsonReader& reader) {
    readWithList<ChargingSchedule>(*this, reader, "chargingSchedule");
}

void SetChargingProfileRequest::readBody(JsonReader& reader) {
    if (reader.peek() != JsonReader::Kind::Object) {
        setBody(reader.json());
        return;
    }
    bool profile = false;
    reader.beginObject();
    for (std::string_view key; reader.nextKey(key);) {
        if (JsonReader::isKey(key, "csChargingProfiles")) {
            auto made = std::make_unique<ChargingProfile>();
            ChargingProfile& read = *made;
            csChargingProfiles() = Value(std::unique_ptr<Node>(std::move(made)));
            read.readBody(reader);
            profile = true;
        } else {
            readField(key, reader);
        }
    }
    if (!profile) {
        csChargingProfiles() = ChargingProfile();
        csChargingProfiles().as<ChargingProfile>().setBody(Json::object());
    }
}

void SetChargingProfileRequest::setBody(const Json& params) {
    requireMap(params, "a SetChargingProfile request");
    _setBody(params);
    const Json profileMap = detail::valueOr(params, "csChargingProfiles", Json::object());
    csChargingProfiles() = ChargingProfile(profileMap);
    csChargingProfiles().as<ChargingProfile>().setBody(profileMap);
}

}  // namespace ocpp
