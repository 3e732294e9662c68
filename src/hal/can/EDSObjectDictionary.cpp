/*
 * Turns the INI-style text of an EDS file into a table of variables keyed by index and sub-index,
 * then answers lookups by name or number. The constructor and fromText both hand their text to
 * parse, which first gathers the sections and then makes further passes: objects, sub-objects,
 * declared counts, object lists and device information. The order matters, because a sub-object
 * takes its parent's name and type from the table filled by the objects pass. Bad input ends in an
 * EdsError naming origin and line. The lookups hand out references or pointers into the
 * dictionary's own entries, so these must not outlive it.
 */
#include "hal/can/EDSObjectDictionary.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace hal {

namespace canopen_type {

// Byte size of a fixed-size type. 0 means that the type has none here (strings, domains, unknown
// codes), and isInteger relies on that 0.
std::size_t size(std::uint16_t t) {
    switch (t) {
        case BOOLEAN:
        case INTEGER8:
        case UNSIGNED8: return 1;
        case INTEGER16:
        case UNSIGNED16: return 2;
        case INTEGER24:
        case UNSIGNED24: return 3;
        case INTEGER32:
        case UNSIGNED32:
        case REAL32: return 4;
        case INTEGER40:
        case UNSIGNED40: return 5;
        case INTEGER48:
        case UNSIGNED48: return 6;
        case INTEGER56:
        case UNSIGNED56: return 7;
        case INTEGER64:
        case UNSIGNED64:
        case REAL64: return 8;
        default: return 0;
    }
}

bool isSigned(std::uint16_t t) {
    return t == INTEGER8 || t == INTEGER16 || t == INTEGER24 || t == INTEGER32 || t == INTEGER40 ||
           t == INTEGER48 || t == INTEGER56 || t == INTEGER64;
}

// BOOLEAN counts as an integer of one byte; a type whose size is 0 does not.
bool isInteger(std::uint16_t t) {
    return size(t) != 0 && t != REAL32 && t != REAL64;
}

}  // namespace canopen_type

namespace {

constexpr std::uint8_t OBJECT_DOMAIN = 0x2;
constexpr std::uint8_t OBJECT_DEFTYPE = 0x5;
constexpr std::uint8_t OBJECT_DEFSTRUCT = 0x6;
constexpr std::uint8_t OBJECT_VAR = 0x7;
constexpr std::uint8_t OBJECT_ARRAY = 0x8;
constexpr std::uint8_t OBJECT_RECORD = 0x9;

// Section names, keys and access types pass through here, so they match in any case. The cast to
// unsigned char is needed because std::tolower is undefined for negative char values.
std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// An empty string is not hex, so the std::stoul calls guarded by this check get at least one
// digit.
bool isHex(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Reads one optionally signed number with C prefixes: "0x1A" gives 26, "010" gives 8, and a lone
// "0" stays decimal. "08" gives nullopt, since 8 is no octal digit.
std::optional<std::int64_t> plainNumber(std::string_view s) {
    bool negative = false;
    if (!s.empty() && (s.front() == '-' || s.front() == '+')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    int base = 10;
    if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        base = 16;
        s.remove_prefix(2);
    } else if (s.size() > 1 && s[0] == '0') {
        base = 8;
        s.remove_prefix(1);
    }
    if (s.empty()) return std::nullopt;
    std::uint64_t value = 0;
    // std::from_chars takes no sign for an unsigned type and no 0x prefix, which is why both were
    // stripped above. The end check refuses trailing text such as "12abc"; a value beyond 64 bits
    // comes back as an error.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value, base);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    // Unsigned 64-bit defaults above INT64_MAX keep their bit pattern; the arithmetic is modulo
    // 2^64 like the sums below, so no text overflows.
    return static_cast<std::int64_t>(negative ? std::uint64_t{0} - value : value);
}

// A value with the number of its source line, kept so that errors found after the text is split
// can still point at the line.
struct Line {
    std::size_t number;
    std::string value;
};
using Section = std::map<std::string, Line>;  // lower-case key -> value

}  // namespace

// Adds up terms joined by '+', with $NODEID in any case standing for nodeId: "$NODEID+0x600" with
// node 5 gives 5 + 1536 = 1541 (0x605). An empty text or one unreadable term makes the whole
// result nullopt.
std::optional<std::int64_t> EDSObjectDictionary::integerValue(std::string_view text, std::uint8_t nodeId) {
    text = trim(text);
    if (text.empty()) return std::nullopt;
    // Summed modulo 2^64: a term's bit pattern counts, and a sum of large terms wraps instead of
    // overflowing.
    std::uint64_t sum = 0;
    while (true) {
        // The search starts at 1 so that a leading '+' stays with its term as a sign. After a
        // trailing '+', as in "5+", the next term is empty and the text is refused.
        const auto plus = text.find('+', 1);
        const std::string_view term = trim(text.substr(0, plus));
        if (lower(term) == "$nodeid") {
            sum += nodeId;
        } else {
            const auto v = plainNumber(term);
            if (!v) return std::nullopt;
            sum += static_cast<std::uint64_t>(*v);
        }
        if (plus == std::string_view::npos) break;
        text.remove_prefix(plus + 1);
    }
    return static_cast<std::int64_t>(sum);
}

EDSObjectDictionary::EDSObjectDictionary(const std::string& path) {
    // Binary mode leaves carriage returns in the text; parse drops them when it trims each line.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw EdsError("cannot read the EDS file " + path);
    std::ostringstream s;
    s << in.rdbuf();
    parse(s.str(), path);
}

// The origin stands where a path would in error messages.
EDSObjectDictionary EDSObjectDictionary::fromText(std::string_view text, const std::string& origin) {
    EDSObjectDictionary od;
    od.parse(text, origin);
    return od;
}

void EDSObjectDictionary::parse(std::string_view text, const std::string& origin) {
    // Sections by lower-case name, each with its first line for errors.
    std::map<std::string, std::pair<std::size_t, Section>> sections;
    // Section names in order of first appearance; the object and sub-object passes follow it.
    std::vector<std::string> order;
    std::string current;
    std::size_t number = 0;
    // Always throws, and the code after a call counts on that, for example when it dereferences an
    // optional just found empty or not.
    const auto fail = [&origin](std::size_t line, const std::string& what) {
        throw EdsError(origin + ":" + std::to_string(line) + ": " + what);
    };
    while (!text.empty()) {
        const auto eol = text.find('\n');
        std::string_view raw = text.substr(0, eol);
        // A last line without a newline takes the whole rest, so the loop ends.
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        ++number;
        const std::string_view line = trim(raw);
        if (line.empty() || line.front() == ';') continue;
        if (line.front() == '[') {
            if (line.back() != ']') fail(number, "unterminated section name");
            // A lone "[" has already failed the check above, so the size is at least 2 and the
            // subtraction cannot wrap.
            current = lower(trim(line.substr(1, line.size() - 2)));
            if (!sections.contains(current)) order.push_back(current);
            // A section that appears again keeps its first line number, and its entries are merged
            // into the first one.
            sections.try_emplace(current, number, Section{});
            continue;
        }
        if (current.empty()) fail(number, "entry outside a section");
        const auto eq = line.find('=');
        if (eq == std::string_view::npos) fail(number, "entry without '='");
        const std::string key = lower(trim(line.substr(0, eq)));
        if (key.empty()) fail(number, "entry without a key");
        // The split is at the first '=', so a value may contain more of them. A repeated key takes
        // the later value.
        sections[current].second.insert_or_assign(key, Line{number, std::string(trim(line.substr(eq + 1)))});
    }

    // Reads a number in 0..0xFFFF. A missing key yields the fallback, or an error at the section's
    // line if there is none; a key that is present but empty or unreadable fails at its own line
    // even when a fallback exists.
    const auto number16 = [&](const Section& s, std::size_t at, const std::string& key,
                              std::optional<std::int64_t> fallback) -> std::int64_t {
        const auto it = s.find(key);
        if (it == s.end()) {
            if (!fallback) fail(at, "missing " + key);
            return *fallback;
        }
        const auto v = integerValue(it->second.value);
        if (!v || *v < 0 || *v > 0xFFFF) fail(it->second.number, "bad number for " + key + ": " + it->second.value);
        return *v;
    };
    const auto text_ = [](const Section& s, const std::string& key) -> std::optional<std::string> {
        const auto it = s.find(key);
        if (it == s.end()) return std::nullopt;
        return it->second.value;
    };
    const auto makeVariable = [&](const Section& s, std::size_t at, std::uint16_t index, std::uint8_t sub,
                                  std::uint8_t objectType) {
        ODVariable v;
        v.index = index;
        v.subindex = sub;
        // Dereferenced unchecked: callers must have made sure that the section has a
        // ParameterName.
        v.name = *text_(s, "parametername");
        v.dataType = static_cast<std::uint16_t>(
            number16(s, at, "datatype",
                     objectType == OBJECT_DOMAIN ? std::optional<std::int64_t>(canopen_type::DOMAIN) : std::nullopt));
        if (const auto access = text_(s, "accesstype")) {
            v.accessType = lower(*access);
            static const std::vector<std::string> known{"ro", "wo", "rw", "rwr", "rww", "const"};
            if (std::find(known.begin(), known.end(), v.accessType) == known.end())
                fail(s.at("accesstype").number, "unknown AccessType " + *access);
        }
        // Kept as text, so a default containing $NODEID is not evaluated here.
        v.defaultValue = text_(s, "defaultvalue").value_or("");
        return v;
    };

    // Objects first, so that sub-objects find theirs whatever the order of the file.
    std::map<std::uint16_t, std::size_t> declaredSubs;
    for (const auto& name : order) {
        // Four hex digits name an object and fit 16 bits. Other sections, such as "fileinfo" or
        // "1018sub1", are left to the later passes.
        if (name.size() != 4 || !isHex(name)) continue;
        const auto& [at, s] = sections.at(name);
        const auto index = static_cast<std::uint16_t>(std::stoul(name, nullptr, 16));
        const auto pname = text_(s, "parametername");
        if (!pname) fail(at, "object " + name + " without ParameterName");
        const auto objectType = static_cast<std::uint8_t>(number16(s, at, "objecttype", OBJECT_VAR));
        if (const auto compact = text_(s, "compactsubobj"); compact && integerValue(*compact).value_or(0) != 0)
            fail(at, "compact sub-objects are not supported (object " + name + ")");
        objects_.insert_or_assign(index, std::make_pair(*pname, objectType));
        // These types hold a single value, stored at sub-index 0. Arrays and records get their
        // entries from the sub-object pass instead.
        if (objectType == OBJECT_VAR || objectType == OBJECT_DOMAIN || objectType == OBJECT_DEFTYPE) {
            entries_.insert_or_assign({index, 0}, makeVariable(s, at, index, 0, objectType));
        } else if (objectType == OBJECT_ARRAY || objectType == OBJECT_RECORD || objectType == OBJECT_DEFSTRUCT) {
            if (s.contains("subnumber"))
                declaredSubs[index] = static_cast<std::size_t>(number16(s, at, "subnumber", std::nullopt));
        } else {
            fail(at, "unknown ObjectType of object " + name);
        }
    }
    std::map<std::uint16_t, std::size_t> foundSubs;
    for (const auto& name : order) {
        const auto pos = name.find("sub");
        // Accepts four hex digits, "sub" and one or two hex digits: "1018sub1a" gives index
        // 0x1018, sub-index 0x1a. Testing pos first guarantees at least seven characters, so
        // substr(7) cannot throw.
        if (pos != 4 || !isHex(name.substr(0, 4)) || !isHex(name.substr(7)) || name.size() > 9) continue;
        const auto& [at, s] = sections.at(name);
        const auto index = static_cast<std::uint16_t>(std::stoul(name.substr(0, 4), nullptr, 16));
        const auto sub = static_cast<std::uint8_t>(std::stoul(name.substr(7), nullptr, 16));
        const auto object = objects_.find(index);
        if (object == objects_.end()) fail(at, "sub-object " + name + " without its object");
        const auto type = object->second.second;
        if (type != OBJECT_ARRAY && type != OBJECT_RECORD && type != OBJECT_DEFSTRUCT)
            fail(at, "sub-object " + name + " of an object that is no array or record");
        if (!text_(s, "parametername")) fail(at, "sub-object " + name + " without ParameterName");
        ODVariable v = makeVariable(s, at, index, sub, OBJECT_VAR);
        // A filled objectName is what tells a sub-object from a plain variable in the one-argument
        // getCOBbyName.
        v.objectName = object->second.first;
        entries_.insert_or_assign({index, sub}, std::move(v));
        ++foundSubs[index];
    }
    for (const auto& [index, count] : declaredSubs)
        if (foundSubs[index] != count) {
            char hex[8];
            // Four lower-case digits rebuild the section's key exactly, so at() finds it.
            std::snprintf(hex, sizeof hex, "%04x", static_cast<unsigned>(index));
            fail(sections.at(hex).first, "object " + std::string(hex) + " declares " + std::to_string(count) +
                                             " sub-objects and has " + std::to_string(foundSubs[index]));
        }
    for (const char* list : {"mandatoryobjects", "optionalobjects", "manufacturerobjects"}) {
        const auto it = sections.find(list);
        if (it == sections.end()) continue;
        for (const auto& [key, line] : it->second.second) {
            // This key holds a count, not an object number.
            if (key == "supportedobjects") continue;
            const auto v = integerValue(line.value);
            if (!v || *v < 0 || *v > 0xFFFF) fail(line.number, "bad object number " + line.value);
            if (!objects_.contains(static_cast<std::uint16_t>(*v)))
                fail(line.number, "listed object " + line.value + " has no section");
        }
    }
    for (const char* info : {"fileinfo", "deviceinfo"}) {
        const auto it = sections.find(info);
        if (it == sections.end()) continue;
        auto& target = info_[info];
        for (const auto& [key, line] : it->second.second) target[key] = line.value;
    }
}

// Finds a plain variable by its exact, case-sensitive name. It scans on after a match so that an
// ambiguous name throws rather than picking one.
const ODVariable& EDSObjectDictionary::getCOBbyName(std::string_view name) const {
    const ODVariable* found = nullptr;
    for (const auto& [key, v] : entries_) {
        if (key.second != 0 || !v.objectName.empty() || v.name != name) continue;
        if (found) throw EdsError("object dictionary: more than one variable named \"" + std::string(name) + "\"");
        found = &v;
    }
    if (!found) throw EdsError("object dictionary has no variable \"" + std::string(name) + "\"");
    return *found;
}

const ODVariable& EDSObjectDictionary::getCOBbyName(std::string_view objectName, std::string_view subName) const {
    const ODVariable* found = nullptr;
    for (const auto& [key, v] : entries_) {
        if (v.objectName != objectName || v.name != subName) continue;
        if (found)
            throw EdsError("object dictionary: more than one entry \"" + std::string(objectName) + "\", \"" +
                           std::string(subName) + "\"");
        found = &v;
    }
    if (!found)
        throw EdsError("object dictionary has no entry \"" + std::string(objectName) + "\", \"" +
                       std::string(subName) + "\"");
    return *found;
}

// Returns null for an absent entry, where the lookups by name throw.
const ODVariable* EDSObjectDictionary::find(std::uint16_t index, std::uint8_t subindex) const {
    const auto it = entries_.find({index, subindex});
    return it == entries_.end() ? nullptr : &it->second;
}

std::vector<const ODVariable*> EDSObjectDictionary::entries() const {
    std::vector<const ODVariable*> all;
    all.reserve(entries_.size());
    for (const auto& [key, v] : entries_) all.push_back(&v);
    return all;
}

// Both arguments are lowered to match the keys stored by parse; an unknown section or key gives
// nullopt.
std::optional<std::string> EDSObjectDictionary::info(std::string_view section, std::string_view key) const {
    const auto s = info_.find(lower(section));
    if (s == info_.end()) return std::nullopt;
    const auto k = s->second.find(lower(key));
    if (k == s->second.end()) return std::nullopt;
    return k->second;
}

}  // namespace hal
