#pragma once
// JSON text exactly as Python's json.dumps writes it, for files and messages whose bytes are
// fixed. The defaults are json.dumps(value): one line, ", " between items, ": " after keys,
// non-ASCII as \uXXXX (surrogate pairs above U+FFFF), keys in their stored order, floats as
// Python's repr (1.0, 1e-05, 1e+16), NaN / Infinity / -Infinity written as Python writes them.
//
//   jsonDump(v)                                 == json.dumps(v)
//   jsonDump(v, {.indent = 2})                  == json.dumps(v, indent=2)
//   jsonDump(v, {.indent = 4, .sortKeys = true}) == json.dumps(v, indent=4, sort_keys=True)
//   jsonDump(v, {.itemSeparator = ",", .keySeparator = ":"})
//                                               == json.dumps(v, separators=(",", ":"))
//
// A string byte that is not valid UTF-8 is written as the \udcXX escape of its
// "surrogateescape" code point (what Python writes for such a decoded string).

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace framework {

struct JsonDumpOptions {
    // Absent: one line. N >= 0: a new line per item, indented by N spaces per level (0 still
    // breaks lines, as in Python); empty containers stay "[]" / "{}".
    std::optional<int> indent{};
    // Sort object keys (by code point) at every level instead of keeping their order.
    bool sortKeys = false;
    // false: non-ASCII is written as UTF-8 (ensure_ascii=False).
    bool ensureAscii = true;
    // false: NaN and infinities throw std::invalid_argument (Python's allow_nan=False).
    bool allowNan = true;
    // Defaults: ", " on one line, "," when indented; ": " after keys.
    std::optional<std::string> itemSeparator{};
    std::optional<std::string> keySeparator{};
};

// Throws std::invalid_argument for a binary value (Python cannot dump bytes either), for a
// negative indent, and for NaN / infinity when allowNan is false.
std::string jsonDump(const nlohmann::ordered_json& value, const JsonDumpOptions& options = {});

}  // namespace framework
