#pragma once
// Date-time texts to seconds since the Unix epoch.

#include <optional>
#include <string_view>

namespace framework {

// An ISO 8601 date-time ("2024-05-01T12:00:00Z", "2024-05-01T14:00:00.5+02:00", an offset also
// as "+0200"; without a zone it is taken as UTC) in seconds since the epoch, fractions kept;
// none when the text is no such date-time: a field not of its digits, a day the month lacks, a
// time of day or an offset out of range, a year before 1970.
std::optional<double> stringToSeconds(std::string_view text);

}  // namespace framework
