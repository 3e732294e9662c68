/*
 * Tests write readings straight into the fake unit's fields, then the fixture advances a virtual
 * loop until the unit under test has reacted. What the unit did comes back by three routes: the
 * call lists of the fake unit, the callbacks that fill the fixture's reached and missed lists, and
 * the captured event log. The last two are stamped by the same loop, so their times can be
 * compared. The loop is shared by the units, the limits queue and the log capture, and has to
 * outlive them.
 */
#pragma once
// Helpers of the power unit state machine tests: a power unit without dynamics whose
// readings a test sets by hand, a capture of the unit's event log with virtual time stamps, and
// a fixture that builds units on a virtual loop and records their callbacks.

#include "tarn/velkar/Nadrel.hpp"
#include "tarn/velkar/VelkarData.hpp"

#include "framework/async/Loop.hpp"
#include "framework/logging/LogHandler.hpp"
#include "framework/logging/Logger.hpp"

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarntest {

class FakePowerModule : public power::PowerModule {
public:
    const power::PowerModuleData& getDataStruct() const override { return data; }
    bool isEnabled() const override { return enabled; }
    power::PowerModuleData data;
    bool enabled = false;
};

// Readings are whatever the test writes; operations are recorded.
class FakePowerUnit : public domain::PowerUnit {
public:
    explicit FakePowerUnit(std::string name = "PowerUnit1", int modules = 0) {
        puName = std::move(name);
        // Each module sits in two lists: stPowerModules, which the code under test sees, and
        // fakeModules, which keeps the fake type so that a test can write its fields. Both point
        // at the same object.
        for (int i = 0; i < modules; ++i) {
            fakeModules.push_back(std::make_shared<FakePowerModule>());
            stPowerModules.push_back(fakeModules.back());
        }
    }
    bool hasWarnings() const override { return warnings; }
    void setMaxACPower(double power, bool ramped = true) override {
        maxACPower = power;
        acPowerCalls.emplace_back(power, ramped);
        // With followAcLimit set the reading obeys the limit at once. Otherwise iMaxPower keeps
        // the value the test wrote, which models a unit whose power does not come down.
        if (followAcLimit) iMaxPower = power;
    }
    void setInputRelay(bool enable) override {
        bInputRelais = enable;
        relayCalls.push_back(enable);
    }
    void setExternalDcVoltage(double voltage) override { externalVoltages.push_back(voltage); }
    void setHeatingMode(bool enable) override { heatingCalls.push_back(enable); }
    void limitsChanged() { hwLimitsChanged(); }

    bool warnings = false;
    bool followAcLimit = false;
    std::vector<std::pair<double, bool>> acPowerCalls;
    std::vector<bool> relayCalls;
    std::vector<double> externalVoltages;
    std::vector<bool> heatingCalls;
    std::vector<std::shared_ptr<FakePowerModule>> fakeModules;
};

struct LogEntry {
    framework::LogLevel level;
    std::string text;
    double time;
};

// Every entry of the power stack's event loggers while it lives.
class EventLogCapture {
public:
    explicit EventLogCapture(framework::Loop& loop)
        : logger_(framework::getLogger(tarn::POWER_STACK_LOGGER)),
          handler_(std::make_shared<Handler>(loop)) {
        logger_->addHandler(handler_);
    }
    ~EventLogCapture() { logger_->removeHandler(handler_); }
    // A copy would share the handler, and the first of the two destructors would take it off the
    // logger for both.
    EventLogCapture(const EventLogCapture&) = delete;
    EventLogCapture& operator=(const EventLogCapture&) = delete;

    const std::vector<LogEntry>& entries() const { return handler_->entries; }
    // The first entry holding `part`, if any.
    std::optional<LogEntry> find(std::string_view part) const {
        for (const auto& e : handler_->entries)
            if (e.text.find(part) != std::string::npos) return e;
        return std::nullopt;
    }
    std::size_t count(std::string_view part) const {
        std::size_t n = 0;
        for (const auto& e : handler_->entries)
            if (e.text.find(part) != std::string::npos) ++n;
        return n;
    }
    void clear() { handler_->entries.clear(); }
    std::string all() const {
        std::string out;
        for (const auto& e : handler_->entries) out += e.text + "\n";
        return out;
    }

private:
    struct Handler : framework::LogHandler {
        explicit Handler(framework::Loop& l) : loop(l) {}
        void handle(const framework::LogRecord& record) override {
            // The text is copied because the entry outlives the call that handed in the record.
            entries.push_back({record.level, std::string(record.text), loop.monotonic()});
        }
        framework::Loop& loop;
        std::vector<LogEntry> entries;
    };
    std::shared_ptr<framework::Logger> logger_;
    std::shared_ptr<Handler> handler_;
};

struct Reached {
    std::string unit;
    tarn::VelkarUnitState state;
    double time;
};

class NadrelFixture : public ::testing::Test {
protected:
    // The logger is looked up by name and outlives the fixture, so a level changed by one test
    // would carry over to the next.
    void TearDown() override {
        units.clear();
        framework::getLogger(tarn::POWER_STACK_LOGGER)->setLevel(framework::LogLevel::Info);
    }

    // A static coroutine with by-value parameters: its frame keeps `unit` and `state` until the
    // loop runs it. A lambda coroutine would read its captures through the lambda object, which
    // may be gone by then. The time noted is that of the run, not of the callback.
    static boost::asio::awaitable<void> record(NadrelFixture* self, std::string unit,
                                               tarn::VelkarUnitState state) {
        self->reached.push_back({std::move(unit), state, self->loop.monotonic()});
        co_return;
    }

    tarn::Nadrel& makeUnit(std::shared_ptr<domain::PowerUnit> powerUnit) {
        // The vector holds pointers, so the returned reference stays valid when a test adds more
        // units.
        units.push_back(std::make_unique<tarn::Nadrel>(
            loop, tarn::Nadrel::Args{
                      .powerUnit = std::move(powerUnit),
                      .stateChangedCallback =
                          [this](std::string unit, tarn::VelkarUnitState state) {
                              return record(this, std::move(unit), state);
                          },
                      .stateNotReachedCallback =
                          [this](const std::string& unit, tarn::VelkarUnitState state) {
                              missed.push_back({unit, state, loop.monotonic()});
                          },
                      .hwLimitsQueue = &hwLimits}));
        return *units.back();
    }

    // Advances until `unit` is in `state` with that state as its target, at most `limit` s.
    bool settleIn(const tarn::Nadrel& unit, tarn::VelkarUnitState state, double limit = 30.0) {
        // The current state alone would also match a unit that is passing through on its way to
        // another target.
        return loop.runUntil(
            [&] { return unit.currentState() == state && unit.targetState() == state; }, limit);
    }

    std::shared_ptr<FakePowerUnit> makeFake(int modules = 0) {
        auto pu = std::make_shared<FakePowerUnit>("PowerUnit1", modules);
        // The parallel-mode maximum (500 V) lies above the series-mode minimum (300 V), so the 400
        // V that unitIn reports as measured falls in the overlap of the two.
        pu->fMinVoltage = 150.0;
        pu->fMaxVoltage = 1000.0;
        pu->maxVoltageParallelMode = 500.0;
        pu->minVoltageSeriesMode = 300.0;
        return pu;
    }

    // Brings a unit on `pu` to `state` and leaves it there.
    tarn::Nadrel& unitIn(const std::shared_ptr<FakePowerUnit>& pu, tarn::VelkarUnitState state) {
        using S = tarn::VelkarUnitState;
        tarn::Nadrel& unit = makeUnit(pu);
        loop.runReady();
        // INITIALIZATION is held by not reporting ready, even though the LINKED command below is
        // still given.
        pu->isReady = state != S::INITIALIZATION;
        // The primary's data must be there before the LINKED command. Its open-load flag then
        // decides where the unit stays: true holds it in WAIT_FOR_LOAD_APPLICATION, false lets it
        // go on to RAMP_UP.
        if (state == S::WAIT_FOR_LOAD_APPLICATION || state == S::RAMP_UP) {
            unit.setPrimaryPowerUnit(std::make_shared<tarn::PrimaryUnitData>(
                tarn::PrimaryUnitData{.measuredVoltage = 400.0,
                                      .maxEvVoltage = 500.0,
                                      .inOpenLoad = state == S::WAIT_FOR_LOAD_APPLICATION}));
        }
        if (state != S::IDLE) unit.setNewState(S::LINKED);
        if (state == S::RAMP_DOWN || state == S::RELEASE) {
            EXPECT_TRUE(settleIn(unit, S::LINKED, 1.0));
            // A ramp-down that cannot end, or one that ends at once.
            pu->iMaxPower = state == S::RAMP_DOWN ? 1000.0 : 0.0;
            unit.setNewState(S::RELEASE);
        }
        EXPECT_TRUE(loop.runUntil([&] { return unit.currentState() == state; }, 1.0))
            << tarn::toText(state);
        // The extra 0.3 s catch a state that the unit only passed through.
        loop.advance(0.3);
        EXPECT_EQ(unit.currentState(), state);
        return unit;
    }

    std::vector<tarn::VelkarUnitState> reachedStates() const {
        std::vector<tarn::VelkarUnitState> states;
        for (const auto& r : reached) states.push_back(r.state);
        return states;
    }

    // Members are destroyed in reverse order: the units go before hwLimits, whose address they
    // hold, and the loop goes last.
    framework::Loop loop{framework::Loop::Mode::Virtual};
    EventLogCapture events{loop};
    tarn::Nadrel::HwLimitsQueue hwLimits{loop};
    std::vector<Reached> reached;
    std::vector<Reached> missed;
    std::vector<std::unique_ptr<tarn::Nadrel>> units;
};

}  // namespace tarntest
