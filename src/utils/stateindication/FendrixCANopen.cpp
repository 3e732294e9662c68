// Back-end of the CANopen status-light boards: one board driver for both units; the plugs shown
// are those the boards' strips name, each updated on its own, with one periodic runner for the
// plugs whose light follows the state of charge.

#include "utils/stateindication/Fendrix.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/logging/SharedLogs.hpp"
#include "framework/util/ValueText.hpp"
#include "hal/can/SocketCan.hpp"
#include "utils/stateindication/CANopen/Tyndrel.hpp"

namespace utils {

boost::asio::awaitable<void> Fendrix::_setupDriversCANopen() {
    // statusLightCan is a callable that opens the channel. If it is unset, the set-up returns
    // before any unit, update function or periodic task is installed.
    if (!hardware_.statusLightCan) {
        const std::string message = "StateIndication: no CAN channel for the status-light boards; no status lights";
        _logger->error(message);
        framework::logToWarnings(message);
        co_return;
    }
    _adjustLedDrivers = [this](std::string unit, RGBState state, int soc, std::string plug) {
        return _adjustLedDriversCANopen(std::move(unit), state, soc, std::move(plug));
    };
    // Plugs are refreshed singly here, so the single-plug update is installed as the update
    // function.
    _updateRGBState = [this](std::string plug) { return _updateRGBStateOfPlug(std::move(plug)); };
    const std::string eds = hardware_.statusLightEds.empty() ? Tyndrel::edsFilePath() : hardware_.statusLightEds;
    auto driver = std::make_shared<Tyndrel>(loop_, _logger, hardware_.statusLightCan(), eds);
    // Both units share one driver object, so the unit name does not select a board; the plug name
    // passed to the driver does.
    _LEDUnits.insert_or_assign(std::string(LED_UNIT_0), LedUnitDevice{driver});
    _LEDUnits.insert_or_assign(std::string(LED_UNIT_1), LedUnitDevice{driver});
    for (const auto& [unit, device] : _LEDUnits) _ledUnitPerPlug[unit] = {};
    auto patterns = driver->setLightPatterns(profile_.colorCodeDict);
    const std::vector<std::string> plugsFound = co_await std::move(patterns);
    // Every plug the driver reports goes to unit 0 and unit 1 keeps its empty list.
    // _updateRGBStateOfPlug searches unit 0 only, so a plug listed elsewhere would not be updated.
    _ledUnitPerPlug[std::string(LED_UNIT_0)] = plugsFound;
    std::vector<std::string> rendered;
    for (const auto& plug : plugsFound) {
        _plugSoC[plug] = 0;
        stateChanged(plug, {});
        rendered.push_back(framework::quotedText(plug));
    }
    _logger->info("StateIndication: Initializing CANopen LED driver, found Plugs assigned to LEDs: " +
                  framework::bracketList(rendered));
    startPeriodicUpdate(_rgbUpdateTaskRunnerCAN(LED_UPDATE_INTERVAL));
}

// Keeps _plugInSoCState in step with the light shown: a plug is in the set while its state depends
// on the charge level. The driver gets a level only for such states, otherwise an empty optional.
boost::asio::awaitable<void> Fendrix::_adjustLedDriversCANopen(std::string ledUnit, RGBState rgbState, int soc,
                                                               std::string plugName) {
    std::optional<double> socToShow;
    if (isSocDependant(rgbState)) {
        _plugInSoCState.insert(plugName);
        socToShow = soc;
    } else {
        _plugInSoCState.erase(plugName);
    }
    const auto driver = std::get<std::shared_ptr<Tyndrel>>(_LEDUnits.at(ledUnit));
    auto write = driver->setLEDColor(rgbState, socToShow, plugName);
    co_await std::move(write);
    // The event is set exactly when some plug still shows its charge, so the CAN runner sleeps in
    // wait() once the last such plug has left the set.
    if (_plugInSoCState.empty())
        _periodicUpdateRequired->clear();
    else
        _periodicUpdateRequired->set();
}

}  // namespace utils
