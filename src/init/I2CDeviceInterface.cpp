#include "init/I2CDeviceInterface.hpp"

#include <fmt/format.h>

namespace init {

std::string mac2str(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() != 6) return {};
    return fmt::format("{:02x}:{:02x}:{:02x}:{:02x}:{:02x}:{:02x}", bytes[0], bytes[1], bytes[2],
                       bytes[3], bytes[4], bytes[5]);
}

}  // namespace init
