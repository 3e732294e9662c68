/*
 * Runs an endless task that reads the thermal zone, stores the result in a shared State, reports
 * it and sleeps. The State belongs to both the extractor and the coroutine, so a read that
 * finishes late still finds valid memory. The destructor sets `stopped` there, and the task tests
 * it after each wait before it touches the callback.
 */
#include "tarn/climate/CpuTemperatureExtractor.hpp"

#include "framework/async/Loop.hpp"
#include "framework/logging/LoggerLike.hpp"
#include "framework/taskmanagement/TaskManager.hpp"
#include "framework/util/NumberParsing.hpp"
#include "framework/util/Paths.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <stdexcept>
#include <system_error>

namespace tarn {

CpuTemperatureExtractor::CpuTemperatureExtractor(framework::Loop& loop,
                                                 CpuTemperatureExtractorOptions options)
    : _state(std::make_shared<State>(loop, std::move(options),
                                     framework::Paths::resolve(THERMAL_ZONE_PATH))) {
    if (!_state->options.logger)
        throw std::invalid_argument("CpuTemperatureExtractor needs a logger");
}

CpuTemperatureExtractor::~CpuTemperatureExtractor() {
    // Set before the cancel, so a task that resumes later sees it even if its read completed
    // normally.
    _state->stopped = true;
    if (_task) _task->cancel();
}

void CpuTemperatureExtractor::startReadTemperatureTask(double interval) {
    // Written as a negation so that NaN is refused along with zero and negative values.
    if (!(interval > 0.0)) throw std::invalid_argument("CPU temperature interval must be > 0");
    // A second call replaces the running task; the stored temperature and the `failing` flag carry
    // over.
    if (_task) _task->cancel();
    _task =
        framework::Task::create(_state->loop, _readTemperature(_state, interval), READ_TASK_NAME);
    _task->addDoneCallback(framework::handleTaskResultEndlessRunning);
}

// Takes a plain reference, which holds because the awaiting _readTemperature keeps the State alive
// in its own frame. `failing` remembers the previous outcome, so only a change between readable
// and unreadable is logged.
boost::asio::awaitable<std::optional<double>> CpuTemperatureExtractor::_readOnce(State& state) {
    const auto& logger = state.options.logger;
    std::string text;
    try {
        auto read = state.options.reader.readAll(state.path);
        text = co_await std::move(read);
    } catch (const std::system_error& e) {
        if (!state.failing) logger->warning("CPU temperature not readable: %s", e.what());
        state.failing = true;
        co_return std::nullopt;
    } catch (const std::length_error& e) {
        if (!state.failing) logger->warning("CPU temperature not readable: %s", e.what());
        state.failing = true;
        co_return std::nullopt;
    }
    // Text that is no integer counts as a failed read, just like an I/O error.
    const auto milli = framework::parseInt(text);
    if (!milli) {
        if (!state.failing) logger->warning("CPU temperature not readable: '%s'", text);
        state.failing = true;
        co_return std::nullopt;
    }
    if (state.failing) logger->info("CPU temperature readable again");
    state.failing = false;
    // 48250 in the file gives 48.25 degrees.
    co_return static_cast<double>(*milli) / 1000.0;
}

// `state` is taken by value so that the coroutine frame holds its own share of it.
boost::asio::awaitable<void> CpuTemperatureExtractor::_readTemperature(std::shared_ptr<State> state,
                                                                       double interval) {
    // After every wait: the extractor may have gone meanwhile.
    const auto stopWhenGone = [&state] {
        if (state->stopped)
            throw boost::system::system_error(boost::asio::error::operation_aborted);
    };
    for (;;) {
        auto read = _readOnce(*state);
        std::optional<double> temperature = co_await std::move(read);
        // Must precede the callback, whose target may have gone together with the extractor.
        stopWhenGone();
        state->temperature = temperature;
        // Failed readings are passed on too, as none, so the receiver learns that the value is
        // missing.
        if (state->options.onReading) state->options.onReading(temperature);
        // The pause starts after the reading, so the period is the interval plus the time the read
        // took.
        auto pause = state->loop.sleep(interval);
        co_await std::move(pause);
        stopWhenGone();
    }
}

}  // namespace tarn
