/*
 * Implements the dynamic field value as a variant: JSON at index 0, a nested record at 1, a list
 * of entries at 2. The constructors and switches address the alternatives by these numbers, so
 * reordering the variant means changing them all. Copies are deep, and the conversions and the
 * comparison recurse through lists and records. The accessors throw a MessageError when the field
 * holds another kind.
 */
#include "ocpp/ocpp16/Value.hpp"

#include "ocpp/ocpp16/PayloadWriter.hpp"

#include "ocpp/ocpp16/MessageError.hpp"
#include "ocpp/ocpp16/Node.hpp"

#include <stdexcept>

namespace ocpp {

// A default-built Json is null, which is what isNone looks for.
Value::Value() noexcept : data_(std::in_place_index<0>) {}

Value::Value(Json json) noexcept : data_(std::in_place_index<0>, std::move(json)) {}

Value::Value(List list) noexcept : data_(std::in_place_index<2>, std::move(list)) {}

// The check reads data_ because the parameter is already empty after the move. Refusing null here
// lets the other methods dereference the record without testing it.
Value::Value(std::unique_ptr<Node> record) : data_(std::in_place_index<1>, std::move(record)) {
    if (!std::get<1>(data_)) throw std::invalid_argument("a field cannot hold a null record");
}

// clone keeps the record's own class, where copying through a Node reference would lose the
// derived part.
std::unique_ptr<Node> Value::cloneRecord(const Node& record) {
    return record.clone();
}

// Written by hand because a unique_ptr cannot be copied: the record is cloned, and copying a list
// comes back here for each entry. The value starts as none and is then given the other's kind.
Value::Value(const Value& other) : data_(std::in_place_index<0>) {
    switch (other.data_.index()) {
        case 0:
            data_.emplace<0>(std::get<0>(other.data_));
            break;
        case 1:
            data_.emplace<1>(std::get<1>(other.data_)->clone());
            break;
        default:
            data_.emplace<2>(std::get<2>(other.data_));
            break;
    }
}

// A value moved from while holding a record still reports isRecord, but its pointer is null.
// Assign to it or destroy it; do not read it.
Value::Value(Value&& other) noexcept = default;

// The copy is finished before the old content goes, so a clone that throws leaves this value
// unchanged. It also lets a value be assigned from one of its own entries, as in v = v.list()[0].
Value& Value::operator=(const Value& other) {
    if (this != &other) {
        Value copy(other);
        *this = std::move(copy);
    }
    return *this;
}

Value& Value::operator=(Value&& other) noexcept = default;

// Defaulted here and not in the header, which only forward-declares Node: deleting the record
// needs the complete class.
Value::~Value() = default;

Json& Value::json() {
    if (isRecord()) throw MessageError::wrongType("the field holds a record, not a value");
    if (isList()) throw MessageError::wrongType("the field holds a list of entries, not a value");
    return std::get<0>(data_);
}

// The cast is sound because the non-const overload only checks the kind and returns a reference.
// The const forms of record and list rely on the same.
const Json& Value::json() const {
    return const_cast<Value*>(this)->json();
}

// Records and lists are already refused by json(); the test below turns away none, numbers,
// true/false, arrays and maps.
const std::string& Value::text() const {
    const Json& value = json();
    if (!value.is_string())
        throw MessageError::wrongType(std::string("the field holds ") + value.type_name() +
                                      ", not text");
    return value.get_ref<const std::string&>();
}

Node& Value::record() {
    if (!isRecord()) throw MessageError::wrongType("the field holds no record");
    return *std::get<1>(data_);
}

const Node& Value::record() const {
    return const_cast<Value*>(this)->record();
}

Value::List& Value::list() {
    if (!isList()) throw MessageError::wrongType("the field holds no list of entries");
    return std::get<2>(data_);
}

const Value::List& Value::list() const {
    return const_cast<Value*>(this)->list();
}

// Returns the new entry, not the list; the reference holds until the list next reallocates.
// Appending 3 to the JSON array [1,2] leaves a list of three entries, after which json() throws
// and list() works.
Value& Value::append(Value entry) {
    if (isJson() && std::get<0>(data_).is_array()) {
        List entries;
        entries.reserve(std::get<0>(data_).size() + 1);
        for (auto& element : std::get<0>(data_)) entries.emplace_back(std::move(element));
        // The entries are gathered in a separate list first, since emplace destroys the array they
        // are moved out of.
        data_.emplace<2>(std::move(entries));
    }
    // None is refused as well: a field must already hold a list or an array, even an empty one,
    // before it can be appended to.
    if (!isList()) throw MessageError::missingAttribute("the field holds no list to append to");
    return std::get<2>(data_).emplace_back(std::move(entry));
}

Json Value::toJson() const {
    switch (data_.index()) {
        case 0:
            return std::get<0>(data_);
        case 1:
            return std::get<1>(data_)->toDict();
        default: {
            Json out = Json::array();
            for (const auto& entry : std::get<2>(data_)) out.push_back(entry.toJson());
            return out;
        }
    }
}

// Same walk as toJson, except that records give their payload object instead of the map of their
// fields.
Json Value::toPayload() const {
    switch (data_.index()) {
        case 0:
            return std::get<0>(data_);
        case 1:
            return std::get<1>(data_)->toPayload();
        default: {
            Json out = Json::array();
            for (const auto& entry : std::get<2>(data_)) out.push_back(entry.toPayload());
            return out;
        }
    }
}

// Writes the text straight into the writer without building a JSON tree first. A change to the
// form toPayload gives has to be made here too, or the two drift apart.
void Value::writePayload(PayloadWriter& writer) const {
    switch (data_.index()) {
        case 0:
            writer.json(std::get<0>(data_));
            return;
        case 1:
            std::get<1>(data_)->writePayload(writer);
            return;
        default: {
            writer.out += '[';
            // The comma goes before each entry but the first, so an empty list gives [] and two
            // entries give [a,b].
            bool first = true;
            for (const auto& entry : std::get<2>(data_)) {
                if (!first) writer.out += ',';
                first = false;
                entry.writePayload(writer);
            }
            writer.out += ']';
        }
    }
}

void Value::throwNotA(std::string_view expected) const {
    if (!isRecord())
        throw MessageError::wrongType("the field holds no " + std::string(expected) + " record");
    throw MessageError::wrongType("the field holds a " +
                                  std::string(std::get<1>(data_)->className()) + " record, not a " +
                                  std::string(expected));
}

namespace {
// Each element is wrapped in a Value so that the comparison recurses: a list nested in the list
// can equal an array nested in the array. The size check keeps the index within both.
bool listEqualsArray(const Value::List& list, const Json& array) {
    if (list.size() != array.size()) return false;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (!(list[i] == Value(array[i]))) return false;
    }
    return true;
}
}  // namespace

// Mixed kinds are unequal except for a list against a JSON array, tried both ways round so that
// the order of operands does not matter. A record therefore never equals a map with the same
// fields. JSON numbers compare by value: 1 equals 1.0, but not the text "1".
bool operator==(const Value& a, const Value& b) {
    if (a.isJson() && b.isJson()) return a.json() == b.json();
    if (a.isRecord() && b.isRecord()) return a.record() == b.record();
    if (a.isList() && b.isList()) return a.list() == b.list();
    if (a.isList() && b.isJson() && b.json().is_array()) return listEqualsArray(a.list(), b.json());
    if (b.isList() && a.isJson() && a.json().is_array()) return listEqualsArray(b.list(), a.json());
    return false;
}

}  // namespace ocpp
