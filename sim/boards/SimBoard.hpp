#pragma once
// The controller board's simulated I2C bus and GPIO lines, holding a model for each device of a
// device list (the dev hardware description's, or a test's): the EEPROM (with the given MAC),
// the converter, the PWM controller, and a plain register file for every other kind (the light
// sensor's with its part and maker ids and a daylight reading).

#include "sim/boards/SimADS1115.hpp"
#include "sim/boards/SimGpioLines.hpp"
#include "sim/boards/SimI2cBus.hpp"
#include "sim/boards/SimMC24AA02E48.hpp"
#include "sim/boards/SimPCA9634.hpp"
#include "sim/boards/SimRegisterDevice.hpp"

#include "init/I2cDevice.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

struct SimBoard {
    // Devices with an address that is no number ("unknown") get no model. Throws
    // std::invalid_argument for a MAC that is not six hexadecimal pairs.
    static SimBoard withDevices(const std::vector<init::I2cDevice>& devices,
                                const std::string& mac = "02:00:00:00:00:01");

    std::shared_ptr<SimI2cBus> bus = std::make_shared<SimI2cBus>();
    std::shared_ptr<SimGpioLines> gpio = std::make_shared<SimGpioLines>();
    std::map<int, std::shared_ptr<SimMC24AA02E48>> eeproms;
    std::map<int, std::shared_ptr<SimADS1115>> converters;
    std::map<int, std::shared_ptr<SimPCA9634>> pwmControllers;
    std::map<int, std::shared_ptr<SimRegisterDevice>> registerDevices;
};

}  // namespace sim
