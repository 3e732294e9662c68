#include "framework/config/detail/ConfigKey.hpp"

#include "framework/util/Utf8.hpp"

namespace framework::detail {

bool splitKey(std::string_view key, KeySegments& out) {
    out.clear();
    key = normalizedKey(key);
    if (key.empty()) return false;
    std::size_t start = 0;
    for (;;) {
        const auto slash = key.find('/', start);
        const auto segment = key.substr(
            start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
        if (segment.empty()) return false;
        out.push_back(segment);
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

std::string_view normalizedKey(std::string_view key) {
    if (!key.empty() && key.front() == '/') key.remove_prefix(1);
    return key;
}

std::optional<std::size_t> parseIndex(std::string_view segment) {
    if (segment.empty() || segment.size() > 9) return std::nullopt;
    if (segment.size() > 1 && segment.front() == '0') return std::nullopt;
    std::size_t value = 0;
    for (char c : segment) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

const nlohmann::ordered_json* childOf(const nlohmann::ordered_json& node,
                                      std::string_view segment) {
    if (node.is_object()) {
        auto it = node.find(segment);
        return it == node.end() ? nullptr : &*it;
    }
    if (node.is_array()) {
        const auto index = parseIndex(segment);
        if (!index || *index >= node.size()) return nullptr;
        return &node[*index];
    }
    return nullptr;
}

const nlohmann::ordered_json* find(const nlohmann::ordered_json& root,
                                   const KeySegments& segments) {
    const nlohmann::ordered_json* node = &root;
    for (const auto segment : segments) {
        node = childOf(*node, segment);
        if (node == nullptr) return nullptr;
    }
    return node;
}

std::string joinSegments(const KeySegments& segments, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count && i < segments.size(); ++i) {
        if (i > 0) out += '/';
        out += segments[i];
    }
    return out;
}

void deepMerge(nlohmann::ordered_json& target, const nlohmann::ordered_json& source) {
    if (!target.is_object() || !source.is_object()) {
        target = source;
        return;
    }
    for (const auto& [name, value] : source.items()) {
        auto it = target.find(name);
        if (it != target.end() && it->is_object() && value.is_object())
            deepMerge(*it, value);
        else
            target[name] = value;
    }
}

bool isUtf8Text(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = decodeUtf8(text, pos);
        if (!c.valid) return false;
        pos += c.length;
    }
    return true;
}

bool isUtf8Value(const nlohmann::ordered_json& value) {
    switch (value.type()) {
        case nlohmann::ordered_json::value_t::string:
            return isUtf8Text(value.get_ref<const std::string&>());
        case nlohmann::ordered_json::value_t::array:
            for (const auto& element : value)
                if (!isUtf8Value(element)) return false;
            return true;
        case nlohmann::ordered_json::value_t::object:
            for (const auto& [name, member] : value.items())
                if (!isUtf8Text(name) || !isUtf8Value(member)) return false;
            return true;
        default:
            return true;
    }
}

}  // namespace framework::detail
