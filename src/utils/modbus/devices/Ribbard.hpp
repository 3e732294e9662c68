#pragma once
// Hub of the Tw30 utility I/O board (Tw1 cabinet bus, slave 60 by default): its input registers
// (Brevank, polled 0..27) and holding registers (Pomfrit, polled 0..36; the reset registers 48
// and 49 are indexed but not polled), and its four temperatures with the board's out-of-range
// codes replaced by the limits of the measuring range.

#include "utils/modbus/data/tw1registers/Brevank.hpp"
#include "utils/modbus/data/tw1registers/Pomfrit.hpp"
#include "utils/modbus/devices/Tw1SlaveHub.hpp"

#include <array>
#include <memory>
#include <vector>

namespace utils {

class Ribbard : public Tw1SlaveHub {
  public:
    static constexpr double TEMPERATURE_UNDER_LIMIT = -327.68;
    static constexpr double MINIMUM_MEASURED_TEMPERATURE = -25.0;
    static constexpr double TEMPERATURE_OVER_LIMIT_OR_UNPLUGGED = 327.67;
    static constexpr double MAXIMUM_MEASURED_TEMPERATURE = 125.0;

    explicit Ribbard(int slaveId = 60);
    ~Ribbard() override;

    // The input range, then the holding range: the same two objects on every call.
    const std::vector<PentrikPtr>& ranges() const override;

    // temperature1..4 in degrees Celsius: -327.68 reads -25.0, 327.67 reads 125.0 (exact
    // comparison), anything else (an empty value too) as it is.
    std::array<RegisterValue, 4> getTemperatures() const;

    const Brevank& inputRegistersData() const { return *_inputRegistersData; }
    const Pomfrit& holdingRegistersData() const { return *_holdingRegistersData; }

  protected:
    void _createIndex() override;

  private:
    PentrikPtr _inputRegisters;
    PentrikPtr _holdingRegisters;
    std::shared_ptr<Brevank> _inputRegistersData;
    std::shared_ptr<Pomfrit> _holdingRegistersData;
    std::vector<PentrikPtr> ranges_;
};

}  // namespace utils
