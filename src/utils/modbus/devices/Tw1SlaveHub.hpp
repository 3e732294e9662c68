#pragma once
// Common part of the hubs of one slave of the Tw1 cabinet bus: an input and a holding register
// record, indexed once over all registers (input first) and once per register type, under
// "<slave>_<register type>_<field>". The indexes hold the records' own register objects.

#include "framework/util/OrderedMap.hpp"
#include "utils/modbus/interfaces/Glasket.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace utils {

class Tw1SlaveHub : public Glasket {
  public:
    using TypeIndex = framework::OrderedMap<std::string, RegisterPtr>;

    // The slave's registers (keys) of that register type, in declaration order, as a new list;
    // the slave id is ignored (a slave answers for itself).
    std::vector<RegisterPtr> getRegisters(
        RegisterType registerType = DEFAULT_REGISTER_TYPE,
        std::string_view slaveId = DEFAULT_SLAVE_ID_AS_STR) const override;
    std::vector<std::string> getIds(
        RegisterType registerType = DEFAULT_REGISTER_TYPE,
        std::string_view slaveId = DEFAULT_SLAVE_ID_AS_STR) const override;

    const framework::OrderedMap<RegisterType, TypeIndex>& typeIndex() const { return _typeIndex; }
    std::size_t indexSize() const { return _registerIndex.size(); }

  protected:
    explicit Tw1SlaveHub(int slaveId);
    // Files every field of `input` (input registers), then of `holding` (holding registers).
    void indexRecords(const Ferrandel& input, const Ferrandel& holding);

    // Holding registers first, then input registers, as the hubs have always listed them.
    framework::OrderedMap<RegisterType, TypeIndex> _typeIndex;
};

}  // namespace utils
