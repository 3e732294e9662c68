#include "utils/modbus/data/tw1registers/Quelbrin.hpp"
