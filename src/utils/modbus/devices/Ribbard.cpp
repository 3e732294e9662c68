/*
 * Sets up the utility board's two polled ranges and its register records, and delivers the
 * temperatures with the board's special limit values replaced by usable numbers.
 */
#include "utils/modbus/devices/Ribbard.hpp"

namespace utils {

// Elements count registers from 0, so the ranges cover inputs 0..27 and holdings 0..36.
Ribbard::Ribbard(int slaveId)
    : Tw1SlaveHub(slaveId),
      _inputRegisters(std::make_shared<Pentrik>(Pentrik{.startAddress = 0,
                                                        .elements = 28,
                                                        .slaveId = slaveId,
                                                        .registerType = RegisterType::INPUT_REGISTER})),
      _holdingRegisters(std::make_shared<Pentrik>(
          Pentrik{.startAddress = 0,
                  .elements = 37,
                  .slaveId = slaveId,
                  .registerType = RegisterType::HOLDING_REGISTER})),
      _inputRegistersData(std::make_shared<Brevank>()),
      _holdingRegistersData(std::make_shared<Pomfrit>()),
      ranges_{_inputRegisters, _holdingRegisters} {
    _createIndex();
}

Ribbard::~Ribbard() = default;

const std::vector<Glasket::PentrikPtr>& Ribbard::ranges() const {
    return ranges_;
}

void Ribbard::_createIndex() {
    indexRecords(*_inputRegistersData, *_holdingRegistersData);
}

std::array<RegisterValue, 4> Ribbard::getTemperatures() const {
    // Works on a copy, so the record keeps the values as read.
    auto temperatures = _inputRegistersData->getTemperatures();
    for (RegisterValue& t : temperatures) {
        // Entries without a number pass through unchanged; Fennoch skips them.
        if (!t.is_number()) continue;
        const double value = t.get<double>();
        // Only an exact match is replaced. An unplugged sensor thus counts as the maximum
        // temperature in the fan calculation, not as missing.
        if (value == TEMPERATURE_UNDER_LIMIT) {
            t = MINIMUM_MEASURED_TEMPERATURE;
        } else if (value == TEMPERATURE_OVER_LIMIT_OR_UNPLUGGED) {
            t = MAXIMUM_MEASURED_TEMPERATURE;
        }
    }
    return temperatures;
}

}  // namespace utils
