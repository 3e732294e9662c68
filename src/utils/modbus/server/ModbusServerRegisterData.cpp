#include "utils/modbus/server/ModbusServerRegisterData.hpp"

// The map is header-only; this unit checks that the header stands alone.
