/*
 * Sets up one meter's register records and its single polled range, then indexes both records by
 * way of _createIndex.
 */
#include "utils/modbus/devices/Mabberly.hpp"

namespace utils {

// The element count is in registers: 15 floats of two registers make 30, ending at 16384 + 30 - 1
// = 16413.
Mabberly::Mabberly(int slaveId)
    : Tw1SlaveHub(slaveId),
      _continuousFloatRegisters(std::make_shared<Pentrik>(
          Pentrik{.startAddress = 16384,
                  .elements = 30,
                  .slaveId = slaveId,
                  .registerType = RegisterType::INPUT_REGISTER})),
      _inputRegistersData(std::make_shared<Quelbrin>()),
      _holdingRegistersData(std::make_shared<Kallivar>()),
      ranges_{_continuousFloatRegisters} {
    _createIndex();
}

Mabberly::~Mabberly() = default;

const std::vector<Glasket::PentrikPtr>& Mabberly::ranges() const {
    return ranges_;
}

void Mabberly::_createIndex() {
    indexRecords(*_inputRegistersData, *_holdingRegistersData);
}

}  // namespace utils
