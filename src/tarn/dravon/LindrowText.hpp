#pragma once
// Range arithmetic and the text forms of the power profile manager's log lines.

#include "domain/Range.hpp"
#include "framework/messaging/Record.hpp"
#include "framework/util/OrderedMap.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace tarn {

// (a.lower + b.lower, a.upper + b.upper)
domain::Range rangeSum(const domain::Range& a, const domain::Range& b);
// The larger lower and the smaller upper bound; a tie keeps a's bound.
domain::Range rangeIntersection(const domain::Range& a, const domain::Range& b);

// The text form of a value: ranges "(0.0, 1.0)", lists "['a']", maps "{'a': 1.0}".
template <class T>
std::string text(const T& value) {
    return framework::record_detail::textValue(value);
}

// A set of ids, sorted: "{'a', 'b'}", "set()" when empty.
inline std::string setText(std::vector<std::string> ids) {
    if (ids.empty()) return "set()";
    std::sort(ids.begin(), ids.end());
    std::string out = "{";
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out += ", ";
        out += text(ids[i]);
    }
    return out + "}";
}

// Same ids with equal shares, order aside.
inline bool sameSetPoints(const framework::OrderedMap<std::string, double>& a,
                          const framework::OrderedMap<std::string, double>& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [key, value] : a) {
        auto it = b.find(key);
        if (it == b.end() || it->second != value) return false;
    }
    return true;
}

}  // namespace tarn
