#pragma once
// Date-time conversions of the records that peers send (meter readings, signed data).

#include <string_view>

namespace framework {

struct DateTimeHelpers {
    // An ISO 8601 date-time with "Z" or an offset ("2024-05-01T14:00:00.250+02:00") in seconds
    // since the Unix epoch, fractions kept. std::invalid_argument when the text is no such time.
    static double isoToTimestamp(std::string_view text);
};

}  // namespace framework
