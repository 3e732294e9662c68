#pragma once
// Slash-separated configuration keys: splitting without allocation and one navigation step.

#include <boost/container/small_vector.hpp>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace framework::detail {

using KeySegments = boost::container::small_vector<std::string_view, 8>;

// Splits "A/B/C" into its segments (views into `key`). One leading "/" is accepted. Returns
// false for an empty key or an empty segment ("A//B", "A/").
bool splitKey(std::string_view key, KeySegments& out);

// `key` without its leading "/", when it has one.
std::string_view normalizedKey(std::string_view key);

// A list index segment: plain decimal digits, no sign, no leading zeros except "0".
std::optional<std::size_t> parseIndex(std::string_view segment);

// The child named by `segment`: a member of an object, an element of a list (by index), or
// nullptr.
const nlohmann::ordered_json* childOf(const nlohmann::ordered_json& node, std::string_view segment);

// Follows every segment from `root`; nullptr when one is missing.
const nlohmann::ordered_json* find(const nlohmann::ordered_json& root, const KeySegments& segments);

// Joins the first `count` segments with "/".
std::string joinSegments(const KeySegments& segments, std::size_t count);

// Objects in `source` merge into objects of `target` key by key; everything else replaces.
void deepMerge(nlohmann::ordered_json& target, const nlohmann::ordered_json& source);

// True when every text and member name in `value` is valid UTF-8 (the file can be written).
bool isUtf8Value(const nlohmann::ordered_json& value);
bool isUtf8Text(std::string_view text);

}  // namespace framework::detail
