#pragma once
// The vocabulary texts of the message tables (measurands, contexts, units): a field given one of
// them keeps the table's text by reference instead of a heap copy.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

namespace ocpp {

// The table's own text equal to `text`, or an empty view when the tables have no such text.
std::string_view vocabularyText(std::string_view text) noexcept;
// The place in vocabularyTexts() of the text vocabularyText gives, or -1 when it gives none.
std::ptrdiff_t vocabularyLongPlace(std::string_view text) noexcept;

namespace detail {
// The texts of vocabularyTexts(), and whether one begins with each byte: made when the program
// is compiled (no start-up order to mind).
extern const std::string_view* const kVocabularyTexts;
extern const std::size_t kVocabularyTextCount;
extern const std::array<bool, 256> kVocabularyFirstBytes;
// The place of a text the first-byte filter let through, or -1.
std::ptrdiff_t vocabularyLookup(std::string_view text) noexcept;
}  // namespace detail

// Every text of the tables that needs no escape in JSON, short ones too, in a fixed order
// (fewer than 256); the long ones are those vocabularyText gives.
inline std::span<const std::string_view> vocabularyTexts() noexcept {
    return {detail::kVocabularyTexts, detail::kVocabularyTextCount};
}

// The place of `text` there, or -1 when it is none of them: most texts asked for are none of
// them and are told so by their first byte, here; the rest by a hash lookup.
inline std::ptrdiff_t vocabularyPlace(std::string_view text) noexcept {
    if (!text.empty() && !detail::kVocabularyFirstBytes[static_cast<unsigned char>(text.front())])
        return -1;
    return detail::vocabularyLookup(text);
}

}  // namespace ocpp
