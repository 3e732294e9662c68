#pragma once
// Why a charger process ended on its own: the process records the one line that says why (a
// port it cannot listen on, ...) in "/run/charger/<program>.failure" before it ends, and the
// launcher takes it when that process has ended, to close the charger's output with it.

#include <optional>
#include <string>
#include <string_view>

namespace framework {

// Writes `text` as the failure of program `program` ("control", "auxiliary", ...); a failure to
// write is logged.
void recordProcessFailure(std::string_view program, std::string_view text);
// The failure program `program` recorded, removed once read; none when it recorded none.
std::optional<std::string> takeProcessFailure(std::string_view program);

}  // namespace framework
