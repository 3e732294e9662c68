#pragma once
// One device register: where it lies, how it is coded, how its raw value becomes the published
// value, and that value. Register maps own their registers; hubs and clients share them.

#include "utils/modbus/ModbusTypes.hpp"
#include "utils/modbus/data/RegisterValue.hpp"
#include "utils/modbus/formatters/Definition.hpp"

#include <optional>

namespace utils {

// The formatSpecifier of a register: a formatting function, or by default the identity, which
// accepts any decoded value and publishes it unchanged.
class FormatSpecifier {
  public:
    constexpr FormatSpecifier() = default;
    // Implicit, so a map can write `.formatSpecifier = SomeFormatter::IN_VOLT`.
    constexpr FormatSpecifier(Definition::FormattingFunction function) : function_(function) {}

    // The published value of a decoded value. A formatting function needs a number and throws
    // std::invalid_argument for anything else.
    RegisterValue operator()(const RegisterValue& decoded) const;

    bool isDefault() const { return function_ == nullptr; }
    Definition::FormattingFunction function() const { return function_; }
    friend bool operator==(const FormatSpecifier&, const FormatSpecifier&) = default;

  private:
    Definition::FormattingFunction function_ = nullptr;
};

struct ModbusRegister {
    // Address of the register's first 16-bit word, numbered as in read requests.
    std::optional<int> address = std::nullopt;
    std::optional<ModbusTypes> dataType = std::nullopt;
    // Size of the value; the unit depends on the user (bytes for the polling client's
    // single-register fetch, 16-bit words for the record-to-register coder).
    std::optional<int> lengthInBytes = std::nullopt;
    FormatSpecifier formatSpecifier = {};
    // Empty (null) until first decoded and after a reset.
    RegisterValue value = nullptr;
};

}  // namespace utils
