#include "cpc/CardMask.hpp"

#include "domain/IdHelpers.hpp"

namespace cpc {

std::string maskCardIdentifier(std::string_view identifier) {
    std::string masked(identifier);
    const std::size_t keep = masked.size() > 4 ? 4 : 0;
    for (std::size_t i = 0; i + keep < masked.size(); ++i) masked[i] = '*';
    return masked;
}

namespace {

void replaceAll(std::string& text, const std::string& what, const std::string& with) {
    if (what.empty()) return;
    for (auto pos = text.find(what); pos != std::string::npos;
         pos = text.find(what, pos + with.size()))
        text.replace(pos, what.size(), with);
}

}  // namespace

std::string maskCardIdentifiersIn(std::string text, const std::string& identifier) {
    replaceAll(text, identifier, maskCardIdentifier(identifier));
    const auto outside = domain::removeInternalIdPrefix(identifier);
    if (outside != identifier) replaceAll(text, outside, maskCardIdentifier(outside));
    return text;
}

}  // namespace cpc
