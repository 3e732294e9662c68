/*
 * Turns one of two sources of grid-code exceptions into a single kept flag. The constructor picks
 * the source from a Setup and stores it as a callable, with a constant false where neither
 * configuration fits. poll() asks that callable and compares the answer with the flag. The units
 * are held as plain pointers, so they must outlive this object, while the router may be null and
 * then only the log tells of a change.
 */
#include "tarn/velkar/GridCodeSupervision.hpp"

#include "domain/power/MainsDetection.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/messaging/Router.hpp"
#include "tarn/dravon/DeviceType.hpp"

#include <algorithm>

namespace tarn {

GridCodeSupervision::GridCodeSupervision(const Setup& setup, std::vector<const Nadrel*> units,
                                         RelayFactory makeRelay, framework::Router* router,
                                         LogFn log)
    : _units(std::move(units)), _router(router), _log(std::move(log)) {
    if (setup.deviceType == DeviceType::FOLGATE && setup.firstUnitType == "INFY_BEG" &&
        setup.mainsDetectionByGridProtection &&
        setup.firstUnitControllerCanId == PLUG_CAN_ID_CCS3 && makeRelay) {
        _gridProtectionRelay = makeRelay();
        _log(framework::LogLevel::Info, "Use Tele RE-NA03-M64 device to monitor grid code");
        std::shared_ptr<GridProtectionRelay> relay = _gridProtectionRelay;
        _gridCodeEvaluationHandle = [relay] { return relay->hasGridCodeException(); };
    } else if (setup.deviceType == DeviceType::MARRICK &&
               std::all_of(_units.begin(), _units.end(), [](const Nadrel* unit) {
                   // all_of is true for an empty list, so a MARRICK device without units also
                   // takes this branch; any_of then finds no warning and the flag stays false.
                   return unit->powerUnitType() == domain::PowerUnitType::KAV_V2G;
               })) {
        _log(framework::LogLevel::Info, "Use internal power converter logic to monitor grid codes");
        _gridCodeEvaluationHandle = [this] {
            return std::any_of(_units.begin(), _units.end(),
                               [](const Nadrel* unit) { return unit->puWarnings(); });
        };
    } else {
        _gridCodeEvaluationHandle = [] { return false; };
    }
}

GridCodeSupervision::Setup GridCodeSupervision::readSetup(const framework::ConfigBase& config) {
    Setup setup;
    setup.deviceType = config.getString("Device/Type");
    if (setup.deviceType != DeviceType::FOLGATE) return setup;
    setup.firstUnitType = config.getString("PowerStage/PowerUnit0/Type");
    if (setup.firstUnitType != "INFY_BEG") return setup;
    setup.mainsDetectionByGridProtection =
        config.getString("System/IO/AT_640/MainsDetection") == domain::MainsDetection::GRID_PROTECTION;
    if (!setup.mainsDetectionByGridProtection) return setup;
    const auto canId = config.getInt("PowerStage/PowerUnit0/ControllerCanId", -1);
    // A negative id, such as the -1 default, becomes 0xFFFFFFFF, which cannot equal
    // PLUG_CAN_ID_CCS3 (0x13), so it never selects the relay.
    setup.firstUnitControllerCanId = canId < 0 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(canId);
    return setup;
}

bool GridCodeSupervision::poll() {
    const bool present = _gridCodeEvaluationHandle();
    // The flag starts false, so a first poll without an exception is silent. The readings false,
    // true, true, false send two messages, at the second and the fourth poll.
    if (present == _gridCodesExceeded) return _gridCodesExceeded;
    _gridCodesExceeded = present;
    if (present) {
        if (_router) _router->send(GridCodeMsg{.errorPresent = true, .info = "Grid codes exceeded"});
        _log(framework::LogLevel::Warning, "Grid codes exceeded. Disable all power units");
    } else {
        if (_router)
            _router->send(GridCodeMsg{.errorPresent = false, .info = "Exception has been reset."});
        _log(framework::LogLevel::Info, "Grid code warning has been cleared.");
    }
    return _gridCodesExceeded;
}

}  // namespace tarn
