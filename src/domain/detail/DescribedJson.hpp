#pragma once
// JSON conversion of plain records described with Boost.Describe: fields in declaration order;
// rebuilding is strict (a missing or unknown field, or a value of the wrong type, throws
// std::invalid_argument naming the record and the field).

#include <boost/describe/class.hpp>
#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace domain::detail {

template <class T>
nlohmann::ordered_json describedToJson(const T& record) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
    boost::mp11::mp_for_each<Members>(
        [&](auto member) { j[member.name] = record.*member.pointer; });
    return j;
}

template <class T>
void describedFromJson(const nlohmann::ordered_json& j, T& record, const char* recordName) {
    if (!j.is_object())
        throw std::invalid_argument(std::string(recordName) + ": expected an object");
    using Members = boost::describe::describe_members<T, boost::describe::mod_public>;
    std::size_t known = 0;
    boost::mp11::mp_for_each<Members>([&](auto member) {
        auto it = j.find(member.name);
        if (it == j.end())
            throw std::invalid_argument(std::string(recordName) + ": missing field " + member.name);
        ++known;
        try {
            it->get_to(record.*member.pointer);
        } catch (const nlohmann::json::exception& e) {
            throw std::invalid_argument(std::string(recordName) + ": bad field " + member.name +
                                        ": " + e.what());
        }
    });
    if (known != j.size()) throw std::invalid_argument(std::string(recordName) + ": unknown field");
}

}  // namespace domain::detail
