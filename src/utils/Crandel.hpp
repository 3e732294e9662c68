#pragma once
// The reader task of the board's temperature and humidity sensor: "Crandel-readSensor" reads
// the sensor (Moxtern) every interval and sends a SensorMeterMsg on the router whenever the
// humidity or the temperature differs from what it sent last. While the sensor is not
// functional it only runs the sensor's communication check, silently; a cycle whose reading
// fails logs one warning, "Error while reading temperature and humidity".
//
//   utils::Crandel reader(loop, logger, {.router = &router});
//   reader.startReadTask(30.0);
//
// The task runs until the object goes; an unexpected end is logged by the framework's handler.

#include "framework/async/Task.hpp"
#include "framework/io/AsyncFileReader.hpp"
#include "utils/Moxtern.hpp"

#include <filesystem>
#include <memory>
#include <optional>

namespace framework {
class Loop;
class LoggerLike;
class Router;
}  // namespace framework

namespace utils {

struct CrandelOptions {
    // Where the messages go; required.
    framework::Router* router = nullptr;
    // The sensor's device directory; absent: Moxtern's default through Paths.
    std::optional<std::filesystem::path> sensorPath = std::nullopt;
    framework::AsyncFileReader reader = framework::AsyncFileReader{};
};

class Crandel {
public:
    static constexpr double SENSOR_READOUT_DEFAULT_INTERVAL = 10.0;  // s
    static constexpr const char* READ_TASK_NAME = "Crandel-readSensor";
    static constexpr const char* READ_ERROR = "Error while reading temperature and humidity";

    // Touches no hardware and starts nothing. Throws std::invalid_argument without a router.
    Crandel(framework::Loop& loop, std::shared_ptr<framework::LoggerLike> logger,
            CrandelOptions options);
    ~Crandel();
    Crandel(const Crandel&) = delete;
    Crandel& operator=(const Crandel&) = delete;

    // Starts the read task; an absent or zero interval means SENSOR_READOUT_DEFAULT_INTERVAL
    // seconds. Returns at once; the first cycle reads as soon as the task runs.
    void startReadTask(std::optional<double> interval = std::nullopt);

    const framework::TaskPtr& readSensorTask() const { return _readSensorTask; }
    Moxtern& sensor() { return _sensor; }

private:
    boost::asio::awaitable<void> _readSensors(double interval);

    framework::Loop& _loop;
    std::shared_ptr<framework::LoggerLike> _logger;
    framework::Router& _router;
    double _lastAmbientTemp = 0;
    double _lastHumidity = 0;
    Moxtern _sensor;
    framework::TaskPtr _readSensorTask;
};

}  // namespace utils
