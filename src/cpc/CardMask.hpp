#pragma once
// Masking of payment-card identifiers for log lines: only the last four characters stay.

#include <string>
#include <string_view>

namespace cpc {

// "1234567890123456" -> "************3456"; four characters or fewer are masked entirely.
std::string maskCardIdentifier(std::string_view identifier);
// `text` with every occurrence of `identifier` (and of its form without internal prefix)
// masked.
std::string maskCardIdentifiersIn(std::string text, const std::string& identifier);

}  // namespace cpc
