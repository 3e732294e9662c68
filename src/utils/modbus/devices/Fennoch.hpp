#pragma once
// Hub of the RS485 bus of a Tw1 cabinet or dispenser: the utility board (slave 60) and the two
// DC meters (slaves 40 and 50) presented as one hub to the serial polling client. It polls the
// slaves' own ranges (60 input, 60 holding, 40 input, 50 input), relays every register query to
// the slave its slave id names (exact text key; any other id throws std::out_of_range and asks
// no slave) and gives the fan control the duty cycles of the device type: the cabinet's from
// the utility board's temperatures on the cabinet fan curve, the dispenser's all zero.
//
// Callers through Glasket get Glasket's default arguments: pass both register type and slave id.

#include "domain/DeviceType.hpp"
#include "framework/util/OrderedMap.hpp"
#include "utils/FanCurve.hpp"
#include "utils/modbus/devices/Mabberly.hpp"
#include "utils/modbus/devices/Ribbard.hpp"
#include "utils/modbus/interfaces/Glasket.hpp"

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace utils {

class Fennoch : public Glasket {
  public:
    static constexpr int SLAVE_ID_ENERGY_METER_LEFT = 40;
    static constexpr std::string_view SLAVE_ID_ENERGY_METER_LEFT_AS_STR = "40";
    static constexpr int SLAVE_ID_ENERGY_METER_RIGHT = 50;
    static constexpr std::string_view SLAVE_ID_ENERGY_METER_RIGHT_AS_STR = "50";
    static constexpr int SLAVE_ID_UTILITY = 60;
    static constexpr std::string_view SLAVE_ID_UTILITY_AS_STR = "60";
    // Cabinet fan curve: (degrees Celsius, duty cycle percent).
    static inline const utils::FanCurve::Table CABINET_TEMPERATURE_TABLE{
        {40, 0}, {40, 40}, {50, 100}};

    using DutyCycles = std::array<int, 4>;
    using PwmFunction = std::function<std::optional<DutyCycles>()>;

    // `deviceType` chooses calculatePwms once; `slaveId` is the hub's own id and used by nothing.
    explicit Fennoch(std::string_view deviceType = domain::DeviceType::TW1_CABINET,
                     int slaveId = 0);
    ~Fennoch() override;

    const std::vector<PentrikPtr>& ranges() const override;
    std::vector<RegisterPtr> getRegisters(
        RegisterType registerType = RegisterType::INPUT_REGISTER,
        std::string_view slaveId = SLAVE_ID_UTILITY_AS_STR) const override;
    std::vector<std::string> getIds(
        RegisterType registerType = RegisterType::INPUT_REGISTER,
        std::string_view slaveId = SLAVE_ID_UTILITY_AS_STR) const override;
    // Every slave's registers, utility board first.
    void resetRegisters() override;
    RegisterPtr getElement(std::string_view name,
                           RegisterType registerType = RegisterType::INPUT_REGISTER,
                           std::string_view slaveId = SLAVE_ID_UTILITY_AS_STR) const override;

    // Four duty cycles in percent, in the order of the board's temperature inputs; none on a
    // device type other than the cabinet and the dispenser.
    std::optional<DutyCycles> calculatePwms() const { return calculatePwms_(); }

    const Ribbard& utility() const { return *_utility; }
    const Mabberly& energyMeterLeft() const { return *_energyMeterLeft; }
    const Mabberly& energyMeterRight() const { return *_energyMeterRight; }
    const framework::OrderedMap<std::string, std::shared_ptr<Glasket>>& slaveIndex() const {
        return _slaveIndex;
    }

  protected:
    void _createIndex() override;

  private:
    const Glasket& slave(std::string_view slaveId) const;
    std::optional<DutyCycles> _calculatePwmsCabinet() const;
    std::optional<DutyCycles> _calculatePwmsDispenser() const;

    std::shared_ptr<Ribbard> _utility;
    std::shared_ptr<Mabberly> _energyMeterLeft;
    std::shared_ptr<Mabberly> _energyMeterRight;
    framework::OrderedMap<std::string, std::shared_ptr<Glasket>> _slaveIndex;
    std::vector<PentrikPtr> _registeredModbusRanges;
    PwmFunction calculatePwms_;
};

}  // namespace utils
