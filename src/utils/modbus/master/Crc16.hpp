#pragma once
// CRC-16 of Modbus RTU frames (polynomial 0xA001 reflected, initial 0xFFFF); sent low byte first.

#include <cstdint>
#include <span>

namespace utils {

std::uint16_t crc16Modbus(std::span<const std::uint8_t> bytes);

}  // namespace utils
