#pragma once
// The vocabulary texts of the message tables (measurands, contexts, units): a field given one of
// them keeps the table's text by reference instead of a heap copy.

#include <cstddef>
#include <string_view>

namespace ocpp {

// The table's own text equal to `text`, or an empty view when the tables have no such text.
std::string_view vocabularyText(std::string_view text) noexcept;

// Every text of the tables, short ones too, has a fixed place (below 256): the place of `text`,
// or -1 when it is none of them.
std::ptrdiff_t vocabularyPlace(std::string_view text) noexcept;
// The text at a place vocabularyPlace gave; the long ones are those vocabularyText gives.
std::string_view vocabularyAt(std::size_t place) noexcept;

}  // namespace ocpp
