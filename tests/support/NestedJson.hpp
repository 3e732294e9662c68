#pragma once
// JSON text nested as deep as a test needs: `depth` arrays ([[[0]]]) or objects
// ({"a":{"a":0}}) around `inner`.

#include <cstddef>
#include <string>
#include <string_view>

namespace testsupport {

enum class Nesting { Arrays, Objects };

inline std::string nestedJson(std::size_t depth, std::string_view inner = "0",
                              Nesting nesting = Nesting::Arrays) {
    const std::string_view open = nesting == Nesting::Arrays ? "[" : R"({"a":)";
    const char close = nesting == Nesting::Arrays ? ']' : '}';
    std::string text;
    text.reserve(depth * (open.size() + 1) + inner.size());
    for (std::size_t level = 0; level < depth; ++level) text.append(open);
    text.append(inner);
    text.append(depth, close);
    return text;
}

}  // namespace testsupport
