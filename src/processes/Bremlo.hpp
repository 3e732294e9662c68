#pragma once
// The root of the charge box's auxiliary process: it owns the device's writable configuration
// store and, in the all-in-one layout or with "ControlHub/Enable", the control hub (hub
// WebSocket server, capability manager `Horbel`, grid power limiter, profile manager `Lindrow`).
//
//   host.run(std::make_unique<processes::Bremlo>(host.loop(), initInfo, host.mailOffice()));
//
// create() runs the start-up in order on the running loop without suspending. The root object
// is the process-lifetime holder of what the assembly built, one function per step group. The
// backend is the OCPP controller ("OCPP/Enable", "OCPP/Version" "OCPP15J" or "OCPP16J"; any
// other version stops the assembly) or the local backend. The charge point controller `Ambrel`
// gets one stand-in display controller per display (one for all displays with the "uitvk" kind)
// and their text catalogues in the default language. The service web interface listens on
// "System/WebInterface/Port", the REST server (with "System/REST/Enable") on "System/REST/Port";
// both on loopback in dev mode, and the REST routes admit only the web interface's accounts
// (HTTP Basic). A listener whose port cannot be bound is logged and left out: the charger goes
// on without it.
//
// A device without "Device/Serial" gets no hub (its service ids need the serial): one error line.
//
// Grid-limit records that the control process forwards over its hub link reach the limiter:
// PowerLimitMsg sets the total grid power, RippleControlMsg the share of it still allowed and
// RemoteGridCurrent the current measured at the site's grid connection.

#include "framework/process/Environment.hpp"
#include "framework/process/ProcessRoot.hpp"
#include "utils/modbus/master/Endian.hpp"

#include <boost/asio/awaitable.hpp>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sim {
class SimADS1115;
class SimI2cBus;
}

namespace framework {
class AsyncTaskReferenceHolder;
class CentralLogUnit;
class Config;
class Logger;
class LoggerLikeRouterProxy;
class Loop;
class MailOffice;
class Router;
class StatisticsSerializer;
class TaskManager;
class YappiProfiler;
class ZarvelFileWriter;
}  // namespace framework
namespace init {
struct Belcove;
}
namespace net {
class DravonWebsocketServer;
}
namespace domain {
class PowerLimiter;
}
namespace tarn {
class Horbel;
class Lindrow;
}  // namespace tarn
namespace cpc {
class Ambrel;
}
namespace energymetering {
class ADE78XXEnergyMeters;
class ModbusPlugUplink;
}  // namespace energymetering
namespace utils {
class AmbientLightControl;
class Hestvin;
class Tarmond;
}  // namespace utils
namespace domain {
class BasicModuleInterface;
}
namespace utils {
class ChargePointSingleton;
class Db;
class ExtensionTempControl;
class Fendrix;
class I2CController;
class PwmOutputDriver;
class ReadLTR329ALS01AmbientLight;
class ModbusServer;
class SyslogHeartbeat;
class Yendrick;
}  // namespace utils
namespace domain {
class MidControllerI;
class OcppControllerI;
class TerminalI;
struct DebugDataContainer;
}  // namespace domain
namespace net {
class RestService;
}
namespace uiweb {
class Scarnel;
}

namespace processes {

class ControlHub;
class DisplayController;
class DisplayPages;
class InternetConnection;
class IPv6RouterConfigurator;
class LowFrequencyLogController;
class ModemController;
class ReadResourceServer;
class StateOutput;
class SystemLoggerTask;
struct UiTexts;

struct BremloOptions {
    // The charge box store's file; empty: the default path.
    std::filesystem::path configPath = {};
    // Port of the control hub's server; none: "ControlHub/Port" (0: any free one, tests).
    std::optional<std::uint16_t> hubPort = std::nullopt;
    // Dev mode: every listening socket on loopback.
    bool devMode = false;
    // Port of display 0's screen page, display n's at + n; none: "Dispenser/UI/DisplayPagePort"
    // (0: any free port each, tests).
    std::optional<std::uint16_t> displayPagePort = std::nullopt;
};

class Bremlo final : public framework::ProcessRoot {
public:
    static constexpr std::string_view SYSTEM_LOGGER = "SystemLogger";
    static constexpr std::string_view AUXILIARY_LOGGER = "Bremlo";

    Bremlo(framework::Loop& reactor, init::Belcove& initInfo, framework::MailOffice& mailOffice,
           BremloOptions options = {});
    ~Bremlo() override;
    Bremlo(const Bremlo&) = delete;
    Bremlo& operator=(const Bremlo&) = delete;

    boost::asio::awaitable<void> create() override;
    // The start-up steps, without the coroutine frame (tests call it on the loop).
    void construct();

    framework::Router* router() override { return router_.get(); }
    framework::TaskManager* taskManager() override { return taskManager_.get(); }
    framework::CentralLogUnit* centralLogUnit() override { return centralLogUnit_.get(); }

    framework::Config* config() const { return config_.get(); }
    const framework::Environment& environment() const { return environment_; }
    bool enterMalfunctionMode() const { return enterMalfunctionMode_; }
    int nofDisplays() const { return nofDisplays_; }
    net::DravonWebsocketServer* hubServer() const;
    tarn::Horbel* horbel() const;
    domain::PowerLimiter* powerLimiter() const;
    cpc::Ambrel* chargePointController() const { return ambrel_.get(); }
    utils::Fendrix* statusLights() const { return statusLights_.get(); }
    utils::ModbusServer* modbusServer() const { return modbusServer_.get(); }
    // The state output of "System/IO/AT_528/Output2", else none.
    StateOutput* stateOutput() const { return stateOutput_.get(); }
    LowFrequencyLogController* lowFrequencyLog() const { return lowFrequencyLog_.get(); }
    // "Dispenser/Modbus/Wordorder" and "Byteorder": big-endian when the text contains "BigEndian".
    static utils::Endian modbusOrderOf(const nlohmann::ordered_json& configured);
    domain::OcppControllerI* backend() const { return backend_.get(); }
    uiweb::Scarnel* webInterface() const { return webInterface_.get(); }
    net::RestService* restServer() const { return restServer_.get(); }
    utils::ExtensionTempControl* extensionCooling() const { return extensionCooling_.get(); }
    // The PWM outputs of the retractor lock ("System/PWM/Enable"), in configuration order.
    const std::vector<std::unique_ptr<utils::PwmOutputDriver>>& pwmDrivers() const {
        return pwmDrivers_;
    }
    // The modem controller ("System/MobileBroadband/Enable" or "System/Location/EnableGPS"), else
    // none.
    ModemController* modemController() const { return modemController_.get(); }
    InternetConnection* internetConnection() const { return internetConnection_.get(); }
    // The reader of the light sensor where it was found, else none.
    utils::ReadLTR329ALS01AmbientLight* lightSensor() const { return lightSensor_.get(); }
    // With "Dispenser/Plugs/VDV261/Enable", else none.
    IPv6RouterConfigurator* ipv6RouterConfigurator() const { return ipv6RouterConfigurator_.get(); }
    // The simulated board's bus in dev mode, else none.
    sim::SimI2cBus* simulatedBus() const { return simulatedBus_.get(); }
    // The simulated board's converters in dev mode by address, else none.
    const std::map<int, std::shared_ptr<sim::SimADS1115>>& simulatedConverters() const {
        return simulatedConverters_;
    }
    bool hasProfiler() const { return profiler_ != nullptr; }
    bool hasSystemLoggerTask() const { return systemLoggerTask_ != nullptr; }
    utils::Yendrick* remoteLog() const { return remoteLog_.get(); }
    utils::SyslogHeartbeat* heartbeat() const { return heartbeat_.get(); }
    // The ambient light control of "Dispenser/AmbientLight/Mode", else none.
    utils::AmbientLightControl* ambientLight() const { return ambientLight_.get(); }
    energymetering::ADE78XXEnergyMeters* onBoardMeters() const { return onBoardMeters_.get(); }
    // The serial Modbus client of the RS485 bus (Tw1 cabinet and dispenser), else none.
    const std::shared_ptr<utils::Tarmond>& serialClient() const { return serialClient_; }
    // The cabinet serial controller (Tw1 cabinet and dispenser), else none.
    utils::Hestvin* cabinetSerial() const { return cabinetSerial_.get(); }
    // One uplink per Modbus TCP meter, in configured plug order.
    const std::vector<std::unique_ptr<energymetering::ModbusPlugUplink>>& uplinks() const { return uplinks_; }
    // Plug name to its calibration-law controller, as handed to the charge point controller.
    const std::vector<std::pair<std::string, std::shared_ptr<domain::MidControllerI>>>& midControllers() const {
        return midControllers_;
    }
    // The UI controllers the charge point controller was given, in display order.
    const std::vector<std::shared_ptr<DisplayController>>& hmi() const { return hmi_; }
    DisplayPages* displayPages() const { return displayPages_.get(); }
    // The display text catalogues, the image resource server (graphical device types only).
    const UiTexts* uiTexts() const { return uiTexts_.get(); }
    const ReadResourceServer* imageResources() const { return imageResources_.get(); }
    // "Dispenser/ConfiguredLanguages" followed by the default language, each once, at its
    // first place.
    static std::vector<std::string> configuredLanguages(const nlohmann::ordered_json& configured,
                                                        const nlohmann::ordered_json& standard);
    // The terminals per side (two lists) the charge point controller was given.
    const std::vector<std::vector<std::shared_ptr<domain::TerminalI>>>& terminals() const { return terminals_; }

    // "OCPP/Version" to the OCPP controller's version constant; std::logic_error ("No valid
    // OCPP version was read out of config") for any other value.
    static std::string ocppVersionConstant(const nlohmann::ordered_json& configured);

private:
    // The debug data container and, unless DOCKER, the system log's header and its task.
    void setupSystemLogger();
    // The meters of the configured meter addresses: on-board meters, the RS485 bus client,
    // Modbus TCP hubs with their clients and uplinks, and the calibration-law controllers.
    void setupEnergyMeters();
    // The ambient light control of the configured mode; a time-profile entry that does not read
    // is skipped with a warning.
    void setupAmbientLight();
    void setupBackend();
    void setupTerminals();
    // The UI controllers by the device type's kind and the displays' pages.
    void setupUserInterfaces();
    void setupChargePointController(std::vector<std::shared_ptr<domain::BasicModuleInterface>> basicModules);
    // SyslogStatusMsg, and with "System/Syslog/Enable" the remote log client and the heartbeat
    // with the plug status line.
    void setupRemoteLogging();
    void setupWebInterfaceAndRest();
    // The process's I2C controller: the board of the hardware description on a simulated bus
    // in dev mode, the board's bus on the target.
    void setupI2cController();
    // The charger's own Modbus server with "Dispenser/Modbus/Enable" ("1.0-legacy": the legacy one).
    void setupModbusServer(std::vector<std::shared_ptr<domain::BasicModuleInterface>>& basicModules);
    // Extension temperature control and PWM outputs.
    void setupCabinetExtensions();
    void setupControlHub();
    // The status-light controller unless "Dispenser/StatusLight/Type" is "None".
    void setupStatusLights(std::vector<std::shared_ptr<domain::BasicModuleInterface>>& basicModules);

    framework::Loop& reactor_;
    init::Belcove& initInfo_;
    framework::MailOffice& mailOffice_;
    BremloOptions options_;

    std::unique_ptr<framework::Router> router_;
    std::unique_ptr<framework::TaskManager> taskManager_;
    std::unique_ptr<framework::CentralLogUnit> centralLogUnit_;
    std::unique_ptr<framework::AsyncTaskReferenceHolder> taskReferences_;
    std::shared_ptr<framework::Logger> loggerSystem_;
    std::shared_ptr<framework::Logger> loggerAuxiliary_;
    std::shared_ptr<framework::LoggerLikeRouterProxy> loggerWarning_;
    std::shared_ptr<sim::SimI2cBus> simulatedBus_;
    std::map<int, std::shared_ptr<sim::SimADS1115>> simulatedConverters_;
    std::unique_ptr<utils::I2CController> i2cController_;
    framework::Environment environment_;
    std::unique_ptr<framework::StatisticsSerializer> statistics_;
    std::unique_ptr<framework::Config> config_;
    bool enterMalfunctionMode_ = false;
    std::unique_ptr<framework::ZarvelFileWriter> fileWriter_;
    std::string deviceType_;
    int nofDisplays_ = 1;
    std::unique_ptr<ControlHub> controlHub_;
    std::shared_ptr<utils::Fendrix> statusLights_;
    std::shared_ptr<utils::ModbusServer> modbusServer_;
    std::shared_ptr<StateOutput> stateOutput_;
    std::shared_ptr<LowFrequencyLogController> lowFrequencyLog_;
    std::unique_ptr<domain::DebugDataContainer> debugData_;
    std::unique_ptr<SystemLoggerTask> systemLoggerTask_;
    std::shared_ptr<domain::OcppControllerI> backend_;
    std::unique_ptr<utils::AmbientLightControl> ambientLight_;
    std::unique_ptr<energymetering::ADE78XXEnergyMeters> onBoardMeters_;
    std::shared_ptr<utils::Tarmond> serialClient_;
    std::shared_ptr<utils::Hestvin> cabinetSerial_;
    std::vector<std::unique_ptr<energymetering::ModbusPlugUplink>> uplinks_;
    std::vector<std::pair<std::string, std::shared_ptr<domain::MidControllerI>>> midControllers_;
    std::vector<std::vector<std::shared_ptr<domain::TerminalI>>> terminals_;
    // Held for the display controllers and pages, which go first.
    std::unique_ptr<UiTexts> uiTexts_;
    std::unique_ptr<ReadResourceServer> imageResources_;
    std::vector<std::shared_ptr<DisplayController>> hmi_;
    std::unique_ptr<DisplayPages> displayPages_;
    std::unique_ptr<ModemController> modemController_;
    std::unique_ptr<InternetConnection> internetConnection_;
    std::unique_ptr<utils::ReadLTR329ALS01AmbientLight> lightSensor_;
    std::unique_ptr<IPv6RouterConfigurator> ipv6RouterConfigurator_;
    std::vector<std::unique_ptr<utils::PwmOutputDriver>> pwmDrivers_;
    std::shared_ptr<cpc::Ambrel> ambrel_;
    std::unique_ptr<utils::Yendrick> remoteLog_;
    std::unique_ptr<utils::SyslogHeartbeat> heartbeat_;
    std::unique_ptr<uiweb::Scarnel> webInterface_;
    std::unique_ptr<utils::Db> restDb_;
    std::unique_ptr<utils::ChargePointSingleton> restCpcs_;
    std::unique_ptr<net::RestService> restServer_;
    std::unique_ptr<utils::ExtensionTempControl> extensionCooling_;
    std::unique_ptr<framework::YappiProfiler> profiler_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace processes
