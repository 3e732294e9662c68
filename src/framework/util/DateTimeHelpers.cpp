/*
 * Turns the empty result that stringToSeconds gives for unusable text into an exception quoting
 * that text, for callers needing a value.
 */
#include "framework/util/DateTimeHelpers.hpp"

#include "framework/util/TimeText.hpp"

#include <stdexcept>
#include <string>

namespace framework {

double DateTimeHelpers::isoToTimestamp(std::string_view text) {
    const auto seconds = stringToSeconds(text);
    if (!seconds) throw std::invalid_argument("not an ISO 8601 date-time: '" + std::string(text) + "'");
    return *seconds;
}

}  // namespace framework
