#pragma once
// One argument of a printf-style log call, held by reference without copying or rendering it:
// a LogArg only lives for the duration of the call that formats it. Rendering happens only when
// a placeholder asks for the value, so a disabled log call costs no formatting.
//
// Text forms (what "%s" prints) are those of framework/util/ValueText.hpp: texts as they are,
// True/False, integers in decimal, floats as the shortest text that reads back (10.0, 1e-05),
// None for nullptr/std::nullopt/an empty optional, a vector as a list of its elements' quoting
// form ([1, 'a']), JSON values by valueText, an exception as its what(). Enumerations
// described with BOOST_DESCRIBE_ENUM print their
// enumerator name; other enumerations print their number unless they have a fmt::formatter.
// Any other type needs a fmt::formatter.

#include <boost/describe/enum_to_string.hpp>
#include <boost/describe/enumerators.hpp>
#include <fmt/core.h>
#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace framework {

class LogArg {
public:
    enum class Kind : std::uint8_t { Text, Bool, Int, UInt, Float, None, Object };
    // Appends the value's text to `out`; `repr` asks for the quoting form (reprText).
    using RenderFn = void (*)(const void* value, std::string& out, bool repr);
    // The value as an integer, for "%d" on enumerations; false when it has none.
    using IntFn = bool (*)(const void* value, std::int64_t& out);

    template <class T>
        requires(!std::is_same_v<T, LogArg>)
    LogArg(const T& value) noexcept {  // NOLINT(google-explicit-constructor): built implicitly
        assign(value);
    }
    LogArg(const LogArg&) = default;
    LogArg& operator=(const LogArg&) = default;

    Kind kind() const { return kind_; }
    std::string_view text() const { return text_; }
    bool boolean() const { return bool_; }
    std::int64_t integer() const { return int_; }
    std::uint64_t unsignedInteger() const { return uint_; }
    double floating() const { return float_; }
    // Object kind: renders the value; may throw what the value's formatter throws.
    void render(std::string& out, bool repr) const { render_(object_, out, repr); }
    // Object kind: its integer value, if it has one (enumerations).
    bool objectInteger(std::int64_t& out) const { return toInt_ != nullptr && toInt_(object_, out); }

    // str() / repr() of any kind.
    void appendStr(std::string& out) const;
    void appendRepr(std::string& out) const;
    std::string str() const {
        std::string out;
        appendStr(out);
        return out;
    }

private:
    template <class T>
    struct IsOptional : std::false_type {};
    template <class T>
    struct IsOptional<std::optional<T>> : std::true_type {};
    template <class T>
    struct IsVector : std::false_type {};
    template <class T, class A>
    struct IsVector<std::vector<T, A>> : std::true_type {};

    static void renderJson(const void* value, std::string& out, bool repr);
    static void renderOrderedJson(const void* value, std::string& out, bool repr);
    static void renderException(const void* value, std::string& out, bool repr);
    // Appends `text` quoted (quotedText).
    static void appendTextRepr(std::string_view text, std::string& out);

    template <class V>
    static void renderVector(const void* value, std::string& out, bool) {
        const auto& items = *static_cast<const V*>(value);
        out += '[';
        bool first = true;
        for (const auto& item : items) {
            if (!first) out += ", ";
            first = false;
            LogArg(item).appendRepr(out);
        }
        out += ']';
    }
    template <class E>
    static void renderDescribedEnum(const void* value, std::string& out, bool) {
        const E e = *static_cast<const E*>(value);
        const char* name = boost::describe::enum_to_string(e, nullptr);
        if (name != nullptr) {
            out += name;
        } else {
            out += std::to_string(static_cast<std::int64_t>(e));
        }
    }
    template <class T>
    static void renderWithFmt(const void* value, std::string& out, bool) {
        fmt::format_to(std::back_inserter(out), "{}", *static_cast<const T*>(value));
    }
    template <class E>
    static bool enumToInt(const void* value, std::int64_t& out) {
        out = static_cast<std::int64_t>(*static_cast<const E*>(value));
        return true;
    }

    template <class T>
    void assign(const T& value) noexcept {
        if constexpr (std::is_same_v<T, bool>) {
            kind_ = Kind::Bool;
            bool_ = value;
        } else if constexpr (std::is_same_v<T, char>) {
            kind_ = Kind::Text;
            text_ = std::string_view(&value, 1);
        } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
            kind_ = Kind::Int;
            int_ = static_cast<std::int64_t>(value);
        } else if constexpr (std::is_integral_v<T>) {
            kind_ = Kind::UInt;
            uint_ = static_cast<std::uint64_t>(value);
        } else if constexpr (std::is_floating_point_v<T>) {
            kind_ = Kind::Float;
            float_ = static_cast<double>(value);
        } else if constexpr (std::is_same_v<T, std::nullptr_t> ||
                             std::is_same_v<T, std::nullopt_t>) {
            kind_ = Kind::None;
        } else if constexpr (std::is_same_v<T, const char*> || std::is_same_v<T, char*>) {
            if (value == nullptr) {
                kind_ = Kind::None;
            } else {
                kind_ = Kind::Text;
                text_ = std::string_view(value);
            }
        } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
            kind_ = Kind::Text;
            text_ = std::string_view(value);
        } else if constexpr (IsOptional<T>::value) {
            if (value) {
                assign(*value);
            } else {
                kind_ = Kind::None;
            }
        } else if constexpr (std::is_same_v<T, nlohmann::json>) {
            setObject(&value, &LogArg::renderJson);
        } else if constexpr (std::is_same_v<T, nlohmann::ordered_json>) {
            setObject(&value, &LogArg::renderOrderedJson);
        } else if constexpr (std::is_base_of_v<std::exception, T>) {
            setObject(static_cast<const std::exception*>(&value), &LogArg::renderException);
        } else if constexpr (IsVector<T>::value) {
            setObject(&value, &LogArg::renderVector<T>);
        } else if constexpr (std::is_enum_v<T> && boost::describe::has_describe_enumerators<T>::value) {
            setObject(&value, &LogArg::renderDescribedEnum<T>);
            toInt_ = &LogArg::enumToInt<T>;
        } else if constexpr (std::is_enum_v<T>) {
            if constexpr (fmt::has_formatter<T, fmt::format_context>::value) {
                setObject(&value, &LogArg::renderWithFmt<T>);
                toInt_ = &LogArg::enumToInt<T>;
            } else {
                kind_ = Kind::Int;
                int_ = static_cast<std::int64_t>(value);
            }
        } else if constexpr (fmt::is_formattable<T>::value) {
            setObject(&value, &LogArg::renderWithFmt<T>);
        } else {
            static_assert(sizeof(T) == 0, "LogArg: no text form for this type; give it a fmt::formatter");
        }
    }
    void setObject(const void* object, RenderFn render) noexcept {
        kind_ = Kind::Object;
        object_ = object;
        render_ = render;
    }

    Kind kind_ = Kind::None;
    union {
        bool bool_;
        std::int64_t int_;
        std::uint64_t uint_;
        double float_;
        const void* object_ = nullptr;
    };
    std::string_view text_;
    RenderFn render_ = nullptr;
    IntFn toInt_ = nullptr;
};

}  // namespace framework
