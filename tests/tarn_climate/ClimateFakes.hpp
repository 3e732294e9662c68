/*
 * Lets climate tests drive heating cycles and inspect fan output on one loop without hardware.
 * applyHeatingCycle passes its refusal checks, raises the heating flag and suspends until either
 * the disable event or the caller's done event is set. Counters, flags and log lines are public,
 * so a test sets them up before running the loop and reads them afterwards. The recorder stamps
 * accepted frames with the loop's monotonic time. Both fakes hold a reference to the loop, which
 * has to outlive them.
 */
#pragma once
// Fakes of the climate controller's neighbours: the power stack services (following the power
// stack controller's rules: refusal while heating is disabled, a refused profile, the wait for
// either event, a failure) and a CAN channel that records the fan frames.

#include "domain/power/PowerUnit.hpp"
#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "hal/can/SocketCan.hpp"
#include "tarn/climate/PelkFanAdapter.hpp"
#include "tarn/climate/PwmParameters.hpp"
#include "tarn/velkar/Nadrel.hpp"
#include "tarn/velkar/PowerStackServices.hpp"

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace climatetest {

// A power unit whose only reading is its highest internal temperature.
class TemperatureOnlyUnit : public domain::PowerUnit {
public:
    // Both members written here are inherited from PowerUnit. The temperature then stays fixed; a
    // test that needs another one replaces the unit.
    TemperatureOnlyUnit(std::string name, int temperature) {
        puName = std::move(name);
        iMessuredMaxTemp = temperature;
    }
    bool hasWarnings() const override { return false; }
    void setMaxACPower(double power, bool) override { maxACPower = power; }
    void setInputRelay(bool enable) override { bInputRelais = enable; }
    void setExternalDcVoltage(double) override {}
    void setHeatingMode(bool) override {}
};

class FakePowerStack : public tarn::PowerStackServices {
public:
    explicit FakePowerStack(framework::Loop& loop) : _loop(loop), disable(loop) {}

    const Units& velkarUnits() const override { return units; }
    framework::AsyncEvent& getDisableHeatingEvent() override { return disable; }

    // The names are taken by value, so the coroutine frame owns them across the suspension.
    // heatingDone is only referenced and must outlive the cycle.
    boost::asio::awaitable<void> applyHeatingCycle(std::vector<std::string> names,
                                                   framework::AsyncEvent& heatingDone) override {
        // Counted before the checks, so skipped, refused and failing calls are included.
        ++calls;
        // The order of the checks matters: a set disable event hides a refused profile, and both
        // return before an unknown name can throw.
        if (disable.is_set()) {
            log.push_back("Skip heating with power units. Heating is temporarily disabled.");
            co_return;
        }
        if (refuseProfile) {
            log.push_back("Failed to create a profile for heating");
            co_return;
        }
        for (const auto& name : names)
            if (!knownUnits.contains(name))
                throw std::invalid_argument("unknown heating unit '" + name + "'");
        // One-shot: the flag is cleared before the throw, so the following call can heat again.
        if (failNextCycle) {
            failNextCycle = false;
            throw std::runtime_error("heating mode not accepted");
        }
        heatingUnits = names;
        heating = true;
        framework::AsyncEvent wake(_loop);
        // Declared after wake and therefore destroyed before it. The destructor cancels both
        // forwarders however the coroutine frame ends, so the one whose event never came does not
        // keep waiting.
        struct Cancel {
            std::vector<framework::TaskPtr> tasks;
            ~Cancel() {
                for (auto& t : tasks) t->cancel();
            }
        } forwarders{{framework::Task::create(_loop, forward(disable, wake)),
                      framework::Task::create(_loop, forward(heatingDone, wake))}};
        auto woken = wake.wait();
        co_await std::move(woken);
        // The reason is read from disable after waking, so if both events are set the charging
        // session is the one logged.
        log.push_back(disable.is_set()
                          ? "Terminate heating since charging session was started"
                          : "Terminate heating since temperature level is above maximum heating "
                            "level");
        // An exception out of the wait skips these lines, so cyclesEnded counts only cycles ended
        // by an event.
        heating = false;
        ++cyclesEnded;
    }

    // A unit of the stack with this temperature (a state machine over a reading-only driver).
    void addUnit(const std::string& name, int temperature) {
        // Adding a name again replaces its unit, which is how its temperature changes. knownUnits
        // is a separate set and is not touched here.
        units.insert_or_assign(
            name, std::make_unique<tarn::Nadrel>(
                      _loop, tarn::Nadrel::Args{
                                 .powerUnit = std::make_shared<TemperatureOnlyUnit>(name, temperature),
                                 .stateChangedCallback = [](std::string, tarn::VelkarUnitState)
                                     -> boost::asio::awaitable<void> { co_return; }}));
    }

    framework::Loop& _loop;
    framework::AsyncEvent disable;
    Units units;
    std::set<std::string> knownUnits{"PowerUnit1", "PowerUnit2"};
    bool refuseProfile = false;
    bool failNextCycle = false;
    int calls = 0;
    int cyclesEnded = 0;
    bool heating = false;
    std::vector<std::string> heatingUnits;
    std::vector<std::string> log;

private:
    // Waits for one event and sets the other, once per task. Two of these sharing one target give
    // a wait for either event.
    static boost::asio::awaitable<void> forward(framework::AsyncEvent& from,
                                                framework::AsyncEvent& to) {
        auto w = from.wait();
        co_await std::move(w);
        to.set();
    }
};

// Records the fan frames (as triples, with their times); can be told to fail sends.
class FanFrameRecorder : public hal::SocketCan {
public:
    struct Write {
        double time;
        tarn::DutyCycles dutyCycles;
    };
    explicit FanFrameRecorder(framework::Loop& loop) : _loop(loop) {}

    void send(const hal::CANFrameData& frame) override {
        // Failing sends are used up first and leave no record: with failSends at 2, two calls
        // throw and the third is recorded.
        if (failSends > 0) {
            --failSends;
            throw std::runtime_error("CAN send failed");
        }
        // The size check also keeps the three indexed reads below within the data.
        if (frame.canId != tarn::PelkFanAdapter::FAN_FRAME_ID || frame.data.size() != 3)
            throw std::logic_error("not a fan frame");
        writes.push_back({_loop.monotonic(),
                          {frame.data[0], frame.data[1], frame.data[2]}});
    }
    void sendPeriodic(const hal::CANFrameData&, double) override {}
    void sendPeriodicSequence(const std::vector<hal::CANFrameData>&, double,
                              std::uint32_t) override {}
    void stopPeriodicSend(std::uint32_t) override {}
    hal::CanListenerId addFilteredListener(const hal::CANFrameData&,
                                           hal::CanListenerOptions) override {
        return 0;
    }
    void removeListener(hal::CanListenerId) override {}
    void sendRaw(const hal::CANFrameData&) override { throw std::logic_error("raw send"); }
    hal::CanListenerId addRawListener(const hal::CanRawFilter&, hal::CanFrameCallback) override {
        return 0;
    }
    void removeRawListener(hal::CanListenerId) override {}

    // Empty until a fan frame has been accepted; failed sends do not change it.
    std::optional<tarn::DutyCycles> last() const {
        if (writes.empty()) return std::nullopt;
        return writes.back().dutyCycles;
    }

    int failSends = 0;
    std::vector<Write> writes;

private:
    framework::Loop& _loop;
};

}  // namespace climatetest
