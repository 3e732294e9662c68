#pragma once
// Picks, for a data type, the payload builder operation that appends a value of that type.

#include "utils/modbus/ModbusTypes.hpp"
#include "utils/modbus/data/RegisterValue.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace utils {

class PayloadBuilder;

class ModbusEncoderWrapper {
  public:
    // An append operation tied to one builder; call it with the value alone. A value of the wrong
    // kind throws std::invalid_argument, one out of range std::out_of_range (or
    // std::overflow_error for floats); either way nothing is appended.
    class AddMethod {
      public:
        using Function = void (*)(PayloadBuilder&, const RegisterValue&);
        AddMethod(PayloadBuilder* builder, Function function)
            : builder_(builder), function_(function) {}
        void operator()(const RegisterValue& value) const { function_(*builder_, value); }
        friend bool operator==(const AddMethod&, const AddMethod&) = default;

      private:
        PayloadBuilder* builder_;
        Function function_;
    };

    explicit ModbusEncoderWrapper(std::shared_ptr<PayloadBuilder> builder);

    // None for an absent type or a text that names no data type.
    std::optional<AddMethod> getAddMethod(std::optional<ModbusTypes> modbusType) const;
    std::optional<AddMethod> getAddMethod(std::string_view modbusType) const;
    std::vector<std::uint16_t> toRegisters() const;
    void reset();

  private:
    std::shared_ptr<PayloadBuilder> _builder;
    std::array<AddMethod::Function, MODBUS_TYPE_COUNT> _functionLookup;
};

}  // namespace utils
