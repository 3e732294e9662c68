#pragma once
// CiA 301 wire constants of NMT and SDO, shared by the CANopen client (CanOpenSocket) and the
// simulated devices that answer it. Every SDO frame carries 8 bytes; index and sub-index sit in
// bytes 1..3 (index little-endian), expedited data and abort codes in bytes 4..7.

#include "hal/can/CANFrameData.hpp"

#include <cstdint>

namespace hal::canopen {

inline constexpr std::uint32_t NMT_COB_ID = 0x000;
inline constexpr std::uint32_t SDO_TX_BASE = 0x580;    // server to client (answers)
inline constexpr std::uint32_t SDO_RX_BASE = 0x600;    // client to server (requests)
inline constexpr std::uint32_t NMT_ERROR_CONTROL_BASE = 0x700;  // boot-up and heartbeat
inline constexpr std::uint8_t MAX_NODE_ID = 127;

// NMT commands.
inline constexpr std::uint8_t NMT_START = 0x01;
inline constexpr std::uint8_t NMT_STOP = 0x02;
inline constexpr std::uint8_t NMT_PRE_OPERATIONAL = 0x80;
inline constexpr std::uint8_t NMT_RESET_NODE = 0x81;
inline constexpr std::uint8_t NMT_RESET_COMMUNICATION = 0x82;
// The state byte of a boot-up message.
inline constexpr std::uint8_t BOOT_UP_STATE = 0x00;

// Command specifiers, bits 5..7 of byte 0.
inline constexpr std::uint8_t CCS_DOWNLOAD_SEGMENT = 0;
inline constexpr std::uint8_t CCS_DOWNLOAD_INITIATE = 1;
inline constexpr std::uint8_t CCS_UPLOAD_INITIATE = 2;
inline constexpr std::uint8_t CCS_UPLOAD_SEGMENT = 3;
inline constexpr std::uint8_t SCS_UPLOAD_SEGMENT = 0;
inline constexpr std::uint8_t SCS_DOWNLOAD_SEGMENT = 1;
inline constexpr std::uint8_t SCS_UPLOAD_INITIATE = 2;
inline constexpr std::uint8_t SCS_DOWNLOAD_INITIATE = 3;
inline constexpr std::uint8_t CS_ABORT = 4;

// Bits of byte 0.
inline constexpr std::uint8_t SIZE_INDICATED = 0x01;
inline constexpr std::uint8_t EXPEDITED = 0x02;
inline constexpr std::uint8_t TOGGLE = 0x10;
inline constexpr std::uint8_t LAST_SEGMENT = 0x01;  // segment frames

// Abort codes.
inline constexpr std::uint32_t ABORT_TOGGLE_BIT = 0x05030000;
inline constexpr std::uint32_t ABORT_TIMEOUT = 0x05040000;
inline constexpr std::uint32_t ABORT_COMMAND_SPECIFIER = 0x05040001;
inline constexpr std::uint32_t ABORT_OUT_OF_MEMORY = 0x05040005;
inline constexpr std::uint32_t ABORT_WRITE_ONLY = 0x06010001;
inline constexpr std::uint32_t ABORT_READ_ONLY = 0x06010002;
inline constexpr std::uint32_t ABORT_NO_OBJECT = 0x06020000;
inline constexpr std::uint32_t ABORT_LENGTH_MISMATCH = 0x06070010;
inline constexpr std::uint32_t ABORT_NO_SUBINDEX = 0x06090011;
inline constexpr std::uint32_t ABORT_VALUE_RANGE = 0x06090030;
inline constexpr std::uint32_t ABORT_CANNOT_STORE = 0x08000020;

inline constexpr std::uint8_t commandSpecifier(std::uint8_t byte0) { return static_cast<std::uint8_t>(byte0 >> 5); }

inline std::uint16_t frameIndex(const CanData& d) {
    return static_cast<std::uint16_t>(d[1] | (d[2] << 8));
}
inline std::uint8_t frameSubindex(const CanData& d) { return d[3]; }
inline std::uint32_t frameWord(const CanData& d) {
    return static_cast<std::uint32_t>(d[4]) | (static_cast<std::uint32_t>(d[5]) << 8) |
           (static_cast<std::uint32_t>(d[6]) << 16) | (static_cast<std::uint32_t>(d[7]) << 24);
}

// An 8-byte SDO frame with byte 0, the index, the sub-index and a 32-bit word in bytes 4..7.
inline CANFrameData sdoFrame(std::uint32_t cobId, std::uint8_t byte0, std::uint16_t index, std::uint8_t subindex,
                             std::uint32_t word = 0) {
    CANFrameData f{.canId = cobId};
    f.data.resize(8);
    f.data[0] = byte0;
    f.data[1] = static_cast<std::uint8_t>(index & 0xFF);
    f.data[2] = static_cast<std::uint8_t>(index >> 8);
    f.data[3] = subindex;
    for (int i = 0; i < 4; ++i) f.data[4 + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(word >> (8 * i));
    return f;
}

}  // namespace hal::canopen
