#pragma once
// The value of a text-valued enumeration field of a protocol record: a member of E, or any other
// text that arrived on a link. A peer's text is held unchanged, never refused: it simply equals no
// member, and it goes back out as it came.
//
//   EnumText<PowerProfileAction> action = PowerProfileAction::CREATE;
//   action == PowerProfileAction::CREATE       // true
//   action == "CREATE"                         // true: a member equals its own name
//   EnumText<PowerProfileAction>("Create")     // held as it is, equals no member
//
// E must be described with BOOST_DESCRIBE_ENUM; a member's text is its name, compared exactly.

#include <boost/describe/enum_to_string.hpp>
#include <boost/describe/enumerators.hpp>
#include <boost/mp11/algorithm.hpp>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tarn {

template <class E>
class EnumText {
public:
    using Enum = E;

    // The first member.
    EnumText() : member_(boost::mp11::mp_front<boost::describe::describe_enumerators<E>>::value) {}
    EnumText(E member) : member_(member) {}  // NOLINT(google-explicit-constructor): a member is one
    // A member when `text` names one, else the text as it is.
    explicit EnumText(std::string text) {
        boost::mp11::mp_for_each<boost::describe::describe_enumerators<E>>([&](auto d) {
            if (!member_ && text == std::string_view(d.name)) member_ = d.value;
        });
        if (!member_) other_ = std::move(text);
    }

    // The member, or empty for a text that names none.
    std::optional<E> member() const { return member_; }
    bool isMember() const { return member_.has_value(); }
    // The member's name, or the text held.
    std::string_view text() const {
        if (member_) {
            const char* name = boost::describe::enum_to_string(*member_, nullptr);
            if (name != nullptr) return name;
        }
        return other_;
    }

    friend bool operator==(const EnumText& a, E b) { return a.member_ && *a.member_ == b; }
    friend bool operator==(const EnumText& a, std::string_view b) { return a.text() == b; }
    friend bool operator==(const EnumText& a, const EnumText& b) { return a.text() == b.text(); }

private:
    std::optional<E> member_;
    std::string other_;
};

template <class T>
struct IsEnumText : std::false_type {};
template <class E>
struct IsEnumText<EnumText<E>> : std::true_type {};

template <class E>
void to_json(nlohmann::ordered_json& json, const EnumText<E>& value) {
    json = value.text();
}

// Only a text can stand for an enumeration; anything else is refused.
template <class E>
void from_json(const nlohmann::ordered_json& json, EnumText<E>& value) {
    if (!json.is_string()) throw std::invalid_argument("expected a text, got " + json.dump());
    value = EnumText<E>(json.get<std::string>());
}

}  // namespace tarn

template <class E>
struct fmt::formatter<tarn::EnumText<E>> : fmt::formatter<std::string_view> {
    template <class Context>
    auto format(const tarn::EnumText<E>& value, Context& ctx) const {
        return fmt::formatter<std::string_view>::format(value.text(), ctx);
    }
};
