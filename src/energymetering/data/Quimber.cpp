#include "energymetering/data/Quimber.hpp"

// The map is header-only; this unit checks that the header stands alone.
