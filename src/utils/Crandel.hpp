#pragma once
// The reader task of the board's temperature and humidity sensor: "Crandel-readSensor" reads
// the sensor (Moxtern) every interval and sends a SensorMeterMsg on the router whenever the
// humidity or the temperature differs from what it sent last. While the sensor is not
// functional it only runs the sensor's communication check, silently; a cycle whose reading
// fails logs one warning, "Error while reading temperature and humidity", and sends one
// SensorMeterMsg with `valid` false (the next good reading is sent whatever it is).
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
    Moxtern& sensor() { return _state->sensor; }

  private:
    // What the read task uses. The task owns it with the reader: a read on the worker pool can
    // complete after the reader has gone (its cancellation reaches the task only after that
    // completion), and the task then stops without touching anything else.
    struct State {
        State(framework::Loop& loop, std::shared_ptr<framework::LoggerLike> logger,
              framework::Router& router, Moxtern sensor)
            : loop(loop), logger(std::move(logger)), router(router), sensor(std::move(sensor)) {}
        framework::Loop& loop;
        std::shared_ptr<framework::LoggerLike> logger;
        framework::Router& router;
        Moxtern sensor;
        double lastAmbientTemp = 0;
        double lastHumidity = 0;
        // Whether the last message sent holds figures (not the sensor's loss).
        bool published = false;
        // Set when the reader goes.
        bool stopped = false;
    };

    static boost::asio::awaitable<void> _readSensors(std::shared_ptr<State> state, double interval);

    std::shared_ptr<State> _state;
    framework::TaskPtr _readSensorTask;
};

}  // namespace utils
