// Modbus response PDUs of the master's requests (read holding and input registers, write
// multiple registers), for any requested count: an answer that does not fit is a
// ModbusIOException, never a crash or another exception.

#include <cstdint>
#include <span>

#include "FuzzSupport.hpp"
#include "utils/modbus/master/ModbusErrors.hpp"
#include "utils/modbus/master/ModbusPdu.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return -1;
  // First byte: the count the request asked for (1 to 125 registers take one byte: 0 -> 125).
  const int count = data[0] % 125 + 1;
  const std::span<const uint8_t> pdu(data + 1, size - 1);
  for (uint8_t code : {utils::FunctionCode::READ_HOLDING_REGISTERS, utils::FunctionCode::READ_INPUT_REGISTERS}) {
    try {
      const auto result = utils::parseReadRegistersResponse(code, count, pdu);
      if (const auto* r = std::get_if<utils::ReadRegistersResponse>(&result))
        FUZZ_CHECK(r->registers.size() == static_cast<size_t>(count));
    } catch (const utils::ModbusIOException&) {
    }
  }
  try {
    (void)utils::parseWriteMultipleRegistersResponse(pdu);
  } catch (const utils::ModbusIOException&) {
  }
  return 0;
}
