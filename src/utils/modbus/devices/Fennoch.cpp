/*
 * Builds the three slave hubs, indexes them by slave id text and forwards each register query to
 * the hub found there. The polled ranges are collected once from the slaves, and the fan function
 * is picked once from the device type, so later calls make no further choice.
 */
#include "utils/modbus/devices/Fennoch.hpp"

#include <map>
#include <stdexcept>

namespace utils {

Fennoch::Fennoch(std::string_view deviceType, int slaveId)
    : Glasket(slaveId),
      _utility(std::make_shared<Ribbard>(SLAVE_ID_UTILITY)),
      _energyMeterLeft(std::make_shared<Mabberly>(SLAVE_ID_ENERGY_METER_LEFT)),
      _energyMeterRight(std::make_shared<Mabberly>(SLAVE_ID_ENERGY_METER_RIGHT)) {
    // The map lives only during construction; the chosen function is copied into calculatePwms_.
    // The lambdas capture this and so stay tied to this very object.
    const std::map<std::string_view, PwmFunction> pwmFunctionFactory{
        {domain::DeviceType::TW1_CABINET, [this] { return _calculatePwmsCabinet(); }},
        {domain::DeviceType::TW1_DISPENSER, [this] { return _calculatePwmsDispenser(); }},
    };
    const auto chosen = pwmFunctionFactory.find(deviceType);
    // An unknown device type does not throw: it gets a function that returns no duty cycles.
    calculatePwms_ = chosen != pwmFunctionFactory.end()
                         ? chosen->second
                         : PwmFunction([]() -> std::optional<DutyCycles> { return std::nullopt; });
    // Must come after the slaves exist, since indexing dereferences them.
    _createIndex();
}

Fennoch::~Fennoch() = default;

void Fennoch::_createIndex() {
    _slaveIndex = {};
    for (const std::shared_ptr<Glasket>& s :
         {std::shared_ptr<Glasket>(_utility), std::shared_ptr<Glasket>(_energyMeterLeft),
          std::shared_ptr<Glasket>(_energyMeterRight)}) {
        _slaveIndex.insert_or_assign(s->slaveIdAsStr(), s);
    }
    // Cleared first so that a repeated call does not list ranges twice.
    _registeredModbusRanges.clear();
    for (const auto& [id, s] : _slaveIndex) {
        for (const auto& range : s->ranges()) _registeredModbusRanges.push_back(range);
    }
}

const std::vector<Glasket::PentrikPtr>& Fennoch::ranges() const {
    return _registeredModbusRanges;
}

const Glasket& Fennoch::slave(std::string_view slaveId) const {
    // The text must match exactly: "60" is found, "060" is not.
    const auto it = _slaveIndex.find(std::string(slaveId));
    if (it == _slaveIndex.end()) {
        throw std::out_of_range("no slave '" + std::string(slaveId) + "' on the cabinet bus");
    }
    return *it->second;
}

std::vector<Glasket::RegisterPtr> Fennoch::getRegisters(RegisterType registerType,
                                                        std::string_view slaveId) const {
    return slave(slaveId).getRegisters(registerType, slaveId);
}

std::vector<std::string> Fennoch::getIds(RegisterType registerType,
                                         std::string_view slaveId) const {
    return slave(slaveId).getIds(registerType, slaveId);
}

Glasket::RegisterPtr Fennoch::getElement(std::string_view name, RegisterType registerType,
                                         std::string_view slaveId) const {
    return slave(slaveId).getElement(name, registerType, slaveId);
}

void Fennoch::resetRegisters() {
    for (auto& [id, s] : _slaveIndex) s->resetRegisters();
}

std::optional<Fennoch::DutyCycles> Fennoch::_calculatePwmsCabinet() const {
    utils::FanCurve::Temperatures temperatures;
    const auto readings = _utility->getTemperatures();
    for (std::size_t i = 0; i < readings.size(); ++i) {
        // A reading that is not a number is skipped, so its slot gets no value from the board.
        if (readings[i].is_number()) temperatures[i] = readings[i].get<double>();
    }
    return utils::FanCurve::calculateDutyCycle(CABINET_TEMPERATURE_TABLE, temperatures);
}

std::optional<Fennoch::DutyCycles> Fennoch::_calculatePwmsDispenser() const {
    // Four zeros are a real result, unlike the empty optional of an unknown type.
    return DutyCycles{0, 0, 0, 0};
}

}  // namespace utils
