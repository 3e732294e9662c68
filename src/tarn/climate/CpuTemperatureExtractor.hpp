#pragma once
// The CPU's temperature from its thermal zone in sysfs (THERMAL_ZONE_PATH through Paths,
// milli-degrees Celsius), read every interval by "CpuTemperatureExtractor-readTemperature" and
// handed to `onReading`. A zone that cannot be read gives no value: one warning when it stops
// answering, one info line when it answers again.

#include "framework/async/Task.hpp"
#include "framework/io/AsyncFileReader.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace framework {
class Loop;
class LoggerLike;
}  // namespace framework

namespace tarn {

struct CpuTemperatureExtractorOptions {
    std::shared_ptr<framework::LoggerLike> logger = nullptr;
    // Each reading, degrees Celsius, or none when it failed.
    std::function<void(std::optional<double>)> onReading = nullptr;
    framework::AsyncFileReader reader = framework::AsyncFileReader{};
};

class CpuTemperatureExtractor {
public:
    static constexpr const char* THERMAL_ZONE_PATH = "/sys/class/thermal/thermal_zone0/temp";
    static constexpr const char* READ_TASK_NAME = "CpuTemperatureExtractor-readTemperature";

    CpuTemperatureExtractor(framework::Loop& loop, CpuTemperatureExtractorOptions options);
    ~CpuTemperatureExtractor();
    CpuTemperatureExtractor(const CpuTemperatureExtractor&) = delete;
    CpuTemperatureExtractor& operator=(const CpuTemperatureExtractor&) = delete;

    // Starts the periodic reading (the first at once); returns at once.
    void startReadTemperatureTask(double interval);
    // The last reading.
    std::optional<double> temperature() const { return _state->temperature; }

  private:
    // What the read task uses. The task owns it with the extractor: a read on the worker pool
    // can complete after the extractor has gone (its cancellation reaches the task only after
    // that completion), and the task then stops without calling anyone.
    struct State {
        State(framework::Loop& loop, CpuTemperatureExtractorOptions options,
              std::filesystem::path path)
            : loop(loop), options(std::move(options)), path(std::move(path)) {}
        framework::Loop& loop;
        CpuTemperatureExtractorOptions options;
        std::filesystem::path path;
        std::optional<double> temperature;
        bool failing = false;
        // Set when the extractor goes.
        bool stopped = false;
    };

    static boost::asio::awaitable<void> _readTemperature(std::shared_ptr<State> state,
                                                         double interval);
    static boost::asio::awaitable<std::optional<double>> _readOnce(State& state);

    std::shared_ptr<State> _state;
    framework::TaskPtr _task;
};

}  // namespace tarn
