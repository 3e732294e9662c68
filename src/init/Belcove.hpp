#pragma once
// The system description record: what the hardware initializer found at power-up (main board,
// start-up log lines, plug records with their pre-created sockets, I2C devices, power-line
// modems, energy meters). The launcher hands it to the process roots in memory; it is never
// written out because the plug records hold live sockets.
//
// Build it from the board kind and revision, every other field at its default:
//     init::Belcove info{init::MainBoardType::CONTROLLER, 3};
// or name further fields:
//     init::Belcove info{.mainBoardType = init::MainBoardType::BASE, .boardRevision = 2,
//                        .eth0MacAddress = "02:00:00:00:00:01"};
// Each record owns its own lists and map.

#include "domain/PelkPlugData.hpp"
#include "init/I2CDeviceInterface.hpp"
#include "init/I2cDevice.hpp"
#include "init/MainBoardData.hpp"
#include "init/QcaDevice.hpp"
#include "init/SomData.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace init {

// The device kinds probed by default, in probing order: MC24AA02E48, PCA9685, PCA9634,
// ADS1115, LTR329ALS01.
std::vector<I2CDeviceKind> defaultPotentialI2cDevices();

struct Belcove {
    MainBoardType mainBoardType;
    int boardRevision;
    // Start-up findings, one log line each.
    std::vector<std::string> loggerEntries = {};
    // Start-up warnings, one log line each.
    std::vector<std::string> warningLoggerEntries = {};
    std::optional<SystemOnModuleInfo> somInfo = std::nullopt;
    std::string eth0MacAddress = std::string(DEFAULT_MAIN_BOARD_MAC);
    // Plug controller on the main board itself; absent on boards without one.
    domain::PelkPlugDataPtr basePlug = nullptr;
    // Plugs whose controller and modem checks passed, with their pre-created sockets.
    std::vector<domain::PelkPlugDataPtr> initializedPlugs = {};
    // Firmware version of each plug controller, keyed by its CAN id as "0x.." text.
    std::map<std::string, std::string> pelkiFirmwareVersions = {};
    std::vector<I2CDeviceKind> potentialI2cDevices = defaultPotentialI2cDevices();
    std::vector<I2cDevice> foundI2cDevices = {};
    std::vector<QcaDevice> initializedQcaDevices = {};
    // Device paths of the on-board energy meter chips whose checksum check passed.
    std::vector<std::string> foundEnergyMeters = {};
    // Raw 10-bit cable detection reading of the base board's plug controller (0..1023).
    int cableDetectionValue = 0;
};

}  // namespace init
