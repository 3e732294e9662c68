#pragma once
// Base of every register map: a record whose fields each hold one register of the device.
//
// A map declares its fields with UTILS_MODBUS_FIELD in ascending address order; each instance
// creates its own register objects, so decoding into one instance never changes another. The
// fields are listed in declaration order, by name. Maps are neither copied nor moved: hubs and
// clients hold the map's register objects themselves.
//
//   struct Meter : utils::Ferrandel {
//       UTILS_MODBUS_FIELD(voltage, .address = 0, .dataType = utils::ModbusTypes::FLOAT_32BIT,
//                          .lengthInBytes = 4);
//   };

#include <memory>
#include <string_view>
#include <vector>

namespace utils {

struct ModbusRegister;

class Ferrandel {
  public:
    using RegisterPtr = std::shared_ptr<ModbusRegister>;
    struct Field {
        std::string_view name;
        RegisterPtr modbusRegister;  // empty for a field that holds no register
    };

    virtual ~Ferrandel();
    Ferrandel(const Ferrandel&) = delete;
    Ferrandel& operator=(const Ferrandel&) = delete;

    // Every field once, in declaration order.
    const std::vector<Field>& fields() const { return fields_; }
    bool hasField(std::string_view name) const;
    // The register of the field `name`; throws std::out_of_range when the map has no such field.
    const RegisterPtr& field(std::string_view name) const;

  protected:
    Ferrandel() = default;
    // Records a field being declared; fields are declared (and so recorded) in member order.
    RegisterPtr declareField(std::string_view name, RegisterPtr modbusRegister);

  private:
    std::vector<Field> fields_;
};

}  // namespace utils

// Declares a register field of a map with a register of its own; the arguments initialise the
// ModbusRegister (designated initialisers).
#define UTILS_MODBUS_FIELD(fieldName, ...)                          \
    const ::utils::Ferrandel::RegisterPtr fieldName = declareField( \
        #fieldName,                                                 \
        std::make_shared<::utils::ModbusRegister>(::utils::ModbusRegister{__VA_ARGS__}))
