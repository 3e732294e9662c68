#pragma once
// Failure of an operation on an OCPP message record.

#include <stdexcept>
#include <string>
#include <string_view>

namespace ocpp {

// The kind says what went wrong; the payload builder tells the first two apart from the others
// (it falls back to the plain record for them only).
class MessageError : public std::runtime_error {
  public:
    enum class Kind {
        InvalidValue,      // a value of an acceptable type that cannot be used
        MissingAttribute,  // a field or operation asked of a record that lacks it
        MissingKey,        // a key missing from a map
        WrongType,         // a value of a type the operation cannot take
    };

    MessageError(Kind kind, const std::string& what);

    Kind kind() const noexcept { return kind_; }
    // "InvalidValue", "MissingAttribute", "MissingKey", "WrongType".
    std::string_view kindName() const noexcept;

    static MessageError invalidValue(const std::string& what = {});
    static MessageError missingAttribute(const std::string& what);
    static MessageError missingKey(std::string_view key);
    static MessageError wrongType(const std::string& what);

  private:
    Kind kind_;
};

}  // namespace ocpp
