#pragma once
// Picks, for a data type, the payload decoder operation that reads a value of that type.

#include "utils/modbus/ModbusTypes.hpp"
#include "utils/modbus/data/RegisterValue.hpp"

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace utils {

class PayloadDecoder;

class ModbusDecoderWrapper {
  public:
    // A read operation tied to one decoder. Bit, integer and float reads take no count and yield
    // the next value (bits: a list of eight booleans); the string read (STRING and BYTES) takes a
    // byte count, default 1, and yields the raw bytes as a byte string.
    class DecodeMethod {
      public:
        using Function = RegisterValue (*)(PayloadDecoder&, std::optional<std::size_t>);
        DecodeMethod(PayloadDecoder* decoder, Function function)
            : decoder_(decoder), function_(function) {}
        RegisterValue operator()() const { return function_(*decoder_, std::nullopt); }
        RegisterValue operator()(std::size_t size) const { return function_(*decoder_, size); }
        friend bool operator==(const DecodeMethod&, const DecodeMethod&) = default;

      private:
        PayloadDecoder* decoder_;
        Function function_;
    };

    explicit ModbusDecoderWrapper(std::shared_ptr<PayloadDecoder> decoder);

    // None for an absent type or a text that names no data type.
    std::optional<DecodeMethod> getDecodeMethod(std::optional<ModbusTypes> modbusType) const;
    std::optional<DecodeMethod> getDecodeMethod(std::string_view modbusType) const;

  private:
    std::shared_ptr<PayloadDecoder> _decoder;
    std::array<DecodeMethod::Function, MODBUS_TYPE_COUNT> _functionLookup;
};

}  // namespace utils
