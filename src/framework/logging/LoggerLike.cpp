/*
 * Carries a log call from the inline overloads to the virtual write and stops exceptions there.
 * The overloads check the level first, so these functions run only for enabled entries. Failures
 * in write are caught and reported on stderr, which is why the public logging calls can be
 * noexcept.
 */
#include "framework/logging/LoggerLike.hpp"

#include <cstdio>
#include <exception>

namespace framework {
namespace {

// Runs inside the catch handlers of noexcept functions, where a further throw would end the
// process, so it uses plain fprintf and a C string.
void reportWriteFailure(const char* what) noexcept {
    // Logging must never fail its caller; the console is the last place left to tell.
    std::fprintf(stderr, "logging: writing an entry failed: %s\n", what);
}

}  // namespace

void LoggerLike::writeSafely(LogLevel level, std::string_view text) noexcept {
    try {
        write(level, text);
    } catch (const std::exception& e) {
        reportWriteFailure(e.what());
    } catch (...) {
        reportWriteFailure("unknown error");
    }
}

void LoggerLike::writeValue(LogLevel level, const LogArg& value) noexcept {
    try {
        std::string text;
        try {
            value.appendStr(text);
        } catch (const std::exception& e) {
            text = "[log format error: ";
            text += e.what();
            text += ']';
        }
        write(level, text);
    } catch (const std::exception& e) {
        reportWriteFailure(e.what());
    } catch (...) {
        reportWriteFailure("unknown error");
    }
}

void LoggerLike::writeFormatted(LogLevel level, std::string_view format,
                                std::span<const LogArg> args) noexcept {
    try {
        write(level, formatPrintfArgs(format, args));
    } catch (const std::exception& e) {
        reportWriteFailure(e.what());
    } catch (...) {
        reportWriteFailure("unknown error");
    }
}

}  // namespace framework
