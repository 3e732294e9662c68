#pragma once
// The cabinet climate controller. In its default mode the board's fans run at the duty cycles
// the calculator (PwmCalculator) recommends; configured for heating ("System/CabinetClimate/
// Mode" HEATING, with power units and "Enable"), the power stack controller heats the cabinet
// with the configured units between the threshold and threshold plus hysteresis, giving way to
// charging; configured for ventilation, two fan outputs run at a set intensity for a set
// duration in every interval instead of following the calculator.
//
// A process root builds one and starts its climate task at once:
//
//   tarn::Yarblo climate(loop, {.config = &config,         // Config or ConfigReadOnly
//                               .can = can,                // hal::SocketCan*, may be null
//                               .velkar = velkar,          // the power stack controller or null
//                               .router = &router});
//   climate.startClimateTask();
//
// The construction reads the configuration once (a changed configuration takes effect with a
// new process), chooses the fan adapter (TW1 cabinet and dispenser: ModbusSerialAdapter, else
// PelkFanAdapter on `can`) and, unless the DOCKER feature flag is set, starts the board sensor's
// reader (Crandel) and the CPU temperature reader, every TEMPERATURE_READ_INTERVAL seconds.
// A configuration value of the wrong kind or an unknown mode makes it throw.
//
// Where the behaviour is deliberately sounder than letting a failure end the activity:
//   - A pass of the climate task that fails (a fan write, the ventilation stop) is logged and
//     the task waits for the next signal, so the fans keep following the calculator.
//   - A heating cycle that ends with an error is logged, and its completion still clears the
//     heating-done event and the task reference: the fans leave the heating duty cycles and the
//     next cold reading starts a new cycle.
//   - The start and the end of a heating cycle signal the climate task, so the fans take and
//     leave the heating duty cycles at once rather than at the calculator's next change.
//   - A ventilation task that ends with an error is logged and its reference reset, so the next
//     signal starts a new timetable.
// Everything runs on the loop's thread; nothing is locked.

#include "tarn/climate/ClimateAdapter.hpp"
#include "tarn/climate/PwmParameters.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Task.hpp"
#include "framework/io/AsyncFileReader.hpp"

#include <boost/asio/awaitable.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace domain {
struct SensorMeterMsg;
}  // namespace domain
namespace framework {
class ConfigBase;
class Logger;
class Loop;
class Router;
}  // namespace framework
namespace hal {
class SocketCan;
}
namespace utils {
class Crandel;
}

namespace tarn {

class CpuTemperatureExtractor;
class PowerStackServices;
class PowerUnitDataExtractor;
class PwmCalculator;

struct YarbloOptions {
    framework::ConfigBase* config = nullptr;           // required
    hal::SocketCan* can = nullptr;                     // may be null
    PowerStackServices* velkar = nullptr;      // may be null
    framework::Router* router = nullptr;               // required
    // How the temperature readers read sysfs (tests on virtual time read on the loop).
    framework::AsyncFileReader fileReader = framework::AsyncFileReader{};
};

class Yarblo {
public:
    static constexpr const char* CABINET_CLIMATE_TASK_NAME = "ClimateTask";
    static constexpr const char* HEATING_TASK = "HeatingTask";
    static constexpr const char* MANUAL_VENTILATION_TASK = "ManualVentilationTask";
    static constexpr double TEMPERATURE_READ_INTERVAL = 30.0;  // s
    static constexpr int TEMPERATURE_PRECISION = 2;

    Yarblo(framework::Loop& loop, YarbloOptions options);
    ~Yarblo();
    Yarblo(const Yarblo&) = delete;
    Yarblo& operator=(const Yarblo&) = delete;

    // ---- climate task
    // Creates "ClimateTask" unless it exists.
    void startClimateTask();
    // Cancels the climate task and awaits its end; rethrows an error it ended with.
    boost::asio::awaitable<void> stopClimateTask();
    // (5, 5, CPU fan) on KAV520XT, the triple unchanged on other device types.
    DutyCycles _handlePwmDuringHeatingMode(const DutyCycles& recommendedDutyCycles) const;

    // ---- heating
    void _pcbBasedHeating(const domain::SensorMeterMsg& msg);
    void startHeatingTask();
    void heatingDoneCallback(framework::Task& task);
    boost::asio::awaitable<void> stopHeatingTask();

    // ---- ventilation
    void startVentilationTask();
    void ventilationDoneCallback(framework::Task& task);
    boost::asio::awaitable<void> stopVentilationTask();

    // ---- state, for the process roots' diagnostics and the tests
    const PwmParameters& pwmParameters() const { return _pwmParameters; }
    PwmCalculator& pwmCalculator() { return *_pwmCalculator; }
    ClimateAdapter& climateAdapter() { return *_climateAdapter; }
    const framework::TaskPtr& climateTask() const { return _climateTask; }
    const framework::TaskPtr& heatingTask() const { return _heatingTask; }
    const framework::TaskPtr& ventilationTask() const { return _ventilationTask; }
    const framework::AsyncEvent& heatingDoneEvent() const { return _heatingDoneEvent; }
    double pcbTemperature() const { return _pcbTemperature; }
    double temperatureThreshold() const { return _temperatureThreshold; }
    double temperatureHysteresis() const { return _temperatureHysteresis; }
    const std::vector<std::string>& heatingUnits() const { return _heatingUnits; }
    bool manualVentilation() const { return _manualVentilation; }
    double ventilationDuration() const { return _ventilationDuration; }
    double ventilationPause() const { return _ventilationPause; }
    int ventilationIntensity() const { return _ventilationIntensity; }
    bool handlesSensorMessages() const { return _handlesSensorMessages; }
    bool hasTemperatureReaders() const { return _pcbTemperatureExtractor != nullptr; }

private:
    void _configureHeatingOrVentilation();
    boost::asio::awaitable<void> _climateControl();
    boost::asio::awaitable<void> _manualVentilationControl();

    framework::Loop& _loop;
    std::shared_ptr<framework::Logger> _logger;
    double _pcbTemperature = 0;
    framework::ConfigBase& _config;
    PowerStackServices* _velkar;
    hal::SocketCan* _can;
    framework::Router& _router;
    framework::TaskPtr _climateTask;
    framework::TaskPtr _heatingTask;
    framework::TaskPtr _ventilationTask;
    framework::AsyncEvent _heatingDoneEvent;
    std::unique_ptr<ClimateAdapter> _climateAdapter;
    std::unique_ptr<PowerUnitDataExtractor> _dataExtractor;
    std::unique_ptr<PwmCalculator> _pwmCalculator;
    PwmParameters _pwmParameters;
    double _temperatureThreshold = 0;
    double _temperatureHysteresis = 0;
    std::vector<std::string> _heatingUnits;
    bool _manualVentilation = false;
    double _ventilationPause = 0;
    int _ventilationIntensity = 0;
    double _ventilationDuration = 0;
    std::map<std::string, int> _heatingPwm;
    framework::AsyncEvent* _pusInUse = nullptr;
    framework::AsyncFileReader _fileReader;
    std::unique_ptr<utils::Crandel> _pcbTemperatureExtractor;
    std::unique_ptr<CpuTemperatureExtractor> _cpuTemperatureExtractor;
    bool _handlesSensorMessages = false;
    std::shared_ptr<bool> _alive = std::make_shared<bool>(true);
};

}  // namespace tarn
