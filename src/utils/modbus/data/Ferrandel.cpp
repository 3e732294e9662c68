/*
 * Keeps the by-name list of a register map and searches it linearly, so the first field of a given
 * name wins.
 */
#include "utils/modbus/data/Ferrandel.hpp"

#include <stdexcept>
#include <string>

namespace utils {

Ferrandel::~Ferrandel() = default;

bool Ferrandel::hasField(std::string_view name) const {
    for (const Field& f : fields_) {
        if (f.name == name) return true;
    }
    return false;
}

const Ferrandel::RegisterPtr& Ferrandel::field(std::string_view name) const {
    for (const Field& f : fields_) {
        if (f.name == name) return f.modbusRegister;
    }
    throw std::out_of_range("register map has no field '" + std::string(name) + "'");
}

// Returns the pointer it has just recorded, so the map's member and the list entry share one
// register object.
Ferrandel::RegisterPtr Ferrandel::declareField(std::string_view name, RegisterPtr modbusRegister) {
    fields_.push_back(Field{name, modbusRegister});
    return modbusRegister;
}

}  // namespace utils
