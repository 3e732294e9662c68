// Construction and the climate task of the climate controller.

#include "tarn/climate/Yarblo.hpp"

#include "domain/DeviceType.hpp"
#include "domain/SensorMeterMsg.hpp"
#include "framework/async/Loop.hpp"
#include "framework/config/ConfigBase.hpp"
#include "framework/logging/Logger.hpp"
#include "framework/messaging/Record.hpp"
#include "framework/messaging/Router.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/FeatureFlags.hpp"
#include "framework/util/Truthiness.hpp"
#include "framework/util/ValueText.hpp"
#include "tarn/climate/ClimateControlMode.hpp"
#include "tarn/climate/CpuTemperatureExtractor.hpp"
#include "tarn/climate/ModbusSerialAdapter.hpp"
#include "tarn/climate/PelkFanAdapter.hpp"
#include "tarn/climate/PowerUnitDataExtractor.hpp"
#include "tarn/climate/PwmCalculator.hpp"
#include "tarn/velkar/PowerStackServices.hpp"
#include "utils/Crandel.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>

namespace tarn {

namespace {

// Checks the pointer before the initializer list binds it to a reference member, so a null option
// ends construction with a message such as "Yarblo needs a router".
template <class T>
T& required(T* p, const char* what) {
    if (!p) throw std::invalid_argument(std::string("Yarblo needs ") + what);
    return *p;
}

// Takes a string's content without JSON quotes and turns null into empty text, so an unset value
// can be joined into a key or compared with a device type.
std::string textOf(const nlohmann::ordered_json& value) {
    if (value.is_string()) return value.get<std::string>();
    if (value.is_null()) return {};
    return framework::valueText(value);
}

bool isCancellation(const boost::system::system_error& e) {
    return e.code() == boost::asio::error::operation_aborted;
}

std::string dutyCyclesText(const DutyCycles& d) {
    return framework::parenList({std::to_string(d[0]), std::to_string(d[1]), std::to_string(d[2])});
}

}  // namespace

// The order of steps counts: the extractor must exist before the calculator that borrows it, and
// the calculator before the CPU reader whose callback points to it. The members are declared in
// that order as well, so destruction, which runs in reverse, removes each borrower before what it
// borrows.
Yarblo::Yarblo(framework::Loop& loop, YarbloOptions options)
    : _loop(loop),
      _logger(framework::getLogger("Yarblo")),
      _config(required(options.config, "a configuration")),
      _velkar(options.velkar),
      _can(options.can),
      _router(required(options.router, "a router")),
      _heatingDoneEvent(loop),
      _heatingPwm{{std::string(domain::DeviceType::KAV520XT), 5}},
      _fileReader(options.fileReader) {
    const auto maxDutyCycle = _config.getValue("System/CabinetClimate/MaxDutyCycle");
    const auto configuredUnits = _config.getValue("PowerStage/ConfiguredPowerUnits");
    if (_velkar) {
        _dataExtractor = std::make_unique<PowerUnitDataExtractor>(_velkar->velkarUnits());
        // Borrowed from the power stack controller, which must therefore outlive this object;
        // stays null without one, and the heating and ventilation checks then treat the units as
        // not in use.
        _pusInUse = &_velkar->getDisableHeatingEvent();
    }
    const bool unitsConfigured = configuredUnits.is_array() && !configuredUnits.empty();
    _logger->debug("Configured PUs: %s", framework::valueText(configuredUnits));

    _pwmParameters.deviceType = textOf(_config.getValue("Device/Type"));
    if (unitsConfigured) {
        // Only the first listed unit describes the device: a list starting with "A" reads
        // "PowerStage/A/Type" and "PowerStage/A/Revision".
        const std::string first = textOf(configuredUnits.front());
        _pwmParameters.powerUnitType = textOf(_config.getValue("PowerStage/" + first + "/Type"));
        _pwmParameters.powerUnitRevision =
            textOf(_config.getValue("PowerStage/" + first + "/Revision"));
    }
    _pwmParameters.maxDutyCycle = maxDutyCycle.get<int>();
    _logger->debug("PwmParameters PUs: %s", framework::recordText(_pwmParameters));

    // Without a power stack controller the extractor pointer is null, and output 2 follows the
    // board temperature.
    _pwmCalculator =
        std::make_unique<PwmCalculator>(loop, _router, _pwmParameters, _dataExtractor.get());

    if (_pwmParameters.deviceType == domain::DeviceType::TW1_DISPENSER ||
        _pwmParameters.deviceType == domain::DeviceType::TW1_CABINET) {
        _climateAdapter = std::make_unique<ModbusSerialAdapter>(_router);
    } else {
        _climateAdapter =
            std::make_unique<PelkFanAdapter>(PelkFanAdapterOptions{.canDriver = _can,
                                                                   .logger = _logger});
    }

    // With the flag set no CPU reader feeds the calculator, so unless a caller supplies a
    // temperature, output 3 stays at its curve's hottest duty, 100 percent before the cap.
    if (!framework::FeatureFlags::DOCKER()) {
        _pcbTemperatureExtractor = std::make_unique<utils::Crandel>(
            loop, _logger, utils::CrandelOptions{.router = &_router, .reader = _fileReader});
        _pcbTemperatureExtractor->startReadTask(TEMPERATURE_READ_INTERVAL);
        PwmCalculator* calculator = _pwmCalculator.get();
        _cpuTemperatureExtractor = std::make_unique<CpuTemperatureExtractor>(
            loop, CpuTemperatureExtractorOptions{
                      .logger = _logger,
                      .onReading = [calculator](std::optional<double> t) {
                          calculator->updateCpuTemperature(t);
                      },
                      .reader = _fileReader});
        _cpuTemperatureExtractor->startReadTemperatureTask(TEMPERATURE_READ_INTERVAL);
    }

    if (framework::isTruthy(_config.getValue("System/CabinetClimate/Enable")) && unitsConfigured)
        _configureHeatingOrVentilation();
}

// Expires the token before cancelling, so the done callbacks of the heating and ventilation tasks
// return without touching the object whenever they run. The tasks are only asked to stop; their
// end is not awaited here.
Yarblo::~Yarblo() {
    _alive.reset();
    for (auto* task : {&_climateTask, &_heatingTask, &_ventilationTask})
        if (*task) (*task)->cancel();
}

// Reads the settings of one mode; in any mode but these two the fields keep their defaults and the
// fans follow the calculator. The unit list is parsed before the mode is looked at, so a value
// that is no text throws for ventilation too.
void Yarblo::_configureHeatingOrVentilation() {
    const ClimateControlMode mode =
        climateControlModeFrom(_config.getValue("System/CabinetClimate/Mode"));
    const auto unitsValue = _config.getValue("System/CabinetClimate/HeatingPowerUnits");
    if (!unitsValue.is_string())
        throw std::invalid_argument("System/CabinetClimate/HeatingPowerUnits is no text: " +
                                    unitsValue.dump());
    std::vector<std::string> units;
    const auto& text = unitsValue.get_ref<const std::string&>();
    std::size_t begin = 0;
    // Splits at each comma and keeps blanks and empty pieces: "A,B" gives "A" and "B", "A,,B"
    // gives three entries. For the last piece the count runs past the end and substr stops at the
    // end of the text.
    for (;;) {
        const auto comma = text.find(',', begin);
        units.push_back(text.substr(begin, comma - begin));
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }

    if (mode == ClimateControlMode::HEATING) {
        _temperatureThreshold =
            _config.getValue("System/CabinetClimate/TemperatureThreshold").get<double>();
        _temperatureHysteresis =
            _config.getValue("System/CabinetClimate/TemperatureHysteresis").get<double>();
        _heatingUnits = std::move(units);
        // Without a power stack controller nothing could heat, so board readings are not followed
        // at all.
        if (_velkar) {
            std::weak_ptr<bool> alive = _alive;
            _router.registerHandler<domain::SensorMeterMsg>(
                [this, alive](const domain::SensorMeterMsg& msg) {
                    if (!alive.expired()) _pcbBasedHeating(msg);
                });
            _handlesSensorMessages = true;
        }
    } else if (mode == ClimateControlMode::VENTILATION) {
        _manualVentilation = true;
        _ventilationDuration =
            60.0 * _config.getValue("System/CabinetClimate/VentilationDuration").get<double>();
        const double interval =
            60.0 * _config.getValue("System/CabinetClimate/VentilationInterval").get<double>();
        // Configured minutes become seconds, and the pause lasts at least one minute. Interval 30
        // and duration 10 give 1800 - 600 = 1200 s; interval 10 and duration 10 give 0, raised to
        // 60 s.
        _ventilationPause = std::max(interval - _ventilationDuration, 60.0);
        _ventilationIntensity =
            _config.getValue("System/CabinetClimate/VentilationIntensity").get<int>();
    }
}

// ---------------------------------------------------------------- climate task

void Yarblo::startClimateTask() {
    if (_climateTask) return;
    _climateTask = framework::Task::create(_loop, _climateControl(), CABINET_CLIMATE_TASK_NAME);
    _climateTask->addDoneCallback(framework::handleTaskResultEndlessRunning);
}

boost::asio::awaitable<void> Yarblo::stopClimateTask() {
    if (!_climateTask) co_return;
    // The local copy keeps the task alive across the suspension, independent of the member.
    const auto task = _climateTask;
    task->cancel();
    auto end = task->wait();
    co_await std::move(end);
    if (task->exception()) std::rethrow_exception(task->exception());
}

// Runs one pass per signal of the calculator's event, which the heating code sets as well. In
// ventilation mode a signal only decides whether the timetable runs; the ventilation task itself
// writes the fan outputs. Otherwise the pass reads the latest triple, adjusts it while a heating
// task exists and hands it to the adapter.
boost::asio::awaitable<void> Yarblo::_climateControl() {
    framework::AsyncEvent& climateEvent = _pwmCalculator->event();
    for (;;) {
        auto signal = climateEvent.wait();
        co_await std::move(signal);
        try {
            if (_manualVentilation) {
                // Units in use end the timetable, and a later signal that finds them free starts a
                // new one. While a timetable runs, further signals leave it undisturbed, because
                // startVentilationTask returns at once.
                if (_pusInUse && _pusInUse->is_set()) {
                    auto stop = stopVentilationTask();
                    co_await std::move(stop);
                } else {
                    startVentilationTask();
                }
            } else {
                DutyCycles dutyCycles = _pwmCalculator->recommendedDutyCycles();
                _logger->debug("Recommended duty cycles: %s", dutyCyclesText(dutyCycles));
                if (_heatingTask) {
                    dutyCycles = _handlePwmDuringHeatingMode(dutyCycles);
                    _logger->debug("Heating duty cycles: %s", dutyCyclesText(dutyCycles));
                }
                if (_climateAdapter) _climateAdapter->setPwmOutput(dutyCycles);
            }
        } catch (const boost::system::system_error& e) {
            // Cancellation arrives as a system_error and must leave the loop; if it were logged
            // like a failure, stopClimateTask would wait for a task that goes on. This handler has
            // to precede the std::exception one, which would catch it too.
            if (isCancellation(e)) throw;
            _logger->error("Climate control pass failed: %s", e.what());
        } catch (const std::exception& e) {
            _logger->error("Climate control pass failed: %s", e.what());
        }
        // Reached after a failed pass as well: an event left set would make the next wait return
        // at once and repeat the failure without pause. When following the calculator, nothing
        // suspends between reading the triple and this line, so no change from the loop is lost.
        climateEvent.clear();
    }
}

// On KAV520XT {60, 40, 70} becomes {5, 5, 70}: the first two outputs drop to the heating duty
// while the CPU fan keeps following its own temperature.
DutyCycles Yarblo::_handlePwmDuringHeatingMode(const DutyCycles& recommendedDutyCycles) const {
    if (_pwmParameters.deviceType == domain::DeviceType::KAV520XT) {
        const int heating = _heatingPwm.at(std::string(domain::DeviceType::KAV520XT));
        return {heating, heating, recommendedDutyCycles[2]};
    }
    return recommendedDutyCycles;
}

}  // namespace tarn
