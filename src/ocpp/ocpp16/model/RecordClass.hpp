#pragma once
// Description of a record class: its name, its field table and how to make one.
//
// Every record class has exactly one `kClass`; comparing addresses tells a record's own class
// (a derived class has a kClass of its own).

#include "ocpp/ocpp16/model/FieldSpec.hpp"

#include <nlohmann/json.hpp>

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <typeinfo>

namespace ocpp {

class Node;
class Value;

struct RecordClass {
    std::string_view name{};           // bare class name: "IdTagInfo"
    std::string_view qualifiedName{};  // "AuthorizeResponse::IdTagInfo"
    std::span<const FieldSpec> ownFields{};
    // Class whose construction runs after the own fields are set (its fields follow them).
    const RecordClass* initBase = nullptr;
    // A new record built without a parameter map; null for the node base.
    std::unique_ptr<Node> (*create)() = nullptr;
    // Class operation rebuilding a record from its export map (null when the class has none);
    // returns null where the operation gives no value.
    std::unique_ptr<Node> (*fromExport)(const nlohmann::ordered_json&) = nullptr;
    // Class operation building a record from a payload (Plug & Charge classes).
    std::unique_ptr<Node> (*fromPayload)(const nlohmann::ordered_json&) = nullptr;
    // fromExport from the export's JSON text (set exactly when fromExport is).
    std::unique_ptr<Node> (*fromExportText)(std::string_view) = nullptr;
    // Slots of a record of this class: its own rows, then those of its init bases.
    std::uint32_t slotCount = 0;
    // The heap-free initial values of those slots, built once (nested records and lists are
    // made for each record: their slots hold none here), followed by those of the held slots
    // alone (heldSlots of them); null for the node base.
    const Value* (*initialSlots)() = nullptr;
    // Whether some slot starts with a nested record or a list of its own.
    bool freshSlots = false;
    // The slots that a record holds only once one of them is written (bit i: slot i): local
    // rows that start with a heap-free value (the action name, the header fields), read from
    // initialSlots until then. None for a record that holds all its slots itself.
    std::uint64_t lazyMask = 0;
    std::uint32_t lazySlots = 0;
    // The other slots, held from the construction on in slot order, and whether the record holds
    // them itself.
    std::uint32_t heldSlots = 0;
    bool heldInline = true;
    // The C++ class the table belongs to, and whether a record of it is nothing but its fields
    // (no member of its own beside them): such a record can be kept in a compact list.
    const std::type_info* type = nullptr;
    bool fieldsOnly = false;
    // Whether the class fills itself from a payload as the node base does (no setBody of its
    // own): readBody then reads the payload text field by field.
    bool plainBody = false;
    // Whether the class writes its payload as the node base does (no writePayload of its own):
    // its payload is then written straight from a compact list's block.
    bool plainPayload = false;
    // The lengths of the field names of its slots (bit n: a name of n bytes, bit 63: of 63 or
    // more): a name of no such length is no field of it, without a look at the rows. Every
    // length for a class that does not say.
    std::uint64_t nameSizes = ~std::uint64_t{0};
    // The slot of the field named "Action" (the first of its rows so named), or -1: then looked
    // up by name.
    std::int32_t actionSlot = -1;
};

namespace detail {
// The bit of RecordClass::nameSizes for a name of `size` bytes.
constexpr std::uint64_t nameSizeBit(std::size_t size) noexcept {
    return std::uint64_t{1} << (size < 63 ? size : 63);
}

// A record of up to this many slots holds them itself, a larger one in a block.
inline constexpr std::uint32_t kInlineSlots = 5;

// Whether slot `index` is one of the lazy slots of `mask` (RecordClass::lazyMask).
constexpr bool isLazy(std::uint64_t mask, std::size_t index) noexcept {
    return ((mask >> index) & 1) != 0;
}
// The lazy slots of `mask` before slot `index`.
constexpr std::size_t lazyBefore(std::uint64_t mask, std::size_t index) noexcept {
    // Most records have no lazy slot: no bit count then (a library call on some targets).
    const std::uint64_t below = mask & ((std::uint64_t{1} << index) - 1);
    return below == 0 ? 0 : static_cast<std::size_t>(std::popcount(below));
}
}  // namespace detail

}  // namespace ocpp
