#include "domain/IdHelpers.hpp"

#include "framework/logging/OutsideLog.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace domain {

namespace {

bool configured(const std::string& value) {
    return !value.empty() && value != "0" && value != "None" && value != "null";
}

bool isHex(std::string_view text) {
    return !text.empty() &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

std::string convert(std::string tag, const std::string& mode) {
    if (mode == IdTagConversion::LOWERCASE) {
        std::transform(tag.begin(), tag.end(), tag.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    } else if (mode == IdTagConversion::REVERSE_BYTES) {
        if (isHex(tag) && tag.size() % 2 == 0) {
            std::string reversed;
            reversed.reserve(tag.size());
            for (std::size_t i = tag.size(); i >= 2; i -= 2) reversed.append(tag, i - 2, 2);
            tag = std::move(reversed);
        }
    } else if (mode == IdTagConversion::HEX_TO_DEC) {
        if (isHex(tag) && tag.size() <= 16) tag = std::to_string(std::stoull(tag, nullptr, 16));
    }
    return tag;
}

}  // namespace

std::string formatForInternalIdTag(std::string_view idTag) {
    std::string result;
    result.reserve(idTag.size());
    for (char c : idTag) {
        if (c == ' ' || c == ':' || c == '-' || c == '\t' || c == '\r' || c == '\n') continue;
        result.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return result;
}

bool isCardIdTag(std::string_view identifier) {
    const std::string tag = formatForInternalIdTag(identifier);
    return !tag.empty() && tag.size() <= MAX_BACKEND_ID_TAG_LENGTH &&
           std::all_of(tag.begin(), tag.end(), [](unsigned char c) { return c > 0x20 && c < 0x7F; });
}

std::string loggableIdTag(std::string_view idTag) {
    return framework::OutsideLog::peerText(idTag, MAX_LOGGED_ID_TAG_BYTES);
}

std::string removeInternalIdPrefix(std::string_view idTag) {
    if (idTag.substr(0, INTERNAL_ID_PREFIX.size()) == INTERNAL_ID_PREFIX)
        idTag.remove_prefix(INTERNAL_ID_PREFIX.size());
    return std::string(idTag);
}

std::string maskCardIdentifier(std::string_view identifier) {
    std::string masked(identifier);
    const std::size_t keep = masked.size() > 4 ? 4 : 0;
    for (std::size_t i = 0; i + keep < masked.size(); ++i) masked[i] = '*';
    return masked;
}

std::string prepareBackendIdTag(User& user, const BackendIdTagSettings& settings) {
    std::string tag;
    if (user.bIsEMV && configured(settings.cfgIdTagEmv)) {
        tag = settings.cfgIdTagEmv;
    } else if (user.bIsAutoCharge && configured(settings.cfgIdTagAutocharge)) {
        tag = settings.cfgIdTagAutocharge;
    } else if (user.idTag.empty() && configured(settings.cfgIdTagWildcard)) {
        tag = settings.cfgIdTagWildcard;
    } else {
        const std::string mode = settings.cfgIdTagConversionMode.is_string()
                                     ? settings.cfgIdTagConversionMode.get<std::string>()
                                     : IdTagConversion::NONE;
        tag = convert(removeInternalIdPrefix(user.idTag), mode);
    }
    if (tag.size() > MAX_BACKEND_ID_TAG_LENGTH) tag.resize(MAX_BACKEND_ID_TAG_LENGTH);
    user.backendIdTag = tag;
    return tag;
}

}  // namespace domain
