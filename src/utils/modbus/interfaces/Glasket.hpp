#pragma once
// Base of every device hub: holds a device's register maps, indexes their registers under
// unique keys ("<slave>_<register type>_<field>") and names the ranges a polling client fetches.
// The index holds the maps' own register objects, so what a client decodes through the index is
// what the map's owner reads.

#include "framework/util/OrderedMap.hpp"
#include "utils/modbus/ModbusRegister.hpp"
#include "utils/modbus/data/Ferrandel.hpp"
#include "utils/modbus/data/Pentrik.hpp"
#include "utils/modbus/data/RegisterType.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace utils {

class Glasket {
  public:
    using RegisterPtr = std::shared_ptr<ModbusRegister>;
    using PentrikPtr = std::shared_ptr<Pentrik>;

    static constexpr std::string_view DELIMITER = "_";
    static constexpr RegisterType DEFAULT_REGISTER_TYPE = RegisterType::HOLDING_REGISTER;
    static constexpr std::string_view DEFAULT_SLAVE_ID_AS_STR = "0";

    explicit Glasket(int slaveId = 0);
    virtual ~Glasket();
    Glasket(const Glasket&) = delete;
    Glasket& operator=(const Glasket&) = delete;

    int slaveId() const { return _slaveId; }
    const std::string& slaveIdAsStr() const { return _slaveIdAsStr; }

    // The ranges a client polls, the same objects in the same order on every call.
    virtual const std::vector<PentrikPtr>& ranges() const = 0;

    // The base returns every indexed register (or key) in index order and ignores both
    // arguments; hubs of several register types or slaves narrow the list to them.
    virtual std::vector<RegisterPtr> getRegisters(
        RegisterType registerType = DEFAULT_REGISTER_TYPE,
        std::string_view slaveId = DEFAULT_SLAVE_ID_AS_STR) const;
    virtual std::vector<std::string> getIds(
        RegisterType registerType = DEFAULT_REGISTER_TYPE,
        std::string_view slaveId = DEFAULT_SLAVE_ID_AS_STR) const;
    // Empties the value of every indexed register.
    virtual void resetRegisters();
    // "<slave>_<register type>_<name>"; an empty slave id means the hub's own.
    virtual std::string getUniqueIdentifier(std::string_view name,
                                            RegisterType registerType = DEFAULT_REGISTER_TYPE,
                                            std::string_view slaveId = {}) const;
    // "<slave>_<register type>" of a range: ranges of one slave and register type share it.
    virtual std::string getRangeIdentifier(const Pentrik& pentrik) const;
    // The indexed register, or empty when the index has no such key.
    virtual RegisterPtr getElement(std::string_view name,
                                   RegisterType registerType = DEFAULT_REGISTER_TYPE,
                                   std::string_view slaveId = {}) const;

  protected:
    // Indexes every field of _registersData under its key (holding register type, own slave id).
    virtual void _createIndex();

    int _slaveId;
    std::string _slaveIdAsStr;
    std::shared_ptr<Ferrandel> _registersData;
    framework::OrderedMap<std::string, RegisterPtr> _registerIndex;
};

}  // namespace utils
