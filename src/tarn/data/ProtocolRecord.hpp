#pragma once
// What the power profile protocol records share beyond the framework's record description: the
// fields a sender must give (REQUIRED_FIELDS), rebuilding from a field map in which the other
// fields may be left out, and the printed form.
//
//   auto request = buildRecord<PowerProfileSourceRequest>(payload);   // RecordError when refused
//   printedForm(request)
//     == "PowerProfileSourceRequest(profileId='P1', profileAction=CREATE, ...)"
//
// Rebuilding refuses a map that lacks a required field or holds a key that names no field; an
// omitted field that has a default takes it. Enumeration fields take any text (see EnumText).

#include "framework/messaging/Record.hpp"
#include "framework/messaging/RecordError.hpp"
#include "tarn/data/EnumText.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <string>
#include <string_view>
#include <type_traits>

namespace tarn {

// A described record that names its required fields.
template <class T>
concept ProtocolDataclass = framework::IsRecord<T> && requires {
    { T::REQUIRED_FIELDS.size() } -> std::convertible_to<std::size_t>;
};

namespace protocol_detail {

template <class V>
std::string printedValue(const V& value) {
    if constexpr (IsEnumText<V>::value) {
        return std::string(value.text());
    } else {
        return framework::record_detail::textValue(value);
    }
}

}  // namespace protocol_detail

// Builds T from a field map: required fields must be there, keys must name fields, omitted
// fields take their defaults. Throws framework::RecordError.
template <ProtocolDataclass T>
T buildRecord(const nlohmann::ordered_json& fields) {
    if (!fields.is_object()) return framework::fromFieldMap<T>(fields);  // refused: not a map
    for (std::string_view name : T::REQUIRED_FIELDS) {
        if (fields.find(std::string(name)) == fields.end())
            throw framework::RecordError(framework::RecordError::Kind::MissingField,
                                         std::string(framework::recordTypeName<T>()),
                                         std::string(name));
    }
    static constexpr auto names = framework::record_detail::memberNames<T>();
    bool complete = true;
    for (std::string_view name : names) complete = complete && fields.contains(std::string(name));
    if (complete) return framework::fromFieldMap<T>(fields);

    // Fill what was left out from a record built with its defaults.
    nlohmann::ordered_json filled = fields;
    const nlohmann::ordered_json defaults = framework::toFieldMap(T{});
    for (std::string_view name : names) {
        const std::string key(name);
        if (!filled.contains(key)) filled[key] = defaults.at(key);
    }
    return framework::fromFieldMap<T>(filled);
}

// "Type(field=value, ...)": every field in declaration order; texts in single quotes,
// enumeration values as their bare text, ranges as "(lower, upper)", lists in brackets, maps in
// braces.
template <framework::IsRecord T>
std::string printedForm(const T& record) {
    std::string out(framework::recordTypeName<T>());
    out += '(';
    bool first = true;
    boost::mp11::mp_for_each<framework::record_detail::Members<T>>([&](auto m) {
        if (!first) out += ", ";
        first = false;
        out += m.name;
        out += '=';
        out += protocol_detail::printedValue(record.*m.pointer);
    });
    out += ')';
    return out;
}

}  // namespace tarn
