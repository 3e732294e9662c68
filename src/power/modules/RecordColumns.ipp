// Column helpers of the data log (included by TavrinelData.hpp).

#include "framework/util/ValueText.hpp"

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include <optional>
#include <type_traits>

namespace power {

namespace detail {

inline void appendPlain(std::string& out, bool v) { out += framework::boolText(v); }
inline void appendPlain(std::string& out, double v) { out += framework::floatText(v); }
inline void appendPlain(std::string& out, const std::string& v) { out += v; }
template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
void appendPlain(std::string& out, T v) {
    out += framework::intText(static_cast<std::int64_t>(v));
}
inline void appendPlain(std::string& out, const std::vector<double>& v) {
    out += '[';
    for (std::size_t i = 0; i < v.size(); ++i) {
        if (i) out += ", ";
        out += framework::floatText(v[i]);
    }
    out += ']';
}
template <class T>
void appendPlain(std::string& out, const std::optional<T>& v) {
    if (v)
        appendPlain(out, *v);
    else
        out += "None";
}

}  // namespace detail

template <class T>
std::string recordFieldNames() {
    std::string out;
    boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_any_access>>(
        [&](auto member) {
            if (!out.empty()) out += ';';
            out += member.name;
        });
    return out;
}

template <class T>
std::string recordFieldValues(const T& record) {
    std::string out;
    bool first = true;
    boost::mp11::mp_for_each<boost::describe::describe_members<T, boost::describe::mod_any_access>>(
        [&](auto member) {
            if (!first) out += ';';
            first = false;
            detail::appendPlain(out, record.*member.pointer);
        });
    return out;
}

}  // namespace power
