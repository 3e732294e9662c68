#pragma once
// printf-style formatting of log texts, values in their text forms:
//
//   formatPrintf("%s connected after %i tries", "CPC", 3)  == "CPC connected after 3 tries"
//   formatPrintf("%s %s %.2f", true, std::nullopt, 2.5)    == "True None 2.50"
//   formatPrintf("%5.1f|%-4d|%03x", 5.0, 7, 255)           == "  5.0|7   |0ff"
//
// Conversions: s (str), r and a (repr), d i u (integers; a float is truncated), o x X, e E f F
// g G, c, and %% for a literal percent sign. Flags - + blank # 0, a width and a precision (each
// may be * to take it from the arguments), length modifiers h l L are accepted and ignored.
// "%s" takes any argument (see LogArg for the text forms).
//
// A format that does not fit its arguments (too few or too many, a text for %d, an unknown
// conversion) never throws: the result is the format text followed by a marker with the reason
// and the arguments, so nothing is lost.

#include "framework/logging/LogArg.hpp"

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace framework {

// Formats into `out`; on a mismatch returns false with the reason in `error` (out then holds
// the part formatted so far).
bool tryFormatPrintf(std::string_view format, std::span<const LogArg> args, std::string& out,
                     std::string& error);

// Formats; on a mismatch returns the format with a "[log format error: ...]" marker.
std::string formatPrintfArgs(std::string_view format, std::span<const LogArg> args);

template <class... Args>
std::string formatPrintf(std::string_view format, const Args&... args) {
    const std::array<LogArg, sizeof...(Args)> list{LogArg(args)...};
    return formatPrintfArgs(format, list);
}

}  // namespace framework
