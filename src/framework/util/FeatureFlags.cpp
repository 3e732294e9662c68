#include "framework/util/FeatureFlags.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>

namespace framework {

namespace {

using Values = std::array<bool, FeatureFlags::kNames.size()>;

Values readEnvironment() {
    Values values{};
    for (std::size_t i = 0; i < FeatureFlags::kNames.size(); ++i) {
        const std::string variable = "FEATURE_" + std::string(FeatureFlags::kNames[i]);
        const char* text = std::getenv(variable.c_str());
        values[i] = text != nullptr && FeatureFlags::parseTruth(text);
    }
    return values;
}

// Filled on first use (thread-safe static initialisation).
Values& values() {
    static Values flags = readEnvironment();
    return flags;
}

}  // namespace

std::size_t FeatureFlags::indexOf(std::string_view name) {
    for (std::size_t i = 0; i < kNames.size(); ++i)
        if (kNames[i] == name) return i;
    throw std::invalid_argument("unknown feature flag: " + std::string(name));
}

bool FeatureFlags::get(std::string_view name) {
    return values()[indexOf(name)];
}

std::vector<std::pair<std::string_view, bool>> FeatureFlags::items() {
    std::vector<std::pair<std::string_view, bool>> result;
    result.reserve(kNames.size());
    for (std::size_t i = 0; i < kNames.size(); ++i) result.emplace_back(kNames[i], values()[i]);
    return result;
}

bool FeatureFlags::parseTruth(std::string_view text) {
    std::string lower;
    for (char c : text) lower += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return lower == "1" || lower == "true" || lower == "yes" || lower == "on";
}

void FeatureFlags::reload() {
    values() = readEnvironment();
}

FeatureFlags::ScopedOverride::ScopedOverride(std::string_view name, bool value)
    : index_(indexOf(name)), previous_(values()[index_]) {
    values()[index_] = value;
}

FeatureFlags::ScopedOverride::~ScopedOverride() {
    values()[index_] = previous_;
}

}  // namespace framework
