/*
 * Takes a snapshot of the values currently stored in the four shared temperature registers.
 */
#include "utils/modbus/data/tw1registers/Brevank.hpp"

namespace utils {

std::array<RegisterValue, 4> Brevank::getTemperatures() const {
    return {temperature1->value, temperature2->value, temperature3->value, temperature4->value};
}

}  // namespace utils
