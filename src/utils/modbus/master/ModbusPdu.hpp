#pragma once
// Modbus request and response PDUs (function code and data) of the functions the master uses:
// read holding registers (3), read input registers (4), write multiple registers (16).

#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace utils {

namespace FunctionCode {
inline constexpr std::uint8_t READ_HOLDING_REGISTERS = 0x03;
inline constexpr std::uint8_t READ_INPUT_REGISTERS = 0x04;
inline constexpr std::uint8_t WRITE_MULTIPLE_REGISTERS = 0x10;
inline constexpr std::uint8_t EXCEPTION_OFFSET = 0x80;
}  // namespace FunctionCode

// The device answered with a Modbus exception.
struct ExceptionResponse {
    std::uint8_t originalCode = 0;  // function code of the request
    std::uint8_t exceptionCode = 0;
    std::uint8_t functionCode() const { return originalCode | FunctionCode::EXCEPTION_OFFSET; }
    // "Exception Response(131, 3, IllegalValue)"
    std::string text() const;
};

struct ReadRegistersResponse {
    std::uint8_t functionCode = 0;
    std::vector<std::uint16_t> registers;  // first register first
};

struct WriteMultipleRegistersResponse {
    std::uint16_t address = 0;
    std::uint16_t count = 0;
};

using ReadResult = std::variant<ReadRegistersResponse, ExceptionResponse>;
using WriteResult = std::variant<WriteMultipleRegistersResponse, ExceptionResponse>;

// Request PDUs; throw ParameterException for an address or quantity the protocol cannot carry.
std::vector<std::uint8_t> readRegistersRequest(std::uint8_t functionCode, int address, int count);
std::vector<std::uint8_t> writeMultipleRegistersRequest(int address,
                                                        std::span<const std::uint16_t> values);
// Checks a unit id; throws ParameterException outside 0..255.
std::uint8_t unitId(int slaveId);

// Response PDUs of those requests; throw ModbusIOException for an answer that does not fit.
ReadResult parseReadRegistersResponse(std::uint8_t functionCode, int count,
                                      std::span<const std::uint8_t> pdu);
WriteResult parseWriteMultipleRegistersResponse(std::span<const std::uint8_t> pdu);

// Length in bytes of a response PDU: the exception reply, or the regular answer.
inline constexpr std::size_t EXCEPTION_PDU_LENGTH = 2;
inline std::size_t readRegistersResponseLength(int count) {
    return 2 + 2 * static_cast<std::size_t>(count);
}
inline constexpr std::size_t WRITE_MULTIPLE_RESPONSE_LENGTH = 5;

}  // namespace utils
