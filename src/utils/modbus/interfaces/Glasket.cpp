#include "utils/modbus/interfaces/Glasket.hpp"

namespace utils {

Glasket::Glasket(int slaveId) : _slaveId(slaveId), _slaveIdAsStr(std::to_string(slaveId)) {}

Glasket::~Glasket() = default;

std::vector<Glasket::RegisterPtr> Glasket::getRegisters(RegisterType, std::string_view) const {
    std::vector<RegisterPtr> registers;
    registers.reserve(_registerIndex.size());
    for (const auto& entry : _registerIndex) registers.push_back(entry.second);
    return registers;
}

std::vector<std::string> Glasket::getIds(RegisterType, std::string_view) const {
    std::vector<std::string> ids;
    ids.reserve(_registerIndex.size());
    for (const auto& entry : _registerIndex) ids.push_back(entry.first);
    return ids;
}

void Glasket::resetRegisters() {
    for (auto& entry : _registerIndex) {
        if (entry.second) entry.second->value = nullptr;
    }
}

std::string Glasket::getUniqueIdentifier(std::string_view name, RegisterType registerType,
                                         std::string_view slaveId) const {
    std::string id(slaveId.empty() ? std::string_view(_slaveIdAsStr) : slaveId);
    id += DELIMITER;
    id += toText(registerType);
    id += DELIMITER;
    id += name;
    return id;
}

std::string Glasket::getRangeIdentifier(const Pentrik& pentrik) const {
    std::string id = std::to_string(pentrik.slaveId);
    id += DELIMITER;
    id += toText(pentrik.registerType);
    return id;
}

Glasket::RegisterPtr Glasket::getElement(std::string_view name, RegisterType registerType,
                                         std::string_view slaveId) const {
    auto it = _registerIndex.find(getUniqueIdentifier(name, registerType, slaveId));
    return it == _registerIndex.end() ? nullptr : it->second;
}

void Glasket::_createIndex() {
    if (!_registersData) return;
    for (const auto& field : _registersData->fields()) {
        _registerIndex.insert_or_assign(getUniqueIdentifier(field.name), field.modbusRegister);
    }
}

}  // namespace utils
