#include "energymetering/data/HerholdtRegisterMidData.hpp"

// The map is header-only; this unit checks that the header stands alone.
