#include "utils/modbus/ModbusRegister.hpp"

#include <stdexcept>

namespace utils {

RegisterValue FormatSpecifier::operator()(const RegisterValue& decoded) const {
    if (!function_) return decoded;
    if (!decoded.is_number()) {
        throw std::invalid_argument("formatting function needs a number, got " +
                                    std::string(decoded.type_name()));
    }
    return function_(decoded.get<double>());
}

}  // namespace utils
