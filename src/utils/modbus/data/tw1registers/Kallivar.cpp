#include "utils/modbus/data/tw1registers/Kallivar.hpp"
