#include "energymetering/data/ModbusServerRegisterData.hpp"

// The map is header-only; this unit checks that the header stands alone.
