#pragma once
// The status-light controller: follows the plug states the charge point controller holds, maps
// each plug's generic state and state of charge through an illumination profile to a light state
// and a colour, and drives the one light back-end the configuration names ("Dispenser/
// StatusLight/Type"): LED panels on I2C, a DALI gateway, CANopen boards or the cabinet's utility
// board (ModbusLedMessage).
//
// All work runs on one worker task, one queued operation at a time in arrival order: the
// back-end's set-up first, then the configuration check and one light update per plug state
// change. A failing operation is logged and the worker goes on with the next; a periodic refresh
// that fails is logged and runs again at its next interval. An unknown back-end type is logged
// and the controller runs without a back-end.

#include "domain/BasicModuleInterface.hpp"
#include "domain/PlugValues.hpp"
#include "framework/util/OrderedMap.hpp"
#include "utils/stateindication/StateIndication.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace framework {
class AsyncEvent;
class ConfigBase;
class Logger;
class Loop;
class Router;
class Task;
struct Environment;
template <typename T>
class AsyncQueue;
}  // namespace framework

namespace hal {
class AsyncI2cAccess;
class SocketCan;
}

namespace utils {

class HD67834;
class PCA9955B;
class Tyndrel;

// Where the status lights' back-ends reach their hardware.
struct FendrixHardware {
    // The controller board's I2C bus, for the LED panels.
    std::shared_ptr<hal::AsyncI2cAccess> ledPanelBus = {};
    // The DALI gateway's Modbus TCP port.
    int daliGatewayPort = 502;
    // Opens the CAN channel of the status-light boards (called once by the CANopen back-end).
    std::function<std::unique_ptr<hal::SocketCan>()> statusLightCan = {};
    // The boards' data sheet; empty: Tyndrel::edsFilePath().
    std::string statusLightEds = {};
};

class Fendrix : public domain::BasicModuleInterface {
  public:
    static constexpr std::string_view STATE_INDICATION_LED_CONFIG_BASE_PATH =
        "Dispenser/StatusLight/";
    static constexpr std::string_view ILLUMINATION_PROFILE_CONFIG_PATH =
        "Dispenser/StatusLight/IlluminationProfile";
    static constexpr std::string_view LED_TYPE_CONFIG_PATH = "Dispenser/StatusLight/Type";
    static constexpr std::string_view PLUG_PER_LED_UNIT_CONFIG_PATH = "Dispenser/StatusLight/{}Plugs";
    static constexpr std::string_view ILLUMINATION_PROFILE_1 = "Profile1";
    static constexpr std::string_view ILLUMINATION_PROFILE_2 = "Profile2";
    // Inline, so a namespace-scope constant that reads it is initialised after it.
    static inline const std::map<RGBState, Rgb> DEFAULT_RGB_VALUES = {
        {RGBState::RGB_STATE_ERROR, {255, 0, 0}},    {RGBState::RGB_STATE_UNAVAILABLE, {255, 0, 255}},
        {RGBState::RGB_STATE_CHARGING, {0, 0, 255}}, {RGBState::RGB_STATE_READY, {0, 255, 255}},
        {RGBState::RGB_STATE_PLUGGED, {255, 245, 0}}, {RGBState::RGB_STATE_CHARGING_END, {0, 255, 255}},
        {RGBState::RGB_STATE_OFF, {0, 0, 0}},
    };
    static constexpr int SUPPORTED_LED_UNITS = 2;
    static constexpr std::string_view LED_UNIT_0 = "LEDUnit0";
    static constexpr std::string_view LED_UNIT_1 = "LEDUnit1";
    static constexpr int LED_UPDATE_INTERVAL = 5;
    static constexpr std::array<std::array<int, 2>, 2> PCA9958_2X_I2C_ADDRESSES = {
        {{11, 15}, {21, 25}}};
    static constexpr int PCA9958_2X_LED_PER_DRIVER = 5;
    static constexpr int PCA9958_2X_DRIVERS_PER_UNIT = 2;
    static constexpr int PCA9958_2X_DEFAULT_BRIGHTNESS = 127;
    static constexpr int HD7883X_ETH_UNITS = 2;
    static constexpr std::string_view UPDATE_LED_TASK_NAME = "Fendrix-UpdateLEDTask";

    // Light state table of an illumination profile, in table order.
    using ColorCodeTable = framework::OrderedMap<RGBState, ColorData>;
    struct Profile {
        ColorCodeTable colorCodeDict;
        std::vector<RGBState> socDependantIlluminationRGBStates;
        std::vector<RGBState> partialIlluminationRGBStates;
    };
    // The back-end operation: LED unit, light state, state of charge, plug name.
    using AdjustLedDrivers = std::function<boost::asio::awaitable<void>(
        std::string ledUnit, RGBState rgbState, int soc, std::string plugName)>;
    using UpdateRGBState = std::function<boost::asio::awaitable<void>(std::string plug)>;
    // What an LED unit is driven with: the answering LED panel drivers of the unit, the DALI
    // gateway, the status-light board driver (both units), or nothing (the cabinet's utility
    // board).
    using LedUnitDevice = std::variant<std::monostate, std::vector<std::shared_ptr<PCA9955B>>,
                                       std::shared_ptr<HD67834>, std::shared_ptr<Tyndrel>>;

    using Hardware = FendrixHardware;

    // Must run on the process loop (environment.reactor): starts the worker there. The router is
    // the environment's.
    Fendrix(framework::Environment& environment, std::shared_ptr<framework::Logger> logger,
            const framework::ConfigBase& config, Hardware hardware = {});
    ~Fendrix() override;
    Fendrix(const Fendrix&) = delete;
    Fendrix& operator=(const Fendrix&) = delete;

    // Keeps the controller's live plug map and queues the LED units' plug-list check.
    void ambrelReady(domain::CPCInterface& cpc, const domain::PlugMap& plugs) override;
    // Queues a light update (the update bound at the time of the call).
    void stateChanged(const std::string& plug, const std::string& newState) override;

    // The light state and state of charge of a plug, combined with those chosen so far for the
    // other plugs of its unit.
    std::pair<RGBState, int> getRGBStateForPlug(const std::string& plugState, RGBState rgbState,
                                                int stateOfCharge, const std::string& plugType,
                                                double totalBatteryCapacity,
                                                double remainingBatteryCapacity) const;
    // The configured colour of a light state, or its default (logged) when the configured value
    // is not a list of three integers 0..255.
    Rgb _getRgbForState(RGBState rgbState) const;
    Profile _setupProfile1AssignmentLogic() const;
    Profile _setupProfile2AssignmentLogic() const;
    // (module index, position in the module, colour) of an LED of a panel.
    std::tuple<int, int, Rgb> _calculateSetLedRgbParameters(
        int ledIndex, const std::function<bool(int)>& enableFun, const Rgb& ledColor) const;

    // Updates (normally queued by stateChanged or run by a periodic refresh).
    boost::asio::awaitable<void> _updateRGBStateAllPlugs(std::string plugname);
    boost::asio::awaitable<void> _updateRGBStateOfPlug(std::string plugname,
                                                       bool checkSoCchange = false);
    boost::asio::awaitable<void> _rgbUpdateTaskRunner(int interval);
    boost::asio::awaitable<void> _rgbUpdateTaskRunnerCAN(int interval);

    // What tests and the back-ends read.
    const Profile& profile() const { return profile_; }
    const framework::OrderedMap<std::string, LedUnitDevice>& ledUnits() const { return _LEDUnits; }
    const std::map<std::string, std::vector<std::string>>& ledUnitPerPlug() const {
        return _ledUnitPerPlug;
    }
    const std::deque<RGBState>& recentRGBStates() const { return _recentRGBStates; }
    bool periodicUpdateRequired() const;
    bool hasBackEnd() const { return static_cast<bool>(_adjustLedDrivers); }
    const std::shared_ptr<framework::Task>& periodicUpdateTask() const { return _periodicUpdateTask; }

    // Replaceable operations (a back-end's set-up installs its own).
    AdjustLedDrivers _adjustLedDrivers;
    UpdateRGBState _updateRGBState;

    // The CANopen back-end's per-plug bookkeeping.
    std::set<std::string> _plugInSoCState;
    std::map<std::string, int> _plugSoC;

  private:
    using Operation = std::function<boost::asio::awaitable<void>()>;

    void enqueue(Operation operation);
    boost::asio::awaitable<void> _stateUpdateWorker();
    void _setupDriver(framework::Environment& environment);
    boost::asio::awaitable<void> _setupDriversPCA99582x();
    boost::asio::awaitable<void> _setupDriversHD6783xEth(std::string deviceSerial);
    boost::asio::awaitable<void> _setupDriversCANopen();
    boost::asio::awaitable<void> _setupDriversModbusSerial();
    boost::asio::awaitable<void> _adjustLedDriversPCA99582x(std::string ledUnit, RGBState rgbState, int soc,
                                                 std::string plugName);
    boost::asio::awaitable<void> _adjustLedDriversHD6783xEth(std::string ledUnit, RGBState rgbState, int soc,
                                                 std::string plugName);
    boost::asio::awaitable<void> _adjustLedDriversCANopen(std::string ledUnit, RGBState rgbState, int soc,
                                                          std::string plugName);
    boost::asio::awaitable<void> _adjustLedDriversModbusSerial(std::string ledUnit, RGBState rgbState, int soc,
                                                 std::string plugName);
    boost::asio::awaitable<void> _checkPlugLedConfigurationValidity();
    // Reads every LED unit's configured plug list.
    void readPlugsPerLedUnit();
    void appendRecentRGBState(RGBState state);
    void startPeriodicUpdate(boost::asio::awaitable<void> runner);
    const domain::PlugValues* plugValues(const std::string& plug) const;
    bool isSocDependant(RGBState state) const;
    bool isPartialIllumination(RGBState state) const;

    framework::Loop& loop_;
    std::shared_ptr<framework::Logger> _logger;
    const framework::ConfigBase& _config;
    framework::Router& _router;
    Hardware hardware_;
    // The charge point controller's live plug map (empty until ambrelReady).
    const domain::PlugMap* _plugs = nullptr;
    framework::OrderedMap<std::string, LedUnitDevice> _LEDUnits;
    std::map<std::string, std::vector<std::string>> _ledUnitPerPlug;
    std::shared_ptr<framework::Task> _periodicUpdateTask;
    std::unique_ptr<framework::AsyncEvent> _periodicUpdateRequired;
    std::unique_ptr<framework::AsyncQueue<Operation>> _taskQueue;
    std::shared_ptr<framework::Task> _worker;
    std::deque<RGBState> _recentRGBStates;
    Profile profile_;
    // False once the controller is gone, for the coroutines that unwind after it.
    std::shared_ptr<bool> alive_;
};

}  // namespace utils
