#pragma once
// One row of a record class's field table: name, role on the wire, value at construction.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ocpp {

struct RecordClass;

// Required / Optional: an OCPP payload field (an optional one is left out of the payload while
// it is empty). Local: kept on the record only (action name, header fields, error details).
enum class FieldRole : std::uint8_t { Required, Optional, Local };

// Value a field takes at construction.
struct FieldInit {
    enum class Kind : std::uint8_t { Text, Integer, EmptyList, NoValue, Record };
    Kind kind = Kind::NoValue;
    std::string_view text{};
    std::int64_t integer = 0;
    const RecordClass* record = nullptr;  // Kind::Record: the class of the new nested record
};

// A new nested record of class T; the field accessor then returns T&.
template <class T>
struct NestedInit {
    constexpr operator FieldInit() const noexcept {  // NOLINT: implicit on purpose
        return FieldInit{FieldInit::Kind::Record, {}, 0, &T::kClass};
    }
};

constexpr FieldInit Text(std::string_view text) noexcept {
    return {FieldInit::Kind::Text, text, 0, nullptr};
}
constexpr FieldInit Integer(std::int64_t value) noexcept {
    return {FieldInit::Kind::Integer, {}, value, nullptr};
}
constexpr FieldInit EmptyList() noexcept {
    return {FieldInit::Kind::EmptyList, {}, 0, nullptr};
}
constexpr FieldInit NoValue() noexcept {
    return {FieldInit::Kind::NoValue, {}, 0, nullptr};
}
template <class T>
constexpr NestedInit<T> Nested() noexcept {
    return {};
}

struct FieldSpec {
    std::string_view name{};  // empty: end of a table
    FieldRole role = FieldRole::Local;
    FieldInit init{};
    // "\"name\":", as JSON text writes the name as a key; at least kKeyPadding readable bytes
    // follow it (the writer copies it in blocks).
    std::string_view quotedKey{};

    static constexpr std::size_t kKeyPadding = 16;
};

}  // namespace ocpp
