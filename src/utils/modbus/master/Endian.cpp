#include "utils/modbus/master/Endian.hpp"

namespace utils {

std::string_view toText(Endian endian) {
    return endian == Endian::Big ? "big" : "little";
}

}  // namespace utils
