#pragma once
// Records: plain structs described with Boost.Describe. They are what the Router delivers and
// what links carry as {type name, field map}. Records are built without arguments; their fields
// are set afterwards, so every field has a default member initializer.
//
//   enum class PlugActionType { START, STOP };
//   BOOST_DESCRIBE_ENUM(PlugActionType, START, STOP)
//
//   struct PlugAction {
//       std::string plug;
//       PlugActionType action = PlugActionType::STOP;
//       std::optional<int> errorCode = std::nullopt;
//   };
//   FW_RECORD(PlugAction, (), (plug, action, errorCode));
//
//   recordTypeName<PlugAction>()  == "PlugAction"
//   toFieldMap(a)                 == {"plug": "Plug1", "action": "STOP", "errorCode": null}
//   fromFieldMap<PlugAction>(map) -> PlugAction (strict, throws RecordError)
//   recordText(a)                 == "PlugAction(plug='Plug1', action=STOP, errorCode=None)"
//
// FW_RECORD goes at namespace scope right after the struct, in the struct's namespace (it
// includes BOOST_DESCRIBE_STRUCT). The second argument lists the described bases; their fields
// come first, in base order. Nested structs described with FW_RECORD or BOOST_DESCRIBE_STRUCT
// become nested objects.
//
// Field values in a field map:
//   bool, integers, floating point, std::string   as JSON values (NaN travels as null)
//   enums described with BOOST_DESCRIBE_ENUM      the member name text ("STOP")
//   std::optional<T>, std::shared_ptr<T>          null when empty, else the value
//   std::vector / std::deque / std::list          arrays
//   std::map / std::unordered_map / OrderedMap    objects (keys: text, described enum, integer)
//   std::pair / std::tuple                        arrays of fixed length
//   nlohmann::ordered_json                        as it is (dynamic values)
//   anything else                                 through its own to_json / from_json
//
// Rebuilding is strict: a key that is no field, a missing field (unless it is a std::optional,
// which is then empty) and a value of the wrong kind are RecordErrors naming the type and the
// field path. An integer that does not fit the field's type is an error too.

#include "framework/messaging/RecordError.hpp"
#include "framework/messaging/RecordType.hpp"
#include "framework/util/OrderedMap.hpp"
#include "framework/util/ValueText.hpp"

#include <boost/describe/class.hpp>
#include <boost/describe/enum.hpp>
#include <boost/describe/enumerators.hpp>
#include <boost/describe/members.hpp>
#include <boost/describe/modifiers.hpp>
#include <boost/mp11/algorithm.hpp>
#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <deque>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#define FW_RECORD(Type, Bases, Members)                                                  \
    BOOST_DESCRIBE_STRUCT(Type, Bases, Members)                                          \
    [[maybe_unused]] constexpr std::string_view fwRecordTypeName(const Type*) noexcept { \
        return #Type;                                                                    \
    }                                                                                    \
    static_assert(std::is_default_constructible_v<Type>,                                 \
                  #Type ": records are built without arguments")

namespace framework {

namespace record_detail {

namespace bd = boost::describe;
using Json = nlohmann::ordered_json;

constexpr unsigned kMemberModifiers = bd::mod_public | bd::mod_inherited;

template <class T>
using Members = bd::describe_members<T, kMemberModifiers>;

template <class T>
inline constexpr bool isDescribed = bd::has_describe_members<T>::value;
template <class T>
inline constexpr bool isDescribedEnum = std::is_enum_v<T>&& bd::has_describe_enumerators<T>::value;

template <class T>
concept HasRecordName = requires(const T* p) {
    { fwRecordTypeName(p) } -> std::convertible_to<std::string_view>;
};

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsSharedPtr : std::false_type {};
template <class T>
struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};

template <class T>
struct IsSequence : std::false_type {};
template <class T, class A>
struct IsSequence<std::vector<T, A>> : std::true_type {};
template <class T, class A>
struct IsSequence<std::deque<T, A>> : std::true_type {};
template <class T, class A>
struct IsSequence<std::list<T, A>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <class K, class V, class C, class A>
struct IsMap<std::map<K, V, C, A>> : std::true_type {};
template <class K, class V, class H, class E, class A>
struct IsMap<std::unordered_map<K, V, H, E, A>> : std::true_type {};
template <class K, class V, class H, class E>
struct IsMap<OrderedMap<K, V, H, E>> : std::true_type {};

template <class T>
struct IsTupleLike : std::false_type {};
template <class A, class B>
struct IsTupleLike<std::pair<A, B>> : std::true_type {};
template <class... T>
struct IsTupleLike<std::tuple<T...>> : std::true_type {};

template <class T>
inline constexpr bool isJson = std::is_same_v<T, Json> || std::is_same_v<T, nlohmann::json>;

// A field map error on its way up: the path grows as it passes through nested values; the
// outermost fromFieldMap turns it into a RecordError.
struct FieldError {
    RecordError::Kind kind;
    std::string path;
    std::string reason;
};

[[noreturn]] void throwBadValue(std::string reason);
[[noreturn]] void throwExpected(std::string_view what, const Json& got);
// "[3]", "[Plug1]", ".voltage" prefixes while the error passes up.
void prefixPath(FieldError& e, std::string_view segment);
std::string indexSegment(std::size_t index);
// "an array of 2 items"
std::string arrayOfItems(std::size_t count);
[[noreturn]] void throwRecordError(std::string_view typeName, FieldError&& e);

template <class T>
constexpr std::size_t memberCount() {
    return boost::mp11::mp_size<Members<T>>::value;
}

template <class T>
constexpr std::array<std::string_view, memberCount<T>()> memberNames() {
    std::array<std::string_view, memberCount<T>()> names{};
    std::size_t i = 0;
    boost::mp11::mp_for_each<Members<T>>([&](auto m) { names[i++] = m.name; });
    return names;
}

template <class E>
const char* enumName(E value) {
    const char* name = nullptr;
    boost::mp11::mp_for_each<bd::describe_enumerators<E>>([&](auto d) {
        if (!name && value == d.value) name = d.name;
    });
    return name;
}

template <class E>
std::string enumNameList() {
    std::string out;
    boost::mp11::mp_for_each<bd::describe_enumerators<E>>([&](auto d) {
        if (!out.empty()) out += ", ";
        out += d.name;
    });
    return out;
}

// ---------------------------------------------------------------- record -> field map

template <class T>
Json toValue(const T& value);

template <class T>
Json fieldMap(const T& record) {
    Json out = Json::object();
    // Field names are unique by construction: append without the map's per-key search.
    auto& entries =
        static_cast<typename Json::object_t::Container&>(*out.template get_ptr<Json::object_t*>());
    entries.reserve(memberCount<T>());
    boost::mp11::mp_for_each<Members<T>>(
        [&](auto m) { entries.emplace_back(m.name, toValue(record.*m.pointer)); });
    return out;
}

template <class K>
std::string keyText(const K& key) {
    if constexpr (std::is_convertible_v<const K&, std::string_view>) {
        return std::string(std::string_view(key));
    } else if constexpr (isDescribedEnum<K>) {
        const char* name = enumName(key);
        return name ? std::string(name)
                    : std::to_string(static_cast<std::underlying_type_t<K>>(key));
    } else if constexpr (std::is_integral_v<K> && !std::is_same_v<K, bool>) {
        return std::to_string(key);
    } else {
        static_assert(sizeof(K) == 0, "record maps need text, described enum or integer keys");
    }
}

template <class T, std::size_t... I>
Json tupleToValue(const T& value, std::index_sequence<I...>) {
    Json out = Json::array();
    (out.push_back(toValue(std::get<I>(value))), ...);
    return out;
}

template <class T>
Json toValue(const T& value) {
    if constexpr (isJson<T>) {
        return Json(value);
    } else if constexpr (std::is_same_v<T, bool>) {
        return Json(value);
    } else if constexpr (isDescribedEnum<T>) {
        const char* name = enumName(value);
        // A value outside the enumerators (a cast integer) keeps its number.
        if (!name) return Json(static_cast<std::underlying_type_t<T>>(value));
        return Json(name);
    } else if constexpr (std::is_arithmetic_v<T>) {
        return Json(value);
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return Json(std::string_view(value));
    } else if constexpr (IsOptional<T>::value || IsSharedPtr<T>::value) {
        if (!value) return Json(nullptr);
        return toValue(*value);
    } else if constexpr (isDescribed<T>) {
        return fieldMap(value);
    } else if constexpr (IsMap<T>::value) {
        Json out = Json::object();
        for (const auto& [key, item] : value) out[keyText(key)] = toValue(item);
        return out;
    } else if constexpr (IsSequence<T>::value) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(toValue<typename T::value_type>(item));
        return out;
    } else if constexpr (IsTupleLike<T>::value) {
        return tupleToValue(value, std::make_index_sequence<std::tuple_size_v<T>>{});
    } else {
        return Json(value);
    }
}

// ---------------------------------------------------------------- field map -> record

template <class T>
T fromValue(const Json& json);

template <class T>
T fromFields(const Json& json) {
    if (!json.is_object()) throwExpected("a field map (object)", json);
    static constexpr auto names = memberNames<T>();
    for (auto it = json.begin(); it != json.end(); ++it) {
        bool known = false;
        for (std::string_view name : names) known = known || name == it.key();
        if (!known) throw FieldError{RecordError::Kind::UnknownField, it.key(), {}};
    }
    T out{};
    boost::mp11::mp_for_each<Members<T>>([&](auto m) {
        using F = std::remove_cvref_t<decltype(out.*m.pointer)>;
        auto it = json.find(m.name);
        if (it == json.end()) {
            if constexpr (IsOptional<F>::value) {
                out.*m.pointer = std::nullopt;
                return;
            } else {
                throw FieldError{RecordError::Kind::MissingField, m.name, {}};
            }
        }
        try {
            out.*m.pointer = fromValue<F>(*it);
        } catch (FieldError& e) {
            prefixPath(e, m.name);
            throw;
        }
    });
    return out;
}

template <class K>
K keyFromText(const std::string& text) {
    if constexpr (std::is_same_v<K, std::string>) {
        return text;
    } else if constexpr (isDescribedEnum<K>) {
        return fromValue<K>(Json(text));
    } else if constexpr (std::is_integral_v<K> && !std::is_same_v<K, bool>) {
        Json number = Json::parse(text, nullptr, false);
        if (number.is_discarded() || !number.is_number_integer())
            throwBadValue("map key '" + text + "' is not an integer");
        return fromValue<K>(number);
    } else {
        static_assert(sizeof(K) == 0, "record maps need text, described enum or integer keys");
    }
}

template <class T, std::size_t... I>
T tupleFromValue(const Json& json, std::index_sequence<I...>) {
    if (!json.is_array() || json.size() != sizeof...(I))
        throwExpected(arrayOfItems(sizeof...(I)), json);
    auto item = [&json](auto index) {
        using E = std::tuple_element_t<decltype(index)::value, T>;
        try {
            return fromValue<E>(json[decltype(index)::value]);
        } catch (FieldError& e) {
            prefixPath(e, indexSegment(decltype(index)::value));
            throw;
        }
    };
    return T{item(std::integral_constant<std::size_t, I>{})...};
}

template <class T>
T fromValue(const Json& json) {
    if constexpr (isJson<T>) {
        return T(json);
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!json.is_boolean()) throwExpected("a boolean", json);
        return json.get<bool>();
    } else if constexpr (isDescribedEnum<T>) {
        if (json.is_string()) {
            const auto& text = json.get_ref<const std::string&>();
            std::optional<T> found;
            boost::mp11::mp_for_each<bd::describe_enumerators<T>>([&](auto d) {
                if (!found && text == d.name) found = d.value;
            });
            if (found) return *found;
        }
        throwExpected("one of " + enumNameList<T>(), json);
    } else if constexpr (std::is_integral_v<T>) {
        if (!json.is_number_integer()) throwExpected("an integer", json);
        if (json.is_number_unsigned()) {
            auto v = json.get<std::uint64_t>();
            if (v > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
                throwExpected("an integer in the field's range", json);
            return static_cast<T>(v);
        }
        auto v = json.get<std::int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
            if (v < 0) throwExpected("a non-negative integer", json);
            if (static_cast<std::uint64_t>(v) > std::numeric_limits<T>::max())
                throwExpected("an integer in the field's range", json);
        } else {
            if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max())
                throwExpected("an integer in the field's range", json);
        }
        return static_cast<T>(v);
    } else if constexpr (std::is_floating_point_v<T>) {
        // JSON has no NaN: a NaN field goes out as null and comes back as NaN.
        if (json.is_null()) return std::numeric_limits<T>::quiet_NaN();
        if (!json.is_number()) throwExpected("a number", json);
        return json.get<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!json.is_string()) throwExpected("a text", json);
        return json.get<std::string>();
    } else if constexpr (IsOptional<T>::value) {
        if (json.is_null()) return std::nullopt;
        return T(fromValue<typename T::value_type>(json));
    } else if constexpr (IsSharedPtr<T>::value) {
        if (json.is_null()) return nullptr;
        using E = std::remove_const_t<typename T::element_type>;
        return std::make_shared<E>(fromValue<E>(json));
    } else if constexpr (isDescribed<T>) {
        return fromFields<T>(json);
    } else if constexpr (IsMap<T>::value) {
        if (!json.is_object()) throwExpected("an object", json);
        T out{};
        for (auto it = json.begin(); it != json.end(); ++it) {
            try {
                out.insert_or_assign(keyFromText<typename T::key_type>(it.key()),
                                     fromValue<typename T::mapped_type>(it.value()));
            } catch (FieldError& e) {
                prefixPath(e, "[" + it.key() + "]");
                throw;
            }
        }
        return out;
    } else if constexpr (IsSequence<T>::value) {
        if (!json.is_array()) throwExpected("an array", json);
        T out{};
        std::size_t index = 0;
        for (const auto& item : json) {
            try {
                out.push_back(fromValue<typename T::value_type>(item));
            } catch (FieldError& e) {
                prefixPath(e, indexSegment(index));
                throw;
            }
            ++index;
        }
        return out;
    } else if constexpr (IsTupleLike<T>::value) {
        return tupleFromValue<T>(json, std::make_index_sequence<std::tuple_size_v<T>>{});
    } else {
        // A type's own from_json may throw anything; it becomes a field error.
        try {
            return json.get<T>();
        } catch (const std::exception& e) {
            throwBadValue(e.what());
        }
    }
}

// ---------------------------------------------------------------- text form

template <class T>
std::string textValue(const T& value);

template <class T>
std::string fieldsText(const T& record) {
    std::string out;
    bool first = true;
    boost::mp11::mp_for_each<Members<T>>([&](auto m) {
        if (!first) out += ", ";
        first = false;
        out += m.name;
        out += '=';
        out += textValue(record.*m.pointer);
    });
    return out;
}

template <class T, std::size_t... I>
std::string tupleText(const T& value, std::index_sequence<I...>) {
    return parenList({textValue(std::get<I>(value))...});
}

template <class T>
std::string textValue(const T& value) {
    if constexpr (isJson<T>) {
        return reprText(Json(value));
    } else if constexpr (std::is_same_v<T, bool>) {
        return boolText(value);
    } else if constexpr (isDescribedEnum<T>) {
        const char* name = enumName(value);
        return name ? std::string(name)
                    : intText(
                          static_cast<std::int64_t>(static_cast<std::underlying_type_t<T>>(value)));
    } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
        return intText(static_cast<std::int64_t>(value));
    } else if constexpr (std::is_integral_v<T>) {
        return intText(static_cast<std::uint64_t>(value));
    } else if constexpr (std::is_floating_point_v<T>) {
        return floatText(static_cast<double>(value));
    } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
        return quotedText(std::string_view(value));
    } else if constexpr (IsOptional<T>::value || IsSharedPtr<T>::value) {
        return value ? textValue(*value) : std::string(kNoneText);
    } else if constexpr (isDescribed<T>) {
        std::string out;
        if constexpr (HasRecordName<T>)
            out = std::string(fwRecordTypeName(static_cast<const T*>(nullptr)));
        out += '(';
        out += fieldsText(value);
        out += ')';
        return out;
    } else if constexpr (IsMap<T>::value) {
        std::vector<std::pair<std::string, std::string>> items;
        items.reserve(value.size());
        for (const auto& [key, item] : value) items.emplace_back(textValue(key), textValue(item));
        return braceMap(items);
    } else if constexpr (IsSequence<T>::value) {
        std::vector<std::string> items;
        items.reserve(value.size());
        for (const auto& item : value) items.push_back(textValue<typename T::value_type>(item));
        return bracketList(items);
    } else if constexpr (IsTupleLike<T>::value) {
        return tupleText(value, std::make_index_sequence<std::tuple_size_v<T>>{});
    } else {
        return reprText(Json(value));
    }
}

}  // namespace record_detail

// A struct described with FW_RECORD.
template <class T>
concept IsRecord = record_detail::HasRecordName<T> && record_detail::isDescribed<T>;

// "PlugValuesMessage" for PlugValuesMessage.
template <IsRecord T>
constexpr std::string_view recordTypeName() {
    return fwRecordTypeName(static_cast<const T*>(nullptr));
}

// The record's fields as an ordered JSON object, in declaration order (bases first).
template <IsRecord T>
nlohmann::ordered_json toFieldMap(const T& record) {
    return record_detail::fieldMap(record);
}

// Builds a record from a field map; throws RecordError naming the type and the field.
template <IsRecord T>
T fromFieldMap(const nlohmann::ordered_json& fields) {
    try {
        return record_detail::fromFields<T>(fields);
    } catch (record_detail::FieldError& e) {
        record_detail::throwRecordError(recordTypeName<T>(), std::move(e));
    }
}

// "Type(field=value, ...)" with the values' text forms; enum fields show their member name.
template <IsRecord T>
std::string recordText(const T& record) {
    return record_detail::textValue(record);
}

namespace record_detail {

template <class T>
std::shared_ptr<void> copyErased(const void* record) {
    return std::make_shared<T>(*static_cast<const T*>(record));
}
template <class T>
Json toFieldMapErased(const void* record) {
    return toFieldMap(*static_cast<const T*>(record));
}
template <class T>
std::shared_ptr<void> fromFieldMapErased(const Json& fields) {
    return std::make_shared<T>(fromFieldMap<T>(fields));
}
template <class T>
std::string textErased(const void* record) {
    return recordText(*static_cast<const T*>(record));
}

template <class T>
inline constexpr RecordType recordTypeOf{recordTypeName<T>(), &copyErased<T>, &toFieldMapErased<T>,
                                         &fromFieldMapErased<T>, &textErased<T>};

}  // namespace record_detail

// The one RecordType of T (its address identifies the type).
template <IsRecord T>
const RecordType& recordType() {
    static_assert(std::is_copy_constructible_v<T>, "records are delivered as copies");
    return record_detail::recordTypeOf<T>;
}

// True when `type` describes T.
template <IsRecord T>
bool isRecordType(const RecordType& type) {
    return &type == &recordType<T>();
}

}  // namespace framework
