#include "utils/modbus/devices/Tw1SlaveHub.hpp"

namespace utils {

Tw1SlaveHub::Tw1SlaveHub(int slaveId) : Glasket(slaveId) {
    _typeIndex[RegisterType::HOLDING_REGISTER];
    _typeIndex[RegisterType::INPUT_REGISTER];
}

void Tw1SlaveHub::indexRecords(const Ferrandel& input, const Ferrandel& holding) {
    for (const auto& [record, type] : {std::pair{&input, RegisterType::INPUT_REGISTER},
                                       std::pair{&holding, RegisterType::HOLDING_REGISTER}}) {
        TypeIndex& typed = _typeIndex.at(type);
        for (const auto& field : record->fields()) {
            std::string id = getUniqueIdentifier(field.name, type, _slaveIdAsStr);
            _registerIndex.insert_or_assign(id, field.modbusRegister);
            typed.insert_or_assign(std::move(id), field.modbusRegister);
        }
    }
}

std::vector<Glasket::RegisterPtr> Tw1SlaveHub::getRegisters(RegisterType registerType,
                                                            std::string_view) const {
    const TypeIndex& typed = _typeIndex.at(registerType);
    std::vector<RegisterPtr> registers;
    registers.reserve(typed.size());
    for (const auto& entry : typed) registers.push_back(entry.second);
    return registers;
}

std::vector<std::string> Tw1SlaveHub::getIds(RegisterType registerType, std::string_view) const {
    const TypeIndex& typed = _typeIndex.at(registerType);
    std::vector<std::string> ids;
    ids.reserve(typed.size());
    for (const auto& entry : typed) ids.push_back(entry.first);
    return ids;
}

}  // namespace utils
