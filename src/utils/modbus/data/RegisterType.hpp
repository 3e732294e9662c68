#pragma once
// Which register table of a device a read addresses.

#include <string_view>

namespace utils {

enum class RegisterType {
    INPUT_REGISTER,    // "InputRegister", read with function 4
    HOLDING_REGISTER,  // "HoldingRegister", read with function 3
};

// "InputRegister" / "HoldingRegister"; the text identifiers are joined from.
std::string_view toText(RegisterType type);

}  // namespace utils
