// Light-state updates: every LED unit at once, one plug alone, and the periodic refreshes.

#include "utils/stateindication/Fendrix.hpp"

#include "framework/async/AsyncEvent.hpp"
#include "framework/async/Gather.hpp"
#include "framework/async/Loop.hpp"
#include "framework/async/Task.hpp"
#include "framework/logging/Logger.hpp"

#include <exception>

namespace utils {

// Reduces the plugs of each unit to one state and charge level, then runs the back-end operations
// of all units together.
boost::asio::awaitable<void> Fendrix::_updateRGBStateAllPlugs(std::string) {
    _logger->info("StateIndication: Updating LED RGB state");
    std::vector<boost::asio::awaitable<void>> pending;
    // Every unit is judged on the same plug values before any back-end operation starts.
    for (const auto& entry : _LEDUnits) {
        const std::string& unit = entry.first;
        // A unit without plugs, or whose plugs have no values yet, keeps this default and shows
        // READY.
        RGBState state = RGBState::RGB_STATE_READY;
        int soc = 0;
        const auto plugsIt = _ledUnitPerPlug.find(unit);
        static const std::vector<std::string> none;
        const auto& plugs = plugsIt == _ledUnitPerPlug.end() ? none : plugsIt->second;
        for (const auto& plug : plugs) {
            const domain::PlugValues* pv = plugValues(plug);
            if (pv == nullptr) continue;
            // The result so far is passed back in with each plug, so the final pair covers the
            // whole unit and not just its last plug.
            std::tie(state, soc) =
                getRGBStateForPlug(pv->genericControllerState, state, soc, pv->type,
                                   pv->TotalBatteryCapacity, pv->RemainingBatteryCapacity);
        }
        // Recorded for all units before the gather starts any back-end operation; the LED panel
        // back-end reads this history to decide whether periodic refreshes may stop.
        appendRecentRGBState(state);
        if (_adjustLedDrivers)
            pending.push_back(_adjustLedDrivers(unit, state, soc, plugs.empty() ? std::string() : plugs.back()));
    }
    if (!pending.empty()) {
        auto all = framework::gather(loop_, std::move(pending));
        co_await std::move(all);
    }
    _logger->debug("StateIndication: Finished updating LED RGB state");
}

// Updates one plug without regard to its neighbours. A plug that is not listed under unit 0, or
// has no values, is ignored.
boost::asio::awaitable<void> Fendrix::_updateRGBStateOfPlug(std::string plugname, bool checkSoCchange) {
    const auto unit = _ledUnitPerPlug.find(std::string(LED_UNIT_0));
    if (unit == _ledUnitPerPlug.end() ||
        std::find(unit->second.begin(), unit->second.end(), plugname) == unit->second.end())
        co_return;
    const domain::PlugValues* pv = plugValues(plugname);
    if (pv == nullptr) co_return;
    const auto [state, soc] =
        getRGBStateForPlug(pv->genericControllerState, RGBState::RGB_STATE_READY, 0, pv->type,
                           pv->TotalBatteryCapacity, pv->RemainingBatteryCapacity);
    if (isSocDependant(state)) {
        const auto stored = _plugSoC.find(plugname);
        // Spares the bus on periodic passes: with 57 stored and 57 computed nothing is sent, while
        // 58 is stored and written. Without checkSoCchange the light is written in either case.
        if (checkSoCchange && stored != _plugSoC.end() && stored->second == soc) co_return;
        _plugSoC[plugname] = soc;
    } else {
        // Outside the charge display the stored level returns to 0, so a level from an earlier
        // charge is not compared with a new one.
        _plugSoC[plugname] = 0;
    }
    if (_adjustLedDrivers) {
        auto adjust = _adjustLedDrivers(std::string(LED_UNIT_0), state, soc, plugname);
        co_await std::move(adjust);
    }
    _logger->debug("StateIndication: Finished updating LED RGB state");
}

// Endless refresh of all units, held at the event while no light depends on the charge level. The
// pause follows each pass, so the first refresh comes as soon as the event is set.
boost::asio::awaitable<void> Fendrix::_rgbUpdateTaskRunner(int interval) {
    _logger->info("StateIndication: Started RGB LED update task with interval %is", interval);
    // This copy keeps the flag readable after the object itself is gone.
    const auto alive = alive_;
    for (;;) {
        auto required = _periodicUpdateRequired->wait();
        co_await std::move(required);
        std::exception_ptr failure;
        try {
            auto update = _updateRGBStateAllPlugs({});
            co_await std::move(update);
        } catch (...) {
            failure = std::current_exception();
        }
        if (failure) {
            // The flag is tested before the logger member is touched. Cancellation must leave the
            // loop as well, or the task could not be stopped.
            if (!*alive || framework::isCancellation(failure)) std::rethrow_exception(failure);
            // Logged; the refresh goes on at the next interval.
            _logger->error("StateIndication: Periodic LED update failed: " + framework::exceptionText(failure));
        }
        auto pause = loop_.sleep(interval);
        co_await std::move(pause);
    }
}

// Counterpart of _rgbUpdateTaskRunner that visits only plugs showing their charge, one after
// another.
boost::asio::awaitable<void> Fendrix::_rgbUpdateTaskRunnerCAN(int interval) {
    _logger->info("StateIndication CANopen: Started RGB LED update task with interval %is", interval);
    const auto alive = alive_;
    for (;;) {
        auto required = _periodicUpdateRequired->wait();
        co_await std::move(required);
        // The set changes while the pass waits on the bus: walk the plugs of the pass's start.
        const std::set<std::string> plugs = _plugInSoCState;
        for (const auto& plug : plugs) {
            std::exception_ptr failure;
            try {
                // The state is worked out afresh here, so a plug that left the charge display
                // after the copy was taken gets its current light, not a stale bar.
                auto update = _updateRGBStateOfPlug(plug, true);
                co_await std::move(update);
            } catch (...) {
                failure = std::current_exception();
            }
            // Handled per plug, so a failed write to one does not keep the rest of the pass from
            // running.
            if (failure) {
                if (!*alive || framework::isCancellation(failure)) std::rethrow_exception(failure);
                _logger->error("StateIndication CANopen: Periodic LED update of " + plug +
                               " failed: " + framework::exceptionText(failure));
            }
        }
        auto pause = loop_.sleep(interval);
        co_await std::move(pause);
    }
}

}  // namespace utils
