#pragma once
// Builds the driver of one configured power unit: the module-backed unit (InfyBegPowerUnit) for
// PowerUnitType::INFY_BEG. The power stack controller takes a factory, so tests and dev mode can
// build simulated units instead.

#include "domain/power/PelkPowerUnitIoSplitter.hpp"
#include "domain/power/PowerUnit.hpp"
#include "domain/power/PowerUnitConfig.hpp"
#include "framework/process/FrameworkMessages.hpp"
#include "hal/can/SocketCan.hpp"

#include <functional>
#include <memory>
#include <string>

namespace framework {
struct Environment;
class Router;
}  // namespace framework

namespace domain {

struct PowerUnitParts {
    framework::Environment& environment;
    hal::SocketCan& can;
    // The unit's own view of its IO board.
    std::shared_ptr<PelkPowerUnitIO> io;
    const PowerUnitConfig& config;
    // (log source, entry) for each charge-log entry the unit creates.
    std::function<void(const std::string&, const framework::LogEntryMsg&)> chargeLog;
    // Where the unit reports module errors; may be null.
    framework::Router* router = nullptr;
};

using PowerUnitFactory = std::function<std::shared_ptr<PowerUnit>(const PowerUnitParts&)>;

// The product's drivers. Throws std::invalid_argument for a type without a driver here (KAV,
// KAV_V2G) and whatever the driver's constructor throws.
std::shared_ptr<PowerUnit> makePowerUnit(const PowerUnitParts& parts);

}  // namespace domain
