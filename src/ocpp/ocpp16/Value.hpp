#pragma once
// What a field of an OCPP message record holds: a dynamic value exactly as a caller or a payload
// gave it (text, integer, decimal number, true/false, list, map or none), a nested record, or a
// list whose entries are either.
//
// The kind is kept: the integer 1 and the text "1" are different values, and so are none and "".
// Copying a Value copies its nested records (records are plain values).

#include <nlohmann/json.hpp>

#include <concepts>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace ocpp {

using Json = nlohmann::ordered_json;

class Node;
class PayloadWriter;
class Value;

namespace detail {
template <class T>
concept JsonSource = !std::same_as<std::remove_cvref_t<T>, Value> &&
                     !std::same_as<std::remove_cvref_t<T>, std::vector<Value>> &&
                     !std::derived_from<std::remove_cvref_t<T>, Node> &&
                     !std::same_as<std::remove_cvref_t<T>, std::unique_ptr<Node>> &&
                     std::constructible_from<Json, T>;
}  // namespace detail

class Value {
  public:
    using List = std::vector<Value>;

    // None.
    Value() noexcept;
    Value(Json json) noexcept;  // NOLINT: implicit on purpose
    template <detail::JsonSource T>
    Value(T&& value) : Value(Json(std::forward<T>(value))) {}  // NOLINT: implicit on purpose
    Value(List list) noexcept;                                 // NOLINT
    // A record; null is refused (std::invalid_argument).
    Value(std::unique_ptr<Node> record);  // NOLINT
    // A copy of the record, of its own class even when given through a base class; a record of
    // exactly the given class is moved in when it may be.
    template <class R>
    requires std::derived_from<std::remove_cvref_t<R>, Node> Value(R&& record)
        : Value(takeRecord(std::forward<R>(record))) {}  // NOLINT: implicit on purpose

    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(const Value& other);
    Value& operator=(Value&& other) noexcept;
    ~Value();

    bool isJson() const noexcept { return data_.index() == 0; }
    bool isRecord() const noexcept { return data_.index() == 1; }
    bool isList() const noexcept { return data_.index() == 2; }
    bool isNone() const noexcept { return isJson() && std::get<0>(data_).is_null(); }
    bool isText() const noexcept { return isJson() && std::get<0>(data_).is_string(); }

    // The dynamic value; MessageError (WrongType) when the field holds a record or a list.
    Json& json();
    const Json& json() const;
    // The text; MessageError (WrongType) for any other kind.
    const std::string& text() const;
    // The nested record; MessageError (WrongType) for another kind or class.
    Node& record();
    const Node& record() const;
    template <class R>
    R& as();
    template <class R>
    const R& as() const;
    template <class R>
    R* tryAs() noexcept;
    template <class R>
    const R* tryAs() const noexcept;
    // The list of entries; MessageError (WrongType) for another kind (a list taken unconverted
    // from a payload is a Json array: see json()).
    List& list();
    const List& list() const;
    // Appends to a list (a Json array is turned into a list of entries first); MessageError
    // (MissingAttribute) for any other kind, as there is nothing to append to.
    Value& append(Value entry);

    // Map form: records become maps of their fields (toDict), lists become arrays.
    Json toJson() const;
    // Payload form: records become their payload objects, lists arrays.
    Json toPayload() const;
    // Appends the payload form's JSON text.
    void writePayload(PayloadWriter& writer) const;

    // Same kind and content; a list equals a Json array with equal entries.
    friend bool operator==(const Value& a, const Value& b);

  private:
    template <class R>
    static std::unique_ptr<Node> takeRecord(R&& record);
    static std::unique_ptr<Node> cloneRecord(const Node& record);
    [[noreturn]] void throwNotA(std::string_view expected) const;

    std::variant<Json, std::unique_ptr<Node>, List> data_;
};

}  // namespace ocpp
