#include "utils/modbus/data/tw1registers/Pomfrit.hpp"
