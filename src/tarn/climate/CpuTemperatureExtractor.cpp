#include "tarn/climate/CpuTemperatureExtractor.hpp"

#include "framework/async/Loop.hpp"
#include "framework/logging/LoggerLike.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/NumberParsing.hpp"
#include "framework/util/Paths.hpp"

#include <stdexcept>
#include <system_error>

namespace tarn {

CpuTemperatureExtractor::CpuTemperatureExtractor(framework::Loop& loop,
                                                 CpuTemperatureExtractorOptions options)
    : _loop(loop),
      _options(std::move(options)),
      _path(framework::Paths::resolve(THERMAL_ZONE_PATH)) {
    if (!_options.logger) throw std::invalid_argument("CpuTemperatureExtractor needs a logger");
}

CpuTemperatureExtractor::~CpuTemperatureExtractor() {
    if (_task) _task->cancel();
}

void CpuTemperatureExtractor::startReadTemperatureTask(double interval) {
    if (!(interval > 0.0)) throw std::invalid_argument("CPU temperature interval must be > 0");
    if (_task) _task->cancel();
    _task = framework::Task::create(_loop, _readTemperature(interval), READ_TASK_NAME);
    _task->addDoneCallback(framework::handleTaskResultEndlessRunning);
}

boost::asio::awaitable<std::optional<double>> CpuTemperatureExtractor::_readOnce() {
    std::string text;
    try {
        auto read = _options.reader.readAll(_path);
        text = co_await std::move(read);
    } catch (const std::system_error& e) {
        if (!_failing) _options.logger->warning("CPU temperature not readable: %s", e.what());
        _failing = true;
        co_return std::nullopt;
    } catch (const std::length_error& e) {
        if (!_failing) _options.logger->warning("CPU temperature not readable: %s", e.what());
        _failing = true;
        co_return std::nullopt;
    }
    const auto milli = framework::parseInt(text);
    if (!milli) {
        if (!_failing) _options.logger->warning("CPU temperature not readable: '%s'", text);
        _failing = true;
        co_return std::nullopt;
    }
    if (_failing) _options.logger->info("CPU temperature readable again");
    _failing = false;
    co_return static_cast<double>(*milli) / 1000.0;
}

boost::asio::awaitable<void> CpuTemperatureExtractor::_readTemperature(double interval) {
    for (;;) {
        auto read = _readOnce();
        _temperature = co_await std::move(read);
        if (_options.onReading) _options.onReading(_temperature);
        auto pause = _loop.sleep(interval);
        co_await std::move(pause);
    }
}

}  // namespace tarn
