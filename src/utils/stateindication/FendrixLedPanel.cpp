// Back-end of the LED panels: two units of two PCA9955B modules on the board's I2C bus, ten RGB
// LEDs per unit, showing a state-of-charge bar, a partial illumination (first and last LED) or
// one colour.

#include "utils/stateindication/Fendrix.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Gather.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/logging/StartupCheck.hpp"
#include "framework/util/ValueText.hpp"
#include "init/I2cDevice.hpp"
#include "utils/i2c/PCA9955B.hpp"

#include <fmt/format.h>
#include <cmath>

namespace utils {

namespace {

using Drivers = std::vector<std::shared_ptr<PCA9955B>>;

}  // namespace

// Maps a unit-wide LED index to module, position on that module and colour. With five LEDs per
// module, index 7 gives module 1, position 2. An LED that enableFun rejects gets the colour of
// RGB_STATE_OFF rather than being skipped, so a shrinking bar also darkens the LEDs it leaves.
std::tuple<int, int, Rgb> Fendrix::_calculateSetLedRgbParameters(int ledIndex,
                                                                const std::function<bool(int)>& enableFun,
                                                                const Rgb& ledColor) const {
    const Rgb& colour = enableFun(ledIndex) ? ledColor : profile_.colorCodeDict.at(RGBState::RGB_STATE_OFF).rgbVal;
    return {ledIndex / PCA9958_2X_LED_PER_DRIVER, ledIndex % PCA9958_2X_LED_PER_DRIVER, colour};
}

// Probes each module, keeps those that answer and registers both units even if modules are
// missing. The periodic task starts last, once units and plug lists exist.
boost::asio::awaitable<void> Fendrix::_setupDriversPCA99582x() {
    if (!hardware_.ledPanelBus) {
        const std::string message = "StateIndication: no I2C bus for the LED panels; no status lights";
        _logger->error(message);
        framework::logToWarnings(message);
        co_return;
    }
    // The names are matched by position to the outer level of the address table, so both must keep
    // the same order and length.
    const std::string unitNames[] = {std::string(LED_UNIT_0), std::string(LED_UNIT_1)};
    for (std::size_t u = 0; u < PCA9958_2X_I2C_ADDRESSES.size(); ++u) {
        Drivers ledUnit;
        std::vector<std::string> missingLedModules;
        for (std::size_t m = 0; m < PCA9958_2X_I2C_ADDRESSES[u].size(); ++m) {
            const int address = PCA9958_2X_I2C_ADDRESSES[u][m];
            const std::string hex = init::I2cDevice::addressText(address);
            auto driver = std::make_shared<PCA9955B>(*hardware_.ledPanelBus, address);
            auto mode = driver->setMode1Register(41);
            co_await std::move(mode);
            // The awaited mode write above is the first access to the module, so its outcome
            // decides whether the module is kept.
            if (driver->isFunctional()) {
                auto brightness = driver->setBrightness(PCA9958_2X_DEFAULT_BRIGHTNESS);
                co_await std::move(brightness);
                framework::finishCheckingInfo(true, "Successfully set Brightness to default for " + hex);
                // Only answering modules are stored, so a unit may hold fewer drivers than
                // PCA9958_2X_DRIVERS_PER_UNIT, or none. A vector index equals the module number
                // only when the unit is complete.
                ledUnit.push_back(std::move(driver));
            } else {
                framework::finishCheckingInfo(false, "No ACK from device at address " + hex);
                missingLedModules.push_back(framework::quotedText(fmt::format("[{}][{}]", m, hex)));
            }
        }
        if (!missingLedModules.empty())
            framework::logToWarnings("StateIndication: No answer on LedPanel" + std::to_string(u) +
                                     " from LedModule " + framework::bracketList(missingLedModules));
        _LEDUnits.insert_or_assign(unitNames[u], LedUnitDevice{std::move(ledUnit)});
    }
    _adjustLedDrivers = [this](std::string unit, RGBState state, int soc, std::string plug) {
        return _adjustLedDriversPCA99582x(std::move(unit), state, soc, std::move(plug));
    };
    readPlugsPerLedUnit();
    startPeriodicUpdate(_rgbUpdateTaskRunner(LED_UPDATE_INTERVAL));
}

// Chooses one of three pictures, collects the write operations in a list and runs them together.
// An awaitable does nothing until it is awaited, so no bus traffic starts before the gather.
boost::asio::awaitable<void> Fendrix::_adjustLedDriversPCA99582x(std::string ledUnit, RGBState rgbState,
                                                                 int soc, std::string) {
    constexpr int numberOfLeds = PCA9958_2X_LED_PER_DRIVER * PCA9958_2X_DRIVERS_PER_UNIT;
    const Drivers& drivers = std::get<Drivers>(_LEDUnits.at(ledUnit));
    const Rgb& colour = profile_.colorCodeDict.at(rgbState).rgbVal;
    std::vector<boost::asio::awaitable<void>> writes;
    const auto perLed = [&](const std::function<bool(int)>& enabled) {
        // With a module missing, the index can no longer be trusted to name the right module, so
        // bar and end-LED pictures are skipped for the whole unit. The one-colour picture below
        // needs no positions and still reaches the remaining modules.
        if (drivers.size() != static_cast<std::size_t>(PCA9958_2X_DRIVERS_PER_UNIT)) return;
        for (int i = 0; i < numberOfLeds; ++i) {
            const auto [module, position, ledColour] = _calculateSetLedRgbParameters(i, enabled, colour);
            writes.push_back(drivers[static_cast<std::size_t>(module)]->setLedRgb(position, ledColour));
        }
    };
    if (isSocDependant(rgbState)) {
        // One LED stands for ten percent when the unit has ten LEDs: 47 gives 4 LEDs and 100 gives
        // 10. At 5 the division truncates to 0 and max() raises it to 1, so a bar shows at least
        // one LED.
        const int socLeds = std::max(static_cast<int>(std::trunc(soc / static_cast<double>(numberOfLeds))), 1);
        perLed([socLeds](int i) { return i < socLeds; });
        // Lets the periodic runner go on refreshing while a bar is shown.
        _periodicUpdateRequired->set();
    } else if (isPartialIllumination(rgbState)) {
        perLed([](int i) { return i == 0 || i == numberOfLeds - 1; });
    } else {
        for (const auto& driver : drivers) writes.push_back(driver->setAllLedRgb(colour));
        // One unit leaving its charge display must not stop the refresh while another still needs
        // it. The event is therefore cleared only when none of the recent states, which
        // _updateRGBStateAllPlugs records before this coroutine runs, depends on the charge level.
        int socStates = 0;
        for (const RGBState recent : _recentRGBStates) socStates += isSocDependant(recent) ? 1 : 0;
        if (_periodicUpdateTask && socStates == 0) _periodicUpdateRequired->clear();
    }
    if (!writes.empty()) {
        auto all = framework::gather(loop_, std::move(writes));
        co_await std::move(all);
    }
    // Every unit's modules are checked after the writes, not just those of the unit being updated.
    // Units whose device is not a driver list are passed over.
    for (const auto& [unit, device] : _LEDUnits) {
        const auto* unitDrivers = std::get_if<Drivers>(&device);
        if (unitDrivers == nullptr) continue;
        for (const auto& driver : *unitDrivers)
            if (!driver->isFunctional())
                _logger->warning("I2C Problem in LED Drivers: " + std::to_string(driver->slaveAddress()));
    }
}

}  // namespace utils
