#pragma once
// JSON text in one fixed form, for files and messages whose bytes are fixed. The defaults: one
// line, ", " between items, ": " after keys, non-ASCII as \uXXXX escapes (surrogate pairs above
// U+FFFF), keys in their stored order, floats as the shortest text that reads back as the same
// double (1.0, 1e-05, 1e+16), and the bare tokens NaN, Infinity and -Infinity.
//
//   jsonDump({"a": [1, 2.0]})                   == {"a": [1, 2.0]}
//   jsonDump(v, {.indent = 2})                  one item per line, indented by 2 per level
//   jsonDump(v, {.indent = 4, .sortKeys = true}) the same by 4, keys sorted by code point
//   jsonDump(v, {.itemSeparator = ",", .keySeparator = ":"})   compact: {"a":[1,2.0]}
//
// A string byte that is not valid UTF-8 is written as the \udcXX escape of the lone surrogate
// 0xDC00 + byte.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace framework {

struct JsonDumpOptions {
    // Absent: one line. N >= 0: a new line per item, indented by N spaces per level (0 still
    // breaks lines); empty containers stay "[]" / "{}".
    std::optional<int> indent{};
    // Sort object keys (by code point) at every level instead of keeping their order.
    bool sortKeys = false;
    // false: non-ASCII is written as UTF-8 (ensure_ascii=False).
    bool ensureAscii = true;
    // false: NaN and infinities throw std::invalid_argument.
    bool allowNan = true;
    // Defaults: ", " on one line, "," when indented; ": " after keys.
    std::optional<std::string> itemSeparator{};
    std::optional<std::string> keySeparator{};
};

// Throws std::invalid_argument for a binary value (JSON has no bytes), for a
// negative indent, and for NaN / infinity when allowNan is false.
std::string jsonDump(const nlohmann::ordered_json& value, const JsonDumpOptions& options = {});

}  // namespace framework
