#pragma once
// Thrown when a field map cannot be built into a record: a key that is no field, a missing
// required field, a value of the wrong kind, or a type name that is not registered.

#include <stdexcept>
#include <string>

namespace framework {

class RecordError : public std::runtime_error {
  public:
    enum class Kind { UnknownField, MissingField, BadValue, NotAnObject, UnregisteredType };

    // `field` is the path of the field inside the record ("plugValues[Plug1].voltage"), empty
    // when the error concerns the record as a whole.
    RecordError(Kind kind, std::string typeName, std::string field, std::string reason = {});

    Kind kind() const { return kind_; }
    const std::string& typeName() const { return typeName_; }
    const std::string& field() const { return field_; }
    const std::string& reason() const { return reason_; }

  private:
    Kind kind_;
    std::string typeName_;
    std::string field_;
    std::string reason_;
};

}  // namespace framework
