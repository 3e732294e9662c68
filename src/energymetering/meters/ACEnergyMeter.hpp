#pragma once
// The AC energy meter interface: per-phase instantaneous values and energies of one meter, each
// a triple (L1, L2, L3). Readers of meter values (plug uplinks, consumption management) see a
// meter only through it; a hub implements it over its register map.

#include "utils/modbus/ModbusRegister.hpp"

#include <array>
#include <memory>

namespace energymetering {

// One value per phase: L1, L2, L3.
using PhaseValues = std::array<double, 3>;

class ACEnergyMeter {
  public:
    virtual ~ACEnergyMeter();
    ACEnergyMeter(const ACEnergyMeter&) = delete;
    ACEnergyMeter& operator=(const ACEnergyMeter&) = delete;

    // Each getter reads the registers at the time of the call and caches nothing; a phase that
    // has no value (never read, or emptied after an outage) is 0.0.
    virtual PhaseValues getCurrent() const = 0;
    virtual PhaseValues getVoltage() const = 0;
    virtual PhaseValues getActivePower() const = 0;
    virtual PhaseValues getReactivePower() const = 0;
    // Energies: tariff T1 plus tariff T2 of each phase.
    virtual PhaseValues getActiveEnergyImport() const = 0;
    virtual PhaseValues getActiveEnergyExport() const = 0;
    virtual PhaseValues getReactiveEnergyImport() const = 0;
    virtual PhaseValues getReactiveEnergyExport() const = 0;

  protected:
    ACEnergyMeter() = default;

    using RegisterPtr = std::shared_ptr<utils::ModbusRegister>;

    // A register's value as a reading: empty, zero or false is 0.0; any other number is used
    // unchanged (negative included), true is 1.0, and a value that is no number (text, bytes)
    // is no reading either.
    static double reading(const utils::RegisterValue& value);
    static PhaseValues perPhase(const RegisterPtr& l1, const RegisterPtr& l2,
                                const RegisterPtr& l3);
    // T1 + T2 of each phase, each taken as a reading first; phases are never added together.
    static PhaseValues tariffsPerPhase(const RegisterPtr& t1L1, const RegisterPtr& t2L1,
                                       const RegisterPtr& t1L2, const RegisterPtr& t2L2,
                                       const RegisterPtr& t1L3, const RegisterPtr& t2L3);
};

}  // namespace energymetering
