/*
 * Turns a schema document into entries with types, limits and defaults, then converts and checks
 * configuration values against them. fromJson validates each entry and files it either under its
 * exact key, with its default placed in a ready-made tree, or as a pattern whose "*" segments
 * stand for any name. Lookups try the exact side first and the patterns after it. convert passes a
 * value through convertTo, the select list and checkRange in that order, and fromJson uses the
 * same convertTo to check the schema's own values. A schema is handed out as const and shared, so
 * its readers need no lock.
 */
#include "framework/config/ConfigSchema.hpp"

#include "framework/config/ConfigAttributes.hpp"
#include "framework/config/ConfigError.hpp"
#include "framework/config/detail/BuiltInSchemas.hpp"
#include "framework/util/JsonParse.hpp"
#include "framework/util/NumberParsing.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <mutex>

namespace framework {

namespace {

using Json = ConfigSchema::Json;

std::string quote(std::string_view key) {
    return "'" + std::string(key) + "'";
}

// The spelling must match exactly: "Int" gives nullopt, which fromJson reports as an unknown type.
std::optional<ConfigSchema::Type> parseType(std::string_view word) {
    using T = ConfigSchema::Type;
    if (word == "bool") return T::Bool;
    if (word == "int") return T::Int;
    if (word == "float") return T::Float;
    if (word == "string") return T::String;
    if (word == "list") return T::List;
    if (word == "any") return T::Any;
    return std::nullopt;
}

// The texts carry their article because they complete sentences such as "must be an integer" and
// "is not a list".
const char* typeText(ConfigSchema::Type type) {
    using T = ConfigSchema::Type;
    switch (type) {
        case T::Bool:
            return "a boolean (True or False)";
        case T::Int:
            return "an integer";
        case T::Float:
            return "a number";
        case T::String:
            return "a text";
        case T::List:
            return "a list";
        case T::Any:
            break;
    }
    return "a value";
}

bool isPermissionWord(std::string_view word) {
    return word == ConfigAttributes::HIDDEN_PERMISSION ||
           word == ConfigAttributes::READ_PERMISSION ||
           word == ConfigAttributes::READ_WRITE_PERMISSION ||
           word == ConfigAttributes::WRITE_PERMISSION;
}

bool matches(const std::vector<std::string>& pattern, const detail::KeySegments& segments) {
    if (pattern.size() != segments.size()) return false;
    for (std::size_t i = 0; i < pattern.size(); ++i)
        if (pattern[i] != "*" && pattern[i] != segments[i]) return false;
    return true;
}

// Puts `value` at `segments` in the defaults tree; a key that is both a value and a section is
// a schema fault.
void insertDefault(Json& tree, const detail::KeySegments& segments, const Json& value,
                   std::string_view key) {
    // Descends through all segments but the last and creates missing sections: "A/B/C" makes A and
    // B, then sets C in B.
    Json* node = &tree;
    for (std::size_t i = 0; i + 1 < segments.size(); ++i) {
        const std::string name(segments[i]);
        auto it = node->find(name);
        if (it == node->end()) {
            node = &((*node)[name] = Json::object());
        } else if (it->is_object()) {
            node = &*it;
        } else {
            throw ConfigError("configuration schema: " + quote(key) + " lies below the value " +
                              quote(detail::joinSegments(segments, i + 1)));
        }
    }
    const std::string leaf(segments.back());
    // Which check fires depends on the order of the entries. With a plain default for "A", a later
    // "A/B" fails in the loop above, while "A" coming after "A/B" finds its name taken here.
    // Entries without a default are not inserted and cannot clash.
    if (node->contains(leaf))
        throw ConfigError("configuration schema: " + quote(key) + " is also a section");
    (*node)[leaf] = value;
}

}  // namespace

// Throws ConfigError at the first fault, so a caller gets a complete schema or none.
std::shared_ptr<const ConfigSchema> ConfigSchema::fromJson(const Json& document) {
    static constexpr std::array<std::string_view, 7> known = {
        ConfigAttributes::TYPE, ConfigAttributes::DEFAULT, ConfigAttributes::PERMISSION,
        ConfigAttributes::SERVICE_PERMISSION, ConfigAttributes::SELECT, ConfigAttributes::MINIMUM,
        ConfigAttributes::MAXIMUM};

    if (!document.is_object() || !document.contains("entries") || !document["entries"].is_object())
        throw ConfigError("configuration schema: the document needs an object \"entries\"");
    auto schema = std::make_shared<ConfigSchema>();
    for (const auto& [key, entrySpec] : document["entries"].items()) {
        detail::KeySegments segments;
        // A leading "/" is accepted when reading but not here: exact_ stores the key as written,
        // while findEntry searches for the normalized form.
        if (key.empty() || key.front() == '/' || !detail::splitKey(key, segments))
            throw ConfigError("configuration schema: invalid key " + quote(key));
        if (!entrySpec.is_object())
            throw ConfigError("configuration schema: " + quote(key) + " is no object");
        for (const auto& [name, value] : entrySpec.items()) {
            (void)value;
            // Refusing unknown names makes a misspelt attribute fail at load instead of silently
            // having no effect.
            if (std::find(known.begin(), known.end(), name) == known.end())
                throw ConfigError("configuration schema: " + quote(key) +
                                  " has the unknown attribute " + quote(name));
        }
        const auto typeIt = entrySpec.find(ConfigAttributes::TYPE);
        if (typeIt == entrySpec.end() || !typeIt->is_string() ||
            !parseType(typeIt->get_ref<const std::string&>()))
            throw ConfigError("configuration schema: " + quote(key) + " needs a known type");
        for (auto attribute :
             {ConfigAttributes::PERMISSION, ConfigAttributes::SERVICE_PERMISSION}) {
            auto it = entrySpec.find(attribute);
            if (it != entrySpec.end() &&
                (!it->is_string() || !isPermissionWord(it->get_ref<const std::string&>())))
                throw ConfigError("configuration schema: " + quote(key) + " has an unknown " +
                                  std::string(attribute));
        }
        // Built before the checks below because convertTo needs the type. The entry keeps its own
        // copy of the attributes, so the document may go away afterwards.
        Entry entry{*parseType(typeIt->get_ref<const std::string&>()), entrySpec};
        if (auto it = entrySpec.find(ConfigAttributes::SELECT); it != entrySpec.end()) {
            if (!it->is_array())
                throw ConfigError("configuration schema: " + quote(key) +
                                  " needs a list as select");
            for (const auto& option : *it) {
                const Json converted = convertTo(entry, option, key);
                // The type is compared as well because JSON numbers compare equal across types: 1
                // == 1.0 holds. In a "float" entry the option 1 converts to 1.0 and is refused; it
                // has to be written 1.0.
                if (converted != option || converted.type() != option.type())
                    throw ConfigError("configuration schema: a select value of " + quote(key) +
                                      " does not fit its type");
            }
        }
        for (auto bound : {ConfigAttributes::MINIMUM, ConfigAttributes::MAXIMUM}) {
            auto it = entrySpec.find(bound);
            // Bounds make sense only for "int" and "float"; on another type they are refused
            // rather than ignored.
            if (it != entrySpec.end() &&
                (!it->is_number() || (entry.type != Type::Int && entry.type != Type::Float)))
                throw ConfigError("configuration schema: " + quote(key) + " has a " +
                                  std::string(bound) + " that is no number or is not a number's");
        }
        const auto defaultIt = entrySpec.find(ConfigAttributes::DEFAULT);
        if (defaultIt != entrySpec.end()) {
            // The default must be stored as it is: a text where a number belongs is a fault.
            const Json converted = convertTo(entry, *defaultIt, key);
            if (converted != *defaultIt || converted.type() != defaultIt->type())
                throw ConfigError("configuration schema: the default of " + quote(key) +
                                  " is not " + typeText(entry.type));
            checkRange(entry, converted, key);
        }

        // A key with at least one "*" segment becomes a pattern. A star inside a name, as in
        // "Plug*", is refused because matches compares whole segments only.
        bool pattern = false;
        for (const auto segment : segments) {
            if (segment == "*")
                pattern = true;
            else if (segment.find('*') != std::string_view::npos)
                throw ConfigError("configuration schema: " + quote(key) +
                                  ": \"*\" must be a whole segment");
        }
        // A pattern names no single place in the tree, so its default stays in the attributes,
        // where defaultValue finds it. As a result defaults() holds the defaults of exact keys
        // only.
        if (pattern) {
            std::vector<std::string> parts(segments.begin(), segments.end());
            schema->patterns_.push_back(Pattern{std::move(parts), std::move(entry)});
        } else {
            if (defaultIt != entrySpec.end())
                insertDefault(schema->defaults_, segments, *defaultIt, key);
            schema->exact_.emplace(key, std::move(entry));
        }
    }
    return schema;
}

// Parses both schemas on the first call and shares them from then on. If parsing throws,
// std::call_once does not count the call as done, and the next one tries again.
std::shared_ptr<const ConfigSchema> ConfigSchema::builtIn(Role role) {
    static std::once_flag once;
    static std::shared_ptr<const ConfigSchema> schemas[2];
    std::call_once(once, [] {
        for (Role r : {Role::CHARGEBOX, Role::METER})
            schemas[r == Role::METER ? 1 : 0] = fromJson(Json::parse(detail::builtInSchemaText(r)));
    });
    return schemas[role == Role::METER ? 1 : 0];
}

// With no entries, convert returns values unchanged and defaultValue finds nothing. The static is
// initialised once, even when threads call this together.
std::shared_ptr<const ConfigSchema> ConfigSchema::empty() {
    static const std::shared_ptr<const ConfigSchema> schema = std::make_shared<ConfigSchema>();
    return schema;
}

const ConfigSchema::Entry* ConfigSchema::findEntry(const detail::KeySegments& segments,
                                                   std::string_view key) const {
    if (auto it = exact_.find(detail::normalizedKey(key)); it != exact_.end()) return &it->second;
    for (const auto& p : patterns_)
        if (matches(p.segments, segments)) return &p.entry;
    return nullptr;
}

// Gives nullptr both for a malformed key and for one without an entry. Paths beginning with "/"
// work, which collectItems relies on.
const Json* ConfigSchema::attributes(std::string_view key) const {
    detail::KeySegments segments;
    if (!detail::splitKey(key, segments)) return nullptr;
    return attributes(segments, key);
}

const Json* ConfigSchema::attributes(const detail::KeySegments& segments,
                                     std::string_view key) const {
    const Entry* entry = findEntry(segments, key);
    return entry ? &entry->attributes : nullptr;
}

// The defaults tree also answers for sections, giving the whole object below the key. The pointer
// stays valid as long as the schema does.
const Json* ConfigSchema::defaultValue(const detail::KeySegments& segments) const {
    if (const Json* node = detail::find(defaults_, segments)) return node;
    for (const auto& p : patterns_) {
        if (!matches(p.segments, segments)) continue;
        auto it = p.entry.attributes.find(ConfigAttributes::DEFAULT);
        // A matching pattern without a default does not end the search, unlike in findEntry: a
        // later pattern that also matches may supply one.
        if (it != p.entry.attributes.end()) return &*it;
    }
    return nullptr;
}

Json ConfigSchema::convert(std::string_view key, const Json& value) const {
    detail::KeySegments segments;
    if (!detail::splitKey(key, segments))
        throw ConfigError("invalid configuration key " + quote(key));
    const Entry* entry = findEntry(segments, key);
    // A key the schema does not know is no error; its value passes unchecked and unconverted.
    if (entry == nullptr) return value;
    Json converted = convertTo(*entry, value, detail::normalizedKey(key));
    // Compared after the conversion, so the form text "12" is already the number 12 when it is
    // looked up in a list such as [6, 12]. An empty list allows every value.
    if (auto it = entry->attributes.find(ConfigAttributes::SELECT);
        it != entry->attributes.end() && !it->empty()) {
        if (std::find(it->begin(), it->end(), converted) == it->end())
            throw ConfigError("configuration value for " + quote(detail::normalizedKey(key)) +
                              " is not one of its allowed values");
    }
    checkRange(*entry, converted, detail::normalizedKey(key));
    return converted;
}

// Both bounds are inclusive and compared as doubles. Values that are not numbers pass, so the
// callers need not look at the type first.
void ConfigSchema::checkRange(const Entry& entry, const Json& value, std::string_view key) {
    if (!value.is_number()) return;
    const double number = value.get<double>();
    auto bound = [&](std::string_view name) -> std::optional<double> {
        const auto it = entry.attributes.find(name);
        if (it == entry.attributes.end() || !it->is_number()) return std::nullopt;
        return it->get<double>();
    };
    const auto minimum = bound(ConfigAttributes::MINIMUM);
    const auto maximum = bound(ConfigAttributes::MAXIMUM);
    if ((minimum && number < *minimum) || (maximum && number > *maximum)) {
        // Builds the message from the bounds that exist. With 6 and 32, the value 40 gives "must
        // be at least 6 and at most 32"; with a maximum alone, "must be at most 32". dump() prints
        // the bounds as JSON numbers, without padding zeros.
        std::string range;
        if (minimum) range = " at least " + entry.attributes.at(ConfigAttributes::MINIMUM).dump();
        if (minimum && maximum) range += " and";
        if (maximum) range += " at most " + entry.attributes.at(ConfigAttributes::MAXIMUM).dump();
        throw ConfigError("configuration value for " + quote(key) + " must be" + range);
    }
}

// Returns the value in the entry's type or throws; select list and range are left to the caller.
Json ConfigSchema::convertTo(const Entry& entry, const Json& value, std::string_view key) {
    // Returns the error instead of throwing it, so each `throw refuse();` below is visibly the end
    // of its path.
    auto refuse = [&]() -> ConfigError {
        return ConfigError("configuration value for " + quote(key) + " must be " +
                           typeText(entry.type));
    };
    const std::string* text = value.is_string() ? &value.get_ref<const std::string&>() : nullptr;
    switch (entry.type) {
        case Type::Any:
            return value;
        case Type::Bool:
            if (value.is_boolean()) return value;
            // Only these four spellings are accepted as text. The number 1 or the text "yes" is
            // refused, so no value is guessed to be a boolean.
            if (text && (*text == "True" || *text == "true")) return true;
            if (text && (*text == "False" || *text == "false")) return false;
            throw refuse();
        case Type::Int: {
            if (value.is_number_integer()) return value;
            if (value.is_number_float()) {
                const double d = value.get<double>();
                // 16.0 becomes 16, while 16.5 is refused rather than rounded. The bound keeps the
                // cast inside the int64 range.
                if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e18)
                    return static_cast<std::int64_t>(d);
                throw refuse();
            }
            if (text)
                if (auto parsed = parseInt(*text)) return *parsed;
            throw refuse();
        }
        case Type::Float: {
            if (value.is_number()) {
                const double d = value.get<double>();
                // Integers are stored as floats too, 16 as 16.0, so the entry keeps one type.
                // Infinity and NaN are refused because JSON cannot express them.
                if (std::isfinite(d)) return d;
                throw refuse();
            }
            if (text)
                if (auto parsed = parseFloat(*text); parsed && std::isfinite(*parsed))
                    return *parsed;
            throw refuse();
        }
        case Type::String:
            // A number is not turned into text: 12 is refused where "12" is accepted.
            if (text) return value;
            throw refuse();
        case Type::List:
            if (value.is_array()) return value;
            if (text) {
                // A form can send a list as text: "[1, 2]" becomes a list, while "1, 2" and "{}"
                // are refused. The elements themselves are not checked.
                Json parsed = parseJson<Json>(*text, false);
                if (!parsed.is_discarded() && parsed.is_array()) return parsed;
            }
            throw refuse();
    }
    // Each case above returns or throws, so this is reached only for a type value outside the
    // enumeration.
    throw refuse();
}

}  // namespace framework
