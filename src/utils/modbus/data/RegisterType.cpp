/*
 * Maps each register table to its fixed text; a value outside the enumerators gives
 * "UnknownRegisterType".
 */
#include "utils/modbus/data/RegisterType.hpp"

namespace utils {

std::string_view toText(RegisterType type) {
    switch (type) {
        case RegisterType::INPUT_REGISTER:
            return "InputRegister";
        case RegisterType::HOLDING_REGISTER:
            return "HoldingRegister";
    }
    return "UnknownRegisterType";
}

}  // namespace utils
