/*
 * Sorts a JSON value by its stored type. Booleans and numbers are tested by value, while texts,
 * containers and binary go to the emptiness test, so both functions agree on those.
 */
#include "framework/util/Truthiness.hpp"

namespace framework {

bool isTruthy(const nlohmann::ordered_json& value) {
    using Type = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case Type::null:
        case Type::discarded:
            return false;
        case Type::boolean:
            return value.get<bool>();
        case Type::number_integer:
            return value.get<std::int64_t>() != 0;
        case Type::number_unsigned:
            return value.get<std::uint64_t>() != 0;
        case Type::number_float:
            return value.get<double>() != 0.0;  // NaN != 0.0 holds: NaN is true
        case Type::string:
        case Type::array:
        case Type::object:
        case Type::binary:
            return !isEmptyValue(value);
    }
    return false;
}

bool isEmptyValue(const nlohmann::ordered_json& value) {
    using Type = nlohmann::ordered_json::value_t;
    switch (value.type()) {
        case Type::null:
        case Type::discarded:
            return true;
        // The library's own empty() answers false for string and binary values whatever they hold,
        // so those two are unwrapped and their contents asked instead.
        case Type::string:
            return value.get_ref<const std::string&>().empty();
        case Type::array:
        case Type::object:
            return value.empty();
        case Type::binary:
            return value.get_binary().empty();
        default:
            return false;
    }
}

}  // namespace framework
