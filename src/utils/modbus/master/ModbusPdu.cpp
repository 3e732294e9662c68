#include "utils/modbus/master/ModbusPdu.hpp"

#include "utils/modbus/master/ModbusErrors.hpp"

#include <fmt/format.h>

namespace utils {

namespace {

const char* exceptionName(std::uint8_t code) {
    switch (code) {
        case 0x01:
            return "IllegalFunction";
        case 0x02:
            return "IllegalAddress";
        case 0x03:
            return "IllegalValue";
        case 0x04:
            return "SlaveFailure";
        case 0x05:
            return "Acknowledge";
        case 0x06:
            return "SlaveBusy";
        case 0x08:
            return "MemoryParityError";
        case 0x0A:
            return "GatewayPathUnavailable";
        case 0x0B:
            return "GatewayNoResponse";
        default:
            return "None";
    }
}

void checkRange(int address, int count, int maxCount) {
    if (count < 1 || count > maxCount) {
        throw ParameterException(fmt::format("quantity {} outside 1 to {}", count, maxCount));
    }
    if (address < 0 || address + count > 65536) {
        throw ParameterException(
            fmt::format("address {} with quantity {} outside 0 to 65535", address, count));
    }
}

void putWord(std::vector<std::uint8_t>& out, int value) {
    out.push_back(static_cast<std::uint8_t>((value >> 8) & 0xff));
    out.push_back(static_cast<std::uint8_t>(value & 0xff));
}

std::uint16_t getWord(std::span<const std::uint8_t> bytes, std::size_t at) {
    return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

}  // namespace

std::string ExceptionResponse::text() const {
    return fmt::format("Exception Response({}, {}, {})", functionCode(), originalCode,
                       exceptionName(exceptionCode));
}

std::uint8_t unitId(int slaveId) {
    if (slaveId < 0 || slaveId > 255)
        throw ParameterException(fmt::format("unit id {} outside 0 to 255", slaveId));
    return static_cast<std::uint8_t>(slaveId);
}

std::vector<std::uint8_t> readRegistersRequest(std::uint8_t functionCode, int address, int count) {
    checkRange(address, count, 125);
    std::vector<std::uint8_t> pdu{functionCode};
    putWord(pdu, address);
    putWord(pdu, count);
    return pdu;
}

std::vector<std::uint8_t> writeMultipleRegistersRequest(int address,
                                                        std::span<const std::uint16_t> values) {
    const int count = static_cast<int>(values.size());
    checkRange(address, count, 123);
    std::vector<std::uint8_t> pdu{FunctionCode::WRITE_MULTIPLE_REGISTERS};
    pdu.reserve(6 + 2 * values.size());
    putWord(pdu, address);
    putWord(pdu, count);
    pdu.push_back(static_cast<std::uint8_t>(2 * count));
    for (std::uint16_t v : values) putWord(pdu, v);
    return pdu;
}

namespace {

bool isException(std::uint8_t functionCode, std::span<const std::uint8_t> pdu) {
    return pdu.size() == EXCEPTION_PDU_LENGTH &&
           pdu[0] == (functionCode | FunctionCode::EXCEPTION_OFFSET);
}

}  // namespace

ReadResult parseReadRegistersResponse(std::uint8_t functionCode, int count,
                                      std::span<const std::uint8_t> pdu) {
    if (isException(functionCode, pdu)) return ExceptionResponse{functionCode, pdu[1]};
    if (pdu.empty() || pdu[0] != functionCode) {
        throw ModbusIOException(fmt::format("answer with function code {} to a request with {}",
                                            pdu.empty() ? -1 : pdu[0], functionCode));
    }
    if (pdu.size() != readRegistersResponseLength(count) || pdu[1] != 2 * count) {
        throw ModbusIOException(
            fmt::format("answer of {} bytes to a read of {} registers", pdu.size(), count));
    }
    ReadRegistersResponse response{functionCode, {}};
    response.registers.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        response.registers.push_back(getWord(pdu, 2 + 2 * static_cast<std::size_t>(i)));
    return response;
}

WriteResult parseWriteMultipleRegistersResponse(std::span<const std::uint8_t> pdu) {
    const std::uint8_t fc = FunctionCode::WRITE_MULTIPLE_REGISTERS;
    if (isException(fc, pdu)) return ExceptionResponse{fc, pdu[1]};
    if (pdu.size() != WRITE_MULTIPLE_RESPONSE_LENGTH || pdu[0] != fc) {
        throw ModbusIOException(
            fmt::format("unexpected answer of {} bytes to a register write", pdu.size()));
    }
    return WriteMultipleRegistersResponse{getWord(pdu, 1), getWord(pdu, 3)};
}

}  // namespace utils
