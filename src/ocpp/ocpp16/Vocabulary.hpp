#pragma once
// The vocabulary texts of the message tables (measurands, contexts, units): a field given one of
// them keeps the table's text by reference instead of a heap copy.

#include <string_view>

namespace ocpp {

// The table's own text equal to `text`, or an empty view when the tables have no such text.
std::string_view vocabularyText(std::string_view text) noexcept;

}  // namespace ocpp
