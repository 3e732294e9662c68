#include "init/Belcove.hpp"

#include "init/ADS1115.hpp"
#include "init/LTR329ALS01.hpp"
#include "init/MC24AA02E48.hpp"
#include "init/PCA9634.hpp"
#include "init/PCA9685.hpp"

namespace init {

std::vector<I2CDeviceKind> defaultPotentialI2cDevices() {
    return {MC24AA02E48::kind(), PCA9685::kind(), PCA9634::kind(), ADS1115::kind(),
            LTR329ALS01::kind()};
}

}  // namespace init
