#pragma once
// Declaring a record class from its field table.
//
//   class AuthorizeRequest : public ChargeboxMessage {
//       OCPP_RECORD(AuthorizeRequest, ChargeboxMessage,
//           (Action, Local,    Text("Authorize"))
//           (idTag,  Required, Text("")))
//   };
//   OCPP_RECORD_CLASS(AuthorizeRequest)
//
// Each row is (field name, role on the wire, value at construction). The construction sets the
// own fields in table order, then runs the base's construction (its fields follow). Every row
// gets an accessor: `Value& idTag()`, or `T& name()` for a field made with Nested<T>().
// OCPP_RECORD_CLASS, at namespace scope after the outermost class, defines the class's kClass.
//
// OCPP_RECORD_2 is for a class with two bases, of which only InitBase's construction runs.
// OCPP_RECORD_CUSTOM declares no public constructor: the class writes its own, each starting with
// `initRecord(kClass)`.

#include "ocpp/ocpp16/model/Node.hpp"

#include <boost/preprocessor/cat.hpp>
#include <boost/preprocessor/seq/for_each.hpp>
#include <boost/preprocessor/seq/for_each_i.hpp>
#include <boost/preprocessor/seq/variadic_seq_to_seq.hpp>
#include <boost/preprocessor/stringize.hpp>
#include <boost/preprocessor/tuple/elem.hpp>

#include <bit>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

namespace ocpp::detail {

// Row `index` of the own table of `cls`, named `name`, kept at `Place` among the held slots or
// (`Lazy`) among the lazy slots of a record of `cls`.
template <bool Lazy, std::uint32_t Place>
Value& fieldAccess(Node& record, const RecordClass& cls, std::size_t index, std::string_view name,
                   const FieldInit&) {
    if constexpr (Lazy) {
        return record.lazyField(cls, index, Place, name);
    } else {
        return record.heldField(cls, Place, name);
    }
}
template <bool Lazy, std::uint32_t Place>
const Value& fieldAccess(const Node& record, const RecordClass& cls, std::size_t index,
                         std::string_view name, const FieldInit&) {
    if constexpr (Lazy) {
        return record.lazyField(cls, index, Place, name);
    } else {
        return record.heldField(cls, Place, name);
    }
}
// Nested records are never in a lazy slot.
template <bool Lazy, std::uint32_t Place, class T>
T& fieldAccess(Node& record, const RecordClass& cls, std::size_t, std::string_view name,
               NestedInit<T>) {
    static_assert(!Lazy);
    return record.heldField(cls, Place, name).template as<T>();
}
template <bool Lazy, std::uint32_t Place, class T>
const T& fieldAccess(const Node& record, const RecordClass& cls, std::size_t, std::string_view name,
                     NestedInit<T>) {
    static_assert(!Lazy);
    return record.heldField(cls, Place, name).template as<T>();
}

constexpr std::string_view bareName(std::string_view qualified) noexcept {
    const auto colon = qualified.rfind(':');
    return colon == std::string_view::npos ? qualified : qualified.substr(colon + 1);
}

// The entry `key` of the map `map`: MessageError (WrongType) when `map` is not a map,
// (MissingKey) when it has no such entry.
const Json& requireKey(const Json& map, std::string_view key);
// The entry `key`, or `fallback` when the map has none; MessageError (WrongType) for a non-map.
Json valueOr(const Json& map, std::string_view key, Json fallback);

template <class C>
constexpr std::span<const FieldSpec> ownFieldsOf() noexcept {
    return {C::kOwnFields, std::size(C::kOwnFields) - 1};  // the last row ends the table
}

template <class C>
constexpr std::uint32_t slotCountOf() noexcept {
    if constexpr (std::is_same_v<C, Node>) {
        return 0;
    } else {
        return static_cast<std::uint32_t>(std::size(C::kOwnFields) - 1) +
               slotCountOf<typename C::InitBase>();
    }
}

template <class C>
constexpr std::uint64_t nameSizesOf() noexcept {
    if constexpr (std::is_same_v<C, Node>) {
        return 0;
    } else {
        std::uint64_t sizes = 0;
        for (const FieldSpec& row : ownFieldsOf<C>()) sizes |= nameSizeBit(row.name.size());
        return sizes | nameSizesOf<typename C::InitBase>();
    }
}

// The slot of the first row named `name` (own rows first, then those of the init bases), or -1.
template <class C>
constexpr std::int32_t slotNamedOf(std::string_view name, std::int32_t first = 0) noexcept {
    if constexpr (std::is_same_v<C, Node>) {
        return -1;
    } else {
        std::int32_t index = first;
        for (const FieldSpec& row : ownFieldsOf<C>()) {
            if (row.name == name) return index;
            ++index;
        }
        return slotNamedOf<typename C::InitBase>(name, index);
    }
}

template <class C>
constexpr bool freshSlotsOf() noexcept {
    if constexpr (std::is_same_v<C, Node>) {
        return false;
    } else {
        for (const FieldSpec& row : C::kOwnFields) {
            if (row.init.kind == FieldInit::Kind::EmptyList ||
                row.init.kind == FieldInit::Kind::Record)
                return true;
        }
        return freshSlotsOf<typename C::InitBase>();
    }
}

constexpr bool lazyRow(const FieldSpec& row) noexcept {
    return row.role == FieldRole::Local && row.init.kind != FieldInit::Kind::EmptyList &&
           row.init.kind != FieldInit::Kind::Record;
}

// Bit i set: slot i of C (own rows, then those of the init bases) is a lazy row.
template <class C>
constexpr std::uint64_t lazyRowsOf() noexcept {
    if constexpr (std::is_same_v<C, Node>) {
        return 0;
    } else {
        static_assert(slotCountOf<C>() <= 64, "a record class has at most 64 fields");
        const auto own = ownFieldsOf<C>();
        std::uint64_t mask = 0;
        for (std::size_t i = 0; i < own.size(); ++i) {
            if (lazyRow(own[i])) mask |= std::uint64_t{1} << i;
        }
        if constexpr (slotCountOf<typename C::InitBase>() != 0)
            mask |= lazyRowsOf<typename C::InitBase>() << own.size();
        return mask;
    }
}
// A record small enough to hold all its slots itself has no lazy slots.
template <class C>
constexpr std::uint64_t lazyMaskOf() noexcept {
    return slotCountOf<C>() > kInlineSlots ? lazyRowsOf<C>() : 0;
}
template <class C>
constexpr std::uint32_t lazySlotsOf() noexcept {
    return static_cast<std::uint32_t>(std::popcount(lazyMaskOf<C>()));
}
template <class C>
constexpr std::uint32_t heldSlotsOf() noexcept {
    return slotCountOf<C>() - lazySlotsOf<C>();
}
template <class C>
constexpr bool heldInlineOf() noexcept {
    return heldSlotsOf<C>() <= kInlineSlots;
}
// Where slot `index` of C is kept: its place among the held slots, or among the lazy ones.
template <class C>
constexpr bool isLazySlot(std::size_t index) noexcept {
    return isLazy(lazyMaskOf<C>(), index);
}
template <class C>
constexpr std::uint32_t placeOf(std::size_t index) noexcept {
    const std::size_t before = lazyBefore(lazyMaskOf<C>(), index);
    return static_cast<std::uint32_t>(isLazySlot<C>(index) ? before : index - before);
}

template <class C>
const Value* initialSlotsOf() {
    static const std::unique_ptr<Value[]> slots = makeInitialSlots(C::kClass);
    return slots.get();
}

template <class C>
std::unique_ptr<Node> createRecord() {
    return std::make_unique<C>();
}

template <class T>
std::unique_ptr<Node> boxRecord(std::optional<T> record) {
    if (!record) return nullptr;
    return std::make_unique<T>(std::move(*record));
}
template <class T>
std::unique_ptr<Node> boxRecord(std::unique_ptr<T> record) {
    return record;
}
template <class T>
requires std::derived_from<T, Node> std::unique_ptr<Node> boxRecord(T record) {
    return std::make_unique<T>(std::move(record));
}

template <class C>
std::unique_ptr<Node> boxedFromExport(const Json& exported) {
    return boxRecord(C::fromExport(exported));
}
// A class without a text reader of its own rebuilds from the parsed text.
template <class C>
std::unique_ptr<Node> boxedFromExportText(std::string_view text) {
    if constexpr (requires { C::fromExportText(text); }) {
        return boxRecord(C::fromExportText(text));
    } else {
        return boxRecord(C::fromExport(Json::parse(text)));
    }
}
template <class C>
std::unique_ptr<Node> boxedFromPayload(const Json& payload) {
    return boxRecord(C::fromPayload(payload));
}

template <class C>
constexpr auto fromExportHook() noexcept -> std::unique_ptr<Node> (*)(const Json&) {
    if constexpr (requires(const Json& exported) { C::fromExport(exported); }) {
        return &boxedFromExport<C>;
    } else {
        return nullptr;
    }
}
template <class C>
constexpr auto fromExportTextHook() noexcept -> std::unique_ptr<Node> (*)(std::string_view) {
    if constexpr (requires(const Json& exported) { C::fromExport(exported); }) {
        return &boxedFromExportText<C>;
    } else {
        return nullptr;
    }
}
// Whether setBody is the node base's own (a class or base declaring one has its own type).
template <class C>
constexpr bool plainBodyOf() noexcept {
    return std::is_same_v<decltype(&C::setBody), void (Node::*)(const Json&)>;
}
// Whether writePayload is the node base's own.
template <class C>
constexpr bool plainPayloadOf() noexcept {
    return std::is_same_v<decltype(&C::writePayload), void (Node::*)(PayloadWriter&) const>;
}
template <class C>
constexpr auto fromPayloadHook() noexcept -> std::unique_ptr<Node> (*)(const Json&) {
    if constexpr (requires(const Json& payload) { C::fromPayload(payload); }) {
        return &boxedFromPayload<C>;
    } else {
        return nullptr;
    }
}

}  // namespace ocpp::detail

#define OCPP_DETAIL_FIELD_NAME(f) BOOST_PP_TUPLE_ELEM(3, 0, f)
#define OCPP_DETAIL_FIELD_ROLE(f) BOOST_PP_TUPLE_ELEM(3, 1, f)
#define OCPP_DETAIL_FIELD_INIT(f) BOOST_PP_TUPLE_ELEM(3, 2, f)

// The key text, then FieldSpec::kKeyPadding bytes of padding (the view ends at the first NUL).
#define OCPP_DETAIL_QUOTED_KEY(name) \
    ::std::string_view("\"" BOOST_PP_STRINGIZE(name) "\":\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0")

#define OCPP_DETAIL_SPEC(r, data, f)                                                    \
    ::ocpp::FieldSpec{BOOST_PP_STRINGIZE(OCPP_DETAIL_FIELD_NAME(f)),                    \
                      ::ocpp::FieldRole::OCPP_DETAIL_FIELD_ROLE(f),                     \
                      OCPP_DETAIL_FIELD_INIT(f),                                        \
                      OCPP_DETAIL_QUOTED_KEY(OCPP_DETAIL_FIELD_NAME(f))},

// `data` is the class.
#define OCPP_DETAIL_ACCESSOR(r, data, i, f)                                                   \
    decltype(auto) OCPP_DETAIL_FIELD_NAME(f)() {                                              \
        return ::ocpp::detail::fieldAccess<::ocpp::detail::isLazySlot<data>(i),               \
                                           ::ocpp::detail::placeOf<data>(i)>(                 \
            *this, kClass, i, BOOST_PP_STRINGIZE(OCPP_DETAIL_FIELD_NAME(f)),                  \
            OCPP_DETAIL_FIELD_INIT(f));                                                       \
    }                                                                                         \
    decltype(auto) OCPP_DETAIL_FIELD_NAME(f)() const {                                        \
        return ::ocpp::detail::fieldAccess<::ocpp::detail::isLazySlot<data>(i),               \
                                           ::ocpp::detail::placeOf<data>(i)>(                 \
            *this, kClass, i, BOOST_PP_STRINGIZE(OCPP_DETAIL_FIELD_NAME(f)),                  \
            OCPP_DETAIL_FIELD_INIT(f));                                                       \
    }

#define OCPP_DETAIL_SPECS(seq) \
    BOOST_PP_SEQ_FOR_EACH(OCPP_DETAIL_SPEC, _, BOOST_PP_VARIADIC_SEQ_TO_SEQ(seq))
#define OCPP_DETAIL_ACCESSORS(Class, seq) \
    BOOST_PP_SEQ_FOR_EACH_I(OCPP_DETAIL_ACCESSOR, Class, BOOST_PP_VARIADIC_SEQ_TO_SEQ(seq))

#define OCPP_DETAIL_BODY(Class, InitBaseT, ...)                                                  \
  public:                                                                                        \
    using InitBase = InitBaseT;                                                                  \
    static const ::ocpp::RecordClass kClass;                                                     \
    static constexpr ::ocpp::FieldSpec kOwnFields[] = {                                          \
        __VA_OPT__(OCPP_DETAIL_SPECS(__VA_ARGS__))::ocpp::FieldSpec{}};                          \
    const ::ocpp::RecordClass& recordClass() const noexcept override {                           \
        return kClass;                                                                           \
    }                                                                                            \
    std::unique_ptr<::ocpp::Node> clone() const override {                                       \
        return std::make_unique<Class>(*this);                                                   \
    }                                                                                            \
    /* All state lives in Node; assigning it once also keeps a shared virtual base from being */ \
    /* moved twice. */                                                                           \
    Class(const Class&) = default;                                                               \
    Class(Class&&) noexcept = default;                                                           \
    Class& operator=(const Class& other) {                                                       \
        ::ocpp::Node::operator=(other);                                                          \
        return *this;                                                                            \
    }                                                                                            \
    Class& operator=(Class&& other) noexcept {                                                   \
        ::ocpp::Node::operator=(std::move(other));                                               \
        return *this;                                                                            \
    }                                                                                            \
    __VA_OPT__(OCPP_DETAIL_ACCESSORS(Class, __VA_ARGS__))

#define OCPP_RECORD(Class, Base, ...)                                                        \
    OCPP_DETAIL_BODY(Class, Base __VA_OPT__(, ) __VA_ARGS__)                                 \
    Class() : Base(::ocpp::detail::kNoInit) {                                                \
        initRecord(kClass, ::ocpp::detail::initialSlotsOf<Class>());                         \
    }                                                                                        \
    /* The parameter map is not read: records of received messages are filled by setBody. */ \
    explicit Class(const ::ocpp::Json& /*params*/) : Class() {}                              \
                                                                                             \
  protected:                                                                                 \
    explicit Class(::ocpp::detail::NoInit tag) : Base(tag) {}                                \
                                                                                             \
  public:

#define OCPP_RECORD_2(Class, InitBaseT, Base1, Base2, ...)                     \
    OCPP_DETAIL_BODY(Class, InitBaseT __VA_OPT__(, ) __VA_ARGS__)              \
    Class() : Base1(::ocpp::detail::kNoInit), Base2(::ocpp::detail::kNoInit) { \
        initRecord(kClass, ::ocpp::detail::initialSlotsOf<Class>());           \
    }                                                                          \
    explicit Class(const ::ocpp::Json& /*params*/) : Class() {}                \
    using InitBaseT::MessageID;                                                \
                                                                               \
  protected:                                                                   \
    explicit Class(::ocpp::detail::NoInit tag) : Base1(tag), Base2(tag) {}     \
                                                                               \
  public:

#define OCPP_RECORD_CUSTOM(Class, InitBaseT, ...) \
    OCPP_DETAIL_BODY(Class, InitBaseT __VA_OPT__(, ) __VA_ARGS__)

#define OCPP_RECORD_CLASS(Class)                                                                \
    inline const ::ocpp::RecordClass Class::kClass{::ocpp::detail::bareName(#Class),            \
                                                   #Class,                                      \
                                                   ::ocpp::detail::ownFieldsOf<Class>(),        \
                                                   &Class::InitBase::kClass,                    \
                                                   &::ocpp::detail::createRecord<Class>,        \
                                                   ::ocpp::detail::fromExportHook<Class>(),     \
                                                   ::ocpp::detail::fromPayloadHook<Class>(),    \
                                                   ::ocpp::detail::fromExportTextHook<Class>(), \
                                                   ::ocpp::detail::slotCountOf<Class>(),        \
                                                   &::ocpp::detail::initialSlotsOf<Class>,      \
                                                   ::ocpp::detail::freshSlotsOf<Class>(),       \
                                                   ::ocpp::detail::lazyMaskOf<Class>(),         \
                                                   ::ocpp::detail::lazySlotsOf<Class>(),        \
                                                   ::ocpp::detail::heldSlotsOf<Class>(),        \
                                                   ::ocpp::detail::heldInlineOf<Class>(),       \
                                                   &typeid(Class),                              \
                                                   sizeof(Class) == sizeof(::ocpp::Node),       \
                                                   ::ocpp::detail::plainBodyOf<Class>(),        \
                                                   ::ocpp::detail::plainPayloadOf<Class>(),     \
                                                   ::ocpp::detail::nameSizesOf<Class>(),        \
                                                   ::ocpp::detail::slotNamedOf<Class>("Action")};
