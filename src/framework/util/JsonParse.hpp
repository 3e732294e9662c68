#pragma once
// Reading JSON text that comes from outside the process (peers, stored files, posts, requests)
// with a bound on its nesting. Copying, comparing and writing a JSON tree recurse once per level,
// so a text nested deeper than kJsonMaxDepth is refused before a tree of it exists.
//
//   auto doc = framework::parseJson<nlohmann::ordered_json>(text);   // throws on a fault
//   auto doc = framework::parseJson<nlohmann::json>(file, false);    // discarded on a fault
//
// The input is anything the JSON library's parse takes (text, view, stream, iterator pair); a
// fault is the library's parse_error, a text nested too deep a JsonTooDeep (one of them). A
// writer whose text must read back checks its tree with nestsTooDeep.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace framework {

// The deepest nesting of objects and arrays read from outside: far more than any message or file
// of this system needs, far less than the recursion of a tree's copy can take on a small stack.
inline constexpr std::size_t kJsonMaxDepth = 256;

// The parse error of a text nested deeper than kJsonMaxDepth.
class JsonTooDeep : public nlohmann::json::parse_error {
  public:
    // One literal: GCC 12 at -O3 warns about the bounds of a concatenated message here.
    JsonTooDeep()
        : parse_error(create(101, 0,
                             "syntax error while parsing value - nesting deeper than 256 levels",
                             nullptr)) {}
};
static_assert(kJsonMaxDepth == 256, "JsonTooDeep names the bound in its message");

namespace detail {

// The library's own tree builder, stopped where an object or array opens one level too deep.
template <class BasicJson>
class DepthBoundJsonBuilder : public nlohmann::detail::json_sax_dom_parser<BasicJson> {
    using Builder = nlohmann::detail::json_sax_dom_parser<BasicJson>;

  public:
    using Builder::Builder;

    bool start_object(std::size_t elements) { return enter() && Builder::start_object(elements); }
    bool end_object() {
        --depth_;
        return Builder::end_object();
    }
    bool start_array(std::size_t elements) { return enter() && Builder::start_array(elements); }
    bool end_array() {
        --depth_;
        return Builder::end_array();
    }

    bool tooDeep() const noexcept { return depth_ > kJsonMaxDepth; }

  private:
    bool enter() noexcept { return ++depth_ <= kJsonMaxDepth; }

    std::size_t depth_ = 0;
};

template <class BasicJson, class Parse>
BasicJson parseBounded(bool allowExceptions, Parse parse) {
    BasicJson result;
    DepthBoundJsonBuilder<BasicJson> builder(result, allowExceptions);
    if (parse(builder) && !builder.is_errored()) return result;
    if (builder.tooDeep() && allowExceptions) throw JsonTooDeep();
    return BasicJson(BasicJson::value_t::discarded);
}

}  // namespace detail

// The tree of the JSON text `input`, nested at most kJsonMaxDepth deep. A fault throws, or gives
// a discarded value when `allowExceptions` is false, as the library's parse does.
template <class BasicJson, class Input>
BasicJson parseJson(Input&& input, bool allowExceptions = true) {
    return detail::parseBounded<BasicJson>(allowExceptions, [&input](auto& builder) {
        return BasicJson::sax_parse(std::forward<Input>(input), &builder);
    });
}

// The same for the text [first, last).
template <class BasicJson, class Iterator>
BasicJson parseJson(Iterator first, Iterator last, bool allowExceptions = true) {
    return detail::parseBounded<BasicJson>(allowExceptions, [first, last](auto& builder) {
        return BasicJson::sax_parse(first, last, &builder);
    });
}

// Whether `value`, held inside `around` levels, nests deeper than kJsonMaxDepth, so that its
// text would not read back; found without recursion.
template <class BasicJson>
bool nestsTooDeep(const BasicJson& value, std::size_t around = 0) {
    std::vector<std::pair<const BasicJson*, std::size_t>> open{{&value, around}};
    while (!open.empty()) {
        const auto [at, outside] = open.back();
        open.pop_back();
        if (!at->is_structured()) continue;
        if (outside >= kJsonMaxDepth) return true;
        for (const BasicJson& item : *at) open.emplace_back(&item, outside + 1);
    }
    return false;
}

}  // namespace framework
