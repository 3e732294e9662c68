// The stack's own log lines (Write, Write2, Write2Char), filled by the framework's %-formatter.
// A line whose level has no name, whose format is no text or does not take its values is
// dropped without a trace in the cache or the suppression.
#include "vehiclelink/Tesmaro.hpp"

#include "framework/logging/LogArg.hpp"
#include "framework/logging/PrintfFormat.hpp"
#include "framework/util/Utf8.hpp"

#include <array>
#include <cstring>

namespace vehiclelink {

namespace {

// The index is the stack's message level, 0 to 5. Each callback checks the level against the size
// before indexing, and drops the line from 6 upwards.
constexpr std::array<const char*, 6> t_messageLvl{"Always", "Error", "Warning", "Info", "Debug", "Trace"};
// The stack's formats are short literals; nothing past this is read.
constexpr std::size_t MAX_TEXT = 4096;

// Copies a C string from the stack if it is valid UTF-8. Null and invalid text both give nullopt,
// so a caller that must tell them apart has to look at the pointer, as py_venv_Write2Char does.
std::optional<std::string> utf8(const char* p) {
    if (!p) return std::nullopt;
    const std::string_view text(p, ::strnlen(p, MAX_TEXT));
    for (std::size_t pos = 0; pos < text.size();) {
        const auto c = framework::decodeUtf8(text, pos);
        if (!c.valid) return std::nullopt;
        pos += c.length;
    }
    return std::string(text);
}

// Fills the format with exactly N values. On failure the formatter's error text is discarded and
// the caller only learns that there is no line.
template <std::size_t N>
std::optional<std::string> filled(const std::string& format, const std::array<framework::LogArg, N>& args) {
    std::string out;
    std::string error;
    if (!framework::tryFormatPrintf(format, args, out, error)) return std::nullopt;
    return out;
}

}  // namespace

// Level 3 with the format "port %d" and the argument 5 is logged as "MsgLevel: Info", a tab and
// "Msg: port 5".
void Tesmaro::py_venv_Write(std::uint8_t msgLvl_level, const char* format_msg, std::int32_t i_argument) {
    if (msgLvl_level >= t_messageLvl.size()) return;
    const auto format = utf8(format_msg);
    if (!format) return;
    // The prefix holds no percent sign, so filling the joined line gives the same result as
    // filling the format alone.
    std::string line = std::string("MsgLevel: ") + t_messageLvl[msgLvl_level] + "\tMsg: " + *format;
    // Without a percent sign the argument has no place in the text, so the line is logged as it
    // stands and the argument is ignored.
    if (line.find('%') != std::string::npos) {
        auto out = filled(line, std::array<framework::LogArg, 1>{framework::LogArg(i_argument)});
        if (!out) return;
        line = std::move(*out);
    }
    _ccLogger->info("Write", line);
}

// Unlike py_venv_Write, this always runs the formatter, so a format that does not take both values
// is dropped even if it has no percent sign at all.
void Tesmaro::py_venv_Write2(std::uint8_t msgLvl_level, const char* format_msg, std::uint64_t i_arg1,
                             std::uint64_t i_arg2) {
    if (msgLvl_level >= t_messageLvl.size()) return;
    const auto format = utf8(format_msg);
    if (!format) return;
    const std::string line = std::string("MsgLevel: ") + t_messageLvl[msgLvl_level] + "\tMsg: " + *format;
    auto out = filled(line, std::array<framework::LogArg, 2>{framework::LogArg(i_arg1), framework::LogArg(i_arg2)});
    if (!out) return;
    _ccLogger->info("Write2", *out);
}

void Tesmaro::py_venv_Write2Char(std::uint8_t msgLvl_level, const char* format_msg, const char* str_arg1,
                                 const char* str_arg2) {
    if (msgLvl_level >= t_messageLvl.size()) return;
    const auto format = utf8(format_msg);
    if (!format) return;
    const auto first = utf8(str_arg1);
    const auto second = utf8(str_arg2);
    // A null argument is allowed and counts as absent; one that is present but not valid UTF-8
    // drops the line.
    if ((str_arg1 && !first) || (str_arg2 && !second)) return;
    const bool firstPresent = first && !first->empty();
    const bool secondPresent = second && !second->empty();
    std::string message;
    // The number of values passed follows from which strings hold text. If only the second does,
    // the first is passed as an empty string so that the second keeps its position in the format.
    if (secondPresent) {
        const std::string a = first.value_or(std::string());
        auto out = filled(*format, std::array<framework::LogArg, 2>{framework::LogArg(a), framework::LogArg(*second)});
        if (!out) return;
        message = std::move(*out);
    } else if (firstPresent) {
        auto out = filled(*format, std::array<framework::LogArg, 1>{framework::LogArg(*first)});
        if (!out) return;
        message = std::move(*out);
    } else {
        // With no values the format is never run through the formatter, so placeholders and
        // doubled percent signs appear in the log unchanged.
        message = *format;
    }
    _ccLogger->info("Write2Char", std::string("MsgLevel:") + t_messageLvl[msgLvl_level] + "\tMsg:" + message);
}

}  // namespace vehiclelink
