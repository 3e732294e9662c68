#pragma once
// What every logger-like object offers: level checks and writing at the four levels, with a
// finished text, a single value, or a printf-style format and its arguments:
//
//   logger.info("Plug1 ready");                            // written as it is, % included
//   logger.warning("%s connected after %i tries", name, n);
//   logger.error(exception);                               // a single value: its text form
//
// A call whose level is disabled returns after one comparison: nothing is formatted or copied.
// Writing never throws into the caller. Components that only write take a LoggerLike&, so a
// named Logger and a LoggerLikeRouterProxy are interchangeable there.

#include "framework/logging/LogArg.hpp"
#include "framework/logging/LogLevel.hpp"
#include "framework/logging/PrintfFormat.hpp"

#include <array>
#include <atomic>
#include <string_view>
#include <type_traits>

namespace framework {

template <class T>
concept LogText = std::is_convertible_v<const T&, std::string_view>;

class LoggerLike {
public:
    virtual ~LoggerLike() = default;
    LoggerLike(const LoggerLike&) = delete;
    LoggerLike& operator=(const LoggerLike&) = delete;

    bool isEnabledFor(LogLevel level) const noexcept {
        return static_cast<int>(level) >= threshold_.load(std::memory_order_relaxed);
    }

    // A finished text, written unchanged.
    void log(LogLevel level, std::string_view text) noexcept {
        if (isEnabledFor(level)) writeSafely(level, text);
    }
    // A single value that is not a text: its text form (see LogArg).
    template <class T>
        requires(!LogText<T>)
    void log(LogLevel level, const T& value) noexcept {
        if (isEnabledFor(level)) writeValue(level, LogArg(value));
    }
    // A printf-style format and its arguments.
    template <class A0, class... A>
    void log(LogLevel level, std::string_view format, const A0& first, const A&... rest) noexcept {
        if (!isEnabledFor(level)) return;
        const std::array<LogArg, 1 + sizeof...(A)> args{LogArg(first), LogArg(rest)...};
        writeFormatted(level, format, args);
    }

    template <class... A>
    void debug(std::string_view format, const A&... args) noexcept {
        log(LogLevel::Debug, format, args...);
    }
    template <class... A>
    void info(std::string_view format, const A&... args) noexcept {
        log(LogLevel::Info, format, args...);
    }
    template <class... A>
    void warning(std::string_view format, const A&... args) noexcept {
        log(LogLevel::Warning, format, args...);
    }
    template <class... A>
    void error(std::string_view format, const A&... args) noexcept {
        log(LogLevel::Error, format, args...);
    }
    template <class T>
        requires(!LogText<T>)
    void debug(const T& value) noexcept {
        log(LogLevel::Debug, value);
    }
    template <class T>
        requires(!LogText<T>)
    void info(const T& value) noexcept {
        log(LogLevel::Info, value);
    }
    template <class T>
        requires(!LogText<T>)
    void warning(const T& value) noexcept {
        log(LogLevel::Warning, value);
    }
    template <class T>
        requires(!LogText<T>)
    void error(const T& value) noexcept {
        log(LogLevel::Error, value);
    }

protected:
    explicit LoggerLike(LogLevel threshold) : threshold_(static_cast<int>(threshold)) {}
    void setThreshold(LogLevel level) noexcept {
        threshold_.store(static_cast<int>(level), std::memory_order_relaxed);
    }
    LogLevel threshold() const noexcept {
        return static_cast<LogLevel>(threshold_.load(std::memory_order_relaxed));
    }
    // Writes one entry whose level is enabled; may throw (the callers catch).
    virtual void write(LogLevel level, std::string_view text) = 0;

private:
    void writeSafely(LogLevel level, std::string_view text) noexcept;
    void writeValue(LogLevel level, const LogArg& value) noexcept;
    void writeFormatted(LogLevel level, std::string_view format,
                        std::span<const LogArg> args) noexcept;

    std::atomic<int> threshold_;
};

}  // namespace framework
