#include "ocpp/ocpp16/SetChargingProfileRequest.hpp"

#include "ocpp/ocpp16/MessageError.hpp"

namespace ocpp {

namespace {

void requireMap(const Json& params, std::string_view what) {
    if (!params.is_object()) {
        throw MessageError::missingAttribute(std::string(what) + " is filled from a map, not " +
                                             params.type_name());
    }
}

// Rebuilds `listField` from the map's `key`: one record per element of a list, or one record for
// a single non-empty object. A record is appended once its setBody has returned.
template <class Element>
void fillRecordList(Node& record, const Json& params, std::string_view key,
                    std::string_view listField) {
    Value& list = record.field(listField);
    list = Value::List{};
    Json source = detail::valueOr(params, key, Json::array());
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

void SetChargingProfileRequest::setBody(const Json& params) {
    requireMap(params, "a SetChargingProfile request");
    _setBody(params);
    const Json profileMap = detail::valueOr(params, "csChargingProfiles", Json::object());
    csChargingProfiles() = ChargingProfile(profileMap);
    csChargingProfiles().as<ChargingProfile>().setBody(profileMap);
}

}  // namespace ocpp
