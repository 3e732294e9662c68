#pragma once
// The schema of a configuration tree: per key its type, default value and attributes.
//
// File format (data/config/<role>.schema.json):
//   {"entries": {
//       "OCPP/Enable": {"type": "bool", "default": false,
//                       "permission": "readWrite", "servicePermission": "read"},
//       "Dispenser/Plugs/*/Enable": {"type": "bool", "default": true},
//       "Device/Type": {"type": "string", "select": ["a", "b"]}}}
// - type (required): "bool", "int", "float", "string", "list" or "any".
// - default (optional): the value getValue gives while nothing is stored; without one an unset
//   key reads as null.
// - permission / servicePermission (optional): ConfigAttributes words; absent means read-only.
// - select (optional): the allowed values; setValue refuses any other.
// - minimum / maximum (optional, numbers only): the range setValue admits, bounds included.
// A "*" segment matches any one segment (a plug name, a list index). An exact entry wins over a
// pattern; among patterns the first in file order wins. Defaults of exact entries form the
// defaults tree (they show in getConfigItems); pattern defaults answer lookups of matching keys
// only.

#include "framework/config/Role.hpp"
#include "framework/config/detail/ConfigKey.hpp"

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

class ConfigSchema {
  public:
    using Json = nlohmann::ordered_json;
    enum class Type { Any, Bool, Int, Float, String, List };

    // Builds a schema from its document; throws ConfigError naming the first fault (unknown
    // attribute or type, a default or select value that does not fit, a key that is both a value
    // and a section).
    static std::shared_ptr<const ConfigSchema> fromJson(const Json& document);
    // The schema shipped for `role` (compiled in from data/config).
    static std::shared_ptr<const ConfigSchema> builtIn(Role role);
    // No entries: every key is untyped, read-only and without default.
    static std::shared_ptr<const ConfigSchema> empty();

    // The attribute object of the entry for `key` (exact first, then patterns), or nullptr.
    const Json* attributes(std::string_view key) const;
    const Json* attributes(const detail::KeySegments& segments, std::string_view key) const;
    // The default for `segments`: the node of the defaults tree (a value or a section), else the
    // default of a matching pattern; nullptr when there is none.
    const Json* defaultValue(const detail::KeySegments& segments) const;
    // The defaults tree of the exact entries, in file order.
    const Json& defaults() const { return defaults_; }

    // Converts `value` to the type of the entry for `key` and checks it against its select list
    // and range.
    // Texts are converted ("True"/"False" to a boolean, decimal text to a number, a JSON array
    // text to a list), so a value posted by a form can be stored as is. Throws ConfigError when
    // the value does not fit. Keys without an entry take any value unchanged.
    Json convert(std::string_view key, const Json& value) const;

  private:
    struct Entry {
        Type type = Type::Any;
        Json attributes;
    };
    struct Pattern {
        std::vector<std::string> segments;
        Entry entry;
    };

    const Entry* findEntry(const detail::KeySegments& segments, std::string_view key) const;
    static Json convertTo(const Entry& entry, const Json& value, std::string_view key);
    // Throws ConfigError for a number outside the entry's minimum and maximum.
    static void checkRange(const Entry& entry, const Json& value, std::string_view key);

    std::map<std::string, Entry, std::less<>> exact_;
    std::vector<Pattern> patterns_;
    Json defaults_ = Json::object();
};

}  // namespace framework
