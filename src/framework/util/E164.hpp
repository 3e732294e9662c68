#pragma once
// E.164 country calling codes by ISO 3166-1 alpha-2 country code.
//
//   countryPrefix("CH") == "41", countryPrefix("de") == "49", countryPrefix("XX") == nullopt
//
// Codes shared by several countries (the North American "1", "7" of Russia and Kazakhstan)
// are given for each of them.

#include <optional>
#include <string>
#include <string_view>

namespace framework {

// The calling code as decimal digits, without "+"; case-insensitive; none for an unknown code.
std::optional<std::string> countryPrefix(std::string_view alpha2);

}  // namespace framework
